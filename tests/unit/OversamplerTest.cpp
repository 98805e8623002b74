/*
 * Feeds one two-channel test signal through juce::dsp::Oversampling and through Oversampler and
 * requires equal floats after the up stage and again after the down stage. Both sides apply the
 * same tanh between the stages, so the down filters get saturated input. Both oversamplers carry
 * filter state from block to block, so a difference in one block would spread into later ones; the
 * assertions therefore stop the test at the first mismatch.
 */
#include "engine/circuit/Oversampler.h"
#include "engine/circuit/Tanh.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Plucked-string-like tones in both channels (different ones), then silence long enough for the
// filters' states to decay through the level where they are set to zero.
float testSignal (int channel, int i)
{
    if (i >= 6000)
        return 0.0f;
    const double t = i / 48000.0;
    const double f = channel == 0 ? 110.0 : 329.63;
    // The second partial, 803 Hz in channel 0 and about 2406 Hz in channel 1, does not decay, so
    // the signal is still sounding when it is cut at sample 6000.
    return (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * f * t) * std::exp (-t * 30.0)
                    + 0.05 * std::sin (2.0 * juce::MathConstants<double>::pi * 7.3 * f * t));
}
} // namespace

// The framework's oversampler and ours, with a saturating stage between up and down: the same
// bits at every step, for every factor, both channels, blocks of many lengths (ours taking each
// block in uneven parts), and again after a reset.
TEST (Oversampler, GivesTheFrameworksOversamplerToTheBit)
{
    const int blockLengths[] = { 256, 1, 100, 512, 37, 256, 3, 1024, 255, 640, 512, 512, 512, 512, 512, 512,
                                 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512 };
    // Must be at least the largest entry of blockLengths, because the framework's buffers and the
    // up vector are sized from it.
    constexpr int maxBlock = 1024;

    for (int stages = 1; stages <= 3; ++stages)
    {
        juce::dsp::Oversampling<float> reference (2, (size_t) stages, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                                  true, false);
        reference.initProcessing (maxBlock);
        Oversampler ours (stages);
        ASSERT_EQ (ours.getFactor(), 1 << stages);
        EXPECT_EQ (ours.getLatencyInSamples(), reference.getLatencyInSamples());

        std::vector<float> up ((size_t) (maxBlock << stages));
        for (int round = 0; round < 2; ++round)
        {
            int position = 0;
            for (const int length : blockLengths)
            {
                juce::AudioBuffer<float> theirs (2, length), mine (2, length);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < length; ++i)
                        theirs.setSample (ch, i, testSignal (ch, position + i));
                // Copied before the framework runs, because processSamplesDown writes its result
                // over theirs.
                mine.makeCopyOf (theirs);

                juce::dsp::AudioBlock<float> block (theirs);
                auto upBlock = reference.processSamplesUp (block);
                ASSERT_EQ ((int) upBlock.getNumSamples(), length << stages);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < (int) upBlock.getNumSamples(); ++i)
                        upBlock.setSample (ch, i, tvmath::tanh (3.0f * upBlock.getSample (ch, i)));
                // The loop below still reads upBlock after this call, so it relies on the
                // upsampled samples staying in place while the result goes to block.
                reference.processSamplesDown (block);

                for (int ch = 0; ch < 2; ++ch)
                {
                    // A block of 256 goes in as 100, 100 and 56 samples, one whole channel before
                    // the other, so ours must keep its state per channel and across parts.
                    for (int start = 0; start < length; start += 100)
                    {
                        const int part = std::min (100, length - start);
                        ours.processUp (mine.getReadPointer (ch, start), up.data(), part, ch);
                        for (int i = 0; i < part << stages; ++i)
                        {
                            // upBlock already holds saturated values, so ours is saturated for the
                            // comparison too. With two stages, the part starting at 100 is
                            // compared from upsampled index 400.
                            ASSERT_EQ (tvmath::tanh (3.0f * up[(size_t) i]), upBlock.getSample (ch, (start << stages) + i))
                                << stages << " stages, channel " << ch << ", sample " << position + start;
                            up[(size_t) i] = tvmath::tanh (3.0f * up[(size_t) i]);
                        }
                        ours.processDown (up.data(), mine.getWritePointer (ch, start), part, ch);
                    }
                }
                // Called once per block after both channels, not once per part.
                ours.endBlock();

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < length; ++i)
                        ASSERT_EQ (mine.getSample (ch, i), theirs.getSample (ch, i))
                            << stages << " stages, channel " << ch << ", sample " << position + i << ", round " << round;
                position += length;
            }

            EXPECT_GT (position, 6000 + 4000);   // the silence outlasts the filters' decay
            reference.reset();
            ours.reset();
        }
    }
}
