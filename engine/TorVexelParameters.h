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
} // namespace TorVexelParameters
