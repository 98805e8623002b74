// How clean the drive is: a pure sine at -12 dBFS, 48 kHz, through the amplifier without the
// cabinet and with the automatic gain off; over 65,536 samples of the settled output, the energy
// between 20 Hz and 20 kHz outside the harmonics' bins (+-5) over the total energy, in dB, for
// each oversampling factor, against its target.
//
//   torvexel_aliasing                    the table
//   torvexel_aliasing --spectrum FILE    also writes the 4.7 kHz case's spectrum at 1x
//                                        (frequency and dB per line) for a plot

#include "benchmarks/AliasingMeasure.h"
#include "engine/OfflineHost.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

class DiscardingLogger final : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

struct Tone
{
    const char* name;
    double frequency;
    float preampGain;   // negative: the default
    double targets[4];
};

const Tone tones[] = {
    { "4.7 kHz, preamp 11", 4700.0, 11.0f, { -25.0, -35.0, -45.0, -55.0 } },
    { "1,319 Hz, defaults", 1319.0, -1.0f, { -45.0, -70.0, -90.0, -90.0 } },
};

// The settled output's left channel for the tone: a second of the sine to settle the filters,
// then the measured stretch.
std::vector<float> render (const Tone& tone, int factor)
{
    auto processor = OfflineHost::makeDeviceProcessor();
    if (processor == nullptr)
        return {};

    OfflineHost::prepare (*processor, rate, blockSize);
    processor->clearImpulseResponse();
    OfflineHost::setPlainValue (*processor, ParamIDs::autogain, 0.0f);
    OfflineHost::setPlainValue (*processor, ParamIDs::oversampling, (float) factor);
    if (tone.preampGain >= 0.0f)
        OfflineHost::setPlainValue (*processor, ParamIDs::preampGain, tone.preampGain);
    if (OfflineHost::settle (*processor, blockSize, false).isNotEmpty())
        return {};

    const double amplitude = std::pow (10.0, -12.0 / 20.0);
    const int lead = (int) rate;
    const int total = lead + AliasingMeasure::fftLength;
    std::vector<float> output ((size_t) total);
    juce::AudioBuffer<float> buffer (OfflineHost::bufferChannels (*processor), blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += blockSize)
    {
        buffer.clear();
        for (int i = 0; i < blockSize; ++i)
        {
            const auto n = (double) (start + i);
            buffer.setSample (0, i, (float) (amplitude * std::sin (2.0 * M_PI * tone.frequency * n / rate)));
        }
        processor->processBlock (buffer, midi);
        for (int i = 0; i < blockSize && start + i < total; ++i)
            output[(size_t) (start + i)] = buffer.getSample (0, i);
    }

    return { output.begin() + lead, output.end() };
}

void writeSpectrum (const char* path)
{
    const auto samples = render (tones[0], 0);
    if (samples.empty())
        return;
    const auto power = AliasingMeasure::powerSpectrum (samples.data());
    double peak = 0.0;
    for (double p : power)
        peak = std::max (peak, p);

    std::ofstream out (path);
    for (size_t k = 1; k < power.size(); ++k)
        out << (double) k * rate / AliasingMeasure::fftLength << " "
            << 10.0 * std::log10 (std::max (power[k], 1.0e-300) / peak) << "\n";
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    DiscardingLogger logger;
    juce::Logger::setCurrentLogger (&logger);

    std::printf ("Aliasing (sine at -12 dBFS, 48 kHz, no cabinet, autogain off; energy 20 Hz-20 kHz\n"
                 "outside the harmonics' bins +-5 over the total, dB; lower is cleaner)\n\n");
    std::printf ("%-20s %6s %10s %8s\n", "tone", "factor", "aliasing", "target");

    int missed = 0;
    const char* factors[] = { "1x", "2x", "4x", "8x" };
    for (const auto& tone : tones)
        for (int factor = 0; factor < 4; ++factor)
        {
            const auto samples = render (tone, factor);
            if (samples.empty())
            {
                std::printf ("%-20s %6s %10s\n", tone.name, factors[factor], "failed");
                ++missed;
                continue;
            }
            const double db = AliasingMeasure::aliasingDecibels (samples.data(), tone.frequency, rate);
            const bool met = db <= tone.targets[factor];
            missed += met ? 0 : 1;
            std::printf ("%-20s %6s %10.1f  <= %5.0f %s\n", tone.name, factors[factor], db, tone.targets[factor],
                         met ? "met" : "MISSED");
        }

    std::printf ("\n%s\n", missed == 0 ? "every aliasing target met" : (std::to_string (missed) + " aliasing target(s) missed").c_str());

    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], "--spectrum") == 0)
            writeSpectrum (argv[i + 1]);

    juce::Logger::setCurrentLogger (nullptr);
    return 0;
}
