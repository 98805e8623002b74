#include "tests/unit/TestSupport.h"

#include <cmath>
#include <limits>

using namespace testing_support;

namespace
{
constexpr double tickSeconds = 0.033;   // the editor's timer

double centsBetween (double from, double to)
{
    return 1200.0 * std::log2 (to / from);
}

enum class Wave
{
    sine,
    pluck
};

// A tone that starts after a lead-in of silence: a sine, or a plucked string (harmonics up to a
// little below half the rate, the higher ones dying sooner, after a few milliseconds of pick
// noise).
std::vector<float> makeTone (Wave wave, double frequency, double sampleRate, double leadIn, double seconds)
{
    const int start = (int) (leadIn * sampleRate);
    std::vector<float> x ((size_t) (start + (int) (seconds * sampleRate)), 0.0f);
    const double twoPi = juce::MathConstants<double>::twoPi;
    juce::Random random (7);

    for (int i = start; i < (int) x.size(); ++i)
    {
        const double t = (i - start) / sampleRate;
        double s = 0.0;
        if (wave == Wave::sine)
        {
            s = 0.3 * std::sin (twoPi * frequency * t);
        }
        else
        {
            for (int h = 1; h <= 12 && h * frequency < 0.45 * sampleRate; ++h)
                s += 0.25 / h * std::sin (twoPi * frequency * h * t + 0.3 * h) * std::exp (-t * (0.8 + 0.6 * h));
            if (t < 0.004)
                s += 0.05 * (random.nextFloat() * 2.0 - 1.0);
        }
        x[(size_t) i] = (float) s;
    }
    return x;
}

struct Timeline
{
    std::vector<double> times;   // seconds from the start of the signal at each analysis
    std::vector<TunerReading> readings;
};

// The signal through an open tuner as the amplifier and the editor would run it: the audio
// thread's copies in blocks, an analysis at every timer tick.
Timeline runTuner (Tuner& tuner, const std::vector<float>& x, double sampleRate)
{
    tuner.prepare (sampleRate);
    tuner.setOpen (true);
    tuner.analyse();

    Timeline timeline;
    const int tick = (int) std::lround (tickSeconds * sampleRate);
    for (int start = 0; start < (int) x.size(); start += tick)
    {
        const int n = juce::jmin (tick, (int) x.size() - start);
        for (int block = 0; block < n; block += 256)
            tuner.pushInput (x.data() + start + block, juce::jmin (256, n - block));
        timeline.times.push_back ((start + n) / sampleRate);
        timeline.readings.push_back (tuner.analyse());
    }
    return timeline;
}

struct ToneCase
{
    int midiNote;
    double centsOff;
    const char* name;
    int octave;
};
} // namespace

// The table of tones: sines and plucked strings at 44.1, 48 and 96 kHz, from 30 Hz (a
// seven-string's low B, tuned down a little) to 1.4 kHz, in tune and 3, 17 and 49 cents off.
// The first reading comes within 150 ms of the note; from 250 ms on every reading names the note,
// and its frequency and cents are within 1 cent of the tone's.
TEST (Tuner, ReadsEveryToneWithinACentAndQuickly)
{
    const ToneCase cases[] = {
        { 23, -49.0, "B", 0 },    // 30.0 Hz
        { 23, 0.0, "B", 0 },      // 30.87 Hz
        { 28, 0.0, "E", 1 },      // 41.2 Hz
        { 40, 3.0, "E", 2 },
        { 45, -3.0, "A", 2 },
        { 50, 17.0, "D", 3 },
        { 55, -17.0, "G", 3 },
        { 59, 49.0, "B", 3 },
        { 64, -49.0, "E", 4 },
        { 69, 0.0, "A", 4 },
        { 76, 17.0, "E", 5 },
        { 88, 3.0, "E", 6 },
        { 89, 4.1, "F", 6 },      // 1400 Hz
    };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto wave : { Wave::sine, Wave::pluck })
            for (const auto& c : cases)
            {
                const double frequency = 440.0 * std::pow (2.0, (c.midiNote - 69 + c.centsOff / 100.0) / 12.0);
                SCOPED_TRACE (juce::String (rate) + " Hz, " + (wave == Wave::sine ? "sine " : "pluck ")
                              + juce::String (frequency, 2) + " Hz (" + c.name + juce::String (c.octave) + " "
                              + juce::String (c.centsOff) + " cents)");

                const double leadIn = 0.2;
                Tuner tuner;
                const auto timeline = runTuner (tuner, makeTone (wave, frequency, rate, leadIn, 1.4), rate);

                double firstReading = -1.0;
                double worstCents = 0.0, lowest = 1.0e9, highest = -1.0e9;
                int checked = 0;
                for (size_t k = 0; k < timeline.times.size(); ++k)
                {
                    const auto& r = timeline.readings[k];
                    const double sinceNote = timeline.times[k] - leadIn;
                    if (sinceNote <= 0.0)
                    {
                        EXPECT_FALSE (r.valid) << "a reading in the silence before the note";
                        continue;
                    }
                    if (r.valid && firstReading < 0.0)
                        firstReading = sinceNote;
                    if (sinceNote < 0.25)
                        continue;

                    ++checked;
                    ASSERT_TRUE (r.valid) << "no reading " << sinceNote << " s into the note";
                    EXPECT_STREQ (TunerReading::noteName (r.note), c.name);
                    EXPECT_EQ (r.octave, c.octave);
                    EXPECT_NEAR (r.cents, c.centsOff, 1.0);
                    const double off = centsBetween (frequency, r.frequency);
                    worstCents = std::max (worstCents, std::abs (off));
                    lowest = std::min (lowest, off);
                    highest = std::max (highest, off);
                }

                EXPECT_GT (checked, 20);
                EXPECT_GE (firstReading, 0.0) << "never read";
                EXPECT_LE (firstReading, 0.150);
                EXPECT_LE (worstCents, 1.0);
                // Steady: the readings of a steady tone move by less than a cent either way.
                EXPECT_LE (highest - lowest, 2.0);
            }
}

// Nothing is shown for silence, hiss, or a tone too quiet to be a string.
TEST (Tuner, ShowsNothingOnSilenceOrNoise)
{
    struct Case
    {
        const char* name;
        float noiseLevel;    // RMS of white noise
        float toneLevel;     // amplitude of a 110 Hz sine
    };
    for (const auto rate : { 44100.0, 96000.0 })
        for (const auto& c : { Case { "silence", 0.0f, 0.0f }, Case { "loud hiss", 0.1f, 0.0f },
                               Case { "quiet hiss", 0.003f, 0.0f }, Case { "a tone under the floor", 0.0f, 0.0003f } })
        {
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (rate) + " Hz");
            juce::Random random (3);
            std::vector<float> x ((size_t) (2.0 * rate));
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = c.noiseLevel * std::sqrt (3.0f) * (random.nextFloat() * 2.0f - 1.0f)
                     + c.toneLevel * (float) std::sin (juce::MathConstants<double>::twoPi * 110.0 * (double) i / rate);

            Tuner tuner;
            const auto timeline = runTuner (tuner, x, rate);
            int shown = 0;
            for (const auto& r : timeline.readings)
                shown += r.valid ? 1 : 0;
            EXPECT_EQ (shown, 0);
        }
}

// Note names against the reference: A4 at the reference is A4 in tune whatever the reference;
// the reference is kept between 430 and 450 Hz.
TEST (Tuner, NotesFollowTheReferenceWhichStaysBetween430And450Hz)
{
    struct Case
    {
        float frequency, reference;
        const char* name;
        int octave;
        float cents;
    };
    for (const auto& c : { Case { 440.0f, 440.0f, "A", 4, 0.0f }, Case { 432.0f, 432.0f, "A", 4, 0.0f },
                           Case { 440.0f, 432.0f, "A", 4, 31.77f }, Case { 261.63f, 440.0f, "C", 4, 0.0f },
                           Case { 30.0f, 440.0f, "B", 0, -49.33f }, Case { 246.94f, 440.0f, "B", 3, 0.0f },
                           Case { 277.18f, 440.0f, "C#", 4, 0.0f } })
    {
        const auto r = TunerReading::describe (c.frequency, c.reference);
        ASSERT_TRUE (r.valid);
        EXPECT_STREQ (TunerReading::noteName (r.note), c.name) << c.frequency;
        EXPECT_EQ (r.octave, c.octave) << c.frequency;
        EXPECT_NEAR (r.cents, c.cents, 0.05f) << c.frequency;
    }
    EXPECT_FALSE (TunerReading::describe (0.0f, 440.0f).valid);
    EXPECT_FALSE (TunerReading::describe (std::nanf (""), 440.0f).valid);

    Tuner tuner;
    EXPECT_EQ (tuner.getReference(), 440.0f);
    for (const auto& [asked, kept] : { std::pair { 435.0f, 435.0f }, std::pair { 420.0f, 430.0f }, std::pair { 460.0f, 450.0f },
                                       std::pair { std::nanf (""), 450.0f } })
    {
        tuner.setReference (asked);
        EXPECT_EQ (tuner.getReference(), kept) << asked;
    }
}

// In the amplifier: opening the tuner mutes the output over 10 ms (no jump), the audio thread's
// copies reach the analysis and it reads the string; closing brings the sound back over 10 ms,
// and after that the output is the same, bit for bit, as if the tuner had never been opened.
TEST (Tuner, InTheAmplifierItReadsTheGuitarAndMutesWithoutAClick)
{
    const double rate = 48000.0;
    const int block = 480;
    auto played = makeProcessor();
    auto reference = makeProcessor();
    for (auto* p : { played.get(), reference.get() })
    {
        OfflineHost::prepare (*p, rate, block);
        ASSERT_TRUE (OfflineHost::settle (*p, block, true).isEmpty());
    }

    const auto tone = makeTone (Wave::sine, 110.0, rate, 0.0, 3.0);
    juce::AudioBuffer<float> a (hostChannels (*played), block), b (hostChannels (*reference), block);
    const int muteLength = (int) (Tuner::muteMs * 0.001 * rate);
    const int openAt = 100, closeAt = 200;   // blocks
    TunerReading lastReading;
    double largestJump = 0.0;

    for (int k = 0; k < (int) tone.size() / block; ++k)
    {
        if (k == openAt)
            played->getTuner().setOpen (true);
        if (k == closeAt)
            played->getTuner().setOpen (false);

        a.clear();
        b.clear();
        for (int i = 0; i < block; ++i)
        {
            a.setSample (0, i, tone[(size_t) (k * block + i)]);
            b.setSample (0, i, tone[(size_t) (k * block + i)]);
        }
        process (*played, a);
        process (*reference, b);

        for (int i = 0; i < block; ++i)
        {
            const float expected = b.getSample (0, i), got = a.getSample (0, i);
            const int sinceOpen = (k - openAt) * block + i, sinceClose = (k - closeAt) * block + i;
            if (k < openAt || sinceClose >= muteLength)
                ASSERT_EQ (got, expected) << "block " << k << ", sample " << i;
            else if (sinceOpen >= muteLength && k < closeAt)
                ASSERT_EQ (got, 0.0f) << "block " << k << ", sample " << i;
            else if (std::abs (expected) > 1.0e-3f)
            {
                // In a glide the output is the sound scaled by a gain that moves a tenth of its
                // way per millisecond.
                const double gain = got / expected;
                EXPECT_GE (gain, -1.0e-4);
                EXPECT_LE (gain, 1.0 + 1.0e-4);
                const double plannedGain = k < closeAt ? 1.0 - (double) (sinceOpen + 1) / muteLength : (double) (sinceClose + 1) / muteLength;
                largestJump = std::max (largestJump, std::abs (gain - plannedGain));
            }
        }

        if (k % 3 == 0 && k >= openAt && k < closeAt)
            lastReading = played->getTuner().analyse();
    }

    EXPECT_LE (largestJump, 0.01);
    ASSERT_TRUE (lastReading.valid);
    EXPECT_STREQ (TunerReading::noteName (lastReading.note), "A");
    EXPECT_EQ (lastReading.octave, 2);
    EXPECT_NEAR (lastReading.cents, 0.0f, 1.0f);

    // Closed: the next analysis shows nothing and the copies stop.
    EXPECT_FALSE (played->getTuner().analyse().valid);
}

// The reference is kept in the plugin state: saved and restored; a state from before the tuner
// (no "Tuner" element) or with a bad value gives 440 Hz; an out-of-range one is clamped. The
// element does not stay in the parameter tree, so presets saved afterwards do not carry it.
TEST (Tuner, TheReferenceIsKeptInThePluginState)
{
    TorVexelAudioProcessor saved;
    saved.getTuner().setReference (435.0f);
    juce::MemoryBlock block;
    saved.getStateInformation (block);

    TorVexelAudioProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (restored.getTuner().getReference(), 435.0f);
    EXPECT_FALSE (restored.parameters.state.getChildWithName ("Tuner").isValid());
    EXPECT_FALSE (restored.createPresetText().contains ("Tuner"));

    struct Case
    {
        const char* element;
        float reference;
    };
    for (const auto& c : { Case { "", 440.0f }, Case { R"(<Tuner reference="nan"/>)", 440.0f },
                           Case { R"(<Tuner reference="abc"/>)", 440.0f }, Case { R"(<Tuner reference="999"/>)", 450.0f },
                           Case { R"(<tuner reference="432"/>)", 432.0f } })
    {
        const juce::String xml = juce::String (R"(<?xml version="1.0" encoding="UTF-8"?><Parameters><PARAM id="bass" value="4"/>)")
                               + c.element + "</Parameters>";
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), state);
        restored.getTuner().setReference (437.0f);
        restored.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (restored.getTuner().getReference(), c.reference) << c.element;
    }
}
