#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "engine/TorVexelAudioProcessor.h"

// The live readings the page shows: the level meters, the spectrum while it is switched on, the
// voltage readouts and the autogain status. The page fetches them as a JSON resource about 30
// times a second. They travel as data, not as a script evaluated in the page: WebKit keeps memory
// for every distinct script text it compiles, so a script a tick that carried the new numbers
// made the web view's process grow for as long as the window was open.
namespace LiveReadings
{
// The resource's path, as the web view's resource provider receives it.
inline constexpr const char* path = "/readings.json";

// {"meters":[inRMS,outRMS,inPeak,outPeak],"spectrum":[31 bands] or null,
//  "voltages":[ac,plate,bias],"autogain":status} and, while the tuner is open, ,"tuner":{…}
juce::String json (const TorVexelAudioProcessor& processor);

juce::WebBrowserComponent::Resource resource (const TorVexelAudioProcessor& processor);
} // namespace LiveReadings
