#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "engine/TorVexelAudioProcessor.h"

#include <cstdint>

// The live readings the page shows: the level meters, the spectrum while it is switched on, the
// voltage readouts and the autogain status. The page fetches them as a JSON resource about 30
// times a second. They travel as data, not as a script evaluated in the page: WebKit keeps memory
// for every distinct script text it compiles, so a script a tick that carried the new numbers
// made the web view's process grow for as long as the window was open.
namespace LiveReadings
{
// The resource's path, as the web view's resource provider receives it.
inline constexpr const char* path = "/readings.json";

// Whether sound flows through a processor, told from its count of processed blocks: a count
// that has not moved for restAfterMs (longer than any device's block) means none does, and
// the meters, the spectrum and the tuner show rest instead of the last levels they measured.
struct Flow
{
    static constexpr double restAfterMs = 300.0;

    // True while the count stands still for longer than restAfterMs at nowMs.
    bool atRest (std::uint32_t processedBlocks, double nowMs) noexcept;

private:
    bool seen = false;
    std::uint32_t lastCount = 0;
    double lastChangeMs = 0.0;
};

// {"meters":[inRMS,outRMS,inPeak,outPeak],"spectrum":[31 bands] or null,
//  "voltages":[ac,plate,bias],"autogain":status}, while the tuner is open ,"tuner":{…}, and while
// the application has no audio device ,"noAudio":"the reason" (AudioStatus). At rest the meters
// and the spectrum's bands are at the floor and the tuner shows no note.
juce::String json (const TorVexelAudioProcessor& processor, bool atRest = false);

// The readings as the page fetches them; with a flow, at rest when it says so.
juce::WebBrowserComponent::Resource resource (const TorVexelAudioProcessor& processor, Flow* flow = nullptr);
} // namespace LiveReadings
