#pragma once

#include <juce_core/juce_core.h>

#include "engine/TorVexelAudioProcessor.h"

// The live readings the editor pushes to the page on every tick of its 33 ms timer: the level
// meters every tick, the spectrum while it is switched on, and the voltage readouts and the
// autogain status every third tick (a counter shared by every editor of the process).
namespace UpdatePushes
{
// Appends this tick's scripts, in the order they are to run.
void collectTickScripts (const TorVexelAudioProcessor& processor, juce::StringArray& scripts);
} // namespace UpdatePushes
