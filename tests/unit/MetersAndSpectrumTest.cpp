/*
 * Checks the level meters and the band analyser both on their own, fed with buffers directly, and
 * inside the processor, where audio goes through process and the readings come back through
 * getMeters. The signals are chosen so that most expected readings can be worked out by hand; -60
 * dB is the floor, read for silence and before a first transform. The spectrum tests depend on
 * sample counts: a transform completes after 2,048 collected samples, so block sizes and the
 * number of blocks cannot be changed freely.
 */
#include "engine/MetersAndSpectrum.h"
#include "tests/unit/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testing_support;

namespace
{
// Output = input: wire chain, no cabinet, no autogain.
std::unique_ptr<TorVexelAudioProcessor> makeMeteringProcessor (double rate = 48000.0, int blockSize = 512)
{
    auto p = makeProcessor();
    setParam (*p, "autogain", 0.0f);
    setParam (*p, "input_dest", 11.0f);
    p->prepareToPlay (rate, blockSize);
    // Has to follow prepareToPlay, which installs the built-in response; cleared any earlier, the
    // cabinet would be back in the path and output would no longer equal input.
    p->clearImpulseResponse();
    return p;
}
} // namespace

// The meters of the unit alone: a full-scale-relative sine's RMS is 3.01 dB below its peak, the
// peak holds and decays by 0.9995 per block, and a silent block reads -60 dB.
TEST (MetersAndSpectrum, LevelsOfSinesAndSilenceOnBothMeters)
{
    struct Case
    {
        float amplitude;
        int numSamples;
    };
    // A period of 100 Hz is 480 samples, so the lengths are 10, 1, 2 and 10 periods; a part of a
    // period would shift the RMS. The last amplitude peaks at -60 dB, which puts its RMS of -63
    // under the floor.
    const Case cases[] = { { 1.0f, 4800 }, { 0.5f, 480 }, { 0.1f, 960 }, { 0.001f, 4800 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.amplitude);
        MetersAndSpectrum meters;
        meters.prepare (48000.0);

        // Whole periods of 100 Hz on both channels.
        juce::AudioBuffer<float> buffer (2, c.numSamples);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.numSamples; ++i)
                buffer.setSample (ch, i, c.amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 100.0 * i / 48000.0));

        // An amplitude of 0.5 gives a peak of -6.02 dB and an RMS of -9.03 dB.
        const float peakDb = 20.0f * std::log10 (c.amplitude);
        const float expectedPeak = juce::jmax (-60.0f, peakDb);
        const float expectedRms = juce::jmax (-60.0f, peakDb - 3.0103f);

        meters.measureInput (buffer, 2, c.numSamples);
        EXPECT_NEAR (meters.getInputRMS(), expectedRms, 0.01f);
        EXPECT_NEAR (meters.getInputPeak(), expectedPeak, 0.01f);
        EXPECT_EQ (meters.getOutputRMS(), -60.0f);   // the other meter is untouched

        meters.measureOutput (buffer, 2, c.numSamples);
        // Equal to the last bit, because both meters have measured the same buffer from the same
        // starting state.
        EXPECT_EQ (meters.getOutputRMS(), meters.getInputRMS());
        EXPECT_EQ (meters.getOutputPeak(), meters.getInputPeak());

        buffer.clear();
        meters.measureOutput (buffer, 2, c.numSamples);
        EXPECT_EQ (meters.getOutputRMS(), -60.0f);
        EXPECT_NEAR (meters.getOutputPeak(), MetersAndSpectrum::toDecibels (c.amplitude * 0.9995f), 0.01f);
    }
}

// A sine at a band's centre makes that band the loudest once a whole transform has been pushed.
TEST (MetersAndSpectrum, SineLightsTheBandAtItsFrequency)
{
    for (const int band : { 17, 20, 24 })
    {
        MetersAndSpectrum meters;
        meters.prepare (48000.0);
        const double frequency = MetersAndSpectrum::getBandCentres()[(size_t) band];

        // Exactly one transform long, so the bands are computed once, from the sine alone with no
        // silence mixed in.
        std::vector<float> signal ((size_t) MetersAndSpectrum::fftSize);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) i / 48000.0);
        meters.pushSpectrumSamples (signal.data(), (int) signal.size());

        // The comparison is strict, so a tie goes to the lower band; if no transform had run,
        // loudest would stay 0 and match none of the three bands tried.
        int loudest = 0;
        for (int b = 1; b < MetersAndSpectrum::numBands; ++b)
            if (meters.getSpectrumBand (b) > meters.getSpectrumBand (loudest))
                loudest = b;
        EXPECT_EQ (loudest, band) << frequency << " Hz";
    }
}

// The same meters and analyser where the processor measures them, around a chain that passes its
// input through.
TEST (MetersAndSpectrum, FullScaleSineReadsMinusThreeRmsAndZeroPeak)
{
    auto p = makeMeteringProcessor();
    EXPECT_EQ (p->getMeters().getInputRMS(), -60.0f);
    EXPECT_EQ (p->getMeters().getOutputPeak(), -60.0f);

    // 480 samples are ten periods of 48, and sample 12 falls on the crest, so the peak really
    // reaches 0 dB and the RMS covers whole periods.
    auto buffer = makeSineBuffer (*p, 480, 1000.0f, 48000.0, 1.0f);
    process (*p, buffer);
    EXPECT_NEAR (p->getMeters().getInputRMS(), -3.01f, 0.02f);
    EXPECT_NEAR (p->getMeters().getInputPeak(), 0.0f, 0.01f);
    EXPECT_NEAR (p->getMeters().getOutputRMS(), -3.01f, 0.02f);
    EXPECT_NEAR (p->getMeters().getOutputPeak(), 0.0f, 0.01f);
}

TEST (MetersAndSpectrum, PeakHoldFallsOnceEachBlock)
{
    auto p = makeMeteringProcessor (48000.0, 64);
    auto loud = makeConstantBuffer (*p, 64, 0.5f);
    process (*p, loud);
    const float held = p->getMeters().getOutputPeak();
    EXPECT_NEAR (held, 20.0f * std::log10 (0.5f), 1e-4f);

    // About -0.00434 dB per block. From 0.5, or -6.0206 dB, five silent blocks lead to -6.0423 dB;
    // the tolerance of 0.0001 dB is far below one step, so a decay applied twice or left out is
    // noticed.
    const float step = 20.0f * std::log10 (0.9995f);
    for (int block = 1; block <= 5; ++block)
    {
        auto silence = makeConstantBuffer (*p, 64, 0.0f);
        process (*p, silence);
        EXPECT_NEAR (p->getMeters().getOutputPeak(), held + step * (float) block, 1e-4f);
        // The first silent block still carries the drive's few samples of latency.
        if (block > 1)
        {
            EXPECT_EQ (p->getMeters().getOutputRMS(), -60.0f);
        }
    }
}

TEST (MetersAndSpectrum, SpectrumOfAOneKilohertzSine)
{
    auto p = makeMeteringProcessor();
    for (int b = 0; b < MetersAndSpectrum::numBands; ++b)
        EXPECT_EQ (p->getMeters().getSpectrumBand (b), -60.0f);

    for (int block = 0; block < 4; ++block)   // exactly one analysis of 2,048 samples
    {
        auto buffer = makeSineBuffer (*p, 512, 1000.0f, 48000.0, 1.0f, block * 512);
        process (*p, buffer);
    }

    // With bins 48000 / 2048 = 23.4375 Hz apart, 1000 Hz falls between bins 42 and 43, so the tone
    // is not centred on a bin. The other bands must still stay below -55 dB.
    EXPECT_NEAR (p->getMeters().getSpectrumBand (17), -6.6f, 0.3f);
    for (int b = 0; b < MetersAndSpectrum::numBands; ++b)
    {
        if (b != 17)
        {
            EXPECT_LT (p->getMeters().getSpectrumBand (b), -55.0f) << "band " << b;
        }
    }
}

TEST (MetersAndSpectrum, SpectrumSwitchFreezesAndResumesTheCollection)
{
    auto p = makeMeteringProcessor();
    for (int block = 0; block < 4; ++block)
    {
        auto buffer = makeSineBuffer (*p, 512, 1000.0f, 48000.0, 1.0f, block * 512);
        process (*p, buffer);
    }
    const float band17 = p->getMeters().getSpectrumBand (17);

    // 1,536 samples collected, then the switch goes off: silence changes nothing.
    for (int block = 0; block < 3; ++block)
    {
        auto silence = makeConstantBuffer (*p, 512, 0.0f);
        process (*p, silence);
    }
    setParam (*p, "spectrum_viz", 0.0f);
    // Eight blocks are 4,096 samples, enough for two transforms if they were collected, so an
    // unchanged band shows that nothing was.
    for (int block = 0; block < 8; ++block)
    {
        auto silence = makeConstantBuffer (*p, 512, 0.0f);
        process (*p, silence);
    }
    EXPECT_EQ (p->getMeters().getSpectrumBand (17), band17);

    // On again: 512 more samples complete the analysis that was under way.
    setParam (*p, "spectrum_viz", 1.0f);
    // 1,536 + 512 makes 2,048 samples, all from the silent blocks. Had the switch thrown away the
    // earlier ones, no transform would finish here and the band would still show the sine.
    auto silence = makeConstantBuffer (*p, 512, 0.0f);
    process (*p, silence);
    EXPECT_EQ (p->getMeters().getSpectrumBand (17), -60.0f);
}

TEST (MetersAndSpectrum, BandsAtLowSampleRatesReadTheMirroredHalfOrNothing)
{
    // At 16 kHz the top band's lower edge (17.8 kHz) is above the last bin: it reads -60.
    auto p = makeMeteringProcessor (16000.0, 512);
    for (int block = 0; block < 4; ++block)
    {
        auto buffer = makeSineBuffer (*p, 512, 1000.0f, 16000.0, 0.5f, block * 512);
        process (*p, buffer);
    }
    EXPECT_EQ (p->getMeters().getSpectrumBand (30), -60.0f);
    EXPECT_GT (p->getMeters().getSpectrumBand (17), -30.0f);
    // Not a strict comparison, because band 17 is in the range itself. The mirror image of 1 kHz
    // at this rate lies at 15 kHz, below the top band's edge, and may be as loud as the tone but
    // not louder.
    for (int b = 0; b < 30; ++b)
        EXPECT_LE (p->getMeters().getSpectrumBand (b), p->getMeters().getSpectrumBand (17)) << b;
}

TEST (MetersAndSpectrum, DecibelConversionFloorsAtMinusSixty)
{
    struct Case
    {
        float linear, db;
    };
    // Zero, negative and NaN inputs have no usable logarithm and read the floor, as does 1e-9,
    // which would be -180 dB. There is no upper limit at 0 dB: 10 reads +20.
    for (const auto& c : { Case { 1.0f, 0.0f }, Case { 0.1f, -20.0f }, Case { 0.0f, -60.0f }, Case { -1.0f, -60.0f },
                           Case { 1e-9f, -60.0f }, Case { 10.0f, 20.0f }, Case { std::nanf (""), -60.0f } })
        EXPECT_NEAR (MetersAndSpectrum::toDecibels (c.linear), c.db, 1e-4f) << c.linear;
}

TEST (MetersAndSpectrum, PushingABlockEqualsPushingItsSamplesOneByOne)
{
    TorVexelAudioProcessor oneByOne, inBlocks;
    std::vector<float> signal (9000);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = 0.5f * (float) std::sin (0.07 * (double) i) + 0.1f * (float) std::sin (0.9 * (double) i);

    for (const float x : signal)
        oneByOne.pushSpectrumSample (x);

    size_t start = 0;
    // The sizes place block ends on and around the transform boundaries. 1 + 7 + 2040 ends exactly
    // at 2048, the 2048 that follows a single sample crosses 4096 with one sample over, and 3000
    // and 1903 cross 6144 and 8192. The last 808 samples stay uncompleted.
    for (const size_t size : { 1, 7, 2040, 1, 2048, 3000, 1903 })
    {
        inBlocks.getMeters().pushSpectrumSamples (signal.data() + start, (int) size);
        start += size;
    }
    ASSERT_EQ (start, signal.size());

    for (int b = 0; b < MetersAndSpectrum::numBands; ++b)
        EXPECT_EQ (inBlocks.getMeters().getSpectrumBand (b), oneByOne.getMeters().getSpectrumBand (b)) << b;
    // Guards the comparison above: if no transform had run, both processors would read -60
    // throughout and agree without proving anything.
    float loudest = -60.0f;
    for (int b = 0; b < MetersAndSpectrum::numBands; ++b)
        loudest = juce::jmax (loudest, inBlocks.getMeters().getSpectrumBand (b));
    EXPECT_GT (loudest, -20.0f);   // the analyses did run
}
