#include "tests/unit/TestSupport.h"

#include <cmath>
#include <string>
#include <vector>

using namespace testing_support;

namespace
{
struct PreparedProcessor
{
    PreparedProcessor() : p (makeProcessor()) { p->prepareToPlay (48000.0, 512); }
    std::unique_ptr<TorVexelAudioProcessor> p;
};

float tap (const TorVexelAudioProcessor& p, int node, int channel = 0, int index = 0)
{
    return p.getCircuitStage().getTap (node).getSample (channel, index);
}
} // namespace

TEST (Circuit, DefaultChainSmallSignalGainAndSaturation)
{
    PreparedProcessor fixture;
    auto& p = *fixture.p;

    const float small = p.processCircuitSample (0.001f, 0, 0);
    EXPECT_NEAR (small / 0.001f, 14.86f, 0.005f);
    EXPECT_LT (small / 0.001f, 14.875f);

    // Node2 saturates: a quarter and full scale come out the same.
    EXPECT_NEAR (p.processCircuitSample (0.25f, 0, 0), 0.248f, 0.0005f);
    EXPECT_NEAR (p.processCircuitSample (1.0f, 0, 0), 0.248f, 0.0005f);
}

TEST (Circuit, MeasuredGainMatchesTheAmplifierSettings)
{
    PreparedProcessor fixture;
    auto& p = *fixture.p;

    EXPECT_NEAR (p.measureCircuitGain(), 1.369f, 0.0005f);

    setParam (p, "preamp_gain", 11.0f);
    setParam (p, "mod_gain_boost", 2.0f);
    setParam (p, "master_volume", 11.0f);
    EXPECT_NEAR (p.measureCircuitGain(), 3.70f, 0.005f);
    EXPECT_NEAR (p.processCircuitSample (0.1f, 0, 0), 0.666f, 0.0005f);

    // With the guitar entering at the cabinet and stock warmth, the chain is a wire.
    PreparedProcessor other;
    setParam (*other.p, "input_dest", 11.0f);
    EXPECT_FLOAT_EQ (other.p->measureCircuitGain(), 1.0f);
}

TEST (Circuit, EntryAtNode2SkipsTheFirstGainStage)
{
    PreparedProcessor fixture;
    auto& p = *fixture.p;
    setParam (p, "input_dest", 2.0f);

    const float out = p.processCircuitSample (0.01f, 1, 7);
    EXPECT_EQ (tap (p, 0, 1, 7), 0.0f);
    EXPECT_FLOAT_EQ (tap (p, 1, 1, 7), 0.01f);
    EXPECT_NEAR (out / 0.01f, 0.929f, 0.0005f);
    EXPECT_FLOAT_EQ (tap (p, 9, 1, 7), out);
}

TEST (Circuit, EntryPointsAndWarmth)
{
    // Node10 and Cabinet pass the warmth-scaled input straight through; Normal equals Node1.
    struct Case
    {
        float dest;
        float warmth;
        float expectedFactor;
    };

    for (const auto& c : { Case { 10.0f, 0.0f, 1.0f }, Case { 11.0f, 0.0f, 1.0f }, Case { 11.0f, 3.0f, 0.55f },
                           Case { 10.0f, 2.0f, 0.7f }, Case { 10.0f, 1.0f, 0.85f } })
    {
        PreparedProcessor fixture;
        auto& p = *fixture.p;
        setParam (p, "input_dest", c.dest);
        setParam (p, "mod_input_warmth", c.warmth);
        SCOPED_TRACE (juce::String (c.dest) + " warmth " + juce::String (c.warmth));

        const float out = p.processCircuitSample (0.3f, 0, 3);
        EXPECT_FLOAT_EQ (out, 0.3f * c.expectedFactor);
        for (int node = 0; node < 9; ++node)
            EXPECT_EQ (tap (p, node, 0, 3), 0.0f) << node;
    }

    PreparedProcessor normal, node1;
    setParam (*node1.p, "input_dest", 1.0f);
    for (float x : { 0.0005f, 0.01f, -0.2f, 0.9f })
        EXPECT_EQ (normal.p->processCircuitSample (x, 0, 0), node1.p->processCircuitSample (x, 0, 0));

    // "VeryDark" also scales the signal entering at Node1.
    PreparedProcessor dark;
    setParam (*dark.p, "mod_input_warmth", 3.0f);
    dark.p->processCircuitSample (0.2f, 0, 0);
    EXPECT_FLOAT_EQ (tap (*dark.p, 0), 0.2f * 0.55f);
}

TEST (Circuit, NodeFormulasFollowTheirControls)
{
    PreparedProcessor fixture;
    auto& p = *fixture.p;
    const float x = 0.002f;

    // Tight bass: Node7 is exactly 0.9 times Node6.
    setParam (p, "mod_tight_bass", 1.0f);
    p.processCircuitSample (x, 0, 0);
    EXPECT_FLOAT_EQ (tap (p, 6), 0.9f * tap (p, 5));

    // Bias 100 % with master at most 10: Node10 = 1.2 x V x volume x Node9.
    setParam (p, "bias_adjust", 100.0f);
    setParam (p, "master_volume", 7.0f);
    p.processCircuitSample (x, 0, 0);
    EXPECT_NEAR (tap (p, 9) / tap (p, 8), 1.2f * 1.0f * 0.7f, 1e-5f);

    // 90 V scales Node2's and Node3's drive, Node8 and Node10 by 0.75.
    setParam (p, "variac_voltage", 0.0f);
    p.processCircuitSample (x, 0, 0);
    EXPECT_NEAR (tap (p, 1), std::tanh (16.0f * 0.75f * x), 1e-7f);
    EXPECT_NEAR (tap (p, 2), std::tanh (0.75f * 2.5f * tap (p, 1) * 1.5f) / 1.5f, 1e-7f);
    EXPECT_FLOAT_EQ (tap (p, 7), 0.75f * tap (p, 6));
    EXPECT_NEAR (tap (p, 9) / tap (p, 8), 1.2f * 0.75f * 0.7f, 1e-5f);

    // Plexi mid pushes Node3 harder; beef lifts the tone stack.
    PreparedProcessor plexi;
    setParam (*plexi.p, "mod_plexi_mid", 1.0f);
    plexi.p->processCircuitSample (x, 0, 0);
    EXPECT_NEAR (tap (*plexi.p, 2), std::tanh (3.75f * tap (*plexi.p, 1) * 1.5f) / 1.5f, 1e-7f);

    PreparedProcessor beef;
    setParam (*beef.p, "mod_beef", 1.0f);
    beef.p->processCircuitSample (x, 0, 0);
    const float a = 0.5f * 1.3f, b = 0.5f * 1.2f, c = 0.5f;
    const float s = (b * 1.4f + 0.3f) + (a * 1.5f + 0.5f) + (c * 1.5f + 0.5f);
    EXPECT_NEAR (tap (*beef.p, 4), (s * tap (*beef.p, 3) / 3.0f) * (1.0f - (1.0f - b) * 0.3f), 1e-7f);
}

TEST (Circuit, MasterAboveTenSaturatesThePowerStage)
{
    PreparedProcessor fixture;
    auto& p = *fixture.p;
    setParam (p, "master_volume", 10.5f);
    setParam (p, "input_dest", 10.0f);   // feed Node10 directly... which does not run
    EXPECT_FLOAT_EQ (p.processCircuitSample (5.0f, 0, 0), 5.0f);

    setParam (p, "input_dest", 9.0f);    // Node9 feeds the power stage
    for (float x : { 0.1f, 1.0f, 10.0f, -50.0f })
        EXPECT_LE (std::abs (p.processCircuitSample (x, 0, 0)), 1.0f / 1.5f + 1e-6f) << x;

    // Node2's drive is continuous at g = 10 and reaches 556 with gain 11 and "Insane".
    setParam (p, "input_dest", 0.0f);
    setParam (p, "preamp_gain", 11.0f);
    setParam (p, "mod_gain_boost", 2.0f);
    p.processCircuitSample (1e-5f, 0, 0);
    EXPECT_NEAR (tap (p, 1), std::tanh (556.0f * 1e-5f), 1e-7f);
}

// The block form runs node by node on eight, four or one lanes; for every entry point, with and
// without the saturating power stage, at every oversampling shift and for runs whose lengths
// leave every kind of remainder, it gives the one-sample form's output and taps to the bit.
TEST (Circuit, BlockRunGivesTheSampleBySampleNumbers)
{
    CircuitSettings base;
    base.warmth = 0.85f;
    base.node2Gain = 16.0f * 0.92f;
    base.node3Gain = 3.75f;
    base.node5Sum = 3.1f;
    base.node5Mid = 0.91f;
    base.node6Gain = 1.4f;
    base.node7Gain = 0.9f;
    base.supply = 0.92f;
    base.node10Gain = 1.3f;

    for (int entry = 0; entry < 10; ++entry)
        for (const bool saturates : { false, true })
            for (int shift = 0; shift <= 3; ++shift)
                for (const int groups : { 1, 3, 4, 7, 8, 13, 64, 129 })
                {
                    auto s = base;
                    s.entryNode = entry;
                    s.node10Saturates = saturates;
                    const int count = groups << shift;

                    // Small, medium and hard-driven samples, crossing the tanh's branch point.
                    std::vector<float> input ((size_t) count);
                    for (int i = 0; i < count; ++i)
                        input[(size_t) i] = 0.6f * std::sin (0.37f * (float) i) * std::pow (0.97f, (float) (i % 97));

                    std::vector<std::vector<float>> expectedTaps (10, std::vector<float> ((size_t) groups, -1.0f));
                    std::vector<float*> expectedRows;
                    for (auto& row : expectedTaps)
                        expectedRows.push_back (row.data());
                    std::vector<float> expected ((size_t) count);
                    for (int i = 0; i < count; ++i)
                        expected[(size_t) i] = CircuitChain::run (s, input[(size_t) i], expectedRows.data(), i >> shift);

                    // The block form writes its taps from tapStart on; the rows start a little later.
                    constexpr int tapStart = 5;
                    std::vector<std::vector<float>> taps (10, std::vector<float> ((size_t) (groups + tapStart), -1.0f));
                    std::vector<float*> rows;
                    for (auto& row : taps)
                        rows.push_back (row.data());
                    auto output = input;
                    CircuitChain::runBlock (s, output.data(), count, rows.data(), tapStart, shift);

                    const auto where = [&] { return "entry " + std::to_string (entry) + ", saturates " + std::to_string (saturates)
                                                    + ", shift " + std::to_string (shift) + ", count " + std::to_string (count); };
                    for (int i = 0; i < count; ++i)
                        ASSERT_EQ (output[(size_t) i], expected[(size_t) i]) << where() << ", sample " << i;
                    for (int n = 0; n < 10; ++n)
                    {
                        for (int g = 0; g < tapStart; ++g)
                            ASSERT_EQ (taps[(size_t) n][(size_t) g], -1.0f) << where();
                        for (int g = 0; g < groups; ++g)
                            ASSERT_EQ (taps[(size_t) n][(size_t) (tapStart + g)], expectedTaps[(size_t) n][(size_t) g])
                                << where() << ", node " << n << ", group " << g;
                    }

                    // Without taps, the same output.
                    auto untapped = input;
                    CircuitChain::runBlock (s, untapped.data(), count, nullptr, 0, shift);
                    ASSERT_EQ (untapped, output) << where();
                }
}
