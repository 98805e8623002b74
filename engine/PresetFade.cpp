/*
 * Multiplies the audio by a ramp requested through atomic flags: start raises them, beginBlock
 * turns a request into a ramp, and process, called after it, spends one step per sample.
 */
#include "engine/PresetFade.h"

#include <cmath>

void PresetFade::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    reset();
}

void PresetFade::reset() noexcept
{
    requested.store (false);
    gain.reset ((int) std::floor (0.5 * sampleRate));
    gain.setCurrentAndTargetValue (1.0f);
    active.store (false);
}

void PresetFade::start() noexcept
{
    // Only a request: the audio side sizes the fade from the rate it was prepared with.
    requested.store (true);
    // Set after the request: in the reverse order, a block beginning between the two stores could
    // clear this flag before seeing the request.
    active.store (true);
}

void PresetFade::beginBlock() noexcept
{
    if (requested.exchange (false))
    {
        // At 48000 Hz this makes 24000 steps. The length is set first, then the starting gain, so
        // that the new target starts a ramp from there.
        gain.reset (juce::jmax (1, (int) std::floor (0.5 * sampleRate)));
        gain.setCurrentAndTargetValue (0.0316f);
        gain.setTargetValue (1.0f);
        active.store (true, std::memory_order_relaxed);
    }

    if (active.load (std::memory_order_relaxed) && ! gain.isSmoothing())
        active.store (false, std::memory_order_relaxed);
}

void PresetFade::process (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    if (! active.load (std::memory_order_relaxed) && ! gain.isSmoothing())
        return;

    auto* const* channels = buffer.getArrayOfWritePointers();
    for (int i = 0; i < numSamples; ++i)
    {
        const float g = gain.getNextValue();
        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] *= g;
    }
}
