#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <iterator>
#include <string_view>

// The parameter identifiers the code refers to by name, shared by the engine, the stored files
// and the page (each is a row of TorVexelParameters::table).
namespace ParamIDs
{
inline constexpr const char* bypass         = "bypass";
inline constexpr const char* inputDest      = "input_dest";
inline constexpr const char* preampGain     = "preamp_gain";
inline constexpr const char* bass           = "bass";
inline constexpr const char* middle         = "middle";
inline constexpr const char* treble         = "treble";
inline constexpr const char* presence       = "presence";
inline constexpr const char* masterVolume   = "master_volume";
inline constexpr const char* variacVoltage  = "variac_voltage";
inline constexpr const char* biasAdjust     = "bias_adjust";
inline constexpr const char* modGainBoost   = "mod_gain_boost";
inline constexpr const char* modPlexiMid    = "mod_plexi_mid";
inline constexpr const char* modInputWarmth = "mod_input_warmth";
inline constexpr const char* modBeef        = "mod_beef";
inline constexpr const char* modTightBass   = "mod_tight_bass";
inline constexpr const char* autogain       = "autogain";
inline constexpr const char* oversampling   = "oversampling";
inline constexpr const char* spectrumViz    = "spectrum_viz";
inline constexpr const char* inputTrim      = "input_trim";
inline constexpr const char* outputTrim     = "output_trim";
inline constexpr const char* gateThreshold  = "gate_threshold";
} // namespace ParamIDs

namespace TorVexelParameters
{
// What a parameter holds: on or off, one of a list of choices, or a number on a stepped range.
enum class Kind
{
    toggle,
    choice,
    number
};

// How the page binds a parameter: through a slider, toggle-button or combo-box relay, or not at
// all (the page sets it through a native function).
enum class PageBinding
{
    none,
    slider,
    toggle,
    comboBox
};

// One parameter. A toggle's default is 0 or 1, a choice's the index of its default choice; a
// number's range is minimum to maximum in steps of step.
struct ParameterRow
{
    std::string_view id;
    std::string_view name;
    Kind kind;
    float minimum = 0.0f, maximum = 1.0f, step = 1.0f, defaultValue = 0.0f;
    std::string_view label = {};     // a number's unit, shown after its value
    std::string_view choices = {};   // a choice's value texts, separated by '|'
    PageBinding binding = PageBinding::none;
    std::string_view minimumText = {};   // a number's value text at its minimum, when it has one ("Off")
};

// Every parameter, in the host's order. This table alone drives the parameter layout, the audio
// thread's raw values, the editor's relays and attachments, and the list the page's tests use.
inline constexpr ParameterRow table[] = {
    { ParamIDs::bypass, "Bypass", Kind::toggle, 0, 1, 1, 0, {}, {}, PageBinding::toggle },
    { ParamIDs::inputDest, "Input Destination", Kind::choice, 0, 11, 1, 0, {},
      "Normal|Node1|Node2|Node3|Node4|Node5|Node6|Node7|Node8|Node9|Node10|Cabinet", PageBinding::none },
    { ParamIDs::preampGain, "Preamp Gain", Kind::number, 0.0f, 11.0f, 0.1f, 5.0f, "", {}, PageBinding::slider },
    { ParamIDs::bass, "Bass", Kind::number, 0.0f, 10.0f, 0.1f, 5.0f, "", {}, PageBinding::slider },
    { ParamIDs::middle, "Middle", Kind::number, 0.0f, 10.0f, 0.1f, 5.0f, "", {}, PageBinding::slider },
    { ParamIDs::treble, "Treble", Kind::number, 0.0f, 10.0f, 0.1f, 5.0f, "", {}, PageBinding::slider },
    { ParamIDs::presence, "Presence", Kind::number, 0.0f, 10.0f, 0.1f, 5.0f, "", {}, PageBinding::slider },
    { ParamIDs::masterVolume, "Master Volume", Kind::number, 0.0f, 11.0f, 0.1f, 3.0f, "", {}, PageBinding::slider },
    { ParamIDs::variacVoltage, "Variac Voltage", Kind::choice, 0, 4, 1, 4, {}, "90V|100V|110V|115V|120V", PageBinding::slider },
    { ParamIDs::biasAdjust, "Bias Adjust (RV1)", Kind::number, 0.0f, 100.0f, 1.0f, 50.0f, "%", {}, PageBinding::slider },
    { ParamIDs::modGainBoost, "Gain Boost Mod", Kind::choice, 0, 2, 1, 0, {}, "Off|Moderate|Insane", PageBinding::comboBox },
    { ParamIDs::modPlexiMid, "Plexi Mid Mod", Kind::toggle, 0, 1, 1, 0, {}, {}, PageBinding::toggle },
    { ParamIDs::modInputWarmth, "Input Warmth Mod", Kind::choice, 0, 3, 1, 0, {}, "Stock|Classic|Dark|VeryDark", PageBinding::comboBox },
    { ParamIDs::modBeef, "Beef Mod", Kind::toggle, 0, 1, 1, 0, {}, {}, PageBinding::toggle },
    { ParamIDs::modTightBass, "Tight Bass Mod", Kind::toggle, 0, 1, 1, 0, {}, {}, PageBinding::toggle },
    { ParamIDs::autogain, "Autogain", Kind::toggle, 0, 1, 1, 1, {}, {}, PageBinding::toggle },
    { ParamIDs::oversampling, "Oversampling", Kind::choice, 0, 3, 1, 0, {}, "1X|2X|4X|8X", PageBinding::comboBox },
    { ParamIDs::spectrumViz, "Spectrum Analyzers", Kind::toggle, 0, 1, 1, 1, {}, {}, PageBinding::toggle },
    { ParamIDs::inputTrim, "Input Trim", Kind::number, -12.0f, 12.0f, 0.1f, 0.0f, "dB", {}, PageBinding::slider },
    { ParamIDs::outputTrim, "Output Trim", Kind::number, -12.0f, 12.0f, 0.1f, 0.0f, "dB", {}, PageBinding::slider },
    // Added after the others, so the host's indices of the earlier parameters stay as they were.
    { ParamIDs::gateThreshold, "Noise Gate", Kind::number, -90.0f, -20.0f, 1.0f, -90.0f, "dB", {}, PageBinding::slider, "Off" },
};

inline constexpr std::size_t numParameters = std::size (table);

// The row of the parameter with this ID, found when the program is compiled (an unknown ID does
// not compile).
consteval std::size_t index (std::string_view id)
{
    for (std::size_t i = 0; i < numParameters; ++i)
        if (table[i].id == id)
            return i;
    throw "no parameter has this ID";
}

// A choice's value texts.
juce::StringArray choiceTexts (const ParameterRow& entry);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Reading convention: a boolean is on above 0.5; a choice index is the raw value truncated
// toward zero and clamped into the item range.
inline bool isOn (float raw) noexcept { return raw > 0.5f; }

inline int choiceIndex (float raw, int numItems) noexcept
{
    const auto truncated = static_cast<int> (raw);
    return truncated < 0 ? 0 : (truncated > numItems - 1 ? numItems - 1 : truncated);
}

// The raw value of a parameter, or the given fallback when the tree has no such parameter.
inline float readRaw (const std::atomic<float>* raw, float fallback) noexcept
{
    return raw != nullptr ? raw->load (std::memory_order_relaxed) : fallback;
}

// The raw values of all parameters, one per row of the table, looked up by name once so that the
// audio thread never searches the tree, and read by their rows with the table's own reading of
// their kind: get (index (ParamIDs::bass)), isOn (index (ParamIDs::bypass)),
// choice (index (ParamIDs::oversampling)). The tree is made from the table, so it has every row.
struct RawValues
{
    explicit RawValues (const juce::AudioProcessorValueTreeState& state);

    float get (std::size_t row) const noexcept { return values[row]->load (std::memory_order_relaxed); }
    bool isOn (std::size_t row) const noexcept { return TorVexelParameters::isOn (get (row)); }
    int choice (std::size_t row) const noexcept { return choiceIndex (get (row), (int) table[row].maximum + 1); }

    std::array<const std::atomic<float>*, numParameters> values {};
};
} // namespace TorVexelParameters
