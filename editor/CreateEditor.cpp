#include "editor/TorVexelAudioProcessorEditor.h"

// The processor's editor lives with the editor code, so the engine builds without it.
juce::AudioProcessorEditor* TorVexelAudioProcessor::createEditor()
{
    return new TorVexelAudioProcessorEditor (*this);
}
