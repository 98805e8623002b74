/*
 * Measures the level of each block and turns the signal into band levels, leaving the results in
 * relaxed atomics that are read independently of one another. One buffer serves the analyser's
 * stages: fftData collects samples, then holds the transform's bins, then their magnitudes. The
 * window, the transform, takeMagnitudes and computeSpectrumBands therefore have to run in that
 * order before new samples are written. keepSpectrumSamples uses the same buffer as a ring, and
 * keeping tells pushSpectrumSamples to put it in order first.
 */
#include "engine/MetersAndSpectrum.h"

#include <algorithm>
#include <cmath>

MetersAndSpectrum::MetersAndSpectrum()
{
    reset();
}

void MetersAndSpectrum::reset() noexcept
{
    for (auto* level : { &inputRMS, &inputPeak, &outputRMS, &outputPeak })
        level->store (-60.0f, std::memory_order_relaxed);
    inputPeakLinear = outputPeakLinear = 0.0f;
    fftData.fill (0.0f);
    fifoIndex = 0;
    keeping = false;
    // The class gives the bands no initial level, so the constructor relies on this loop.
    for (auto& band : spectrumBands)
        band.store (-60.0f, std::memory_order_relaxed);
}

float MetersAndSpectrum::toDecibels (float linear) noexcept
{
    // The negated test also catches NaN, which compares false with everything.
    if (! (linear > 0.0f))
        return -60.0f;

    return juce::jmax (-60.0f, 20.0f * std::log10 (linear));
}

const std::array<float, MetersAndSpectrum::numBands>& MetersAndSpectrum::getBandCentres() noexcept
{
    static const std::array<float, numBands> centres {
        20.0f,   25.0f,   31.5f,   40.0f,   50.0f,   63.0f,   80.0f,   100.0f,  125.0f,  160.0f,  200.0f,
        250.0f,  315.0f,  400.0f,  500.0f,  630.0f,  800.0f,  1000.0f, 1250.0f, 1600.0f, 2000.0f, 2500.0f,
        3150.0f, 4000.0f, 5000.0f, 6300.0f, 8000.0f, 10000.0f, 12500.0f, 16000.0f, 20000.0f
    };
    return centres;
}

void MetersAndSpectrum::measureLevels (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples,
                                            std::atomic<float>& rms, float& peakHold, std::atomic<float>& peak) noexcept
{
    float sumSquares = 0.0f, largest = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* data = buffer.getReadPointer (ch);

        // Eight independent partial sums let the compiler use vector registers.
        float partial[8] {};
        int i = 0;
        for (; i + 8 <= numSamples; i += 8)
            for (int lane = 0; lane < 8; ++lane)
                partial[lane] += data[i + lane] * data[i + lane];
        for (; i < numSamples; ++i)
            partial[0] += data[i] * data[i];
        for (const float p : partial)
            sumSquares += p;

        if (numSamples > 0)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (data, numSamples);
            largest = juce::jmax (largest, std::abs (range.getStart()), std::abs (range.getEnd()));
        }
    }

    const int count = numChannels * numSamples;
    // Squares are averaged over channels and samples together: one channel at an RMS of 1 beside a
    // silent one gives 0.707, about -3 dB.
    rms.store (count > 0 ? toDecibels (std::sqrt (sumSquares / (float) count)) : -60.0f, std::memory_order_relaxed);

    // The hold falls by a fixed factor per call, about 0.0043 dB, whatever the block's length, so
    // shorter blocks make it fall faster in time.
    if (largest > peakHold)
        peakHold = largest;
    else
        peakHold *= 0.9995f;

    peak.store (toDecibels (peakHold), std::memory_order_relaxed);
}

void MetersAndSpectrum::keepSpectrumSamples (const float* samples, int numSamples) noexcept
{
    if (! keeping)
    {
        // Past the samples of the window in progress lie the last transform's bins: silence instead.
        std::fill (fftData.begin() + fifoIndex, fftData.begin() + fftSize, 0.0f);
        keeping = true;
    }

    if (numSamples > fftSize)
    {
        // Anything earlier would be overwritten within this same call.
        samples += numSamples - fftSize;
        numSamples = fftSize;
    }

    while (numSamples > 0)
    {
        const int count = juce::jmin (numSamples, fftSize - fifoIndex);
        std::copy (samples, samples + count, fftData.begin() + fifoIndex);
        // Once the ring has filled, fifoIndex points at the oldest sample. From 2000, a run of 100
        // writes 48 at the end and 52 at the start, leaving the index at 52.
        fifoIndex = (fifoIndex + count) % fftSize;
        samples += count;
        numSamples -= count;
    }
}

void MetersAndSpectrum::pushSpectrumSamples (const float* samples, int numSamples) noexcept
{
    if (keeping)
    {
        // The kept samples, oldest first, are the window the bands show at once.
        keeping = false;
        std::rotate (fftData.begin(), fftData.begin() + fifoIndex, fftData.begin() + fftSize);
        // Marks the window as full, so the block below transforms it before new samples overwrite
        // it, even when numSamples is 0.
        fifoIndex = fftSize;
    }

    if (fifoIndex == fftSize)
    {
        fifoIndex = 0;
        spectrumWindow.multiplyWithWindowingTable (fftData.data(), (size_t) fftSize);
        forwardFFT.performRealOnlyForwardTransform (fftData.data(), true);
        takeMagnitudes();
        computeSpectrumBands();
    }

    while (numSamples > 0)
    {
        const int count = juce::jmin (numSamples, fftSize - fifoIndex);
        std::copy (samples, samples + count, fftData.begin() + fifoIndex);
        fifoIndex += count;
        samples += count;
        numSamples -= count;

        if (fifoIndex == fftSize)
        {
            // Windows do not overlap: at 48000 Hz one completes every 2048 samples, about 43 ms.
            fifoIndex = 0;
            spectrumWindow.multiplyWithWindowingTable (fftData.data(), (size_t) fftSize);
            forwardFFT.performRealOnlyForwardTransform (fftData.data(), true);
            takeMagnitudes();
            computeSpectrumBands();
        }
    }
}

void MetersAndSpectrum::takeMagnitudes() noexcept
{
    // The bands read the bins up to half the transform's size. Each magnitude is the complex
    // value's length computed in double precision and rounded once, as the C library's hypotf
    // gives it, written over the interleaved values in place (bin i reads positions 2i and 2i+1,
    // which no earlier bin has overwritten).
    for (int bin = 0; bin <= fftSize / 2; ++bin)
    {
        const double re = fftData[(size_t) (2 * bin)];
        const double im = fftData[(size_t) (2 * bin + 1)];
        fftData[(size_t) bin] = (float) std::sqrt (re * re + im * im);
    }
}

void MetersAndSpectrum::computeSpectrumBands() noexcept
{
    const float r = std::pow (2.0f, 1.0f / 6.0f);
    // w is the width of a bin in Hz, and r reaches a sixth of an octave to either side of a
    // centre. At 48000 Hz w is 23.4375, so the 1000 Hz band gets lo = 38 and hi = 47 and averages
    // bins 38 to 46.
    const float w = (float) currentSampleRate * 0.5f / 1024.0f;
    const auto& centres = getBandCentres();

    for (size_t band = 0; band < centres.size(); ++band)
    {
        const float f = centres[band];
        const int lo = juce::jmax (1, (int) (f / r / w));
        int hi = juce::jmin (1024, (int) (f * r / w));
        // Low bands can be narrower than a bin and still need one: at 48000 Hz the 20 Hz band gets
        // lo = 1 and hi = 0, so it reads bin 1, as do the bands up to 50 Hz.
        if (hi <= lo)
            hi = lo + 1;

        float sum = 0.0f;
        int bins = 0;
        for (int bin = lo; bin < hi && bin < fftSize; ++bin)
        {
            sum += fftData[(size_t) bin] / 1024.0f;
            ++bins;
        }

        // A mean rather than a sum, so a wide band does not read higher just for holding more
        // bins.
        const float level = bins > 0 ? toDecibels (2.0f * (sum / (float) bins)) : -60.0f;
        spectrumBands[band].store (level, std::memory_order_relaxed);
    }
}
