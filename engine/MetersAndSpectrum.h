#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

// The level meters (RMS and a decaying peak of the input and the output, in dB from -60) and the
// 31-band spectrum analyser of the output, measured on the audio thread and read from any thread.
// The processor measures only while an editor shows them; meanwhile the analyser may keep the
// latest samples (a copy, nothing computed), so its first bands when watching begins are those
// of the latest audio.
class MetersAndSpectrum
{
public:
    static constexpr int numBands = 31;
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;

    MetersAndSpectrum();

    // The rate the analyser's bands are placed for.
    void prepare (double sampleRate) noexcept { currentSampleRate = sampleRate; }
    // Meters and bands back to silence, the analyser's window empty.
    void reset() noexcept;

    void measureInput (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
    {
        measureLevels (buffer, numChannels, numSamples, inputRMS, inputPeakLinear, inputPeak);
    }
    void measureOutput (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
    {
        measureLevels (buffer, numChannels, numSamples, outputRMS, outputPeakLinear, outputPeak);
    }

    // Samples for the analyser, in order, as one push each; a full transform's worth updates the bands.
    // After keepSpectrumSamples, the first push updates the bands from the kept samples first.
    void pushSpectrumSamples (const float* samples, int numSamples) noexcept;
    // While nobody watches: only the latest transform's worth of samples is kept, in a ring.
    void keepSpectrumSamples (const float* samples, int numSamples) noexcept;
    // Watching begins: the peaks held from before are forgotten, so the first readings show the
    // audio playing now.
    void beginWatching() noexcept { inputPeakLinear = outputPeakLinear = 0.0f; }
    void computeSpectrumBands() noexcept;

    float getInputRMS() const noexcept { return inputRMS.load (std::memory_order_relaxed); }
    float getInputPeak() const noexcept { return inputPeak.load (std::memory_order_relaxed); }
    float getOutputRMS() const noexcept { return outputRMS.load (std::memory_order_relaxed); }
    float getOutputPeak() const noexcept { return outputPeak.load (std::memory_order_relaxed); }
    float getSpectrumBand (int band) const noexcept { return spectrumBands[(size_t) band].load (std::memory_order_relaxed); }

    // A level in dB, -60 for anything at or below -60 dB (or not a positive number).
    static float toDecibels (float linear) noexcept;
    static const std::array<float, numBands>& getBandCentres() noexcept;

private:
    void measureLevels (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples,
                        std::atomic<float>& rms, float& peakHold, std::atomic<float>& peak) noexcept;
    void takeMagnitudes() noexcept;   // the transform's positive-frequency bins to their magnitudes

    double currentSampleRate = 48000.0;
    std::atomic<float> inputRMS { -60.0f }, inputPeak { -60.0f }, outputRMS { -60.0f }, outputPeak { -60.0f };
    float inputPeakLinear = 0.0f, outputPeakLinear = 0.0f;
    juce::dsp::FFT forwardFFT { fftOrder };
    juce::dsp::WindowingFunction<float> spectrumWindow { (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, true };
    std::array<float, 2 * fftSize> fftData {};
    int fifoIndex = 0;
    bool keeping = false;   // fftData's first half holds the latest samples as a ring at fifoIndex
    std::array<std::atomic<float>, numBands> spectrumBands;
};
