#include "engine/PresetFade.h"

#include <gtest/gtest.h>

#include <cmath>

// A fade runs from 0.0316 to full level in exactly half a second at the prepared rate, whatever
// the block size; without a request, or after a reset, blocks pass unchanged.
TEST (PresetFade, RisesFromMinus30DecibelsToFullLevelInHalfASecond)
{
    struct Case
    {
        double rate;
        int blockSize;
    };
    const Case cases[] = { { 44100.0, 1 }, { 48000.0, 64 }, { 48000.0, 8192 }, { 96000.0, 512 }, { 22050.0, 100 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, blocks of " + juce::String (c.blockSize));
        PresetFade fade;
        fade.prepare (c.rate);
        const int length = (int) std::floor (0.5 * c.rate);

        // Nothing asked for: unchanged.
        juce::AudioBuffer<float> buffer (2, c.blockSize);
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, c.blockSize);
        fade.beginBlock();
        fade.process (buffer, 2, c.blockSize);
        EXPECT_EQ (buffer.getSample (0, 0), 0.5f);
        EXPECT_FALSE (fade.isActive());

        fade.start();
        EXPECT_TRUE (fade.isActive());

        float previous = 0.0f;
        int sample = 0;
        while (sample < length + 2 * c.blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 1.0f, c.blockSize);
            fade.beginBlock();
            const bool activeAtStart = fade.isActive();
            fade.process (buffer, 2, c.blockSize);

            for (int i = 0; i < c.blockSize; ++i, ++sample)
            {
                const float g = buffer.getSample (0, i);
                ASSERT_EQ (g, buffer.getSample (1, i));
                if (sample == 0)
                {
                    EXPECT_NEAR (g, 0.0316f, 1.0e-4f);
                }
                // The ramp adds its step in single precision, so near its end it may stand up to
                // 0.0002 (0.002 dB) above full level before it lands on it exactly.
                EXPECT_GE (g, previous - 2.0e-4f);
                EXPECT_LE (g, 1.0002f);
                if (sample >= length)
                {
                    EXPECT_EQ (g, 1.0f) << sample;
                }
                previous = g;
            }

            EXPECT_EQ (activeAtStart, sample - c.blockSize < length) << sample;
        }

        // A reset in the middle of a fade: full level at once.
        fade.start();
        fade.beginBlock();
        fade.reset();
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 1.0f, c.blockSize);
        fade.beginBlock();
        fade.process (buffer, 2, c.blockSize);
        EXPECT_EQ (buffer.getSample (0, 0), 1.0f);
        EXPECT_FALSE (fade.isActive());
    }
}
