#include "tests/TestSupport.h"

#include <cmath>
#include <utility>

using namespace testing_support;

namespace
{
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

TEST (Routing, CablesAreMadeRemovedCountedAndLogged)
{
    TorVexelAudioProcessor p;
    LogCapture log;

    EXPECT_EQ (p.getRoutingStateJson(), "[]");
    p.setRouting (0, 5, true);
    EXPECT_EQ (p.getPatchbay().getActiveCount(), 1);
    EXPECT_TRUE (log.contains ("ROUTING: CONNECTED 0 -> 5 (activeCount=1)"));
    EXPECT_EQ (p.getRoutingStateJson(), "[[0,5]]");
    EXPECT_FALSE (p.getPatchbay().hasFeedback());

    p.setRouting (0, 5, true);   // again: the count stays, the line is still written
    EXPECT_EQ (p.getPatchbay().getActiveCount(), 1);
    EXPECT_EQ (log.countStartingWith ("ROUTING: CONNECTED 0 -> 5"), 2);

    p.setRouting (9, 5, true);
    p.setRouting (2, 3, true);
    EXPECT_EQ (p.getRoutingStateJson(), "[[0,5],[2,3],[9,5]]");
    EXPECT_FALSE (p.getPatchbay().hasFeedback());   // 9 -> 5 alone closes no loop

    p.setRouting (0, 5, false);
    p.setRouting (0, 5, false);
    EXPECT_EQ (p.getPatchbay().getActiveCount(), 2);
    EXPECT_TRUE (log.contains ("ROUTING: DISCONNECTED 0 -> 5 (activeCount=2)"));

    for (auto [s, d] : { std::pair { 11, 2 }, std::pair { -1, 2 }, std::pair { 3, 11 } })
    {
        p.setRouting (s, d, true);
        EXPECT_TRUE (log.contains ("ROUTING: Invalid nodes: " + juce::String (s) + " -> " + juce::String (d)));
    }
    EXPECT_EQ (p.getPatchbay().getActiveCount(), 2);

    p.clearRouting();
    EXPECT_EQ (p.getPatchbay().getActiveCount(), 0);
    EXPECT_EQ (p.getRoutingStateJson(), "[]");
}

TEST (Routing, FeedbackTargetsAreDestinationsOfBackwardCablesInACycle)
{
    TorVexelAudioProcessor p;
    p.setRouting (0, 5, true);
    p.setRouting (5, 0, true);
    EXPECT_TRUE (p.getPatchbay().hasFeedback());
    for (int d = 0; d < 11; ++d)
        EXPECT_EQ (p.getPatchbay().isFeedbackTarget (d), d == 0) << d;

    p.clearRouting();
    p.setRouting (3, 3, true);
    EXPECT_TRUE (p.getPatchbay().hasFeedback());
    EXPECT_TRUE (p.getPatchbay().isFeedbackTarget (3));

    // A longer loop: 1 -> 4 -> 7 -> 1; only 1 is reached from a later index.
    p.clearRouting();
    p.setRouting (1, 4, true);
    p.setRouting (4, 7, true);
    EXPECT_FALSE (p.getPatchbay().hasFeedback());
    p.setRouting (7, 1, true);
    EXPECT_TRUE (p.getPatchbay().hasFeedback());
    for (int d = 0; d < 11; ++d)
        EXPECT_EQ (p.getPatchbay().isFeedbackTarget (d), d == 1) << d;

    p.setRouting (7, 1, false);
    EXPECT_FALSE (p.getPatchbay().hasFeedback());
    EXPECT_FALSE (p.getPatchbay().isFeedbackTarget (1));
}

TEST (Routing, ReplaceRoutingSetsCellsCountAndFlagsAndSkipsBadPairs)
{
    TorVexelAudioProcessor p;
    p.setRouting (1, 1, true);
    p.replaceRouting ({ { 9, 5 }, { 0, 5 }, { 11, 0 }, { -1, 3 }, { 0, 5 } });
    EXPECT_EQ (p.getPatchbay().getActiveCount(), 2);
    EXPECT_FALSE (p.getPatchbay().hasFeedback());
    EXPECT_TRUE (p.getPatchbay().isValid());
    EXPECT_EQ (p.getRoutingStateJson(), "[[0,5],[9,5]]");
}

TEST (Routing, NodeCableAddsOneAndAHalfTimesTheTapThenLimits)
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

TEST (Routing, CabinetCableAddsTwoAndAQuarterTimesTheOutput)
{
    auto p = makeBareProcessor();
    setParam (*p, "input_dest", 11.0f);  // the chain passes the input through

    p->setRouting (10, 3, true);
    auto buffer = makeConstantBuffer (*p, 256, 0.2f);
    process (*p, buffer);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 100), 0.2f + 0.2f * 2.25f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 100), 0.2f + 0.2f * 2.25f);
}

TEST (Routing, LimiterKeepsOnePointFiveAndFoldsLargerSamples)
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

TEST (Routing, ShortTapsAreSkippedButStillEngageTheLimiter)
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
TEST (Routing, OnlyTapsThatACableReadsAreFilledAndAStaleTapAddsNothing)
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
TEST (Routing, AMonoInputSoundsAsTwoIdenticalSidesWithEveryKindOfCable)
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
