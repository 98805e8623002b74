// The band-limited drive: cleaner than the chain sampled at the instants, and otherwise the same
// sound. The reference figures below were measured with benchmarks/drive_reference.py through
// torvexel-render as it was built before the chain ran band-limited (8x, where the old stage
// folded back least), from the same signals and with the same analysis as here.

#include "benchmarks/AliasingMeasure.h"
#include "engine/circuit/CircuitChain.h"
#include "engine/circuit/GainStageTable.h"
#include "engine/OfflineHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int settleSamples = 24000;
const char* const factorNames[] = { "1x", "2x", "4x", "8x" };

struct Setting
{
    const char* id;
    float value;
};

// A processor without the cabinet and with the automatic gain off, settled, at a factor.
std::unique_ptr<TorVexelAudioProcessor> dryProcessor (int factor, std::initializer_list<Setting> settings = {})
{
    auto p = OfflineHost::makeDeviceProcessor();
    if (p == nullptr)
        return nullptr;
    p->setNonRealtime (true);
    OfflineHost::prepare (*p, rate, blockSize);
    p->clearImpulseResponse();
    OfflineHost::setPlainValue (*p, ParamIDs::autogain, 0.0f);
    OfflineHost::setPlainValue (*p, ParamIDs::oversampling, (float) factor);
    for (const auto& s : settings)
        OfflineHost::setPlainValue (*p, s.id, s.value);
    if (OfflineHost::settle (*p, blockSize, false).isNotEmpty())
        return nullptr;
    return p;
}

// The left output for a mono input, block by block.
std::vector<float> render (TorVexelAudioProcessor& p, const std::vector<float>& input)
{
    std::vector<float> output (input.size());
    juce::AudioBuffer<float> buffer (OfflineHost::bufferChannels (p), blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, input.size() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
        block.clear();
        for (int i = 0; i < n; ++i)
            block.setSample (0, i, input[start + (size_t) i]);
        p.processBlock (block, midi);
        for (int i = 0; i < n; ++i)
            output[start + (size_t) i] = block.getSample (0, i);
    }
    return output;
}

std::vector<float> sine (double frequency, double amplitude, int count, int first = 0)
{
    std::vector<float> x ((size_t) count);
    for (int n = 0; n < count; ++n)
        x[(size_t) n] = (float) (amplitude * std::sin (2.0 * M_PI * frequency * (n + first) / rate));
    return x;
}

// The complex amplitude at a frequency over a Blackman-Harris window of the analysis length.
std::complex<double> component (const float* x, double frequency)
{
    const int length = AliasingMeasure::fftLength;
    std::complex<double> sum = 0.0;
    double windowSum = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double w = AliasingMeasure::blackmanHarris (n, length);
        sum += (double) x[n] * w * std::polar (1.0, -2.0 * M_PI * frequency * n / rate);
        windowSum += w;
    }
    return 2.0 * sum / windowSum;
}

double levelDecibels (const float* x, double frequency)
{
    return 20.0 * std::log10 (std::max (std::abs (component (x, frequency)), 1.0e-12));
}
} // namespace

// The harmonics of a sine at -12 dBFS keep their levels at every factor: within 0.3 dB of the
// old stage at 8x for the odd ones; the even ones stay absent (the chain is symmetric).
TEST (Drive, HarmonicLevelsAreTheOldEightTimesOversampledOnesAtEveryFactor)
{
    struct Case
    {
        double frequency;
        float preamp;
        double reference[5];   // h1-h5, dBFS
    };
    const Case cases[] = {
        { 500.0, 5.0f, { -10.045, -157.299, -19.740, -155.804, -24.470 } },
        { 1319.0, 5.0f, { -10.045, -167.416, -19.740, -165.765, -24.470 } },
        { 500.0, 11.0f, { -10.027, -155.411, -19.580, -156.519, -24.038 } },
        { 1319.0, 11.0f, { -10.027, -168.829, -19.580, -166.850, -24.038 } },
    };

    const double amplitude = std::pow (10.0, -12.0 / 20.0);
    for (int factor = 0; factor < 4; ++factor)
        for (const auto& c : cases)
        {
            auto p = dryProcessor (factor, { { ParamIDs::preampGain, c.preamp } });
            ASSERT_NE (p, nullptr);
            const auto out = render (*p, sine (c.frequency, amplitude, settleSamples + AliasingMeasure::fftLength));
            for (int h = 1; h <= 5; ++h)
            {
                const double level = levelDecibels (out.data() + settleSamples, h * c.frequency);
                if (h % 2 == 1)
                    EXPECT_NEAR (level, c.reference[h - 1], 0.3)
                        << factorNames[factor] << ", " << c.frequency << " Hz, preamp " << c.preamp << ", h" << h;
                else
                    EXPECT_LT (level, -100.0) << factorNames[factor] << ", " << c.frequency << " Hz, h" << h;
            }
        }
}

// A quiet 1 kHz sine comes out as loud as through the chain's formulas, within 0.1 %, at every
// factor: at default settings, with the variac at 90 V and with the guitar entering at Node2.
TEST (Drive, SmallSignalGainIsTheFormulasAtEveryFactor)
{
    struct Case
    {
        const char* what;
        std::initializer_list<Setting> settings;
    };
    const Case cases[] = {
        { "defaults", {} },
        { "90 V", { { ParamIDs::variacVoltage, 0.0f } } },
        { "entry at Node2", { { ParamIDs::inputDest, 2.0f } } },
    };

    const auto input = sine (1000.0, 0.001, settleSamples + 48000);
    for (int factor = 0; factor < 4; ++factor)
        for (const auto& c : cases)
        {
            auto p = dryProcessor (factor, c.settings);
            ASSERT_NE (p, nullptr);
            const auto out = render (*p, input);

            // The formulas sample by sample, on the same input.
            const auto settings = p->readCircuitSettings();
            float scratch[10];
            float* rows[10];
            for (auto& row : rows)
                row = scratch;
            double sumOut = 0.0, sumFormula = 0.0;
            for (size_t i = settleSamples; i < input.size(); ++i)
            {
                const double f = CircuitChain::run (settings, input[i], rows, 0);
                sumFormula += f * f;
                sumOut += (double) out[i] * out[i];
            }
            ASSERT_GT (sumFormula, 0.0);
            EXPECT_NEAR (std::sqrt (sumOut / sumFormula), 1.0, 0.001) << factorNames[factor] << ", " << c.what;
        }
}

// Every factory preset plays a chord as loud as before, within 0.2 dB, with its own cabinet,
// automatic gain and cables.
TEST (Drive, FactoryPresetsKeepTheirLoudness)
{
    const double reference[] = { -27.748, -27.700, -27.617, -27.691, -23.283, -23.511,
                                 -27.323, -32.498, -27.668, -27.944, -25.590 };
    const int length = (int) (2.5 * rate);
    std::vector<float> chord ((size_t) length);
    for (int n = 0; n < length; ++n)
        chord[(size_t) n] = (float) (0.1 * std::sin (2.0 * M_PI * 110.0 * n / rate)
                                     + 0.07 * std::sin (2.0 * M_PI * 164.81 * n / rate)
                                     + 0.05 * std::sin (2.0 * M_PI * 220.0 * n / rate));

    for (int preset = 0; preset < 11; ++preset)
    {
        // As torvexel-render plays a preset: the cabinet chosen first, the preset after the first
        // block, the automatic gain calibrated for it, then settled.
        auto p = OfflineHost::makeDeviceProcessor();
        ASSERT_NE (p, nullptr);
        p->loadDefaultImpulseResponse();
        p->setNonRealtime (true);
        OfflineHost::prepare (*p, rate, blockSize);
        juce::AudioBuffer<float> silence (OfflineHost::bufferChannels (*p), blockSize);
        OfflineHost::processSilence (*p, silence);
        p->applyFactoryPreset (preset);
        OfflineHost::setPlainValue (*p, ParamIDs::spectrumViz, 0.0f);
        if (OfflineHost::plainValue (*p, ParamIDs::autogain, 1.0f) > 0.5f)
            p->requestAutogainCalibration();
        ASSERT_TRUE (OfflineHost::settle (*p, blockSize, true).isEmpty()) << preset;

        const auto out = render (*p, chord);
        double sum = 0.0;
        for (int i = (int) rate; i < length; ++i)
            sum += (double) out[(size_t) i] * out[(size_t) i];
        const double rms = 10.0 * std::log10 (sum / (length - rate));
        EXPECT_NEAR (rms, reference[preset], 0.2) << "preset " << preset;
    }
}

// What a cable adds is in phase with the main path at 5 kHz, at every factor and from every kind
// of tap (the entering signal, the first gain stage, the tone stack, the power stage), so it
// never combs with it.
TEST (Drive, ACablesContributionIsInPhaseWithTheMainPathAtEveryFactor)
{
    const auto input = sine (5000.0, 0.001, settleSamples + AliasingMeasure::fftLength);
    for (int factor = 0; factor < 4; ++factor)
    {
        auto plain = dryProcessor (factor);
        ASSERT_NE (plain, nullptr);
        const auto main = render (*plain, input);
        const auto mainPhase = std::arg (component (main.data() + settleSamples, 5000.0));

        for (const int source : { 0, 1, 4, 9 })
        {
            auto cabled = dryProcessor (factor);
            ASSERT_NE (cabled, nullptr);
            cabled->setRouting (source, 10, true);
            const auto both = render (*cabled, input);

            std::vector<float> cable (both.size());
            for (size_t i = 0; i < both.size(); ++i)
                cable[i] = both[i] - main[i];
            const auto added = component (cable.data() + settleSamples, 5000.0);
            ASSERT_GT (std::abs (added), 1.0e-5) << factorNames[factor] << ", tap " << source;

            const double degrees = std::remainder (std::arg (added) - mainPhase, 2.0 * M_PI) * 180.0 / M_PI;
            EXPECT_NEAR (degrees, 0.0, 3.0) << factorNames[factor] << ", tap " << source;
        }
    }
}

// The aliasing of the two tones the benchmarks measure stays within its targets.
TEST (Drive, AliasingStaysWithinItsTargets)
{
    struct Case
    {
        double frequency;
        float preamp;
        double targets[4];
    };
    const Case cases[] = {
        { 4700.0, 11.0f, { -25.0, -35.0, -45.0, -55.0 } },
        { 1319.0, 5.0f, { -45.0, -70.0, -90.0, -90.0 } },
    };

    const double amplitude = std::pow (10.0, -12.0 / 20.0);
    for (const auto& c : cases)
        for (int factor = 0; factor < 4; ++factor)
        {
            auto p = dryProcessor (factor, { { ParamIDs::preampGain, c.preamp } });
            ASSERT_NE (p, nullptr);
            const auto out = render (*p, sine (c.frequency, amplitude, (int) rate + AliasingMeasure::fftLength));
            EXPECT_LE (AliasingMeasure::aliasingDecibels (out.data() + (int) rate, c.frequency, rate), c.targets[factor])
                << c.frequency << " Hz, " << factorNames[factor];
        }
}

// The gain stages' average over whole runs (eight lanes at a time where the processor has AVX2)
// gives the bits of the one-at-a-time form, and both stay near the exact average of the function
// between the drives; drives close together, far past the table, infinite or not a number
// included.
TEST (Drive, GainStageAverageOverARunIsTheOneAtATimeFormToTheBit)
{
    std::vector<float> drives { 0.0f };
    for (int i = 0; i < 3000; ++i)
    {
        const double t = i / 3000.0;
        // A sweep from slow to fast, quiet to far past the table, with runs of close drives.
        drives.push_back ((float) (14.0 * t * std::sin (2.0 * 3.141592653589793 * (3.0 + 400.0 * t * t) * t)));
        if (i % 97 == 0)
            drives.push_back (drives.back() + 0.004f);
    }
    for (const float odd : { 1e30f, -1e30f, std::numeric_limits<float>::infinity(), 9.999f, 10.001f, -0.0f, 0.005f })
        drives.push_back (odd);

    for (const float c : { 2.5f * 0.75f * 1.5f, 3.75f * 1.0f * 1.5f })
    {
        const auto& table = GainStageTable::nearest (c);
        const int count = (int) drives.size() - 1;
        std::vector<float> whole ((size_t) count), single ((size_t) count);
        GainStageTable::average (table, drives.data() + 1, whole.data(), count);
        for (int i = 0; i < count; ++i)
            GainStageTable::average (table, drives.data() + 1 + i, single.data() + i, 1);

        for (int i = 0; i < count; ++i)
        {
            ASSERT_EQ (std::memcmp (&whole[(size_t) i], &single[(size_t) i], sizeof (float)), 0)
                << "drive " << i << ": " << whole[(size_t) i] << " against " << single[(size_t) i];

            // The exact average by Simpson's rule, where both ends are finite and in reach.
            const double u0 = drives[(size_t) i], u1 = drives[(size_t) i + 1];
            if (! std::isfinite (u0) || ! std::isfinite (u1) || std::abs (u0) > 20.0 || std::abs (u1) > 20.0)
                continue;
            double sum = 0.0;
            const int parts = 2 * (8 + (int) (std::abs (u1 - u0) * 100.0));
            for (int k = 0; k <= parts; ++k)
                sum += (k == 0 || k == parts ? 1.0 : k % 2 == 1 ? 4.0 : 2.0)
                     * GainStageTable::exactValue (GainStageTable::cOf (table), (float) (u0 + (u1 - u0) * k / parts));
            const double exact = sum / (3.0 * parts);
            ASSERT_NEAR (whole[(size_t) i], exact, 2e-4) << "drive " << i << " from " << u0 << " to " << u1;
        }
    }
}
