#include "engine/ResponseResampler.h"

#include <array>
#include <cmath>
#include <vector>

namespace ResponseResampler
{
namespace
{
// Zero crossings of the interpolating sinc on each side, and the Kaiser window's shape: a stop
// band about 90 dB down, reached within about 0.09 of the rate.
constexpr int zeroCrossings = 32;
constexpr double kaiserBeta = 9.0;
// The low-pass corner as a share of the lower Nyquist frequency: the transition band ends at
// Nyquist, so nothing folds back, and the pass band reaches about 80 % of Nyquist (17.7 kHz for
// a response at 44.1 kHz), far above anything a loudspeaker cabinet passes.
constexpr double cornerShare = 0.9;

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1.0e-17)
            break;
    }
    return sum;
}

// The windowed sinc as a function of x, the distance in its own zero crossings, tabulated finely
// enough that linear interpolation between entries stays far below the window's stop band.
class Kernel
{
public:
    Kernel()
    {
        const double windowNorm = 1.0 / besselI0 (kaiserBeta);
        for (size_t i = 0; i < table.size(); ++i)
        {
            const double x = (double) i / stepsPerCrossing;
            const double r = x / zeroCrossings;
            const double sinc = i == 0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x);
            table[i] = r >= 1.0 ? 0.0 : sinc * besselI0 (kaiserBeta * std::sqrt (1.0 - r * r)) * windowNorm;
        }
    }

    double operator() (double x) const noexcept
    {
        const double position = std::abs (x) * stepsPerCrossing;
        const auto index = (size_t) position;
        if (index + 1 >= table.size())
            return 0.0;
        const double frac = position - (double) index;
        return table[index] + frac * (table[index + 1] - table[index]);
    }

private:
    static constexpr int stepsPerCrossing = 1024;
    std::array<double, (size_t) (zeroCrossings * stepsPerCrossing + 2)> table {};
};

const Kernel& kernel()
{
    static const Kernel k;
    return k;
}
} // namespace

juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& response, double fromRate, double toRate)
{
    if (! (fromRate > 0.0) || ! (toRate > 0.0) || fromRate == toRate || response.getNumSamples() == 0)
        return response;

    const int inLength = response.getNumSamples();
    const int channels = response.getNumChannels();
    const auto& k = kernel();

    // The kernel runs in the response's own samples; below its Nyquist when the new rate is lower.
    const double cutoff = cornerShare * std::min (1.0, toRate / fromRate);   // of the input's Nyquist
    const double halfWidth = zeroCrossings / cutoff;                          // input samples each side
    const double step = fromRate / toRate;                                    // input samples per output sample
    const double gain = fromRate / toRate;

    const int outLength = (int) std::ceil ((inLength - 1 + halfWidth) / step) + 1;
    juce::AudioBuffer<float> result (channels, juce::jmax (1, outLength));
    result.clear();

    std::vector<double> weights;
    weights.reserve ((size_t) (2.0 * halfWidth) + 4);

    for (int m = 0; m < result.getNumSamples(); ++m)
    {
        const double t = m * step;   // the output sample's time in input samples
        const int first = juce::jmax (0, (int) std::ceil (t - halfWidth));
        const int last = juce::jmin (inLength - 1, (int) std::floor (t + halfWidth));
        if (first > last)
            continue;

        weights.clear();
        for (int n = first; n <= last; ++n)
            weights.push_back (gain * cutoff * k (cutoff * (t - n)));

        for (int ch = 0; ch < channels; ++ch)
        {
            const float* in = response.getReadPointer (ch);
            double sum = 0.0;
            for (int n = first; n <= last; ++n)
                sum += weights[(size_t) (n - first)] * in[n];
            result.setSample (ch, m, (float) sum);
        }
    }

    return result;
}
} // namespace ResponseResampler
