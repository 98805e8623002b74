#include "editor/TorVexelAudioProcessorEditor.h"
#include "editor/WindowSizing.h"

namespace
{
// What an editor is without a display: nothing to draw, and no web view, whose process could
// not open a window. A plug-in's description is written by a tool that makes the editor only
// to ask whether it is resizable, on build machines that have no display: it answers as the
// real editor does.
class EditorWithoutDisplay final : public juce::AudioProcessorEditor
{
public:
    explicit EditorWithoutDisplay (juce::AudioProcessor& p) : AudioProcessorEditor (p)
    {
        setSize (WindowSizing::defaultWidth, WindowSizing::defaultHeight);
        setResizable (true, true);
    }
};
} // namespace

// The processor's editor lives with the editor code, so the engine builds without it.
juce::AudioProcessorEditor* TorVexelAudioProcessor::createEditor()
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return new EditorWithoutDisplay (*this);

    return new TorVexelAudioProcessorEditor (*this);
}
