/*
 * Exercises Patchbay by itself, without a processor around it: first the set of cables it stores,
 * then the hash and loop flags derived from that set, and last the audio its cables add to a
 * buffer. The tests pass cables as (source, destination) pairs, either one at a time through
 * setConnected or all at once through replace. The mixing tests read jack signals that are
 * constant over the block, so each expected sample can be worked out by hand from the cable list.
 */
#include "engine/Patchbay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using Connections = std::vector<std::pair<int, int>>;

// Eleven taps of two channels, each tap holding one constant (Node1 = 0.01, Node2 = 0.02, ...,
// the cabinet 0.11 unless given).
std::array<juce::AudioBuffer<float>, Patchbay::numJacks> makeTaps (int numSamples, float cabinet = 0.11f)
{
    std::array<juce::AudioBuffer<float>, Patchbay::numJacks> taps;
    for (int j = 0; j < Patchbay::numJacks; ++j)
    {
        // A default-constructed buffer has no channels, so it must be sized before its write
        // pointers are taken. The fill then covers each sample, since setSize does not promise
        // cleared memory.
        taps[(size_t) j].setSize (2, numSamples);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (taps[(size_t) j].getWritePointer (ch),
                                               j == Patchbay::cabinetJack ? cabinet : 0.01f * (float) (j + 1), numSamples);
    }
    return taps;
}
} // namespace

TEST (Patchbay, EveryConnectionIsOneCableWithItsJacks)
{
    Patchbay bay;
    bay.setConnected (3, 7, true);
    bay.setConnected (3, 7, true);   // drawn twice: still one cable
    EXPECT_EQ (bay.getActiveCount(), 1);
    EXPECT_EQ (bay.getConnections(), (Connections { { 3, 7 } }));

    // Jack indices run from 0 to numJacks - 1, so numJacks itself is the first one refused. A
    // refused cable returns false and leaves the count as it was.
    EXPECT_FALSE (bay.setConnected (-1, 2, true));
    EXPECT_FALSE (bay.setConnected (2, Patchbay::numJacks, true));
    EXPECT_EQ (bay.getActiveCount(), 1);

    // The new list takes the place of the old one, so 3 -> 7 disappears. The repeated 9 -> 1
    // counts once, and the pairs naming jacks 11 and -3 are dropped without spoiling the rest.
    // What remains is listed by source, not in the order given.
    bay.replace ({ { 9, 1 }, { 0, 10 }, { 9, 1 }, { 11, 0 }, { 4, -3 } });
    EXPECT_EQ (bay.getConnections(), (Connections { { 0, 10 }, { 9, 1 } }));
    EXPECT_EQ (bay.toJson(), "[[0,10],[9,1]]");
    EXPECT_EQ (bay.getActiveCount(), 2);

    bay.clear();
    EXPECT_EQ (bay.getActiveCount(), 0);
    EXPECT_EQ (bay.toJson(), "[]");
    // Zero is the hash of the empty set, which the next test relies on when it takes its cables
    // away again.
    EXPECT_EQ (bay.getRoutingHash(), 0);
}

TEST (Patchbay, RoutingHashFollowsTheSetOfDrawnCablesHoweverItIsMade)
{
    // Each case: a set of cables drawn one by one, and the same set made by a replacement.
    const std::vector<Connections> sets { {}, { { 0, 1 } }, { { 1, 0 } }, { { 0, 1 }, { 1, 0 } },
                                          { { 3, 7 }, { 9, 10 }, { 10, 2 } }, { { 4, 4 }, { 2, 9 } } };
    std::vector<int> hashes;
    for (const auto& set : sets)
    {
        Patchbay drawn, replaced;
        // Drawn from last to first, while replace gets the set from first to last, so a hash that
        // depended on the order of drawing would differ here.
        for (auto it = set.rbegin(); it != set.rend(); ++it)
            drawn.setConnected (it->first, it->second, true);
        replaced.replace (set);
        EXPECT_EQ (drawn.getRoutingHash(), replaced.getRoutingHash());
        hashes.push_back (drawn.getRoutingHash());

        // Removed again, cable by cable: back to the empty set's hash.
        for (const auto& [source, destination] : set)
            drawn.setConnected (source, destination, false);
        EXPECT_EQ (drawn.getRoutingHash(), 0);
    }

    // Different sets, different hashes (for these sets).
    for (size_t i = 0; i < hashes.size(); ++i)
        for (size_t j = i + 1; j < hashes.size(); ++j)
            EXPECT_NE (hashes[i], hashes[j]) << "sets " << i << " and " << j;
}

TEST (Patchbay, LoopsMakeFeedbackTargetsOfTheirBackwardCables)
{
    struct Case
    {
        const char* name;
        Connections cables;
        bool feedback;
        // Destinations expected to be flagged; the loop below requires the flag to be off for each
        // jack not listed.
        std::vector<int> targets;
    };
    // A cable is backward when its source index is not below its destination, which includes 4 ->
    // 4. Once a loop exists anywhere, backward cables outside it count too: 9 -> 5 flags jack 5
    // only because 2 -> 6 -> 2 is closed.
    const Case cases[] = {
        { "forward only", { { 0, 5 }, { 2, 7 } }, false, {} },
        { "a backward cable alone closes no loop", { { 9, 5 } }, false, {} },
        { "a loop of a forward and a backward cable", { { 2, 6 }, { 6, 2 } }, true, { 2 } },
        { "a cable into its own jack", { { 4, 4 } }, true, { 4 } },
        { "with a loop, every backward cable feeds back", { { 2, 6 }, { 6, 2 }, { 9, 5 } }, true, { 2, 5 } },
        { "the cabinet into Node3 alone", { { 10, 2 } }, false, {} },
        { "the cabinet in a loop", { { 10, 2 }, { 2, 10 } }, true, { 2 } },
    };

    for (const auto& c : cases)
    {
        Patchbay bay;
        bay.replace (c.cables);
        EXPECT_EQ (bay.hasFeedback(), c.feedback) << c.name;
        for (int d = 0; d < Patchbay::numJacks; ++d)
            EXPECT_EQ (bay.isFeedbackTarget (d), std::find (c.targets.begin(), c.targets.end(), d) != c.targets.end())
                << c.name << ", jack " << d;
    }
}

TEST (Patchbay, EachPassAddsWhatItsCablesCarryAndLimits)
{
    // The main pair starts at `start`; each cable adds 1.5 x its node tap (2.25 x the cabinet's in
    // the cabinet pass), of the tap's tanh when it feeds back in a loop; a result above 1.5 in
    // magnitude folds through tanh.
    struct Case
    {
        const char* name;
        Connections cables;
        Patchbay::Pass pass;
        float start, cabinet, expected;
    };
    // In the saturating loop, 9 -> 5 carries tanh (0.1) while the forward 5 -> 9 carries its tap's
    // plain 0.06, giving about 0.4395. The limit looks at the sum, not at the start value: 1.4 +
    // 0.015 = 1.415 stays as it is, while 1.6 + 0.015 = 1.615 folds to about 0.924.
    const Case cases[] = {
        { "no cable", {}, Patchbay::Pass::nodes, 0.2f, 0.11f, 0.2f },
        { "Node1 forward", { { 0, 5 } }, Patchbay::Pass::nodes, 0.2f, 0.11f, 0.2f + 1.5f * 0.01f },
        { "two forward", { { 0, 5 }, { 3, 8 } }, Patchbay::Pass::nodes, 0.2f, 0.11f, 0.2f + 1.5f * 0.01f + 1.5f * 0.04f },
        { "a backward cable alone is linear", { { 9, 5 } }, Patchbay::Pass::nodes, 0.2f, 0.11f, 0.2f + 1.5f * 0.1f },
        { "a loop saturates its backward cable", { { 9, 5 }, { 5, 9 } }, Patchbay::Pass::nodes, 0.2f, 0.11f,
          0.2f + 1.5f * std::tanh (0.1f) + 1.5f * 0.06f },
        { "a cabinet cable waits for its pass", { { 10, 4 } }, Patchbay::Pass::nodes, 0.2f, 0.11f, 0.2f },
        { "a cabinet cable in its pass", { { 10, 4 } }, Patchbay::Pass::cabinet, 0.2f, 0.4f, 0.2f + 2.25f * 0.4f },
        { "a cabinet cable in a loop", { { 10, 4 }, { 4, 10 } }, Patchbay::Pass::cabinet, 0.2f, 0.4f, 0.2f + 2.25f * std::tanh (0.4f) },
        { "node cables skip the cabinet pass", { { 0, 5 } }, Patchbay::Pass::cabinet, 0.2f, 0.11f, 0.2f },
        { "above 1.5 folds", { { 0, 5 } }, Patchbay::Pass::nodes, 1.6f, 0.11f, std::tanh (1.6f + 1.5f * 0.01f) },
        { "below 1.5 is kept", { { 0, 5 } }, Patchbay::Pass::nodes, 1.4f, 0.11f, 1.4f + 1.5f * 0.01f },
    };

    constexpr int n = 37;   // not a whole number of vector lanes
    for (const auto& c : cases)
    {
        Patchbay bay;
        bay.replace (c.cables);
        const auto taps = makeTaps (n, c.cabinet);

        // The buffer has to hold the start value before the mix, because the cables add to what is
        // already there.
        juce::AudioBuffer<float> buffer (2, n);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), c.start, n);

        bay.mix (buffer, taps, n, c.pass, false);
        // Steps of 12 read samples 0, 12, 24 and 36; the last is the block's final sample, which
        // falls in the remainder after the whole vector lanes.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; i += 12)
                EXPECT_NEAR (buffer.getSample (ch, i), c.expected, 2e-6f) << c.name << ", channel " << ch << ", sample " << i;
    }
}

TEST (Patchbay, IdenticalChannelsAreComputedOnceAndCopied)
{
    Patchbay bay;
    bay.replace ({ { 1, 4 }, { 8, 2 } });
    auto taps = makeTaps (64);
    // The right tap differs: with identical channels only the left one is read.
    taps[1].applyGain (1, 0, 64, 3.0f);

    juce::AudioBuffer<float> once (2, 64), both (2, 64);
    // New buffers hold undefined samples, and the mix adds to them, so both must start from
    // silence for the exact comparisons below.
    once.clear();
    both.clear();
    bay.mix (once, taps, 64, Patchbay::Pass::nodes, true);
    bay.mix (both, taps, 64, Patchbay::Pass::nodes, false);

    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ (once.getSample (1, i), once.getSample (0, i));
        EXPECT_EQ (once.getSample (0, i), both.getSample (0, i));
    }
    // Shows that the altered right tap really matters: computed separately, the left gets 1.5 x
    // (0.02 + 0.09) = 0.165 and the right 1.5 x (0.06 + 0.09) = 0.225. Without this difference,
    // the equal channels above would prove nothing about copying.
    EXPECT_NE (both.getSample (1, 0), both.getSample (0, 0));
}
