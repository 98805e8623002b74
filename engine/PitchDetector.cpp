#include "engine/PitchDetector.h"

#include <cmath>

namespace
{
// The peak of a parabola through three neighbouring values, as an offset from the middle one
// (-0.5 to 0.5), and the parabola's value there.
std::pair<float, float> parabolicPeak (float left, float middle, float right) noexcept
{
    const float curvature = left - 2.0f * middle + right;
    if (curvature >= 0.0f)
        return { 0.0f, middle };
    const float offset = juce::jlimit (-0.5f, 0.5f, 0.5f * (left - right) / curvature);
    return { offset, middle - 0.25f * (left - right) * offset };
}
} // namespace

void PitchDetector::prepare (double sampleRate)
{
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;

    // Two and a half periods of the lowest frequency for the first reading of a note, eight for
    // the steadier readings of a note that has lasted that long.
    shortLength = (int) std::ceil (2.5 * rate / minFrequency);
    windowLength = (int) std::ceil (8.0 * rate / minFrequency);
    int order = 1;
    while ((1 << order) < windowLength)
        ++order;

    // A linear (not circular) correlation of the window needs an FFT of twice its length.
    fft = std::make_unique<juce::dsp::FFT> (order + 1);
    spectrum.assign ((size_t) (4 * windowLength), 0.0f);
    nsdf.assign ((size_t) windowLength, 0.0f);
    squares.assign ((size_t) windowLength, 0.0f);
}

PitchDetector::Result PitchDetector::detect (const float* samples, int numSamples)
{
    if (fft == nullptr || samples == nullptr)
        return {};

    const int n = juce::jmin (numSamples, windowLength);
    const float* x = samples + (numSamples - n);
    const int minLag = juce::jmax (2, (int) std::floor (rate / maxFrequency));
    const int maxLag = juce::jmin ((int) std::ceil (rate / minFrequency), (int) (n / 2.2));
    if (maxLag <= minLag + 2)
        return {};

    double energy = 0.0;
    for (int i = 0; i < n; ++i)
    {
        squares[(size_t) i] = x[i] * x[i];
        energy += squares[(size_t) i];
    }
    if (10.0 * std::log10 (energy / n + 1.0e-30) < silenceDb)
        return {};

    // The autocorrelation through the power spectrum of the zero-padded window.
    std::fill (spectrum.begin(), spectrum.end(), 0.0f);
    std::copy (x, x + n, spectrum.begin());
    fft->performRealOnlyForwardTransform (spectrum.data(), true);
    const int fftSize = fft->getSize();
    for (int k = 0; k <= fftSize / 2; ++k)
    {
        auto& re = spectrum[(size_t) (2 * k)];
        auto& im = spectrum[(size_t) (2 * k + 1)];
        re = re * re + im * im;
        im = 0.0f;
    }
    fft->performRealOnlyInverseTransform (spectrum.data());

    // The transforms' scaling: r(0) is the window's energy.
    if (! (spectrum[0] > 0.0f))
        return {};
    const double scale = energy / spectrum[0];

    // n(lag) = 2 r(lag) / m(lag), m(lag) the energy of the two overlapping parts.
    double m = 2.0 * energy;
    const int lastLag = juce::jmin (n - 1, 2 * maxLag + 4);
    for (int lag = 0; lag <= lastLag; ++lag)
    {
        if (lag > 0)
            m -= (double) squares[(size_t) (lag - 1)] + (double) squares[(size_t) (n - lag)];
        nsdf[(size_t) lag] = m > 1.0e-20 ? (float) (2.0 * scale * spectrum[(size_t) lag] / m) : 0.0f;
    }

    // Key maxima: the highest value between each positive-going zero crossing and the next
    // negative-going one, after the first negative-going crossing.
    int lag = 1;
    while (lag <= maxLag && nsdf[(size_t) lag] > 0.0f)
        ++lag;

    struct Peak
    {
        int lag;
        float value;
    };
    Peak peaks[64];
    int numPeaks = 0;
    float highest = 0.0f;

    while (lag <= maxLag && numPeaks < (int) std::size (peaks))
    {
        while (lag <= maxLag && nsdf[(size_t) lag] <= 0.0f)
            ++lag;
        Peak best { -1, 0.0f };
        while (lag <= maxLag && nsdf[(size_t) lag] > 0.0f)
        {
            if (nsdf[(size_t) lag] > best.value && lag >= minLag)
                best = { lag, nsdf[(size_t) lag] };
            ++lag;
        }
        if (best.lag > 0)
        {
            peaks[numPeaks++] = best;
            highest = juce::jmax (highest, best.value);
        }
    }

    if (numPeaks == 0 || highest < minClarity)
        return {};

    // The first key maximum close to the highest one is the period (a later one is a multiple).
    const float cutoff = 0.93f * highest;
    Peak chosen = peaks[0];
    for (int i = 0; i < numPeaks; ++i)
        if (peaks[i].value >= cutoff)
        {
            chosen = peaks[i];
            break;
        }
    if (chosen.value < minClarity)
        return {};

    auto refinedPeak = [this, lastLag] (int around)
    {
        int best = juce::jlimit (1, lastLag - 1, around);
        for (int d = -2; d <= 2; ++d)
        {
            const int candidate = around + d;
            if (candidate >= 1 && candidate < lastLag && nsdf[(size_t) candidate] > nsdf[(size_t) best])
                best = candidate;
        }
        const auto [offset, value] = parabolicPeak (nsdf[(size_t) best - 1], nsdf[(size_t) best], nsdf[(size_t) best + 1]);
        return std::pair<double, float> { best + (double) offset, value };
    };

    auto [period, clarity] = refinedPeak (chosen.lag);

    // The same period read at 2, 4, 8 ... times its length, as far as the function reaches with
    // at least half the window overlapping: the interpolation's error shrinks with each doubling.
    for (int multiple = 2; multiple * period < (double) juce::jmin (lastLag - 2, n / 2); multiple *= 2)
    {
        const auto [longer, value] = refinedPeak ((int) std::lround (multiple * period));
        if (value < minClarity)
            break;
        period = longer / multiple;
    }

    if (period <= 0.0)
        return {};
    return { (float) (rate / period), clarity };
}
