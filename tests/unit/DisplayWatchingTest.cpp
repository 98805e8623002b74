// The meters, the spectrum and the voltage readouts are measured only while an editor shows
// them, and the first readings after one opens show the audio playing then.

#include "tests/unit/TestSupport.h"

#include <cmath>

using namespace testing_support;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

// A processor as a host or torvexel-render makes it, no editor open.
std::unique_ptr<TorVexelAudioProcessor> unwatchedProcessor()
{
    auto p = OfflineHost::createProcessor();
    EXPECT_NE (p, nullptr);
    if (p != nullptr)
        OfflineHost::prepare (*p, rate, block);
    return p;
}

// Plays a sine through the processor; returns the main pair's output.
juce::AudioBuffer<float> play (TorVexelAudioProcessor& p, int blocks, float frequency, float amplitude, int& phase)
{
    juce::AudioBuffer<float> output (2, blocks * block);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        auto buffer = makeSineBuffer (p, block, frequency, rate, amplitude, phase);
        phase += block;
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, b * block, buffer, ch, 0, block);
    }
    return output;
}
} // namespace

TEST (DisplayWatching, NothingIsMeasuredWhileNoEditorWatches)
{
    auto p = unwatchedProcessor();
    ASSERT_NE (p, nullptr);
    setParam (*p, "spectrum_viz", 1.0f);
    setParam (*p, ParamIDs::variacVoltage, 0.0f);   // 90 V
    int phase = 0;
    play (*p, 40, 440.0f, 0.5f, phase);

    const auto& meters = p->getMeters();
    EXPECT_EQ (meters.getInputRMS(), -60.0f);
    EXPECT_EQ (meters.getInputPeak(), -60.0f);
    EXPECT_EQ (meters.getOutputRMS(), -60.0f);
    EXPECT_EQ (meters.getOutputPeak(), -60.0f);
    for (int band = 0; band < MetersAndSpectrum::numBands; ++band)
        EXPECT_EQ (meters.getSpectrumBand (band), -60.0f) << band;
    EXPECT_EQ (p->acVoltage.load(), 120) << "the readouts still show the default settings";

    // An editor opens: the next block measures everything.
    p->watchDisplays (true);
    EXPECT_TRUE (p->areDisplaysWatched());
    play (*p, 1, 440.0f, 0.5f, phase);
    EXPECT_GT (meters.getInputRMS(), -20.0f);
    EXPECT_GT (meters.getOutputPeak(), -60.0f);
    EXPECT_EQ (p->acVoltage.load(), 90);
    int audible = 0;
    for (int band = 0; band < MetersAndSpectrum::numBands; ++band)
        audible += meters.getSpectrumBand (band) > -60.0f ? 1 : 0;
    EXPECT_GT (audible, 0) << "the spectrum of what played before the editor opened";

    // And closes: the figures stay as they were last measured.
    p->watchDisplays (false);
    EXPECT_FALSE (p->areDisplaysWatched());
    const float peak = meters.getOutputPeak();
    setParam (*p, ParamIDs::variacVoltage, 4.0f);
    play (*p, 10, 440.0f, 0.01f, phase);
    EXPECT_EQ (meters.getOutputPeak(), peak);
    EXPECT_EQ (p->acVoltage.load(), 90);
}

TEST (DisplayWatching, TheFirstReadingsAfterAnEditorOpensShowTheAudioPlayingNow)
{
    auto p = unwatchedProcessor();
    ASSERT_NE (p, nullptr);
    setParam (*p, "spectrum_viz", 1.0f);

    // Loud first, then quiet: a peak held from the loud part would be stale.
    int phase = 0;
    play (*p, 30, 1000.0f, 0.9f, phase);
    const auto quiet = play (*p, 30, 250.0f, 0.02f, phase);

    p->watchDisplays (true);
    const auto first = play (*p, 1, 250.0f, 0.02f, phase);

    // The meters as a fresh analyser measures that one block, and the spectrum of the latest
    // transform's worth of output before it.
    MetersAndSpectrum expected;
    expected.prepare (rate);
    expected.measureOutput (first, 2, block);
    expected.pushSpectrumSamples (quiet.getReadPointer (0, quiet.getNumSamples() - MetersAndSpectrum::fftSize),
                                  MetersAndSpectrum::fftSize);

    const auto& meters = p->getMeters();
    EXPECT_EQ (meters.getOutputPeak(), expected.getOutputPeak());
    EXPECT_EQ (meters.getOutputRMS(), expected.getOutputRMS());
    EXPECT_LT (meters.getOutputPeak(), -10.0f) << "not the loud part's peak";
    int audible = 0;
    for (int band = 0; band < MetersAndSpectrum::numBands; ++band)
    {
        EXPECT_EQ (meters.getSpectrumBand (band), expected.getSpectrumBand (band)) << band;
        audible += meters.getSpectrumBand (band) > -60.0f ? 1 : 0;
    }
    EXPECT_GT (audible, 0) << "the spectrum is not empty";
}

TEST (DisplayWatching, ARenderKeepsNothingForTheSpectrum)
{
    auto p = unwatchedProcessor();
    ASSERT_NE (p, nullptr);
    p->setNonRealtime (true);
    setParam (*p, "spectrum_viz", 1.0f);
    int phase = 0;
    play (*p, 30, 250.0f, 0.5f, phase);

    // Watched from here on: one block is less than a transform's worth, and nothing was kept.
    p->watchDisplays (true);
    play (*p, 1, 250.0f, 0.5f, phase);
    for (int band = 0; band < MetersAndSpectrum::numBands; ++band)
        EXPECT_EQ (p->getMeters().getSpectrumBand (band), -60.0f) << band;
    EXPECT_GT (p->getMeters().getOutputRMS(), -60.0f);
}
