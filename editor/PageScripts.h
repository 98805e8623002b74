#pragma once

#include <juce_core/juce_core.h>

#include "io/JsonText.h"
#include "engine/TorVexelAudioProcessor.h"

#include <array>

// The texts the editor exchanges with the page: JSON answers of the native functions and the
// scripts it evaluates to call page functions. Every script first tests that its page function
// exists, so a page that does not (yet) define it gets no error.
namespace PageScripts
{
// A string literal for JSON or for a script (io/JsonText).
using JsonText::quoted;

// {"expandCircuitPanel":…,"expandPatchbayPanel":…,"inputDest":…} and, when a name is given,
// ,"presetName":"…" before the closing brace.
juce::String hintsJson (const PresetLoadHints& hints);
juce::String hintsJson (const PresetLoadHints& hints, const juce::String& presetName);

juce::String stringArrayJson (const juce::StringArray& names);
juce::String irStatusJson (bool loaded, const juce::String& fileName);
juce::String pluginInfoJson (const juce::String& website, const juce::String& buildDate);
juce::String windowSizeJson (int width, int height, int peerWidth, int peerHeight, int topWidth, int topHeight);

// Host-to-page calls.
juce::String presetSavedScript (const juce::String& name);
juce::String userPresetLoadedScript (const PresetLoadHints& hints, const juce::String& name);
juce::String irStatusScript (bool loaded, const juce::String& fileName);
juce::String irClearedScript();

// Calls of the page's display functions with readings. A level that is not finite is written as the -60 dB
// floor (NaN, -inf) or as 1000 dB (+inf), so a script never holds "inf" or "nan".
juce::String metersScript (float inputRMS, float outputRMS, float inputPeak, float outputPeak);
juce::String spectrumScript (const std::array<float, MetersAndSpectrum::numBands>& bands);
juce::String voltageScript (int acVoltage, int plateVoltage, int biasCurrent);
juce::String autogainStatusScript (int status);

// The live readings as the page fetches them (see LiveReadings):
// {"meters":[inRMS,outRMS,inPeak,outPeak],"spectrum":[…] or null,"voltages":[ac,plate,bias],"autogain":status}
// with the levels made finite as in the scripts above.
// While the tuner is open its reading follows as ,"tuner":{…} (see tunerJson); while the
// application has no audio device, the reason as ,"noAudio":"…".
juce::String readingsJson (const std::array<float, 4>& meters,
                           const std::array<float, MetersAndSpectrum::numBands>* spectrum,
                           const std::array<int, 3>& voltages, int autogainStatus,
                           const juce::String& tuner = {}, const juce::String& noAudio = {});

// The tuner's reading: {"reference":440,"note":"A","octave":2,"cents":-3.2,"frequency":109.8},
// cents with one decimal, the frequency with two; {"reference":440,"note":null} when there is no
// pitch to show.
juce::String tunerJson (const TunerReading& reading, float reference);

// The MIDI settings for the page's panel:
// {"programChanges":true,"channel":0,"learning":"gate_threshold" or null,"activity":N,"dropped":N,
//  "bindings":[{"channel":1,"cc":20,"target":"gate_threshold","mode":"continuous",
//  "name":"Noise Gate","text":"CC 20 · ch 1"},…]}
juce::String midiStateJson (const MidiMap& map);
// A binding target's name as the panel shows it ("Noise Gate", "Tuner", "Cable Node3 > Node8").
juce::String midiTargetName (const MidiTarget& target);
// Host-to-page calls after MIDI acted: the MIDI state changed (a binding learnt), the tuner
// opened or closed, a cable was plugged or unplugged, MIDI arrived (the activity light).
juce::String midiStateScript (const MidiMap& map);
juce::String midiTunerScript (bool open);
juce::String midiRoutingScript();
juce::String midiActivityScript();

// A double as the framework writes it by default (up to six significant digits, no trailing zeros).
juce::String defaultNumber (double value);
} // namespace PageScripts
