#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// The fade-in after a preset load: the output rises from 0.0316 (-30 dB) to full level over half
// a second. Any thread may ask for one; the audio thread takes the request at the start of its
// next block, sizing the fade from the rate it was prepared with (a host may be changing the rate
// on another thread at that moment).
class PresetFade
{
public:
    void prepare (double sampleRate) noexcept;
    // Asks for a fade starting with the next block.
    void start() noexcept;
    // The audio thread, at the start of a block: takes a request, and notes a fade that has ended.
    void beginBlock() noexcept;
    // Applies the fade to the first numChannels channels (nothing while none is in progress).
    void process (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    // No fade in progress or asked for: full level.
    void reset() noexcept;

    bool isActive() const noexcept { return active.load (std::memory_order_relaxed); }

private:
    double sampleRate = 48000.0;
    juce::LinearSmoothedValue<float> gain { 1.0f };
    std::atomic<bool> active { false };
    std::atomic<bool> requested { false };
};
