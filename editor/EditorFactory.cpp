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


// The processor's editor lives with the editor code: the programs with a window (the application
// and the plug-ins, and the tests of the editor) compile this file in, and it hands the processor
// its factory when the program or plug-in is loaded.
juce::AudioProcessorEditor* makeEditor (TorVexelAudioProcessor& processor)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return new EditorWithoutDisplay (processor);

    return new TorVexelAudioProcessorEditor (processor);
}

[[maybe_unused]] const bool editorFactoryRegistered = []
{
    TorVexelAudioProcessor::setEditorFactory (&makeEditor);
    return true;
}();
} // namespace
