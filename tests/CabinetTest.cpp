#include "tests/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

using namespace testing_support;

namespace
{
juce::File defaultIRFile()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("TorVexel_default_ir.wav");
}

std::uint32_t readLE32 (const std::uint8_t* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

std::uint16_t readLE16 (const std::uint8_t* p)
{
    return (std::uint16_t) (p[0] | (p[1] << 8));
}
} // namespace

TEST (Cabinet, BuiltInResponseHasTheCabinetFileLayout)
{
    const auto data = TorVexelAudioProcessor::getBuiltInImpulseResponseData();
    ASSERT_EQ (data.getSize(), 13507u);
    const auto* bytes = static_cast<const std::uint8_t*> (data.getData());

    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "RIFF");
    EXPECT_EQ (readLE32 (bytes + 4), 13499u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes + 8, 4), "WAVE");

    struct Chunk
    {
        const char* id;
        std::uint32_t size;
    };
    size_t offset = 12;
    for (const auto& expected : { Chunk { "JUNK", 28 }, Chunk { "FLLR", 4008 }, Chunk { "fmt ", 16 }, Chunk { "data", 9411 } })
    {
        ASSERT_LE (offset + 8, data.getSize());
        EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes + offset, 4), expected.id);
        EXPECT_EQ (readLE32 (bytes + offset + 4), expected.size) << expected.id;

        if (juce::String (expected.id) == "fmt ")
        {
            const auto* fmt = bytes + offset + 8;
            EXPECT_EQ (readLE16 (fmt), 1);            // integer PCM
            EXPECT_EQ (readLE16 (fmt + 2), 1);        // mono
            EXPECT_EQ (readLE32 (fmt + 4), 44100u);
            EXPECT_EQ (readLE16 (fmt + 14), 24);
        }
        offset += 8 + expected.size;
    }
    EXPECT_EQ (offset, data.getSize());

    // JUCE reads it as 3,137 frames of 24-bit mono at 44.1 kHz.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (data, false), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 3137);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->sampleRate, 44100.0);
}

TEST (Cabinet, FirstPrepareInstallsTheBuiltInCabinet)
{
    defaultIRFile().deleteFile();
    auto p = makeProcessor();
    EXPECT_FALSE (p->isIRLoaded());

    p->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (p->isIRLoaded());
    EXPECT_EQ (p->getIRFileName(), "4 x 12 Cabinet");
    EXPECT_TRUE (p->getIRFilePath().isEmpty());

    juce::MemoryBlock written;
    ASSERT_TRUE (defaultIRFile().loadFileAsData (written));
    EXPECT_EQ (written, TorVexelAudioProcessor::getBuiltInImpulseResponseData());

    ASSERT_TRUE (waitForImpulseResponse (*p));
    EXPECT_GT (p->getInstalledIRSize(), 1000);
}

TEST (Cabinet, TheCabinetShapesTheSound)
{
    auto p = makeProcessor();
    setParam (*p, "autogain", 0.0f);
    setParam (*p, "input_dest", 11.0f);   // the chain is a wire
    p->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (waitForImpulseResponse (*p));

    // A click comes out as a decaying response spread over many samples, the same on both sides.
    auto buffer = makeConstantBuffer (*p, 512, 0.0f);
    buffer.setSample (0, 0, 0.5f);
    process (*p, buffer);

    int nonZero = 0;
    for (int i = 0; i < 512; ++i)
    {
        nonZero += std::abs (buffer.getSample (0, i)) > 1e-6f ? 1 : 0;
        ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
    }
    EXPECT_GT (nonZero, 100);

    // And a very high tone is damped far more than a mid tone.
    const auto levelAt = [&p] (float frequency)
    {
        double sum = 0.0;
        for (int block = 0; block < 20; ++block)
        {
            auto tone = makeSineBuffer (*p, 512, frequency, 48000.0, 0.1f, block * 512);
            process (*p, tone);
            if (block >= 10)
                for (int i = 0; i < 512; ++i)
                    sum += (double) tone.getSample (0, i) * tone.getSample (0, i);
        }
        return sum;
    };
    EXPECT_GT (levelAt (1000.0f), 100.0 * levelAt (12000.0f));
}

TEST (Cabinet, UserFilesAreInstalledAndBadPathsIgnored)
{
    TempFolder folder;
    const auto cab = folder.get().getChildFile ("My Cab.wav");
    writeImpulseWav (cab, 44100.0, 64);

    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    p->loadImpulseResponseFile (cab.getFullPathName());
    EXPECT_TRUE (p->isIRLoaded());
    EXPECT_EQ (p->getIRFileName(), "My Cab.wav");
    EXPECT_EQ (p->getIRFilePath(), cab.getFullPathName());

    for (const auto& bad : { folder.get().getFullPathName(), folder.get().getChildFile ("missing.wav").getFullPathName(),
                             juce::String(), juce::String ("relative.wav") })
    {
        p->loadImpulseResponseFile (bad);
        EXPECT_EQ (p->getIRFileName(), "My Cab.wav") << bad;
        EXPECT_EQ (p->getIRFilePath(), cab.getFullPathName());
    }

    // The user's file stays through a prepare at another rate, resampled by the convolver.
    p->prepareToPlay (96000.0, 256);
    EXPECT_EQ (p->getIRFilePath(), cab.getFullPathName());
    EXPECT_EQ (p->getIRFileName(), "My Cab.wav");
    ASSERT_TRUE (waitForImpulseResponse (*p, 256));
    EXPECT_GT (p->getInstalledIRSize(), 0);
}

TEST (Cabinet, ClearingPassesBlocksUnchangedUntilTheNextPrepare)
{
    auto p = makeProcessor();
    setParam (*p, "autogain", 0.0f);
    setParam (*p, "spectrum_viz", 0.0f);
    setParam (*p, "input_dest", 11.0f);
    p->prepareToPlay (48000.0, 256);
    ASSERT_TRUE (waitForImpulseResponse (*p, 256));

    p->clearImpulseResponse();
    p->clearImpulseResponse();
    EXPECT_FALSE (p->isIRLoaded());
    EXPECT_TRUE (p->getIRFileName().isEmpty());
    EXPECT_TRUE (p->getIRFilePath().isEmpty());

    auto buffer = makeSineBuffer (*p, 256, 500.0f, 48000.0, 0.3f);
    const auto input = buffer;
    process (*p, buffer);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (buffer.getSample (0, i), input.getSample (0, i));

    p->prepareToPlay (44100.0, 256);
    EXPECT_TRUE (p->isIRLoaded());
    EXPECT_EQ (p->getIRFileName(), "4 x 12 Cabinet");
}

TEST (Cabinet, BlocksLongerThanPreparedAreConvolvedInParts)
{
    // Both processors pass the input straight to the cabinet: one because the 8,193-sample
    // block is too long for the circuit, the other because the guitar enters at the cabinet.
    const auto settle = [] (TorVexelAudioProcessor& p)
    {
        setParam (p, "autogain", 0.0f);
        setParam (p, "spectrum_viz", 0.0f);
        p.prepareToPlay (48000.0, 256);
        EXPECT_TRUE (waitForImpulseResponse (p, 256));
        for (int i = 0; i < 40; ++i)   // past the convolver's cross-fade
        {
            auto silence = makeConstantBuffer (p, 256, 0.0f);
            process (p, silence);
        }
    };

    auto longBlocks = makeProcessor();
    auto wire = makeProcessor();
    setParam (*wire, "input_dest", 11.0f);
    settle (*longBlocks);
    settle (*wire);

    auto big = makeSineBuffer (*longBlocks, 8193, 440.0f, 48000.0, 0.25f);
    process (*longBlocks, big);

    for (int start = 0; start < 8193; start += 256)
    {
        const int n = juce::jmin (256, 8193 - start);
        auto part = makeSineBuffer (*wire, n, 440.0f, 48000.0, 0.25f, start);
        process (*wire, part);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (big.getSample (0, start + i), part.getSample (0, i), 1e-5f) << start + i;
    }
    EXPECT_GT (std::abs (big.getSample (0, 8000)), 0.001f);

    // Right after a response is installed the convolver cross-fades, using buffers of the
    // prepared size: a long block then must still come out whole and finite.
    for (int round = 0; round < 3; ++round)
    {
        auto p = makeProcessor();
        setParam (*p, "autogain", 0.0f);
        p->prepareToPlay (48000.0, 64);
        ASSERT_TRUE (waitForImpulseResponse (*p, 64));
        auto during = makeSineBuffer (*p, 8193, 440.0f, 48000.0, 0.25f);
        process (*p, during);
        for (int i = 0; i < 8193; ++i)
            ASSERT_TRUE (std::isfinite (during.getSample (0, i)) && std::abs (during.getSample (0, i)) < 4.0f) << i;
    }
}

// A mono input with a mono response is convolved on one side and copied: it sounds exactly as
// the same signal on both sides of a stereo input, convolved on both. A stereo response then
// gets both sides: its right side is heard on the right, and once the convolvers have heard a
// response's length of it, the two processors agree to the bit again.
TEST (Cabinet, AMonoInputIsConvolvedOnceUntilAStereoResponseArrives)
{
    TempFolder folder;
    const auto stereoFile = folder.get().getChildFile ("wide.wav");
    {
        // Left: a fast decay; right: a slower one, of another length, so its arrival can be seen.
        juce::AudioBuffer<float> ir (2, 300);
        for (int i = 0; i < 300; ++i)
        {
            ir.setSample (0, i, 0.5f * std::pow (0.7f, (float) i));
            ir.setSample (1, i, 0.3f * std::pow (0.97f, (float) i) * (i % 2 == 0 ? 1.0f : -0.5f));
        }
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (stereoFile);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        writer->writeFromAudioSampleBuffer (ir, 0, 300);
    }

    auto mono = makeProcessor (Layout::mainOnly);
    auto stereo = makeProcessor (Layout::stereoIn);
    for (auto* p : { mono.get(), stereo.get() })
    {
        setParam (*p, "autogain", 0.0f);
        p->prepareToPlay (48000.0, 256);
        ASSERT_TRUE (waitForImpulseResponse (*p, 256));
    }

    int position = 0;
    const auto playBoth = [&] (int blocks, bool mustAgree, float* largestSideDifference)
    {
        for (int b = 0; b < blocks; ++b, position += 256)
        {
            auto a = makeSineBuffer (*mono, 256, 196.0f, 48000.0, 0.3f, position);
            auto s = makeSineBuffer (*stereo, 256, 196.0f, 48000.0, 0.3f, position);
            process (*mono, a);
            process (*stereo, s);
            for (int i = 0; i < 256; ++i)
            {
                if (mustAgree)
                {
                    for (int ch = 0; ch < 2; ++ch)
                        ASSERT_EQ (a.getSample (ch, i), s.getSample (ch, i)) << "channel " << ch << ", sample " << position + i;
                }
                if (largestSideDifference != nullptr)
                    *largestSideDifference = std::max (*largestSideDifference, std::abs (a.getSample (0, i) - a.getSample (1, i)));
            }
        }
    };

    float sides = 0.0f;
    playBoth (40, true, &sides);
    EXPECT_EQ (sides, 0.0f);

    const int builtInSize = mono->getInstalledIRSize();
    ASSERT_EQ (stereo->getInstalledIRSize(), builtInSize);
    ASSERT_TRUE (mono->loadImpulseResponseFile (stereoFile.getFullPathName()));
    ASSERT_TRUE (stereo->loadImpulseResponseFile (stereoFile.getFullPathName()));
    const auto switched = [&] { return mono->getInstalledIRSize() != builtInSize && stereo->getInstalledIRSize() != builtInSize; };
    for (int attempt = 0; attempt < 500 && ! switched(); ++attempt)
    {
        playBoth (1, false, nullptr);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    ASSERT_TRUE (switched());

    playBoth (20, false, nullptr);   // past both cross-fades and a response's length
    sides = 0.0f;
    playBoth (20, true, &sides);
    EXPECT_GT (sides, 0.01f);
}
