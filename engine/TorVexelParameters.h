#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The twenty parameter identifiers, shared by the engine, the stored files and the page.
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
} // namespace ParamIDs

namespace TorVexelParameters
{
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

// The raw values of all twenty parameters, looked up by name once so that the audio thread never
// searches the tree. A pointer is null only for a parameter the tree does not have.
struct RawValues
{
    explicit RawValues (const juce::AudioProcessorValueTreeState& state);

    const std::atomic<float>* bypass;
    const std::atomic<float>* inputDest;
    const std::atomic<float>* preampGain;
    const std::atomic<float>* bass;
    const std::atomic<float>* middle;
    const std::atomic<float>* treble;
    const std::atomic<float>* presence;
    const std::atomic<float>* masterVolume;
    const std::atomic<float>* variacVoltage;
    const std::atomic<float>* biasAdjust;
    const std::atomic<float>* modGainBoost;
    const std::atomic<float>* modPlexiMid;
    const std::atomic<float>* modInputWarmth;
    const std::atomic<float>* modBeef;
    const std::atomic<float>* modTightBass;
    const std::atomic<float>* autogain;
    const std::atomic<float>* oversampling;
    const std::atomic<float>* spectrumViz;
    const std::atomic<float>* inputTrim;
    const std::atomic<float>* outputTrim;
};
} // namespace TorVexelParameters
