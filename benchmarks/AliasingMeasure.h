#pragma once

#include <cmath>
#include <complex>
#include <vector>

// How much of a tone's output is aliasing: the share of the energy between 20 Hz and 20 kHz that
// lies outside the bins of the tone's harmonics, over a 4-term Blackman-Harris window.
namespace AliasingMeasure
{
constexpr int fftLength = 65536;

// In-place radix-2 transform of a power-of-two length, in double precision (the figures reach
// below -100 dB, where single precision's rounding would show).
inline void fft (std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }

    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = -2.0 * M_PI / (double) len;
        for (size_t start = 0; start < n; start += len)
            for (size_t k = 0; k < len / 2; ++k)
            {
                const std::complex<double> w (std::cos (angle * (double) k), std::sin (angle * (double) k));
                const auto u = a[start + k];
                const auto v = a[start + k + len / 2] * w;
                a[start + k] = u + v;
                a[start + k + len / 2] = u - v;
            }
    }
}

inline double blackmanHarris (int i, int length)
{
    const double t = 2.0 * M_PI * (double) i / (double) (length - 1);
    return 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2.0 * t) - 0.01168 * std::cos (3.0 * t);
}

// The power of each bin 0 .. fftLength / 2 of `samples` (fftLength of them) under the window.
inline std::vector<double> powerSpectrum (const float* samples)
{
    std::vector<std::complex<double>> a ((size_t) fftLength);
    for (int i = 0; i < fftLength; ++i)
        a[(size_t) i] = (double) samples[i] * blackmanHarris (i, fftLength);
    fft (a);

    std::vector<double> power ((size_t) fftLength / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = std::norm (a[k]);
    return power;
}

// The energy between 20 Hz and 20 kHz outside the bins of the harmonics of `frequency` below
// half the rate (each harmonic's nearest bin +-5), over the total energy, in dB.
inline double aliasingDecibels (const float* samples, double frequency, double rate)
{
    const auto power = powerSpectrum (samples);
    const double binWidth = rate / (double) fftLength;

    std::vector<bool> harmonic (power.size(), false);
    for (int h = 1; h * frequency < rate / 2.0; ++h)
    {
        const int centre = (int) std::lround (h * frequency / binWidth);
        for (int k = centre - 5; k <= centre + 5; ++k)
            if (k >= 0 && k < (int) harmonic.size())
                harmonic[(size_t) k] = true;
    }

    double total = 0.0, alias = 0.0;
    for (size_t k = 0; k < power.size(); ++k)
    {
        total += power[k];
        const double f = (double) k * binWidth;
        if (f >= 20.0 && f <= 20000.0 && ! harmonic[k])
            alias += power[k];
    }

    if (total <= 0.0)
        return 0.0;
    return 10.0 * std::log10 (std::max (alias, 1.0e-300) / total);
}
} // namespace AliasingMeasure
