#include "engine/NoiseGate.h"

#include <cmath>

namespace
{
// The key's level is its mean square over about this long: short enough that a pluck opens the
// gate within a fraction of a millisecond, long enough that the peaks of hiss do not.
constexpr float keyAveragingMs = 3.0f;
// Below this the closing gain is exactly 0; above this the opening gain is exactly 1.
constexpr float closedGain = 1.0e-5f;   // -100 dB
constexpr float openGain = 1.0f - 1.0e-4f;   // the last step to 1 is -80 dB: inaudible

float decibelsToMeanSquare (float decibels) noexcept
{
    return std::pow (10.0f, decibels * 0.1f);
}
} // namespace

NoiseGate::NoiseGate()
{
    gains.resize ((size_t) maxBlockSamples, 1.0f);
    prepare (sampleRate);
}

void NoiseGate::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    const auto samplesPerMs = (float) (sampleRate * 0.001);

    // One-pole glides: the attack comes within 1 % of open in attackMs (a time constant of
    // attackMs / ln 100), the release falls by 60 dB in releaseMs (releaseMs / ln 1000).
    attackCoefficient = 1.0f - std::exp (-std::log (100.0f) / (attackMs * samplesPerMs));
    releaseCoefficient = std::exp (-std::log (1000.0f) / (releaseMs * samplesPerMs));
    keyCoefficient = 1.0f - std::exp (-1.0f / (keyAveragingMs * samplesPerMs));
    holdSamples = (int) std::lround (holdMs * samplesPerMs);
    reset();
}

void NoiseGate::reset() noexcept
{
    open = false;
    engaged = false;
    holdLeft = 0;
    gain = 0.0f;
    keyMeanSquare = 0.0f;
    storedSamples = 0;
    lastGain.store (0.0f, std::memory_order_relaxed);
}

void NoiseGate::advance (float meanSquare, float openLevel, float closeLevel) noexcept
{
    keyMeanSquare += (meanSquare - keyMeanSquare) * keyCoefficient;

    if (keyMeanSquare > openLevel)
    {
        open = true;
        holdLeft = holdSamples;
    }
    else if (open)
    {
        if (keyMeanSquare > closeLevel)
            holdLeft = holdSamples;
        else if (holdLeft > 0)
            --holdLeft;
        else
            open = false;
    }

    if (open)
    {
        gain += (1.0f - gain) * attackCoefficient;
        if (gain > openGain)
            gain = 1.0f;
    }
    else
    {
        gain *= releaseCoefficient;
        if (gain < closedGain)
            gain = 0.0f;
    }
}

bool NoiseGate::processKey (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float thresholdDb) noexcept
{
    storedSamples = 0;
    active = false;
    numChannels = juce::jmin (numChannels, buffer.getNumChannels());

    const bool off = ! (thresholdDb > offThresholdDb);   // NaN counts as off
    if (off)
    {
        // Turned off: a gate that was closing opens again over its attack, then stops acting; one
        // that has not been on since its reset acts on nothing.
        if (gain >= 1.0f || ! engaged)
        {
            open = true;
            engaged = false;
            holdLeft = 0;
            gain = 1.0f;
            keyMeanSquare = 0.0f;
            lastGain.store (1.0f, std::memory_order_relaxed);
            return false;
        }
        thresholdDb = -1000.0f;   // below anything: the gate opens
    }

    // On: from the state the gate is in; after a reset that is closed, as after silence, and
    // after being off it is open.
    if (! off)
        engaged = true;

    const float openLevel = decibelsToMeanSquare (thresholdDb);
    const float closeLevel = decibelsToMeanSquare (thresholdDb - hysteresisDb);
    const auto* const* channels = buffer.getArrayOfReadPointers();
    const bool silent = buffer.hasBeenCleared() || numChannels <= 0;

    for (int i = 0; i < numSamples; ++i)
    {
        float loudest = 0.0f;
        if (! silent)
            for (int ch = 0; ch < numChannels; ++ch)
                loudest = juce::jmax (loudest, channels[ch][i] * channels[ch][i]);

        advance (off ? 1.0f : loudest, openLevel, closeLevel);

        if (i < maxBlockSamples)
            gains[(size_t) i] = gain;
    }

    storedSamples = juce::jmin (numSamples, maxBlockSamples);
    active = true;
    lastGain.store (gain, std::memory_order_relaxed);
    return true;
}

void NoiseGate::processOutput (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (! active || buffer.hasBeenCleared())
        return;

    const int n = juce::jmin (numSamples, storedSamples);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        juce::FloatVectorOperations::multiply (data, gains.data(), n);
        if (numSamples > n)
            juce::FloatVectorOperations::multiply (data + n, gain, numSamples - n);
    }
}
