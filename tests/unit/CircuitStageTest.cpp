#include "engine/circuit/CircuitStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

namespace
{
CircuitSettings drivenSettings()
{
    CircuitSettings s;
    s.node2Gain = 40.0f;
    s.node10Gain = 0.8f;
    return s;
}

// A stereo block of a decaying 440 Hz tone at 48 kHz, the right side copying the left one or not.
juce::AudioBuffer<float> toneBlock (int numSamples, int offset, bool mirrored)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = 0.5f * std::sin (0.0576f * (float) (i + offset)) * std::exp (-1.0e-4f * (float) (i + offset));
        buffer.setSample (0, i, x);
        buffer.setSample (1, i, mirrored ? x : -0.5f * x);
    }
    return buffer;
}
} // namespace

// At every factor: a mono input (right = left) gives two identical sides and taps from one chain;
// the stage keeps each node's output of the block's samples in its taps; a reset stage plays as a
// fresh one; every factor has a latency.
TEST (CircuitStage, EveryFactorProcessesTapsAndResets)
{
    for (int factor = 0; factor <= 3; ++factor)
    {
        CircuitStage fresh, used;
        fresh.prepare (2);
        used.prepare (2);
        const auto settings = drivenSettings();

        auto warmUp = toneBlock (300, 0, false);
        used.process (warmUp, 300, false, factor, settings);
        used.reset();

        auto a = toneBlock (300, 1000, true), b = toneBlock (300, 1000, true);
        ASSERT_TRUE (fresh.process (a, 300, true, factor, settings));
        ASSERT_TRUE (used.process (b, 300, true, factor, settings));

        for (int i = 0; i < 300; ++i)
        {
            EXPECT_EQ (a.getSample (1, i), a.getSample (0, i)) << "factor " << factor << ", sample " << i;
            EXPECT_EQ (b.getSample (0, i), a.getSample (0, i)) << "reset, factor " << factor << ", sample " << i;
            for (int node = 0; node < 10; ++node)
                EXPECT_EQ (fresh.getTap (node).getSample (1, i), fresh.getTap (node).getSample (0, i));
        }

        // Every factor delays (the band-limited chain does, at 1x too).
        const int latency = fresh.getLatencyForFactor (factor);
        EXPECT_GT (latency, 0) << factor;
    }
}

TEST (CircuitStage, ABlockLongerThanTheTapsPassesUntouched)
{
    CircuitStage stage;
    stage.prepare (2);
    const int n = CircuitStage::maxTapSamples + 1;
    auto block = toneBlock (n, 0, false);
    const auto before = toneBlock (n, 0, false);

    EXPECT_FALSE (stage.process (block, n, false, 2, drivenSettings()));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; i += 97)
            EXPECT_EQ (block.getSample (ch, i), before.getSample (ch, i));
}

// Released, the node taps are freed and the chain still runs (the sound is the same without them);
// the cabinet's tap stays for a routing pass still to come.
TEST (CircuitStage, ReleasedTheChainRunsWithoutItsTaps)
{
    CircuitStage withTaps, released;
    withTaps.prepare (2);
    released.prepare (2);
    released.release();
    EXPECT_EQ (released.getTap (0).getNumSamples(), 0);
    EXPECT_EQ (released.getTap (CircuitStage::cabinetTap).getNumSamples(), CircuitStage::maxTapSamples);

    for (int factor = 0; factor <= 3; ++factor)
    {
        auto a = toneBlock (256, 0, false), b = toneBlock (256, 0, false);
        withTaps.reset();
        released.reset();
        withTaps.process (a, 256, false, factor, drivenSettings());
        released.process (b, 256, false, factor, drivenSettings());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "factor " << factor;
    }
}

// A tap nobody asked for is not kept up to date, but once asked for it reads the same numbers as
// a tap asked for all along: its first block reaches back into the samples before it (the taps
// line up with the output, later than the chain's signals). Every factor, the guitar entering at
// Node1 and at Node2, blocks shorter and longer than the stage's parts.
TEST (CircuitStage, ATapAskedForLaterReadsWhatOneAskedForThroughoutDoes)
{
    const int lengths[] = { 300, 5, 17, 256, 40, 3, 300, 64 };
    for (int factor = 0; factor <= 3; ++factor)
        for (const int entry : { 0, 1 })
        {
            auto settings = drivenSettings();
            settings.entryNode = entry;
            CircuitStage throughout, later;
            throughout.prepare (2);
            later.prepare (2);

            int offset = 0;
            for (size_t block = 0; block < std::size (lengths); ++block)
            {
                const int n = lengths[block];
                const bool asked = block >= 3;
                auto a = toneBlock (n, offset, false), b = toneBlock (n, offset, false);
                offset += n;
                ASSERT_TRUE (throughout.process (a, n, false, factor, settings));
                ASSERT_TRUE (later.process (b, n, false, factor, settings, asked ? CircuitStage::allNodeTaps : 1u << 9));

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "factor " << factor << ", block " << block;
                        for (int node = 0; node < 10; ++node)
                        {
                            if (! asked && node != 9)
                                continue;
                            ASSERT_EQ (later.getTap (node).getSample (ch, i), throughout.getTap (node).getSample (ch, i))
                                << "factor " << factor << ", entry " << entry << ", block " << block << ", node "
                                << node + 1 << ", channel " << ch << ", sample " << i;
                        }
                    }
            }
        }
}

// How a signal is cut into blocks changes nothing: the stage's output and every node's tap are the
// same to the bit whether it arrives in long blocks or in short uneven ones, at every factor and
// over long enough for the stage's kept history to wrap around many times.
TEST (CircuitStage, BlockLengthsDoNotChangeAnyNumber)
{
    constexpr int total = 12000;
    for (int factor = 0; factor <= 3; ++factor)
    {
        // Channel after channel, and node after node.
        std::vector<float> outputs[2], tapValues[2];
        for (int way = 0; way < 2; ++way)
        {
            outputs[way].resize (2 * total);
            tapValues[way].resize (2 * 10 * total);
        }
        const std::vector<int> cuts[2] = { { 1000 }, { 7, 64, 1, 333, 256, 31 } };
        for (int way = 0; way < 2; ++way)
        {
            CircuitStage stage;
            stage.prepare (2);
            int done = 0;
            for (size_t n = 0; done < total; ++n)
            {
                const int length = std::min (cuts[way][n % cuts[way].size()], total - done);
                auto block = toneBlock (length, done, false);
                ASSERT_TRUE (stage.process (block, length, false, factor, drivenSettings()));
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < length; ++i)
                    {
                        outputs[way][(size_t) (ch * total + done + i)] = block.getSample (ch, i);
                        for (int node = 0; node < 10; ++node)
                            tapValues[way][(size_t) ((ch * 10 + node) * total + done + i)] = stage.getTap (node).getSample (ch, i);
                    }
                done += length;
            }
        }

        for (size_t i = 0; i < outputs[0].size(); ++i)
            ASSERT_EQ (outputs[0][i], outputs[1][i]) << "factor " << factor << ", value " << i;
        for (size_t i = 0; i < tapValues[0].size(); ++i)
            ASSERT_EQ (tapValues[0][i], tapValues[1][i]) << "factor " << factor << ", tap value " << i;
    }
}
