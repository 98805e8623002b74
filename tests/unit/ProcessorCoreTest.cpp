/*
 * Drives a complete processor through process() and compares its output samples, meters, readouts
 * and node taps with hand-worked figures or with a second processor run alongside.
 * makeBareProcessor gives many of the tests a processor with the automatic gain off and the
 * impulse response cleared, so that its gain can be predicted. Tests that judge the sound with the
 * cabinet in place wait for the impulse response before their first block. A processor carries
 * state from one block to the next, so a sine that spans several blocks is generated from the
 * running sample offset.
 */
#include "tests/unit/TestSupport.h"

#include <cmath>

using namespace testing_support;

namespace
{
std::unique_ptr<TorVexelAudioProcessor> makeBareProcessor (Layout layout = Layout::mainOnly, int blockSize = 256)
{
    auto p = makeProcessor (layout);
    setParam (*p, "autogain", 0.0f);
    p->prepareToPlay (48000.0, blockSize);
    // Has to follow prepareToPlay, which loads an impulse response itself (the timing test below
    // finds its log line). Cleared any earlier, the response would be back before the first block.
    p->clearImpulseResponse();
    return p;
}

// Sums in double, so that long blocks of small floats keep their precision. num must be above
// zero: an empty range divides zero by zero and gives NaN.
double rms (const juce::AudioBuffer<float>& b, int ch, int start, int num)
{
    double sum = 0.0;
    for (int i = start; i < start + num; ++i)
        sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return std::sqrt (sum / num);
}
} // namespace

TEST (ProcessorCore, BypassPassesInputSilencesExtraChannelsAndFreezesMeters)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    // A processed block first gives the meters values of their own. The bypassed block below is
    // quieter and at another pitch, so a meter that still ran would move away from them.
    auto warm = makeSineBuffer (*p, 256, 440.0f, 48000.0, 0.5f);
    process (*p, warm);
    const float inRms = p->getMeters().getInputRMS(), outPeak = p->getMeters().getOutputPeak();

    setParam (*p, "bypass", 1.0f);
    // Processed normally, this setting would bring the AC readout to 90 (see the readout test
    // below). The 120 expected at the end therefore shows that a bypassed block leaves the
    // readouts alone.
    setParam (*p, "variac_voltage", 0.0f);
    auto buffer = makeSineBuffer (*p, 256, 1000.0f, 48000.0, 0.1f);
    buffer.setSample (1, 3, 0.7f);   // whatever the host left in the right channel
    const auto input = buffer;
    process (*p, buffer);

    for (int i = 0; i < 256; ++i)
    {
        // Compared bit for bit: bypass may not apply even a gain of one that rounds. The 0.7
        // planted in the right channel has to be replaced by silence, since with a mono input that
        // channel holds no signal.
        EXPECT_EQ (buffer.getSample (0, i), input.getSample (0, i));
        EXPECT_EQ (buffer.getSample (1, i), 0.0f);
    }
    EXPECT_EQ (p->getMeters().getInputRMS(), inRms);
    EXPECT_EQ (p->getMeters().getOutputPeak(), outPeak);
    EXPECT_EQ (p->acVoltage.load(), 120);   // readouts keep their last values
}

TEST (ProcessorCore, MonoGuitarReachesBothMainChannelsThroughTheWholeChain)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (waitForImpulseResponse (*p));
    // Counting from zero, index 1 is Node2 and index 10 the cabinet, so this cable runs from the
    // cabinet back to Node3 and brings the cabinet's routing into the test.
    p->setRouting (10, 2, true);

    for (int block = 0; block < 4; ++block)
    {
        // The offset continues the sine where the last block ended. 220 Hz has about 218.2 samples
        // a period, so restarting at zero would put a click at each block boundary.
        auto buffer = makeSineBuffer (*p, 512, 220.0f, 48000.0, 0.3f, block * 512);
        process (*p, buffer);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i)) << block << ":" << i;
        // Two silent channels are equal as well; the level rules that out.
        EXPECT_GT (rms (buffer, 0, 0, 512), 0.01);
    }
}

TEST (ProcessorCore, InputAndOutputTrimsScaleByTheirDecibels)
{
    struct Case
    {
        float inputTrim, outputTrim;
    };
    // One processor for every case: trims moved between blocks take effect in the next one.
    auto p = makeBareProcessor();
    setParam (*p, "input_dest", 11.0f);   // the chain is a wire
    for (const auto& c : { Case { 6.0f, 0.0f }, Case { 0.0f, -12.0f }, Case { -3.5f, 12.0f }, Case { 0.0f, 0.0f } })
    {
        setParam (*p, "input_trim", c.inputTrim);
        setParam (*p, "output_trim", c.outputTrim);

        auto buffer = makeConstantBuffer (*p, 64, 0.01f);
        process (*p, buffer);
        // Decibels become a factor of 10^(dB/20), and the two trims multiply. For -3.5 and +12 dB
        // that is 8.5 dB together, a factor of 2.661, so 0.01 comes out as 0.02661.
        const float expected = 0.01f * std::pow (10.0f, c.inputTrim * 0.05f) * std::pow (10.0f, c.outputTrim * 0.05f);
        EXPECT_NEAR (buffer.getSample (0, 10), expected, expected * 1e-5f) << c.inputTrim << " " << c.outputTrim;
        // The input meter sits after the input trim and before the output trim. A constant's RMS
        // is the constant itself: 0.01 is -40 dB, and a +6 dB input trim makes it read -34.
        EXPECT_NEAR (p->getMeters().getInputRMS(), 20.0f * std::log10 (0.01f) + c.inputTrim, 0.01f);
    }
}

TEST (ProcessorCore, PresetFadeRisesFromMinusThirtyDecibelsOverHalfASecond)
{
    auto p = makeBareProcessor (Layout::mainOnly, 1000);
    setParam (*p, "input_dest", 11.0f);
    const int fadeLength = 24000;

    // The stage first settles on the constant (it delays the signal by its latency).
    auto settle = makeConstantBuffer (*p, 1000, 0.5f);
    process (*p, settle);

    p->startPresetFade();
    EXPECT_TRUE (p->isPresetFadeActive());

    std::vector<float> gains;
    // 26 blocks of 1,000 samples run 2,000 samples past the end of the fade, so the tail shows
    // that the gain stays at 1.
    for (int block = 0; block < 26; ++block)
    {
        auto buffer = makeConstantBuffer (*p, 1000, 0.5f);
        process (*p, buffer);
        for (int i = 0; i < 1000; ++i)
            gains.push_back (buffer.getSample (0, i) / 0.5f);
    }

    // The gain rises in a straight line by 0.9684 / 24000, about 0.00004, per sample, and the
    // first sample already has one step. Sample 11,999 is therefore halfway at 0.5158, sample
    // 23,998 one step short of 1, and sample 23,999 exactly 1.
    EXPECT_NEAR (gains[0], 0.0316f + (1.0f - 0.0316f) / fadeLength, 1e-5f);
    EXPECT_NEAR (gains[(size_t) fadeLength / 2 - 1], 0.0316f + (1.0f - 0.0316f) * 0.5f, 1e-3f);
    EXPECT_NEAR (gains[(size_t) fadeLength - 2], 1.0f - (1.0f - 0.0316f) / fadeLength, 1e-4f);
    EXPECT_FLOAT_EQ (gains[(size_t) fadeLength - 1], 1.0f);
    EXPECT_FLOAT_EQ (gains.back(), 1.0f);
    EXPECT_FALSE (p->isPresetFadeActive());

    // A second fade during a fade starts again from 0.0316.
    p->startPresetFade();
    // This block takes the fade from 0.0316 to about 0.072. Had the second start been ignored, the
    // next block would begin near 0.072, far outside the tolerance.
    auto first = makeConstantBuffer (*p, 1000, 0.5f);
    process (*p, first);
    p->startPresetFade();
    auto second = makeConstantBuffer (*p, 1000, 0.5f);
    process (*p, second);
    EXPECT_NEAR (second.getSample (0, 0) / 0.5f, 0.0316f, 1e-4f);
}

TEST (ProcessorCore, VoltageReadoutsFollowVariacAndBias)
{
    struct Case
    {
        float variac, bias;
        int ac, plate, current;
    };
    // The plate voltage is four times the AC voltage. The bias current fits 25 + 0.15 * bias with
    // the fraction cut off, not rounded: a bias of 33 gives 29.95 and reads 29, and 99 gives 39.85
    // and reads 39.
    for (const auto& c : { Case { 0, 0, 90, 360, 25 }, Case { 4, 100, 120, 480, 40 }, Case { 4, 50, 120, 480, 32 },
                           Case { 1, 50, 100, 400, 32 }, Case { 2, 33, 110, 440, 29 }, Case { 3, 99, 115, 460, 39 } })
    {
        auto p = makeBareProcessor();
        setParam (*p, "variac_voltage", c.variac);
        setParam (*p, "bias_adjust", c.bias);
        auto buffer = makeConstantBuffer (*p, 32, 0.0f);
        process (*p, buffer);
        EXPECT_EQ (p->acVoltage.load(), c.ac);
        EXPECT_EQ (p->plateVoltage.load(), c.plate);
        EXPECT_EQ (p->biasCurrent.load(), c.current);
    }
}

// A host block longer than the units' scratch (8,192 samples) is played in parts: it comes out
// as the same signal played in blocks of 256, with every node's tap filled from its last part.
TEST (ProcessorCore, AnOversizedBlockIsPlayedInParts)
{
    auto whole = makeBareProcessor();
    auto parts = makeBareProcessor();
    setParam (*whole, "preamp_gain", 8.0f);
    setParam (*parts, "preamp_gain", 8.0f);

    // 16,684 samples: two full parts of 8,192 and a short one of 300. The processor was prepared
    // for 256, so the block is also far beyond the announced size.
    const int n = 2 * CircuitStage::maxTapSamples + 300;
    const auto input = makeSineBuffer (*whole, n, 220.0f, 48000.0, 0.2f);
    auto big = input;
    process (*whole, big);

    float worst = 0.0f, peak = 0.0f, changed = 0.0f;
    for (int start = 0; start < n; start += 256)
    {
        // 65 blocks of 256 cover 16,640 samples, which leaves a last block of 44.
        const int length = juce::jmin (256, n - start);
        auto part = makeSineBuffer (*parts, length, 220.0f, 48000.0, 0.2f, start);
        process (*parts, part);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
            {
                worst = juce::jmax (worst, std::abs (big.getSample (ch, start + i) - part.getSample (ch, i)));
                peak = juce::jmax (peak, std::abs (part.getSample (ch, i)));
                // Both outputs are compared with input channel 0, because the mono guitar feeds
                // the two of them.
                changed = juce::jmax (changed, std::abs (big.getSample (ch, start + i) - input.getSample (0, start + i)));
            }
    }
    EXPECT_GT (changed, 0.1f);   // the amplifier's sound, not the guitar passed through
    EXPECT_LE (worst, 1.0e-5f * peak);
}

TEST (ProcessorCore, NodeOutputBusesCarryTheirTapsScaledByTheOutputTrim)
{
    auto p = makeBareProcessor (Layout::allBuses);
    // Twelve stereo pairs: the main one, ten for the nodes and a last one at channels 22 and 23.
    ASSERT_EQ (p->getTotalNumOutputChannels(), 24);
    setParam (*p, "output_trim", -6.0f);

    auto buffer = makeConstantBuffer (*p, 128, 0.002f);
    for (int ch = 1; ch < buffer.getNumChannels(); ++ch)
        buffer.copyFrom (ch, 0, buffer, 0, 0, 128);   // junk the host may leave
    process (*p, buffer);

    const float trim = std::pow (10.0f, -6.0f * 0.05f);
    // Pair k starts at channel 2k and carries tap k - 1, so Node10 is on channels 20 and 21 and
    // comes from tap 9. A trim of -6 dB multiplies the tap by 0.501.
    for (int k = 1; k <= 10; ++k)
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (buffer.getSample (2 * k + ch, 50), p->getCircuitStage().getTap (k - 1).getSample (ch, 50) * trim, 1e-7f)
                << "node " << k;

    for (int i = 0; i < 128; ++i)
    {
        // The last pair must come out silent although it held a copy of the input before the
        // block.
        EXPECT_EQ (buffer.getSample (22, i), 0.0f);
        EXPECT_EQ (buffer.getSample (23, i), 0.0f);
    }
}

TEST (ProcessorCore, OversamplingRunsTheChainAtTheHigherRateAndKeepsTheLevel)
{
    double levels[4] {};
    for (int k = 0; k < 4; ++k)
    {
        auto p = makeBareProcessor (Layout::mainOnly, 512);
        setParam (*p, "oversampling", (float) k);
        double level = 0.0;
        for (int block = 0; block < 8; ++block)
        {
            auto buffer = makeSineBuffer (*p, 512, 375.0f, 48000.0, 0.001f, block * 512);   // 4 whole periods
            process (*p, buffer);
            // The seven blocks before this one let the resampling filters settle. Measuring whole
            // periods keeps the RMS independent of where in the sine the block starts.
            if (block == 7)
                level = rms (buffer, 0, 0, 512);
        }
        levels[k] = level;
    }

    // Small signals stay in the chain's linear range: the level does not depend on the factor.
    for (int k = 1; k < 4; ++k)
        EXPECT_NEAR (levels[k] / levels[0], 1.0, 0.02) << k;
    // A sine's RMS is its amplitude divided by the square root of two, so this is the gain of the
    // default settings at 1x.
    EXPECT_NEAR (levels[0] / (0.001 / std::sqrt (2.0)), 14.86, 0.1);
}

TEST (ProcessorCore, NonFiniteInputDoesNotPoisonLaterBlocks)
{
    auto p = makeProcessor();
    setParam (*p, "oversampling", 1.0f);
    p->prepareToPlay (48000.0, 256);
    ASSERT_TRUE (waitForImpulseResponse (*p, 256));

    // A NaN taken into a running filter or average would stay there for good. That is why the 20
    // clean blocks after this one are checked, and not the output of the bad block itself.
    auto bad = makeSineBuffer (*p, 256, 440.0f, 48000.0, 0.2f);
    bad.setSample (0, 17, std::numeric_limits<float>::quiet_NaN());
    bad.setSample (0, 90, std::numeric_limits<float>::infinity());
    process (*p, bad);

    for (int block = 0; block < 20; ++block)
    {
        auto buffer = makeSineBuffer (*p, 256, 440.0f, 48000.0, 0.2f, block * 256);
        process (*p, buffer);
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)) && std::isfinite (buffer.getSample (1, i))) << block;
    }
    // Finite samples alone would also come from an amplifier that had gone silent; the meter shows
    // that sound still passes.
    EXPECT_GT (p->getMeters().getOutputRMS(), -40.0f);
}

TEST (ProcessorCore, PrepareWritesItsTimingLinesAndReleaseFreesTheNodeTaps)
{
    // The capture must be in place before prepareToPlay writes its lines.
    LogCapture log;
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (log.countStartingWith ("TIMING: prepareToPlay total: "), 1);
    EXPECT_EQ (log.countStartingWith ("TIMING: IR loaded in "), 1);
    EXPECT_TRUE (log.lines[log.lines.size() - 1].endsWith ("ms"));

    for (int i = 0; i < 11; ++i)
    {
        // The taps have their full length although the host announced blocks of 512, which leaves
        // room for a larger block.
        EXPECT_EQ (p->getCircuitStage().getTap (i).getNumSamples(), 8192);
        EXPECT_EQ (p->getCircuitStage().getTap (i).getNumChannels(), 2);
    }

    p->releaseResources();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (p->getCircuitStage().getTap (i).getNumSamples(), 0);
    // Tap 10 keeps its memory after the release, unlike the ten node taps.
    EXPECT_EQ (p->getCircuitStage().getTap (10).getNumSamples(), 8192);
}

TEST (ProcessorCore, StereoInputKeepsItsChannelsApartAtEveryOversamplingFactor)
{
    for (int k = 0; k < 4; ++k)
    {
        auto p = makeBareProcessor (Layout::stereoIn, 512);
        // The mono processor is the reference: it gets the same tone, settings and cable, so the
        // left side of the stereo one must match it bit for bit.
        auto mono = makeBareProcessor (Layout::mainOnly, 512);
        setParam (*p, "oversampling", (float) k);
        setParam (*mono, "oversampling", (float) k);
        // A cable from Node2 to the cabinet, so that Node2's tap is played.
        p->setRouting (1, 10, true);
        mono->setRouting (1, 10, true);

        for (int block = 0; block < 3; ++block)
        {
            // Left: a tone; right: silence. The left side sounds as a mono input does.
            auto buffer = makeSineBuffer (*p, 512, 375.0f, 48000.0, 0.2f, block * 512);
            buffer.clear (1, 0, 512);
            auto reference = makeSineBuffer (*mono, 512, 375.0f, 48000.0, 0.2f, block * 512);
            process (*p, buffer);
            process (*mono, reference);

            for (int i = 0; i < 512; ++i)
            {
                // Exactly zero, so that even a trace of the left channel leaking across fails.
                ASSERT_EQ (buffer.getSample (1, i), 0.0f) << "factor " << k;
                ASSERT_EQ (buffer.getSample (0, i), reference.getSample (0, i)) << "factor " << k;
                ASSERT_EQ (reference.getSample (1, i), reference.getSample (0, i)) << "factor " << k;
            }
            EXPECT_EQ (p->getCircuitStage().getTap (1).getSample (1, 100), 0.0f);
            EXPECT_EQ (mono->getCircuitStage().getTap (1).getSample (1, 100), mono->getCircuitStage().getTap (1).getSample (0, 100));
        }
        // Taps full of zeros would pass the comparisons above, so the left one has to carry
        // signal.
        EXPECT_GT (std::abs (p->getCircuitStage().getTap (1).getSample (0, 100)), 0.0f);
    }
}

// A host hands output-only channels with whatever its buffer held (the framework's LV2 wrapper
// grows its buffer without clearing it): with a mono input, what the second channel holds before
// the block must not reach the sound, at any factor, with the automatic gain and without it.
TEST (ProcessorCore, WhatAnOutputOnlyChannelHeldBeforeTheBlockDoesNotReachTheSound)
{
    for (int k = 0; k < 4; ++k)
        for (const bool autogain : { false, true })
        {
            auto clean = makeBareProcessor (Layout::mainOnly, 512);
            auto dirty = makeBareProcessor (Layout::mainOnly, 512);
            for (auto* p : { clean.get(), dirty.get() })
            {
                setParam (*p, "oversampling", (float) k);
                setParam (*p, "autogain", autogain ? 1.0f : 0.0f);
            }

            for (int block = 0; block < 4; ++block)
            {
                auto a = makeSineBuffer (*clean, 512, 375.0f, 48000.0, 0.2f, block * 512);
                auto b = makeSineBuffer (*dirty, 512, 375.0f, 48000.0, 0.2f, block * 512);
                a.clear (1, 0, 512);
                // Spikes of 30,000 on every seventh sample and smaller negative values between
                // them: a leak into the sound or into the automatic gain's measurement would be
                // plain to see.
                for (int i = 0; i < 512; ++i)
                    b.setSample (1, i, (i % 7 == 0) ? 3.0e4f : -0.37f * (float) (i % 13));
                process (*clean, a);
                process (*dirty, b);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i))
                            << "factor " << k << ", autogain " << autogain << ", block " << block
                            << ", channel " << ch << ", sample " << i;
            }
        }
}
