#pragma once

#include <juce_core/juce_core.h>

// What a preset load tells the page about redrawing its panels.
struct PresetLoadHints
{
    bool expandCircuitPanel = false;
    bool expandPatchbayPanel = false;
    int inputDest = 0;
    // Whether the preset was found and applied; a load that changed nothing leaves it false.
    bool applied = false;
};

// A built-in preset: the knobs (0-1 of their ranges), the power settings and the mods in their
// parameters' own values (bias 0-100, the variac's and the gain boost's choice index), and the cables.
struct FactoryPreset
{
    juce::String name;
    float preampGain = 0.5f, bass = 0.5f, middle = 0.5f, treble = 0.5f, presence = 0.5f, masterVolume = 0.5f;
    float biasAdjust = 50.0f;
    int variacIndex = 4, inputDest = 0;
    bool plexiMid = false, beef = false, tightBass = false;
    int gainBoost = 0;
    bool cells[11][11] {};
};

// Where user presets live, and the panels' state a saved preset records.
struct UserPresetSettings
{
    bool leftCollapsed = false, centerCollapsed = true, rightCollapsed = true;
    // An empty File: the user's application-data location.
    juce::File folderOverride;
};
