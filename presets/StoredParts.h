#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "presets/PresetTypes.h"

#include <vector>

class Autogain;
class Cabinet;
class MidiMap;
class Patchbay;
class PresetFade;
class Tuner;

// What the stored documents (the plugin state, user and factory presets) read and write: the
// parameter tree and the units that keep state beside it. The processor hands it out; storage
// never sees the processor itself.
struct StoredParts
{
    juce::AudioProcessorValueTreeState& parameters;
    Patchbay& patchbay;
    Cabinet& cabinet;
    Tuner& tuner;
    Autogain& autogain;
    PresetFade& fade;
    MidiMap& midiMap;
    UserPresetSettings& userPresets;
    const std::vector<FactoryPreset>& factoryPresets;
};
