// The cable equaliser: what a cable's low, mid, high, MIX and phase do to what it adds, measured
// through the processor on noise; the guitar cable's settings; glides; defaults to the bit.
#include "engine/CableEqualiser.h"
#include "engine/Patchbay.h"
#include "tests/unit/TestSupport.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <iostream>
#include <vector>

using namespace testing_support;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int fftOrder = 14;
constexpr int fftSize = 1 << fftOrder;
constexpr int segments = 12;
constexpr int noiseLength = fftSize * segments;

std::vector<float> noise (float amplitude)
{
    juce::Random random (20261217);
    std::vector<float> samples ((size_t) noiseLength);
    for (auto& s : samples)
        s = amplitude * (random.nextFloat() * 2.0f - 1.0f);
    return samples;
}

// The main pair's left channel of a processor at 48 kHz, no cabinet, autogain off, after `setUp`
// and a settled start, playing `input` in blocks of 512 (or `hostBlock`).
std::vector<float> render (const std::function<void (TorVexelAudioProcessor&)>& setUp, const std::vector<float>& input,
                           int factor = 0, int hostBlock = blockSize)
{
    auto p = makeProcessor();
    OfflineHost::prepare (*p, rate, hostBlock);
    p->clearImpulseResponse();
    setParam (*p, "autogain", 0.0f);
    setParam (*p, "oversampling", (float) factor);
    setUp (*p);
    EXPECT_EQ (OfflineHost::settle (*p, blockSize, false), "");

    std::vector<float> out;
    out.reserve (input.size());
    juce::AudioBuffer<float> storage (hostChannels (*p), hostBlock);
    for (size_t start = 0; start < input.size(); start += (size_t) hostBlock)
    {
        const int n = (int) juce::jmin ((size_t) hostBlock, input.size() - start);
        juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), storage.getNumChannels(), n);
        buffer.clear();
        for (int i = 0; i < n; ++i)
            buffer.setSample (0, i, input[start + (size_t) i]);
        process (*p, buffer);
        for (int i = 0; i < n; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    return out;
}

std::vector<float> minus (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> d (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        d[i] = a[i] - b[i];
    return d;
}

// |H| in dB of y against x around a frequency (the bins within 4 % of it), from the cross
// spectrum of Hann-windowed segments: the transfer from x to y, whatever x's own spectrum.
class Response
{
public:
    Response (const std::vector<float>& x, const std::vector<float>& y)
        : cross ((size_t) fftSize / 2), power ((size_t) fftSize / 2)
    {
        juce::dsp::FFT fft (fftOrder);
        juce::dsp::WindowingFunction<float> window ((size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, false);
        std::vector<float> fx ((size_t) fftSize * 2), fy ((size_t) fftSize * 2);

        // The first segment holds the filters' start; it is left out.
        for (int s = 1; s < segments; ++s)
        {
            std::fill (fx.begin(), fx.end(), 0.0f);
            std::fill (fy.begin(), fy.end(), 0.0f);
            std::copy_n (x.begin() + s * fftSize, fftSize, fx.begin());
            std::copy_n (y.begin() + s * fftSize, fftSize, fy.begin());
            window.multiplyWithWindowingTable (fx.data(), (size_t) fftSize);
            window.multiplyWithWindowingTable (fy.data(), (size_t) fftSize);
            fft.performRealOnlyForwardTransform (fx.data(), true);
            fft.performRealOnlyForwardTransform (fy.data(), true);

            for (int k = 0; k < fftSize / 2; ++k)
            {
                const std::complex<double> X (fx[(size_t) (2 * k)], fx[(size_t) (2 * k + 1)]);
                const std::complex<double> Y (fy[(size_t) (2 * k)], fy[(size_t) (2 * k + 1)]);
                cross[(size_t) k] += Y * std::conj (X);
                power[(size_t) k] += std::norm (X);
            }
        }
    }

    double gainDb (double frequency) const
    {
        const double binHz = rate / fftSize;
        const int first = juce::jmax (1, (int) std::floor (frequency * 0.96 / binHz));
        const int last = juce::jmax (first, (int) std::ceil (frequency * 1.04 / binHz));
        std::complex<double> c;
        double pw = 0.0;
        for (int k = first; k <= last; ++k)
        {
            c += cross[(size_t) k];
            pw += power[(size_t) k];
        }
        return 20.0 * std::log10 (std::abs (c) / pw);
    }

private:
    std::vector<std::complex<double>> cross;
    std::vector<double> power;
};

void cableFromNode1 (TorVexelAudioProcessor& p)
{
    p.setRouting (0, 5, true);
}

std::function<void (TorVexelAudioProcessor&)> cableWith (CableSettings s)
{
    return [s] (TorVexelAudioProcessor& p)
    {
        cableFromNode1 (p);
        p.setCableEQ (0, 5, s.low, s.mid, s.high, s.mix, s.phase);
    };
}

float peakOf (const std::vector<float>& v)
{
    float peak = 0.0f;
    for (auto s : v)
        peak = juce::jmax (peak, std::abs (s));
    return peak;
}
} // namespace

//==============================================================================================
TEST (CableEqualiser, SettingsAreClampedPackedAndKeptPerConnection)
{
    const CableSettings wild { -40, 99, 13, 250, true };
    EXPECT_EQ (wild.clamped(), (CableSettings { -12, 12, 12, 100, true }));
    EXPECT_EQ ((CableSettings { 3, -4, 12, -5, false }).clamped(), (CableSettings { 3, -4, 12, 0, false }));

    for (const auto& s : { CableSettings {}, CableSettings { -12, 12, 0, 0, true }, CableSettings { 7, -1, -12, 55, false } })
        EXPECT_EQ (CableSettings::unpack (s.pack()), s);

    Patchbay bay;
    EXPECT_TRUE (bay.setSettings (2, 6, { 5, 0, 0, 100, false }));
    EXPECT_TRUE (bay.setSettings (Patchbay::guitarJack, 3, { 0, -3, 0, 80, true }));
    EXPECT_FALSE (bay.setSettings (11, 6, { 1, 1, 1, 1, true }));
    EXPECT_FALSE (bay.setSettings (-2, 6, { 1, 1, 1, 1, true }));
    EXPECT_FALSE (bay.setSettings (Patchbay::guitarJack, 11, { 1, 1, 1, 1, true }));

    EXPECT_EQ (bay.getSettings (2, 6), (CableSettings { 5, 0, 0, 100, false }));
    EXPECT_EQ (bay.getSettings (6, 2), CableSettings {});
    // The guitar's cable has one set of settings, whichever jack it goes to.
    EXPECT_EQ (bay.getSettings (Patchbay::guitarJack, 9), (CableSettings { 0, -3, 0, 80, true }));
    EXPECT_EQ (bay.settingsToJson(),
               "{\"input\":{\"low\":0,\"mid\":-3,\"high\":0,\"mix\":80,\"phase\":1},"
               "\"cables\":[{\"src\":2,\"dst\":6,\"low\":5,\"mid\":0,\"high\":0,\"mix\":100,\"phase\":0}]}");

    // A cable removed and drawn again finds its settings; a replaced routing brings its own.
    bay.setConnected (2, 6, true);
    bay.setConnected (2, 6, false);
    bay.setConnected (2, 6, true);
    EXPECT_EQ (bay.getSettings (2, 6).low, 5);

    bay.replace ({ { 1, 4 } }, { { 1, 4, { 0, 0, 9, 100, false } }, { 12, 4, { 1, 0, 0, 100, false } } }, { 2, 0, 0, 100, false });
    EXPECT_EQ (bay.getSettings (1, 4).high, 9);
    EXPECT_EQ (bay.getSettings (2, 6), CableSettings {});
    EXPECT_EQ (bay.getInputSettings().low, 2);
    bay.replace ({ { 1, 4 } });
    EXPECT_EQ (bay.getShapedConnections().size(), 0u);
    EXPECT_TRUE (bay.getInputSettings().isDefault());
    EXPECT_EQ (bay.settingsToJson(), "{\"input\":{\"low\":0,\"mid\":0,\"high\":0,\"mix\":100,\"phase\":0},\"cables\":[]}");
}

// What one cable from Node1 adds, against what the same cable adds flat: the shelves and the peak
// where they act and where they must not, MIX 50 everywhere. Noise at -26 dBFS keeps the limiter
// out of the way.
TEST (CableEqualiser, MeasuredResponsesOfTheBandsAndMix)
{
    struct Check
    {
        double frequency, expectedDb, toleranceDb;
    };
    struct Case
    {
        const char* name;
        CableSettings settings;
        std::vector<Check> checks;
    };
    const Case cases[] = {
        { "low shelf +12", { 12, 0, 0, 100, false }, { { 60.0, 12.0, 1.5 }, { 3000.0, 0.0, 1.0 }, { 6000.0, 0.0, 1.0 }, { 12000.0, 0.0, 1.0 } } },
        { "low shelf -12", { -12, 0, 0, 100, false }, { { 60.0, -12.0, 1.5 }, { 3000.0, 0.0, 1.0 }, { 12000.0, 0.0, 1.0 } } },
        { "high shelf +12", { 0, 0, 12, 100, false }, { { 10000.0, 12.0, 1.5 }, { 7000.0, 12.0, 1.5 }, { 150.0, 0.0, 1.0 }, { 60.0, 0.0, 1.0 } } },
        { "high shelf -12", { 0, 0, -12, 100, false }, { { 10000.0, -12.0, 1.5 }, { 150.0, 0.0, 1.0 } } },
        { "mid -12", { 0, -12, 0, 100, false }, { { 800.0, -12.0, 0.5 }, { 60.0, 0.0, 1.0 }, { 12000.0, 0.0, 1.0 } } },
        { "mid +12", { 0, 12, 0, 100, false }, { { 800.0, 12.0, 0.5 }, { 60.0, 0.0, 1.0 } } },
        { "mix 50", { 0, 0, 0, 50, false }, { { 100.0, -6.02, 0.2 }, { 800.0, -6.02, 0.2 }, { 5000.0, -6.02, 0.2 } } },
    };

    const auto input = noise (0.05f);
    const auto without = render ([] (TorVexelAudioProcessor&) {}, input);
    const auto flat = minus (render (cableFromNode1, input), without);

    for (const auto& c : cases)
    {
        const auto shaped = minus (render (cableWith (c.settings), input), without);
        EXPECT_LT (peakOf (render (cableWith (c.settings), input)), 1.5f) << c.name << ": the limiter stayed out";
        const Response response (flat, shaped);
        for (const auto& check : c.checks)
            EXPECT_NEAR (response.gainDb (check.frequency), check.expectedDb, check.toleranceDb)
                << c.name << " at " << check.frequency << " Hz";

        // The measured response, for the README's table.
        juce::String row;
        row << "| " << c.name << " |";
        for (const double f : { 30.0, 60.0, 120.0, 250.0, 500.0, 800.0, 1600.0, 3000.0, 3500.0, 7000.0, 12000.0 })
            row << " " << juce::String (response.gainDb (f), 1) << " |";
        std::cout << row << std::endl;
    }
}

TEST (CableEqualiser, PhaseInvertsMixZeroRemovesDefaultsAreThePlainCable)
{
    const auto input = noise (0.05f);
    const auto without = render ([] (TorVexelAudioProcessor&) {}, input);
    const auto plain = render (cableFromNode1, input);
    const auto flat = minus (plain, without);

    // Phase on: the cable's contribution exactly inverted (to float rounding).
    const auto inverted = minus (render (cableWith ({ 0, 0, 0, 100, true }), input), without);
    double residual = 0.0, energy = 0.0;
    for (size_t i = 0; i < flat.size(); ++i)
    {
        residual += (double) (inverted[i] + flat[i]) * (inverted[i] + flat[i]);
        energy += (double) flat[i] * flat[i];
    }
    EXPECT_GT (energy, 1.0);
    EXPECT_LT (10.0 * std::log10 (residual / energy), -120.0);

    // MIX 0: as if the cable were not there, to the bit.
    EXPECT_EQ (render (cableWith ({ 0, 0, 0, 0, false }), input), without);
    EXPECT_NE (plain, without);

    // Explicit defaults, and defaults reached after other settings glided back: the plain cable.
    EXPECT_EQ (render (cableWith ({}), input), plain);
    EXPECT_EQ (render ([] (TorVexelAudioProcessor& p)
                       {
                           cableFromNode1 (p);
                           p.setCableEQ (0, 5, 9, -4, 3, 40, true);
                           juce::AudioBuffer<float> silence (hostChannels (p), blockSize);
                           for (int i = 0; i < 8; ++i)
                               OfflineHost::processSilence (p, silence);
                           p.setCableEQ (0, 5, 0, 0, 0, 100, false);
                           for (int i = 0; i < 8; ++i)   // the glide back ends
                               OfflineHost::processSilence (p, silence);
                       },
                       input),
               plain);
}

// The guitar cable shapes the guitar where it enters: entering at Node10 the output is the
// shaped guitar times the power stage's gain, so the shape is measured against the flat input.
TEST (CableEqualiser, TheGuitarCableShapesTheInputOnlyWhenDrawn)
{
    const auto input = noise (0.05f);
    const auto atNode10 = [] (CableSettings s)
    {
        return [s] (TorVexelAudioProcessor& p)
        {
            setParam (p, "input_dest", 10.0f);
            p.setCableEQ (Patchbay::guitarJack, 9, s.low, s.mid, s.high, s.mix, s.phase);
        };
    };

    const auto flat = render (atNode10 ({}), input);
    const Response low (flat, render (atNode10 ({ 12, 0, 0, 100, false }), input));
    EXPECT_NEAR (low.gainDb (60.0), 12.0, 1.5);
    EXPECT_NEAR (low.gainDb (5000.0), 0.0, 1.0);

    const Response half (flat, render (atNode10 ({ 0, 0, 0, 50, true }), input));
    EXPECT_NEAR (half.gainDb (1000.0), -6.02, 0.2);

    // "Normal" input: no guitar cable is drawn, so its settings do nothing.
    const auto normal = [] (CableSettings s)
    {
        return [s] (TorVexelAudioProcessor& p) { p.setCableEQ (Patchbay::guitarJack, 0, s.low, s.mid, s.high, s.mix, s.phase); };
    };
    EXPECT_EQ (render (normal ({ 12, -12, 12, 10, true }), input), render (normal ({}), input));
}

// A host's block longer than the units' scratch (8,192 samples) is played in parts: the circuit,
// the cables and the guitar cable sound the same as in blocks of 512.
TEST (CableEqualiser, LongHostBlocksAreShapedLikeShortOnes)
{
    const auto input = noise (0.05f);
    const auto setUp = [] (TorVexelAudioProcessor& p)
    {
        setParam (p, "input_dest", 2.0f);
        p.setCableEQ (Patchbay::guitarJack, 1, -6, 6, 12, 80, false);
        p.setRouting (0, 5, true);
        p.setCableEQ (0, 5, 12, -12, 6, 50, true);
    };

    const auto shortBlocks = render (setUp, input);
    for (const int hostBlock : { 4096, 8192, 8193, 20000 })
    {
        const auto longBlocks = render (setUp, input, 0, hostBlock);
        ASSERT_EQ (longBlocks.size(), shortBlocks.size());
        float worst = 0.0f;
        for (size_t i = 0; i < input.size(); ++i)
            worst = juce::jmax (worst, std::abs (longBlocks[i] - shortBlocks[i]));
        EXPECT_LE (worst, 1.0e-4f * peakOf (shortBlocks)) << "blocks of " << hostBlock;
    }
}

// Every band at +12 on every cable of a loop and on a cabinet loop, the guitar cable too, loud
// noise: the output stays finite and within the limiter's bound at every factor.
TEST (CableEqualiser, BoostedFeedbackLoopsStayBoundedAtEveryFactor)
{
    const auto input = noise (0.9f);
    for (int factor = 0; factor < 4; ++factor)
    {
        const auto out = render ([] (TorVexelAudioProcessor& p)
                                 {
                                     setParam (p, "input_dest", 3.0f);
                                     for (const auto& [s, d] : { std::pair { 2, 6 }, std::pair { 6, 2 }, std::pair { 9, 9 }, std::pair { 10, 10 }, std::pair { 10, 0 } })
                                     {
                                         p.setRouting (s, d, true);
                                         p.setCableEQ (s, d, 12, 12, 12, 100, false);
                                     }
                                     p.setCableEQ (Patchbay::guitarJack, 2, 12, 12, 12, 100, false);
                                 },
                                 std::vector<float> (input.begin(), input.begin() + 4 * fftSize), factor);
        bool finite = true;
        for (auto s : out)
            finite = finite && std::isfinite (s);
        EXPECT_TRUE (finite) << "factor " << factor;
        EXPECT_LE (peakOf (out), 1.5f) << "factor " << factor;
        EXPECT_GT (peakOf (out), 0.1f) << "factor " << factor;
    }
}

// A setting that jumps glides: a sine through one cable, the setting changed between two blocks;
// no step between neighbouring samples is larger than the steepest a sine of the larger of the
// two amplitudes has (with a margin of a quarter), where a jump would be many times that.
TEST (CableEqualiser, JumpsGlideWithoutClicks)
{
    struct Case
    {
        const char* name;
        CableSettings from, to;
        float frequency, gainBefore, gainAfter;   // the cable's gain at the frequency
    };
    const Case cases[] = {
        { "low 0 to +12", {}, { 12, 0, 0, 100, false }, 50.0f, 1.0f, 4.0f },
        { "mid 0 to -12", {}, { 0, -12, 0, 100, false }, 800.0f, 1.0f, 0.25f },
        { "mid +12 to 0", { 0, 12, 0, 100, false }, {}, 800.0f, 4.0f, 1.0f },
        { "mix 100 to 0", {}, { 0, 0, 0, 0, false }, 200.0f, 1.0f, 0.0f },
        { "phase on", {}, { 0, 0, 0, 100, true }, 200.0f, 1.0f, 1.0f },
    };

    constexpr int n = 64, blocks = 200, jumpBlock = 60;
    constexpr float amplitude = 0.1f;
    for (const auto& c : cases)
    {
        Patchbay bay;
        bay.prepare (rate);
        bay.setConnected (0, 5, true);
        bay.setSettings (0, 5, c.from);

        std::array<juce::AudioBuffer<float>, Patchbay::numJacks> taps;
        for (auto& t : taps)
        {
            t.setSize (2, n);
            t.clear();
        }

        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, n);
        for (int b = 0; b < blocks; ++b)
        {
            if (b == jumpBlock)
                bay.setSettings (0, 5, c.to);
            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    taps[0].setSample (ch, i, amplitude * std::sin (2.0f * juce::MathConstants<float>::pi * c.frequency * (float) (b * n + i) / (float) rate));
            buffer.clear();
            bay.mix (buffer, taps, n, Patchbay::Pass::nodes, false);
            for (int i = 0; i < n; ++i)
                out.push_back (buffer.getSample (0, i));
        }

        float largestStep = 0.0f;
        for (size_t i = (size_t) (jumpBlock - 10) * n; i < out.size(); ++i)
            largestStep = juce::jmax (largestStep, std::abs (out[i] - out[i - 1]));

        const float steepest = 1.5f * amplitude * juce::jmax (c.gainBefore, c.gainAfter)
                             * 2.0f * juce::MathConstants<float>::pi * c.frequency / (float) rate;
        EXPECT_LE (largestStep, 1.25f * steepest) << c.name;

        // And it arrives: the last block plays the new settings (the gain at the frequency).
        float lastPeak = 0.0f;
        for (size_t i = out.size() - 4 * n; i < out.size(); ++i)
            lastPeak = juce::jmax (lastPeak, std::abs (out[i]));
        EXPECT_NEAR (lastPeak, 1.5f * amplitude * c.gainAfter, 0.12f * 1.5f * amplitude * juce::jmax (1.0f, c.gainAfter)) << c.name;
    }
}

//==============================================================================================
// Storage: the plugin state, user presets and factory presets.
namespace
{
void shapeSome (TorVexelAudioProcessor& p)
{
    p.setRouting (0, 5, true);
    p.setRouting (5, 0, true);
    p.setRouting (10, 10, true);
    p.setCableEQ (0, 5, 12, -3, 0, 100, false);
    p.setCableEQ (10, 10, 0, 0, -12, 35, true);
    p.setCableEQ (Patchbay::guitarJack, 4, -7, 0, 5, 80, true);
    p.setCableEQ (3, 3, 4, 4, 4, 4, true);   // not drawn: not stored
}

std::unique_ptr<juce::XmlElement> savedState (TorVexelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

void restoreFrom (TorVexelAudioProcessor& p, const juce::String& documentText)
{
    const auto xml = juce::parseXML (documentText);
    ASSERT_NE (xml, nullptr);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    p.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace

TEST (CableEqualiserStorage, StateAndUserPresetsKeepEverySetting)
{
    auto source = makeProcessor();
    shapeSome (*source);

    const auto xml = savedState (*source);
    ASSERT_NE (xml, nullptr);
    const auto* routing = xml->getChildByName ("Routing");
    ASSERT_NE (routing, nullptr);

    // Attributes after "enabled", only those not at their defaults; flat cables carry none.
    juce::StringArray written;
    for (const auto* c : routing->getChildWithTagNameIterator ("Connection"))
    {
        juce::String line;
        for (int i = 0; i < c->getNumAttributes(); ++i)
            line << c->getAttributeName (i) << "=" << c->getAttributeValue (i) << " ";
        written.add (line.trim());
    }
    EXPECT_EQ (written, juce::StringArray ({ "src=0 dst=5 enabled=1 low=12 mid=-3", "src=5 dst=0 enabled=1",
                                             "src=10 dst=10 enabled=1 high=-12 mix=35 phase=1" }));
    const auto* guitar = routing->getChildByName ("GuitarCable");
    ASSERT_NE (guitar, nullptr);
    EXPECT_EQ (guitar->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()),
               "<GuitarCable low=\"-7\" high=\"5\" mix=\"80\" phase=\"1\"/>");

    const auto expectShaped = [] (const TorVexelAudioProcessor& p, const char* context)
    {
        const auto& bay = p.getPatchbay();
        EXPECT_EQ (bay.getSettings (0, 5), (CableSettings { 12, -3, 0, 100, false })) << context;
        EXPECT_EQ (bay.getSettings (5, 0), CableSettings {}) << context;
        EXPECT_EQ (bay.getSettings (10, 10), (CableSettings { 0, 0, -12, 35, true })) << context;
        EXPECT_EQ (bay.getInputSettings(), (CableSettings { -7, 0, 5, 80, true })) << context;
        EXPECT_EQ (bay.getSettings (3, 3), CableSettings {}) << context;
        EXPECT_EQ (p.getRoutingStateJson(), "[[0,5],[5,0],[10,10]]") << context;
    };

    // The state round trip.
    auto restored = makeProcessor();
    restored->setCableEQ (7, 8, 1, 1, 1, 1, true);   // replaced by the state: flat
    juce::MemoryBlock block;
    source->getStateInformation (block);
    restored->setStateInformation (block.getData(), (int) block.getSize());
    expectShaped (*restored, "state");

    // A user preset round trip.
    TempFolder folder;
    const auto file = folder.get().getChildFile ("Shaped.TVpreset");
    ASSERT_TRUE (source->saveUserPresetFile (file));
    EXPECT_TRUE (file.loadFileAsString().contains ("<GuitarCable"));
    auto loaded = makeProcessor();
    EXPECT_TRUE (loaded->loadUserPresetFile (file).applied);
    expectShaped (*loaded, "user preset");

    // A state without a Routing element is flat; a preset without one keeps what plays.
    loaded->applyUserPresetFile ([&]
    {
        const auto f = folder.get().getChildFile ("NoRouting.TVpreset");
        f.replaceWithText ("<Parameters/>");
        return f;
    }());
    expectShaped (*loaded, "preset without routing");
    restoreFrom (*loaded, "<Parameters/>");
    EXPECT_TRUE (loaded->getPatchbay().getShapedConnections().empty());
    EXPECT_TRUE (loaded->getPatchbay().getInputSettings().isDefault());

    // Factory presets are flat, every one of them.
    for (int i = 0; i < (int) source->getFactoryPresets().size(); ++i)
    {
        shapeSome (*source);
        source->applyFactoryPreset (i);
        EXPECT_TRUE (source->getPatchbay().getShapedConnections().empty()) << i;
        EXPECT_TRUE (source->getPatchbay().getInputSettings().isDefault()) << i;
    }
}

TEST (CableEqualiserStorage, HostileValuesTakeTheirDefaultsOrAreClamped)
{
    struct Case
    {
        const char* attributes;
        CableSettings expected;
    };
    const Case cases[] = {
        { "", {} },
        { "low=\"5\" mid=\"-4\" high=\"12\" mix=\"0\" phase=\"1\"", { 5, -4, 12, 0, true } },
        { "low=\"99\" mid=\"-1e300\" high=\"13\" mix=\"250\" phase=\"7\"", { 12, -12, 12, 100, true } },
        { "low=\"-13\" mix=\"-5\" phase=\"-1\"", { -12, 0, 0, 0, false } },
        { "low=\"nan\" mid=\"inf\" high=\"-inf\" mix=\"NaN\" phase=\"Infinity\"", {} },
        { "low=\"1e999\" mid=\"abc\" high=\"3dB\" mix=\"\" phase=\"0x1\"", {} },
        { "low=\" 4 \" mid=\"2.6\" high=\"-2.4\" mix=\"49.5\" phase=\"0.4\"", { 4, 3, -2, 50, false } },
        { "low=\"+3\" phase=\"1.0\"", { 3, 0, 0, 100, true } },
    };

    for (const auto& c : cases)
    {
        const juce::String document = juce::String ("<Parameters><Routing isValid=\"1\" hasFeedback=\"0\">")
                                    + "<Connection src=\"2\" dst=\"7\" enabled=\"1\" " + c.attributes + "/>"
                                    + "<GuitarCable " + c.attributes + "/>"
                                    + "<Connection src=\"4\" dst=\"4\" enabled=\"0\" low=\"6\"/>"
                                    + "<Connection src=\"11\" dst=\"4\" enabled=\"1\" low=\"6\"/>"
                                    + "</Routing></Parameters>";
        auto p = makeProcessor();
        restoreFrom (*p, document);
        EXPECT_EQ (p->getPatchbay().getSettings (2, 7), c.expected) << c.attributes;
        EXPECT_EQ (p->getPatchbay().getInputSettings(), c.expected) << c.attributes;
        EXPECT_EQ (p->getPatchbay().getSettings (4, 4), CableSettings {}) << "a disabled connection brings no settings";
        EXPECT_EQ (p->getRoutingStateJson(), "[[2,7]]");

        // The same through a user preset file.
        TempFolder folder;
        const auto file = folder.get().getChildFile ("Hostile.TVpreset");
        ASSERT_TRUE (file.replaceWithText (document));
        auto q = makeProcessor();
        EXPECT_TRUE (q->applyUserPresetFile (file));
        EXPECT_EQ (q->getPatchbay().getSettings (2, 7), c.expected) << c.attributes;
        EXPECT_EQ (q->getPatchbay().getInputSettings(), c.expected) << c.attributes;
    }
}

// A cable drawn again after a time without cables plays its settings at once, from fresh filters:
// no glide from what it played before it was removed.
TEST (CableEqualiser, ACableDrawnAgainStartsAtItsSettings)
{
    constexpr int n = 64;
    constexpr float amplitude = 0.1f, frequency = 50.0f;
    Patchbay bay;
    bay.prepare (rate);
    std::array<juce::AudioBuffer<float>, Patchbay::numJacks> taps;
    for (auto& t : taps)
    {
        t.setSize (2, n);
        t.clear();
    }

    int sample = 0;
    const auto playBlocks = [&] (int blocks)
    {
        float peak = 0.0f;
        juce::AudioBuffer<float> buffer (2, n);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < n; ++i, ++sample)
                for (int ch = 0; ch < 2; ++ch)
                    taps[0].setSample (ch, i, amplitude * std::sin (2.0f * juce::MathConstants<float>::pi * frequency * (float) sample / (float) rate));
            buffer.clear();
            bay.mix (buffer, taps, n, Patchbay::Pass::nodes, false);
            if (b >= blocks / 2)
                peak = juce::jmax (peak, buffer.getMagnitude (0, 0, n));
        }
        return peak;
    };

    bay.setConnected (0, 5, true);
    bay.setSettings (0, 5, { 12, 0, 0, 100, false });
    EXPECT_GT (playBlocks (100), 1.5f * amplitude * 3.4f);

    bay.setConnected (0, 5, false);   // no cable at all for a while
    playBlocks (20);
    bay.setSettings (0, 5, { -12, 0, 0, 100, false });
    bay.setConnected (0, 5, true);
    // Gliding from +12 would take 30 ms (1440 samples); the second half of the first 1024 samples
    // already plays about -11 dB.
    EXPECT_LT (playBlocks (16), 1.5f * amplitude * 0.35f);
}
