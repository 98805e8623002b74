#pragma once

#include <juce_core/juce_core.h>

#include "engine/CableEqualiser.h"

#include <utility>
#include <vector>

// What the command line of torvexel-render asks for. Parsing checks the form of every argument;
// whether a preset, a parameter or a value exists is decided later, against the processor.
struct RenderOptions
{
    enum class Cabinet
    {
        builtIn,
        none,
        file
    };

    struct Setting
    {
        juce::String id;
        juce::String valueText;   // as typed, for messages
        double value = 0.0;
    };

    juce::String inputPath, outputPath;
    juce::String preset;                      // empty: no preset
    std::vector<Setting> settings;            // in command-line order
    std::vector<std::pair<int, int>> cables;  // routing indices 0-10
    std::vector<CableSettings> cableSettings; // each cable's equaliser, in the same order
    bool inputEqGiven = false;
    CableSettings inputEq;                    // the guitar cable's equaliser (--input-eq)
    Cabinet cabinet = Cabinet::builtIn;
    juce::String irPath;                      // for Cabinet::file
    juce::String midiPath;                    // --midi: a standard MIDI file; empty: none

    // --midi-map CH:CC:TARGET[:MODE]: a binding as typed; the target and mode are checked
    // against the amplifier later.
    struct MidiMapping
    {
        juce::String text;
        int channel = 1, controller = 0;
        juce::String target, mode;   // mode empty: the target's default
    };
    std::vector<MidiMapping> midiMappings;
    int blockSize = 512;
    bool json = false;
    bool quiet = false;
    bool help = false;
    bool version = false;

    static constexpr int minBlockSize = 1;
    static constexpr int maxBlockSize = 8192;
    static constexpr int maxRoutingIndex = 10;
};

struct RenderOptionsParse
{
    bool ok = false;
    RenderOptions options;
    juce::String error;   // one line, set when ok is false
};

// Parses the arguments that follow the program name.
RenderOptionsParse parseRenderArguments (const juce::StringArray& arguments);

// The --help text.
juce::String renderUsage();

namespace render_text
{
// A whole decimal number made of digits only (no sign, no spaces); false otherwise or on overflow.
bool parseWholeNumber (const juce::String& text, int& result);

// A finite decimal number, optionally signed, with an optional fraction and exponent; nothing else.
bool parseDecimal (const juce::String& text, double& result);
} // namespace render_text
