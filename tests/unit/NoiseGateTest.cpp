#include "tests/unit/TestSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace testing_support;

namespace
{
// A DI take as a guitar sends it: a lead-in, then plucked notes with gaps, and under all of it
// mains hum (50 Hz and its third harmonic) and white noise from the pickups and the cable.
struct Take
{
    std::vector<float> samples;
    std::vector<int> onsets;
    int noteLength = 0;
    int gapLength = 0;
};

constexpr double noteSeconds = 0.6, gapSeconds = 0.9;

Take makeNoisyTake (double sampleRate, float humAmplitude = 3.0e-4f, float hissRms = 1.0e-4f)
{
    Take take;
    take.noteLength = (int) (noteSeconds * sampleRate);
    take.gapLength = (int) (gapSeconds * sampleRate);
    const double frequencies[] = { 82.41, 110.0, 146.83, 196.0 };
    const int total = take.gapLength + (int) std::size (frequencies) * (take.noteLength + take.gapLength);
    take.samples.assign ((size_t) total, 0.0f);

    const double twoPi = juce::MathConstants<double>::twoPi;
    int position = take.gapLength;
    for (const double f : frequencies)
    {
        take.onsets.push_back (position);
        // A pluck: eight harmonics, the higher ones dying sooner, starting at their crest as the
        // pick lets the string go; damped by the hand over its last 10 ms.
        const int fadeLength = (int) (0.01 * sampleRate);
        for (int i = 0; i < take.noteLength; ++i)
        {
            const double t = i / sampleRate;
            double s = 0.0;
            for (int h = 1; h <= 8; ++h)
                s += std::cos (twoPi * f * h * t) / h * std::exp (-t * (1.5 + 0.8 * h));
            const int fromEnd = take.noteLength - i;
            const double damp = fromEnd < fadeLength ? 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * fromEnd / fadeLength) : 1.0;
            take.samples[(size_t) (position + i)] = (float) (0.12 * s * damp);
        }
        position += take.noteLength + take.gapLength;
    }

    juce::Random random (20261217);
    const float uniformScale = hissRms * std::sqrt (3.0f);   // a uniform variable on [-1, 1] has an RMS of 1/sqrt 3
    for (int i = 0; i < total; ++i)
    {
        const double t = i / sampleRate;
        take.samples[(size_t) i] += humAmplitude * (float) (std::sin (twoPi * 50.0 * t) + 0.3 * std::sin (twoPi * 150.0 * t))
                                  + uniformScale * (random.nextFloat() * 2.0f - 1.0f);
    }
    return take;
}

double levelDb (const std::vector<float>& x, int start, int end)
{
    start = juce::jlimit (0, (int) x.size(), start);
    end = juce::jlimit (start, (int) x.size(), end);
    double sum = 0.0;
    for (int i = start; i < end; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return 10.0 * std::log10 (sum / juce::jmax (1, end - start) + 1.0e-30);
}

struct Setting
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    int factor = 0;
    float threshold = NoiseGate::offThresholdDb;
};

// The take through the amplifier at preamp 11 with "Gain Boost" at "Insane", from its settled
// sound; the main output's left channel, with the reported latency taken off.
std::vector<float> render (const std::vector<float>& input, const Setting& s)
{
    auto p = makeProcessor();
    if (p == nullptr)
        return {};
    setParam (*p, "preamp_gain", 11.0f);
    setParam (*p, "mod_gain_boost", 2.0f);
    setParam (*p, "oversampling", (float) s.factor);
    setParam (*p, "gate_threshold", s.threshold);
    OfflineHost::prepare (*p, s.sampleRate, s.blockSize);
    const auto problem = OfflineHost::settle (*p, s.blockSize, true);
    EXPECT_TRUE (problem.isEmpty()) << problem;

    const int latency = p->getLatencySamples();
    const int total = (int) input.size() + latency;
    std::vector<float> output;
    output.reserve ((size_t) total);
    juce::AudioBuffer<float> buffer (hostChannels (*p), s.blockSize);

    for (int start = 0; start < total; start += s.blockSize)
    {
        const int n = juce::jmin (s.blockSize, total - start);
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        buffer.clear();
        for (int i = 0; i < n; ++i)
            if (start + i < (int) input.size())
                buffer.setSample (0, i, input[(size_t) (start + i)]);
        process (*p, buffer);
        for (int i = 0; i < n; ++i)
            output.push_back (buffer.getSample (0, i));
    }

    output.erase (output.begin(), output.begin() + latency);
    return output;
}

// What the gate does to the take, measured against the take without the gate: how far the level
// between notes falls (after the hold and release have run), and how far each note's level and
// the level of its first 5 ms move. Both renders are aligned to the input.
struct GateFigures
{
    double gapFallDb = 1.0e9;          // the smallest fall over the gaps
    double noteChangeDb = 0.0;         // the largest change of a whole note
    double attackChangeDb = 0.0;       // the largest change of a note's first 5 ms
};

GateFigures measure (const Take& take, const std::vector<float>& open, const std::vector<float>& gated, double sampleRate)
{
    GateFigures f;
    const int settleLength = (int) ((NoiseGate::holdMs + NoiseGate::releaseMs + 20.0f) * 0.001 * sampleRate);
    const int attackLength = (int) (0.005 * sampleRate);

    // The gate starts open, so the lead-in is measured once the gate has had time to close.
    std::vector<std::pair<int, int>> gaps { { settleLength, take.onsets.front() } };
    for (size_t k = 0; k < take.onsets.size(); ++k)
    {
        const int end = take.onsets[k] + take.noteLength;
        gaps.push_back ({ end + settleLength, k + 1 < take.onsets.size() ? take.onsets[k + 1] : (int) take.samples.size() });

        const double note = levelDb (gated, take.onsets[k], end) - levelDb (open, take.onsets[k], end);
        const double attack = levelDb (gated, take.onsets[k], take.onsets[k] + attackLength)
                            - levelDb (open, take.onsets[k], take.onsets[k] + attackLength);
        if (std::getenv ("GATE_DEBUG") != nullptr)
            std::printf ("note %d: %.2f dB, attack %.2f dB (open %.1f, gated %.1f)\n", (int) k, note, attack,
                         levelDb (open, take.onsets[k], take.onsets[k] + attackLength), levelDb (gated, take.onsets[k], take.onsets[k] + attackLength));
        f.noteChangeDb = std::max (f.noteChangeDb, std::abs (note));
        f.attackChangeDb = std::max (f.attackChangeDb, std::abs (attack));
    }
    for (const auto& [start, end] : gaps)
        if (std::getenv ("GATE_DEBUG") != nullptr)
            std::printf ("gap %d-%d: open %.1f gated %.1f\n", start, end, levelDb (open, start, end), levelDb (gated, start, end));
    for (const auto& [start, end] : gaps)
        f.gapFallDb = std::min (f.gapFallDb, levelDb (open, start, end) - levelDb (gated, start, end));
    return f;
}

// The gate's output gain for each sample of a key signal, from the unit alone.
std::vector<float> gateGains (const std::vector<float>& key, double sampleRate, float threshold, int blockSize = 512)
{
    NoiseGate gate;
    gate.prepare (sampleRate);
    std::vector<float> gains;
    juce::AudioBuffer<float> block (1, blockSize);
    for (size_t start = 0; start < key.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, key.size() - start);
        block.setSize (1, n, false, false, true);
        for (int i = 0; i < n; ++i)
            block.setSample (0, i, key[start + (size_t) i]);
        gate.processKey (block, 1, n, threshold);
        // The output stage's gains, applied to ones.
        for (int i = 0; i < n; ++i)
            block.setSample (0, i, 1.0f);
        gate.processOutput (block, n);
        for (int i = 0; i < n; ++i)
            gains.push_back (block.getSample (0, i));
    }
    return gains;
}
} // namespace

// The unit's own timing: a key that jumps from silence to well above the threshold and back.
// The output gain comes within 1 % of open in a millisecond (10 % to 90 % in half that), stays at 1 while the key is up and for
// the hold after it, then falls by 60 dB over the release, never stepping by more than the attack
// allows in one sample; the same at every rate and block size.
TEST (NoiseGate, AttackHoldAndReleaseTakeTheirTimesAtEveryRateAndBlockSize)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const int blockSize : { 1, 37, 512, 8192 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (blockSize));
            const int quiet = (int) (0.4 * rate), loud = (int) (0.2 * rate);
            std::vector<float> key ((size_t) (quiet + loud + (int) (0.5 * rate)), 0.0f);
            for (int i = quiet; i < quiet + loud; ++i)
                key[(size_t) i] = i % 2 == 0 ? 0.1f : -0.1f;   // -20 dB, every sample that loud

            // Samples where the key is 0 carry no gain of their own: fill them from the unit's
            // reported gain by running a key that is never exactly 0.
            for (auto& x : key)
                if (x == 0.0f)
                    x = 1.0e-7f;   // -140 dB: silence to the gate

            const auto gains = gateGains (key, rate, -50.0f, blockSize);
            ASSERT_EQ (gains.size(), key.size());

            // Silence closed the gate before the note.
            EXPECT_EQ (gains[(size_t) quiet - 1], 0.0f);

            auto firstAtOrAbove = [&] (float level, int from)
            {
                for (int i = from; i < (int) gains.size(); ++i)
                    if (gains[(size_t) i] >= level)
                        return i;
                return -1;
            };
            auto firstBelow = [&] (float level, int from)
            {
                for (int i = from; i < (int) gains.size(); ++i)
                    if (gains[(size_t) i] < level)
                        return i;
                return -1;
            };

            const double ms = rate / 1000.0;
            const double attack = (firstAtOrAbove (0.99f, quiet) - firstAtOrAbove (1.0e-6f, quiet)) / ms;
            EXPECT_NEAR (attack, NoiseGate::attackMs, 0.1);
            const double tenToNinety = (firstAtOrAbove (0.9f, quiet) - firstAtOrAbove (0.1f, quiet)) / ms;
            EXPECT_NEAR (tenToNinety, NoiseGate::attackMs * std::log (9.0) / std::log (100.0), 0.05);
            EXPECT_EQ (gains[(size_t) (quiet + loud - 1)], 1.0f);

            // The key's 3 ms average has to fall from -20 dB to the closing level (6 dB under the
            // -50 dB threshold), about 25 ms, before the hold starts.
            const int releaseStart = firstBelow (1.0f, quiet + loud);
            ASSERT_GT (releaseStart, 0);
            const double held = (releaseStart - (quiet + loud)) / ms;
            EXPECT_GE (held, NoiseGate::holdMs);
            EXPECT_LE (held, NoiseGate::holdMs + 30.0);

            const double release = (firstBelow (0.001f, releaseStart) - releaseStart) / ms;
            EXPECT_NEAR (release, NoiseGate::releaseMs, 2.0);

            float largestStep = 0.0f;
            for (size_t i = 1; i < gains.size(); ++i)
                largestStep = std::max (largestStep, std::abs (gains[i] - gains[i - 1]));
            EXPECT_LE (largestStep, 1.0f - std::exp (-std::log (100.0f) / (NoiseGate::attackMs * (float) ms)) + 1.0e-4f);
            EXPECT_EQ (gains.back(), 0.0f);
        }
    }
}

// A note decaying slowly through the threshold: once open, the gate stays open down to 6 dB
// below the threshold, and closes once only (no chatter as the level wobbles around the
// threshold); a key wobbling between the two thresholds from silence never opens it.
TEST (NoiseGate, HysteresisKeepsADecayingNoteFromChattering)
{
    const double rate = 48000.0;
    const int length = (int) (4.0 * rate);
    std::vector<float> decaying ((size_t) length);
    std::vector<float> wobbling ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const double carrier = std::sin (juce::MathConstants<double>::twoPi * 110.0 * t);
        // From -30 dB down to -70 dB over four seconds, with a 3 dB wobble at 4 Hz.
        const double envelopeDb = -30.0 - 10.0 * t + 1.5 * std::sin (juce::MathConstants<double>::twoPi * 4.0 * t);
        decaying[(size_t) i] = (float) (std::sqrt (2.0) * std::pow (10.0, envelopeDb / 20.0) * carrier);
        // Between -55 and -53 dB: under the -50 dB threshold, over its closing level.
        wobbling[(size_t) i] = (float) (std::sqrt (2.0) * std::pow (10.0, (-54.0 + 1.0 * std::sin (juce::MathConstants<double>::twoPi * 4.0 * t)) / 20.0) * carrier);
    }

    const auto gains = gateGains (decaying, rate, -50.0f);
    int closings = 0;
    int firstClosing = -1;
    for (size_t i = 1; i < gains.size(); ++i)
        if (gains[i] < 1.0f && gains[i - 1] == 1.0f)
        {
            ++closings;
            if (firstClosing < 0)
                firstClosing = (int) i;
        }
    EXPECT_EQ (closings, 1);
    // The envelope passes -50 dB at 2 s and the closing level (-56 dB) at about 2.6 s; the gate
    // closes after that, once the wobble has dipped below the closing level and the hold ran out.
    EXPECT_GT (firstClosing / rate, 2.45);
    EXPECT_LT (firstClosing / rate, 2.85);

    // Started closed (silence first), the wobble between the thresholds never opens the gate.
    std::vector<float> fromSilence ((size_t) (0.5 * rate), 1.0e-7f);
    fromSilence.insert (fromSilence.end(), wobbling.begin(), wobbling.end());
    const auto closedGains = gateGains (fromSilence, rate, -50.0f);
    EXPECT_EQ (*std::max_element (closedGains.begin() + (long) (0.5 * rate), closedGains.end()), 0.0f);
}

// Where the gain acts, measured: the gate's gains from the take applied to the amplifier's input,
// to its output (after the output trim), or to both. Printed for the README; the placement the
// processor uses (the output) must meet every figure.
TEST (NoiseGate, PlacementBeforeAndAfterTheCircuitMeasured)
{
    const double rate = 48000.0;
    const auto take = makeNoisyTake (rate);
    const auto gains = gateGains (take.samples, rate, -50.0f);

    auto scaled = [] (std::vector<float> x, const std::vector<float>& g)
    {
        for (size_t i = 0; i < x.size(); ++i)
            x[i] *= g[i];
        return x;
    };

    const Setting off { rate, 512, 0, NoiseGate::offThresholdDb };
    const auto open = render (take.samples, off);
    const auto before = render (scaled (take.samples, gains), off);
    const auto after = scaled (open, gains);
    const auto both = scaled (before, gains);
    ASSERT_EQ (open.size(), take.samples.size());

    struct Row
    {
        const char* name;
        const std::vector<float>* out;
    };
    for (const auto& row : { Row { "before the circuit", &before }, Row { "after the output trim", &after }, Row { "both", &both } })
    {
        const auto f = measure (take, open, *row.out, rate);
        std::printf ("gate %-22s gaps fall %6.1f dB, notes move %5.2f dB, first 5 ms move %5.2f dB\n",
                     row.name, f.gapFallDb, f.noteChangeDb, f.attackChangeDb);
    }

    // The processor's placement: after the output trim.
    const auto f = measure (take, open, after, rate);
    EXPECT_GE (f.gapFallDb, 30.0);
    EXPECT_LE (f.noteChangeDb, 0.5);
    EXPECT_LE (f.attackChangeDb, 1.0);
}

// The gate in the amplifier on the take at preamp 11 and "Insane", at every oversampling factor,
// several rates and block sizes: the level between notes falls by at least 30 dB, each note's
// level stays within 0.5 dB and its first 5 ms within 1 dB.
TEST (NoiseGate, OnANoisyTakeTheGapsFallAndTheNotesStay)
{
    for (const auto& s : { Setting { 48000.0, 512, 0, -50.0f }, Setting { 44100.0, 64, 1, -50.0f },
                           Setting { 96000.0, 1000, 2, -50.0f }, Setting { 48000.0, 333, 3, -60.0f } })
    {
        SCOPED_TRACE (juce::String (s.sampleRate) + " Hz, blocks of " + juce::String (s.blockSize) + ", factor "
                      + juce::String (1 << s.factor) + ", threshold " + juce::String (s.threshold));
        const auto take = makeNoisyTake (s.sampleRate);
        auto off = s;
        off.threshold = NoiseGate::offThresholdDb;
        const auto open = render (take.samples, off);
        const auto gated = render (take.samples, s);
        ASSERT_EQ (open.size(), take.samples.size());
        ASSERT_EQ (gated.size(), take.samples.size());

        // Without the gate the noise between the notes is loud: the amplifier lifts the DI's
        // -72 dB of hum and hiss by some 30 dB.
        EXPECT_GT (levelDb (open, 0, take.onsets.front()), -50.0);

        const auto f = measure (take, open, gated, s.sampleRate);
        std::printf ("%.0f Hz, %dx, threshold %.0f dB: gaps fall %.1f dB, notes move %.2f dB, first 5 ms move %.2f dB\n",
                     s.sampleRate, 1 << s.factor, (double) s.threshold, f.gapFallDb, f.noteChangeDb, f.attackChangeDb);
        EXPECT_GE (f.gapFallDb, 30.0);
        EXPECT_LE (f.noteChangeDb, 0.5);
        EXPECT_LE (f.attackChangeDb, 1.0);
    }
}

// Off, the gate touches nothing: with the automatic gain off and no cabinet the amplifier's
// output is the circuit's output of the trimmed input, bit for bit, sample by sample, as it
// was before there was a gate; at a threshold it differs (the check can fail).
TEST (NoiseGate, OffTheOutputIsTheAmplifierWithoutAGateBitForBit)
{
    const double rate = 48000.0;
    const auto take = makeNoisyTake (rate);

    for (const float threshold : { NoiseGate::offThresholdDb, -50.0f })
    {
        auto p = makeProcessor();
        setParam (*p, "preamp_gain", 11.0f);
        setParam (*p, "mod_gain_boost", 2.0f);
        setParam (*p, "autogain", 0.0f);
        setParam (*p, "input_trim", 3.0f);
        setParam (*p, "output_trim", -2.0f);
        setParam (*p, "gate_threshold", threshold);
        OfflineHost::prepare (*p, rate, 512);
        p->clearImpulseResponse();

        const auto settings = p->readCircuitSettings();
        CircuitStage probe;
        probe.prepare (2);
        const float inGain = std::pow (10.0f, 3.0f * 0.05f), outGain = std::pow (10.0f, -2.0f * 0.05f);

        // The amplifier without a gate: the same circuit stage, fed the trimmed guitar block by
        // block as the processor feeds it, then the output trim.
        juce::AudioBuffer<float> buffer (hostChannels (*p), 512), expected (2, 512);
        int differing = 0;
        for (size_t start = 0; start + 512 <= take.samples.size(); start += 512)
        {
            buffer.clear();
            for (int i = 0; i < 512; ++i)
            {
                buffer.setSample (0, i, take.samples[start + (size_t) i]);
                expected.setSample (0, i, take.samples[start + (size_t) i] * inGain);
                expected.setSample (1, i, take.samples[start + (size_t) i] * inGain);
            }
            process (*p, buffer);
            probe.process (expected, 512, true, 0, settings);
            for (int i = 0; i < 512; ++i)
            {
                const float e = expected.getSample (0, i) * outGain;
                differing += buffer.getSample (0, i) != e || buffer.getSample (1, i) != e ? 1 : 0;
            }
        }

        if (threshold == NoiseGate::offThresholdDb)
            EXPECT_EQ (differing, 0);
        else
            EXPECT_GT (differing, (int) take.samples.size() / 2);
    }
}

// The parameter: "Noise Gate", -90 to -20 dB in whole decibels, "Off" at -90 (its default),
// shown and read back by the host through that text.
TEST (NoiseGate, TheParameterIsOffAtItsMinimumAndByDefault)
{
    TorVexelAudioProcessor p;
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p.parameters.getParameter ("gate_threshold"));
    ASSERT_NE (parameter, nullptr);
    EXPECT_EQ (parameter->getName (100), "Noise Gate");
    EXPECT_EQ (parameter->getLabel(), "dB");
    EXPECT_EQ (getParam (p, "gate_threshold"), -90.0f);
    EXPECT_EQ (parameter->getCurrentValueAsText(), "Off");
    EXPECT_EQ (parameter->getText (parameter->convertTo0to1 (-60.0f), 100), "-60");
    EXPECT_EQ (parameter->getText (parameter->convertTo0to1 (-20.0f), 100), "-20");
    EXPECT_EQ (parameter->convertFrom0to1 (parameter->getValueForText ("Off")), -90.0f);
    EXPECT_EQ (parameter->convertFrom0to1 (parameter->getValueForText ("-45")), -45.0f);
    EXPECT_EQ (parameter->getNormalisableRange().snapToLegalValue (-44.6f), -45.0f);
}

// Stored sessions and presets from before the gate hold no gate_threshold: they load with the gate
// off, whatever it was set to; a state that holds it brings its value back.
TEST (NoiseGate, OldStatesAndPresetsLoadWithTheGateOff)
{
    TorVexelAudioProcessor p;

    const juce::String oldState = R"(<?xml version="1.0" encoding="UTF-8"?><Parameters><PARAM id="bass" value="4"/>)"
                                  R"(<PARAM id="preamp_gain" value="9"/><Routing isValid="1" hasFeedback="0"/></Parameters>)";
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (oldState), block);
    setParam (p, "gate_threshold", -40.0f);
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (getParam (p, "gate_threshold"), -90.0f);
    EXPECT_EQ (getParam (p, "preamp_gain"), 9.0f);

    setParam (p, "gate_threshold", -40.0f);
    ASSERT_TRUE (p.applyUserPresetFile (juce::File (TORVEXEL_TEST_DATA_DIR).getChildFile ("known.TVpreset")));
    EXPECT_EQ (getParam (p, "gate_threshold"), -90.0f);

    setParam (p, "gate_threshold", -47.0f);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    TorVexelAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (getParam (restored, "gate_threshold"), -47.0f);
}
