// Random automation with properties checked on every block. At random block boundaries every
// parameter and random subsets of the 121 routing cells take random values; blocks have random
// sizes from 1 to 8192 samples and carry noise, sines or silence at random levels (loud ones
// included). Every block must then give
//   - finite samples on every output channel;
//   - on the main pair, at most 1.5 in magnitude whenever a cable leaves the cabinet jack: the
//     cabinet routing pass then ends in the soft limiter (anything above 1.5 folded through tanh)
//     after the output trim, and only the preset fade (a gain of at most 1) follows it. Without
//     such a cable nothing limits the main pair (trims, autogain and the cabinet come after the
//     node pass's limiter), and the node output buses are never limited, so those are checked
//     for finite samples only;
//   - when bypassed, the input untouched on the input channels and silence on every other one;
//   - finite meters and spectrum bands at or above their -60 dB floor, readouts in range, and
//     the autogain gain inside its 0.1 to 10 clamp;
//   - no allocation inside processBlock.
//
// TORVEXEL_AUTOMATION_SEED picks the seed (printed; default fixed), TORVEXEL_AUTOMATION_BLOCKS
// the number of blocks (default 3000, shared by the bus layouts).

#include "tests/unit/AllocationCounter.h"
#include "tests/unit/StressSupport.h"
#include "tests/unit/TestSupport.h"

#include <array>
#include <chrono>
#include <cmath>
#include <iostream>
#include <random>
#include <sstream>

using namespace testing_support;

namespace
{
constexpr int maxBlock = 8192;
constexpr float limiterBound = 1.5f;

enum class Signal
{
    silence,
    noise,
    sine,
    noiseAndSine,
    corrupt   // noise with some NaN and infinite samples, as a misbehaving device delivers
};

struct Figures
{
    long blocks = 0, samples = 0, bypassedBlocks = 0, limitedBlocks = 0, feedbackBlocks = 0, blocksWithoutCables = 0;
    long parameterEvents = 0, routingEvents = 0, prepares = 0;
    std::array<long, 4> blocksPerFactor {};
    std::array<long, 5> blocksPerSignal {};
    float largestLimited = 0.0f;

    // Property failures; the first of each kind is described in full.
    long nonFinite = 0, overLimit = 0, bypassAltered = 0, badReadouts = 0, allocations = 0;
    std::string firstFailure;
};

class InputGenerator
{
public:
    explicit InputGenerator (std::mt19937& r) : rng (r) {}

    // Fills the input channels of a block; returns the kind of signal.
    Signal fill (juce::AudioBuffer<float>& buffer, int inputChannels, int numSamples, double sampleRate, bool allowCorrupt)
    {
        std::uniform_int_distribution<int> pick (0, allowCorrupt ? 4 : 3);
        const auto signal = (Signal) pick (rng);

        // Levels from -80 dB to +30 dB over full scale; one block in ten at +60 dB.
        std::uniform_real_distribution<float> decibels (-80.0f, 30.0f);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        const float level = std::pow (10.0f, (unit (rng) < 0.1f ? 60.0f : decibels (rng)) / 20.0f);
        const float frequency = 20.0f * std::pow (1000.0f, unit (rng));   // 20 Hz to 20 kHz
        const double step = 2.0 * juce::MathConstants<double>::pi * (double) frequency / sampleRate;
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (int ch = 0; ch < inputChannels; ++ch)
        {
            float* data = buffer.getWritePointer (ch);
            double ph = phase;
            for (int i = 0; i < numSamples; ++i)
            {
                float x = 0.0f;
                switch (signal)
                {
                    case Signal::silence: break;
                    case Signal::noise:
                    case Signal::corrupt: x = level * noise (rng); break;
                    case Signal::sine: x = level * (float) std::sin (ph); break;
                    case Signal::noiseAndSine: x = level * (0.5f * (float) std::sin (ph) + 0.5f * noise (rng)); break;
                }
                data[i] = x;
                ph += step;
            }

            if (signal == Signal::corrupt)
            {
                constexpr float specials[] = { std::numeric_limits<float>::quiet_NaN(),
                                               std::numeric_limits<float>::infinity(),
                                               -std::numeric_limits<float>::infinity() };
                std::uniform_int_distribution<int> where (0, numSamples - 1);
                for (int k = 0; k < 1 + numSamples / 64; ++k)
                    data[where (rng)] = specials[(size_t) k % 3];
            }
        }

        phase = std::fmod (phase + step * numSamples, 2.0 * juce::MathConstants<double>::pi);
        return signal;
    }

private:
    std::mt19937& rng;
    double phase = 0.0;
};

// Every parameter to a random value: the ends of each range come up often, bypass seldom (a
// bypassed block tests little), the spectrum mostly on.
void randomiseParameters (TorVexelAudioProcessor& p, std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (auto* parameter : p.getParameters())
    {
        const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        const juce::String id = withId != nullptr ? withId->paramID : juce::String();

        float value;
        if (id == ParamIDs::bypass)
            value = unit (rng) < 0.05f ? 1.0f : 0.0f;
        else if (id == ParamIDs::spectrumViz)
            value = unit (rng) < 0.8f ? 1.0f : 0.0f;
        else
        {
            const float u = unit (rng);
            value = u < 0.15f ? 0.0f : (u < 0.3f ? 1.0f : unit (rng));
        }

        parameter->setValueNotifyingHost (value);
    }
}

// A random subset of the routing cells to random states; now and then the whole matrix at once.
void randomiseRouting (TorVexelAudioProcessor& p, std::mt19937& rng)
{
    constexpr int n = Patchbay::numJacks;
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    constexpr float densities[] = { 0.01f, 0.03f, 0.1f, 0.3f };
    const float density = densities[std::uniform_int_distribution<int> (0, 3) (rng)];
    const float how = unit (rng);

    // Cleared often enough that blocks without any cable stay common.
    if (how < 0.2f)
    {
        p.clearRouting();
    }
    else if (how < 0.35f)
    {
        std::vector<std::pair<int, int>> cells;
        for (int s = 0; s < n; ++s)
            for (int d = 0; d < n; ++d)
                if (unit (rng) < density)
                    cells.emplace_back (s, d);
        p.replaceRouting (cells);
    }
    else
    {
        for (int s = 0; s < n; ++s)
            for (int d = 0; d < n; ++d)
                if (unit (rng) < density)
                    p.setRouting (s, d, unit (rng) < 0.4f);
    }
}

bool cableLeavesCabinet (const TorVexelAudioProcessor& p)
{
    for (int d = 0; d < Patchbay::numJacks; ++d)
        if (p.getPatchbay().isConnected (Patchbay::cabinetJack, d))
            return true;
    return false;
}

bool levelReadable (float decibels) { return std::isfinite (decibels) && decibels >= -60.0f; }

struct LayoutCase
{
    const char* name;
    Layout layout;
};

void runAutomation (const LayoutCase& layoutCase, unsigned int seed, long numBlocks, Figures& f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    InputGenerator generator (rng);

    auto p = makeProcessor (layoutCase.layout);
    double sampleRate = 48000.0;
    int announced = maxBlock;
    p->setRateAndBufferSizeDetails (sampleRate, announced);
    p->prepareToPlay (sampleRate, announced);
    ASSERT_TRUE (waitForImpulseResponse (*p));

    const int channels = hostChannels (*p);
    const int inputs = p->getTotalNumInputChannels();
    juce::AudioBuffer<float> buffer (channels, maxBlock);
    juce::AudioBuffer<float> input (inputs, maxBlock);
    juce::MidiBuffer midi;

    const auto fail = [&f, &layoutCase, seed] (long& counter, long block, const juce::String& what)
    {
        if (counter++ == 0 && f.firstFailure.empty())
            f.firstFailure = (juce::String (layoutCase.name) + ", seed " + juce::String (seed) + ", block "
                              + juce::String (block) + ": " + what).toStdString();
    };

    for (long block = 0; block < numBlocks; ++block)
    {
        // Events at this block boundary.
        if (unit (rng) < 0.25f) { randomiseParameters (*p, rng); ++f.parameterEvents; }
        if (unit (rng) < 0.25f) { randomiseRouting (*p, rng); ++f.routingEvents; }
        if (unit (rng) < 0.01f) p->startPresetFade();
        if (unit (rng) < 0.02f) p->requestAutogainCalibration();
        if (unit (rng) < 0.002f)
        {
            // The host restarts with another rate and announced block size.
            constexpr double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
            sampleRate = rates[std::uniform_int_distribution<int> (0, 5) (rng)];
            announced = randomBlockSize (rng, maxBlock);
            p->releaseResources();
            p->setRateAndBufferSizeDetails (sampleRate, announced);
            p->prepareToPlay (sampleRate, announced);
            ++f.prepares;
        }

        // Mostly within the announced size; now and then a host that exceeds it.
        const int n = randomBlockSize (rng, unit (rng) < 0.9f ? announced : maxBlock);
        const bool bypassed = getParam (*p, ParamIDs::bypass) > 0.5f;
        const bool limited = ! bypassed && cableLeavesCabinet (*p);
        const int factor = TorVexelParameters::choiceIndex (getParam (*p, ParamIDs::oversampling), 4);

        buffer.setSize (channels, n, false, false, true);
        input.setSize (inputs, n, false, false, true);
        buffer.clear();
        const auto signal = generator.fill (buffer, inputs, n, sampleRate, ! bypassed);
        for (int ch = 0; ch < inputs; ++ch)
            input.copyFrom (ch, 0, buffer, ch, 0, n);

        const long allocated = countAllocations ([&] { p->processBlock (buffer, midi); });

        ++f.blocks;
        f.samples += n;
        ++f.blocksPerSignal[(size_t) signal];
        if (bypassed)
            ++f.bypassedBlocks;
        else
            ++f.blocksPerFactor[(size_t) factor];
        f.feedbackBlocks += p->getPatchbay().hasFeedback() ? 1 : 0;
        f.blocksWithoutCables += p->getPatchbay().getActiveCount() == 0 ? 1 : 0;

        if (allocated != 0)
            fail (f.allocations, block, juce::String (allocated) + " allocations in processBlock");

        for (int ch = 0; ch < channels; ++ch)
        {
            const float* out = buffer.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (out[i]))
                {
                    fail (f.nonFinite, block, "sample " + juce::String (i) + " of channel " + juce::String (ch)
                                                  + " is " + juce::String (out[i]));
                    break;
                }
        }

        if (limited)
        {
            ++f.limitedBlocks;
            for (int ch = 0; ch < juce::jmin (2, channels); ++ch)
            {
                const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (ch), n);
                const float largest = juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));
                f.largestLimited = juce::jmax (f.largestLimited, largest);
                if (largest > limiterBound)
                    fail (f.overLimit, block, "main channel " + juce::String (ch) + " reaches " + juce::String (largest)
                                                  + " with a cable from the cabinet");
            }
        }

        if (bypassed)
        {
            bool same = true;
            for (int ch = 0; ch < channels && same; ++ch)
                for (int i = 0; i < n && same; ++i)
                    same = buffer.getSample (ch, i) == (ch < inputs ? input.getSample (ch, i) : 0.0f);
            if (! same)
                fail (f.bypassAltered, block, "a bypassed block changed the signal");
        }

        bool readable = levelReadable (p->getMeters().getInputRMS()) && levelReadable (p->getMeters().getInputPeak())
                     && levelReadable (p->getMeters().getOutputRMS()) && levelReadable (p->getMeters().getOutputPeak());
        for (int band = 0; band < MetersAndSpectrum::numBands; ++band)
            readable = readable && levelReadable (p->getMeters().getSpectrumBand (band));

        const int ac = p->acVoltage.load(), plate = p->plateVoltage.load(), bias = p->biasCurrent.load();
        const float gain = p->getAutogain().getCurrentGain();
        readable = readable && ac >= 90 && ac <= 120 && plate >= 359 && plate <= 480 && bias >= 25 && bias <= 40
                && std::isfinite (gain) && gain >= 0.1f && gain <= 10.0f
                && p->getAutogain().getStatus() >= 0 && p->getAutogain().getStatus() <= 2;
        if (! readable)
            fail (f.badReadouts, block, "a meter, band, readout or the autogain gain is out of range (gain "
                                            + juce::String (gain) + ", ac " + juce::String (ac) + ")");

        // What the editor's timer would do with the lines the audio thread hands over.
        if (block % 64 == 0)
            p->flushAudioThreadLog();
    }
}
} // namespace

TEST (RandomAutomation, EveryBlockKeepsItsProperties)
{
    const auto seed = (unsigned int) environmentNumber ("TORVEXEL_AUTOMATION_SEED", 20250611);
    const long totalBlocks = (long) juce::jmax (2LL, environmentNumber ("TORVEXEL_AUTOMATION_BLOCKS", 3000));
    RecordProperty ("seed", (int) seed);
    std::cout << "[ automation ] seed " << seed << " (TORVEXEL_AUTOMATION_SEED), " << totalBlocks
              << " blocks (TORVEXEL_AUTOMATION_BLOCKS)" << std::endl;

    QuietLogger quiet;

    const LayoutCase cases[] = {
        { "mono in, all twelve outputs", Layout::allBuses },
        { "stereo in, main out", Layout::stereoIn },
    };

    for (size_t c = 0; c < std::size (cases); ++c)
    {
        SCOPED_TRACE (cases[c].name);
        Figures f;
        const auto start = std::chrono::steady_clock::now();
        runAutomation (cases[c], seed + (unsigned int) c, totalBlocks / (long) std::size (cases), f);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        std::ostringstream line;
        line << "[ automation ] " << cases[c].name << ": " << f.blocks << " blocks, " << f.samples << " samples in "
             << seconds << " s; processed at 1x/2x/4x/8x: " << f.blocksPerFactor[0] << "/" << f.blocksPerFactor[1] << "/"
             << f.blocksPerFactor[2] << "/" << f.blocksPerFactor[3] << ", bypassed " << f.bypassedBlocks
             << "; silence/noise/sine/mix/corrupt inputs " << f.blocksPerSignal[0] << "/" << f.blocksPerSignal[1] << "/"
             << f.blocksPerSignal[2] << "/" << f.blocksPerSignal[3] << "/" << f.blocksPerSignal[4]
             << "; limited by a cabinet cable " << f.limitedBlocks << " (largest " << f.largestLimited << "), with feedback "
             << f.feedbackBlocks << ", without cables " << f.blocksWithoutCables << "; parameter events " << f.parameterEvents << ", routing events " << f.routingEvents
             << ", restarts " << f.prepares;
        std::cout << line.str() << std::endl;

        EXPECT_EQ (f.nonFinite, 0) << f.firstFailure;
        EXPECT_EQ (f.overLimit, 0) << f.firstFailure;
        EXPECT_EQ (f.bypassAltered, 0) << f.firstFailure;
        EXPECT_EQ (f.badReadouts, 0) << f.firstFailure;
        EXPECT_EQ (f.allocations, 0) << f.firstFailure;

        // The run reached what it is meant to: every factor, the limiter, feedback, bypass.
        if (f.blocks >= 1000)
        {
            for (size_t k = 0; k < f.blocksPerFactor.size(); ++k)
                EXPECT_GT (f.blocksPerFactor[k], 0) << "no block at oversampling index " << k;
            EXPECT_GT (f.limitedBlocks, 0);
            EXPECT_GT (f.feedbackBlocks, 0);
            EXPECT_GT (f.blocksWithoutCables, 0);
            EXPECT_GT (f.bypassedBlocks, 0);
            EXPECT_GT (f.blocksPerSignal[(size_t) Signal::corrupt], 0);
        }
    }
}
