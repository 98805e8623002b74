#include "engine/Patchbay.h"
#include "tests/unit/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using namespace testing_support;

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
        taps[(size_t) j].setSize (2, numSamples);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (taps[(size_t) j].getWritePointer (ch),
                                               j == Patchbay::cabinetJack ? cabinet : 0.01f * (float) (j + 1), numSamples);
    }
    return taps;
}

// A prepared processor whose output is the bare circuit plus routing: no cabinet, no autogain.
std::unique_ptr<TorVexelAudioProcessor> makeBareProcessor()
{
    auto p = makeProcessor();
    setParam (*p, "autogain", 0.0f);
    setParam (*p, "spectrum_viz", 0.0f);
    p->prepareToPlay (48000.0, 256);
    p->clearImpulseResponse();
    return p;
}
} // namespace

// Drawing and removing cables one at a time: a cable drawn twice is one cable, every request is
// logged, a pair outside the jacks is refused and logged, and the JSON lists cables in jack order.
TEST (Patchbay, CablesAreDrawnRemovedCountedAndLogged)
{
    Patchbay bay;
    LogCapture log;

    EXPECT_EQ (bay.toJson(), "[]");
    EXPECT_TRUE (bay.setConnected (0, 5, true));
    EXPECT_EQ (bay.getActiveCount(), 1);
    EXPECT_TRUE (log.contains ("ROUTING: CONNECTED 0 -> 5 (activeCount=1)"));
    EXPECT_EQ (bay.toJson(), "[[0,5]]");
    EXPECT_FALSE (bay.hasFeedback());

    EXPECT_TRUE (bay.setConnected (0, 5, true));   // again: the count stays, the line is still written
    EXPECT_EQ (bay.getActiveCount(), 1);
    EXPECT_EQ (bay.getConnections(), (Connections { { 0, 5 } }));
    EXPECT_EQ (log.countStartingWith ("ROUTING: CONNECTED 0 -> 5"), 2);

    bay.setConnected (9, 5, true);
    bay.setConnected (2, 3, true);
    EXPECT_EQ (bay.toJson(), "[[0,5],[2,3],[9,5]]");
    EXPECT_FALSE (bay.hasFeedback());   // 9 -> 5 alone closes no loop

    bay.setConnected (0, 5, false);
    bay.setConnected (0, 5, false);
    EXPECT_EQ (bay.getActiveCount(), 2);
    EXPECT_TRUE (log.contains ("ROUTING: DISCONNECTED 0 -> 5 (activeCount=2)"));

    for (auto [s, d] : { std::pair { 11, 2 }, std::pair { -1, 2 }, std::pair { 3, 11 }, std::pair { 2, Patchbay::numJacks } })
    {
        EXPECT_FALSE (bay.setConnected (s, d, true));
        EXPECT_TRUE (log.contains ("ROUTING: Invalid nodes: " + juce::String (s) + " -> " + juce::String (d)));
    }
    EXPECT_EQ (bay.getActiveCount(), 2);
    EXPECT_EQ (bay.getConnections(), (Connections { { 2, 3 }, { 9, 5 } }));
}

// A replacement keeps each valid pair once, drops what was drawn before and marks the bay valid;
// clearing empties it.
TEST (Patchbay, ReplaceKeepsEachValidPairOnceAndClearEmpties)
{
    Patchbay bay;
    bay.setConnected (1, 1, true);
    bay.replace ({ { 9, 5 }, { 0, 5 }, { 11, 0 }, { -1, 3 }, { 0, 5 }, { 4, -3 } });
    EXPECT_EQ (bay.getConnections(), (Connections { { 0, 5 }, { 9, 5 } }));
    EXPECT_EQ (bay.toJson(), "[[0,5],[9,5]]");
    EXPECT_EQ (bay.getActiveCount(), 2);
    EXPECT_FALSE (bay.hasFeedback());
    EXPECT_TRUE (bay.isValid());

    bay.replace ({ { 9, 1 }, { 0, 10 }, { 9, 1 } });
    EXPECT_EQ (bay.getConnections(), (Connections { { 0, 10 }, { 9, 1 } }));
    EXPECT_EQ (bay.toJson(), "[[0,10],[9,1]]");
    EXPECT_EQ (bay.getActiveCount(), 2);
    EXPECT_NE (bay.getRoutingHash(), 0);

    bay.clear();
    EXPECT_EQ (bay.getActiveCount(), 0);
    EXPECT_EQ (bay.toJson(), "[]");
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

// The feedback flags, whether the cables come in one replacement or are drawn one at a time, and
// after cables are taken away again; clearing drops every flag.
TEST (Patchbay, LoopsMakeFeedbackTargetsOfTheirBackwardCables)
{
    struct Case
    {
        const char* name;
        Connections cables;
        Connections removed;
        bool feedback;
        std::vector<int> targets;
    };
    const Case cases[] = {
        { "forward only", { { 0, 5 }, { 2, 7 } }, {}, false, {} },
        { "a backward cable alone closes no loop", { { 9, 5 } }, {}, false, {} },
        { "a loop of a forward and a backward cable", { { 2, 6 }, { 6, 2 } }, {}, true, { 2 } },
        { "a loop through Node1", { { 0, 5 }, { 5, 0 } }, {}, true, { 0 } },
        { "a cable into its own jack", { { 4, 4 } }, {}, true, { 4 } },
        { "another cable into its own jack", { { 3, 3 } }, {}, true, { 3 } },
        { "with a loop, every backward cable feeds back", { { 2, 6 }, { 6, 2 }, { 9, 5 } }, {}, true, { 2, 5 } },
        { "a chain of forward cables", { { 1, 4 }, { 4, 7 } }, {}, false, {} },
        { "a loop of three: only the cable from a later jack feeds back", { { 1, 4 }, { 4, 7 }, { 7, 1 } }, {}, true, { 1 } },
        { "the loop of three opened again", { { 1, 4 }, { 4, 7 }, { 7, 1 } }, { { 7, 1 } }, false, {} },
        { "the cabinet into Node3 alone", { { 10, 2 } }, {}, false, {} },
        { "the cabinet in a loop", { { 10, 2 }, { 2, 10 } }, {}, true, { 2 } },
    };

    for (const auto& c : cases)
    {
        for (const bool oneByOne : { false, true })
        {
            const auto context = juce::String (c.name) + (oneByOne ? ", drawn one by one" : ", replaced at once");
            Patchbay bay;
            if (oneByOne)
                for (const auto& [s, d] : c.cables)
                    bay.setConnected (s, d, true);
            else
                bay.replace (c.cables);
            for (const auto& [s, d] : c.removed)
                bay.setConnected (s, d, false);

            EXPECT_EQ (bay.hasFeedback(), c.feedback) << context;
            for (int d = 0; d < Patchbay::numJacks; ++d)
                EXPECT_EQ (bay.isFeedbackTarget (d), std::find (c.targets.begin(), c.targets.end(), d) != c.targets.end())
                    << context << ", jack " << d;

            bay.clear();
            EXPECT_FALSE (bay.hasFeedback()) << context;
            for (int d = 0; d < Patchbay::numJacks; ++d)
                EXPECT_FALSE (bay.isFeedbackTarget (d)) << context << ", cleared, jack " << d;
        }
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

        juce::AudioBuffer<float> buffer (2, n);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), c.start, n);

        bay.mix (buffer, taps, n, c.pass, false);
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
    once.clear();
    both.clear();
    bay.mix (once, taps, 64, Patchbay::Pass::nodes, true);
    bay.mix (both, taps, 64, Patchbay::Pass::nodes, false);

    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ (once.getSample (1, i), once.getSample (0, i));
        EXPECT_EQ (once.getSample (0, i), both.getSample (0, i));
    }
    EXPECT_NE (both.getSample (1, 0), both.getSample (0, 0));
}

// The patchbay where the processor plays it, after the circuit and after the cabinet.
TEST (Patchbay, NodeCableAddsOneAndAHalfTimesTheTapThenLimits)
{
    auto p = makeBareProcessor();
    const float x = 0.001f;

    auto reference = makeConstantBuffer (*p, 256, x);
    process (*p, reference);
    const float chainOut = reference.getSample (0, 10);

    p->setRouting (0, 5, true);
    auto cabled = makeConstantBuffer (*p, 256, x);
    process (*p, cabled);
    const float node1 = p->getCircuitStage().getTap (0).getSample (0, 10);
    EXPECT_NE (node1, 0.0f);
    EXPECT_FLOAT_EQ (cabled.getSample (0, 10), chainOut + 1.5f * node1);
    EXPECT_FLOAT_EQ (cabled.getSample (1, 10), chainOut + 1.5f * node1);

    // Feedback cable 5 -> 0 goes through tanh of the clamped tap; 0 -> 5 stays linear.
    p->setRouting (5, 0, true);
    auto loud = makeConstantBuffer (*p, 256, x);
    process (*p, loud);
    const float node6 = p->getCircuitStage().getTap (5).getSample (0, 10);
    EXPECT_NEAR (loud.getSample (0, 10), chainOut + 1.5f * node1 + 1.5f * std::tanh (node6), 1e-6f);

    // Large signals are limited: nothing above 1.5 survives.
    setParam (*p, "input_dest", 11.0f);
    auto hot = makeConstantBuffer (*p, 256, 0.9f);
    process (*p, hot);
    for (int i = 0; i < 256; ++i)
        EXPECT_LE (std::abs (hot.getSample (0, i)), 1.5f);
}

TEST (Patchbay, CabinetCableAddsTwoAndAQuarterTimesTheOutput)
{
    auto p = makeBareProcessor();
    setParam (*p, "input_dest", 11.0f);  // the chain passes the input through

    p->setRouting (10, 3, true);
    auto buffer = makeConstantBuffer (*p, 256, 0.2f);
    process (*p, buffer);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 100), 0.2f + 0.2f * 2.25f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 100), 0.2f + 0.2f * 2.25f);
}

TEST (Patchbay, LimiterKeepsOnePointFiveAndFoldsLargerSamples)
{
    auto p = makeBareProcessor();
    setParam (*p, "input_dest", 11.0f);
    p->setRouting (0, 0, true);   // a self-cable on Node1, which carries silence with this entry

    for (auto [in, out] : { std::pair { 1.5f, 1.5f }, std::pair { 1.6f, std::tanh (1.6f) }, std::pair { -1.6f, std::tanh (-1.6f) },
                            std::pair { 0.7f, 0.7f } })
    {
        // Read after the stage's latency and its filter's length, where the constant has come through.
        auto buffer = makeConstantBuffer (*p, 64, in);
        process (*p, buffer);
        EXPECT_FLOAT_EQ (buffer.getSample (0, 40), out) << in;
    }
}

TEST (Patchbay, ShortTapsAreSkippedButStillEngageTheLimiter)
{
    auto p = makeBareProcessor();
    setParam (*p, "input_dest", 11.0f);
    p->setRouting (3, 4, true);
    p->releaseResources();   // taps 0-9 empty

    auto buffer = makeConstantBuffer (*p, 64, 1.6f);
    process (*p, buffer);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 40), std::tanh (1.6f));
}

// The circuit fills only the taps something reads (a cable leaving the node, or the node's output
// bus); the mix passes over a cable whose tap does not hold the block, which happens for one block
// when a cable is drawn while the block runs.
TEST (Patchbay, OnlyTapsThatACableReadsAreFilledAndAStaleTapAddsNothing)
{
    auto p = makeBareProcessor();
    auto tone = [&p] { return makeSineBuffer (*p, 256, 440.0f, 48000.0, 0.3f); };
    const auto peakOf = [] (const juce::AudioBuffer<float>& b) { return b.getMagnitude (0, 0, b.getNumSamples()); };

    auto plain = tone();
    process (*p, plain);
    EXPECT_EQ (p->getPatchbay().getSourcesInUse(), 0u);
    EXPECT_EQ (p->getCircuitStage().getFreshTaps(), 1u << CircuitStage::cabinetTap);
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ (peakOf (p->getCircuitStage().getTap (n)), 0.0f) << "tap " << n;

    p->setRouting (3, 5, true);
    p->setRouting (3, 7, true);
    p->setRouting (10, 2, true);
    EXPECT_EQ (p->getPatchbay().getSourcesInUse(), (1u << 3) | (1u << 10));
    auto cabled = tone();
    process (*p, cabled);
    EXPECT_EQ (p->getCircuitStage().getFreshTaps(), (1u << 3) | (1u << CircuitStage::cabinetTap));
    EXPECT_GT (peakOf (p->getCircuitStage().getTap (3)), 0.01f);
    EXPECT_EQ (peakOf (p->getCircuitStage().getTap (4)), 0.0f);

    // The node pass straight from the patchbay: with Node4's tap marked stale, its cables add
    // nothing; marked fresh, they add it.
    for (const bool fresh : { false, true })
    {
        auto buffer = tone();
        const auto before = buffer;
        p->getPatchbay().mix (buffer, p->getCircuitStage().getTaps(), 256, Patchbay::Pass::nodes, false,
                              fresh ? Patchbay::allTaps : Patchbay::allTaps & ~(1u << 3));
        float difference = 0.0f;
        for (int i = 0; i < 256; ++i)
            difference = std::max (difference, std::abs (buffer.getSample (0, i) - before.getSample (0, i)));
        if (fresh)
            EXPECT_GT (difference, 0.01f);
        else
            EXPECT_EQ (difference, 0.0f);
    }

    p->setRouting (3, 5, false);
    p->setRouting (3, 7, false);
    EXPECT_EQ (p->getPatchbay().getSourcesInUse(), 1u << 10);
}

// With a mono input both sides are alike, so the cables and the limiter are computed for one side
// and copied: the result is bit for bit a stereo input fed the same signal on both sides, with
// the built-in cabinet and without it, for node cables, feedback loops and cabinet cables.
TEST (Patchbay, AMonoInputSoundsAsTwoIdenticalSidesWithEveryKindOfCable)
{
    for (const bool withCabinet : { true, false })
    {
        auto mono = makeProcessor (Layout::mainOnly);
        auto stereo = makeProcessor (Layout::stereoIn);
        for (auto* p : { mono.get(), stereo.get() })
        {
            setParam (*p, "autogain", 0.0f);
            setParam (*p, "preamp_gain", 9.0f);
            setParam (*p, "master_volume", 12.0f);
            p->prepareToPlay (48000.0, 256);
            if (withCabinet)
                ASSERT_TRUE (waitForImpulseResponse (*p, 256));
            else
                p->clearImpulseResponse();
            for (const auto& [source, destination] : { std::pair { 2, 5 }, std::pair { 5, 2 }, std::pair { 9, 3 }, std::pair { 10, 4 } })
                p->setRouting (source, destination, true);
        }
        ASSERT_TRUE (mono->getPatchbay().hasFeedback());

        for (int block = 0; block < 20; ++block)
        {
            auto a = makeSineBuffer (*mono, 256, 146.83f, 48000.0, 0.4f, block * 256);
            auto b = makeSineBuffer (*stereo, 256, 146.83f, 48000.0, 0.4f, block * 256);
            process (*mono, a);
            process (*stereo, b);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i))
                        << (withCabinet ? "cabinet" : "no cabinet") << ", channel " << ch << ", sample " << block * 256 + i;
        }
    }
}
