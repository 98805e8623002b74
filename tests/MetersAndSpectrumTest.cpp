#include "engine/MetersAndSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>

// The meters of the unit alone: a full-scale-relative sine's RMS is 3.01 dB below its peak, the
// peak holds and decays by 0.9995 per block, and a silent block reads -60 dB.
TEST (MetersAndSpectrum, LevelsOfSinesAndSilenceOnBothMeters)
{
    struct Case
    {
        float amplitude;
        int numSamples;
    };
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

        const float peakDb = 20.0f * std::log10 (c.amplitude);
        const float expectedPeak = juce::jmax (-60.0f, peakDb);
        const float expectedRms = juce::jmax (-60.0f, peakDb - 3.0103f);

        meters.measureInput (buffer, 2, c.numSamples);
        EXPECT_NEAR (meters.getInputRMS(), expectedRms, 0.01f);
        EXPECT_NEAR (meters.getInputPeak(), expectedPeak, 0.01f);
        EXPECT_EQ (meters.getOutputRMS(), -60.0f);   // the other meter is untouched

        meters.measureOutput (buffer, 2, c.numSamples);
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

        std::vector<float> signal ((size_t) MetersAndSpectrum::fftSize);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) i / 48000.0);
        meters.pushSpectrumSamples (signal.data(), (int) signal.size());

        int loudest = 0;
        for (int b = 1; b < MetersAndSpectrum::numBands; ++b)
            if (meters.getSpectrumBand (b) > meters.getSpectrumBand (loudest))
                loudest = b;
        EXPECT_EQ (loudest, band) << frequency << " Hz";
    }
}
