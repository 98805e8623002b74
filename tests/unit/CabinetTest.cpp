#include "tests/unit/TestSupport.h"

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
    const auto data = Cabinet::getBuiltInData();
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
    EXPECT_FALSE (p->getCabinet().isLoaded());

    p->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (p->getCabinet().isLoaded());
    EXPECT_EQ (p->getCabinet().getFileName(), "4 x 12 Cabinet");
    EXPECT_TRUE (p->getCabinet().getFilePath().isEmpty());

    juce::MemoryBlock written;
    ASSERT_TRUE (defaultIRFile().loadFileAsData (written));
    EXPECT_EQ (written, Cabinet::getBuiltInData());

    ASSERT_TRUE (waitForImpulseResponse (*p));
    EXPECT_GT (p->getCabinet().getInstalledSize(), 1000);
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
    EXPECT_TRUE (p->getCabinet().isLoaded());
    EXPECT_EQ (p->getCabinet().getFileName(), "My Cab.wav");
    EXPECT_EQ (p->getCabinet().getFilePath(), cab.getFullPathName());

    for (const auto& bad : { folder.get().getFullPathName(), folder.get().getChildFile ("missing.wav").getFullPathName(),
                             juce::String(), juce::String ("relative.wav") })
    {
        p->loadImpulseResponseFile (bad);
        EXPECT_EQ (p->getCabinet().getFileName(), "My Cab.wav") << bad;
        EXPECT_EQ (p->getCabinet().getFilePath(), cab.getFullPathName());
    }

    // The user's file stays through a prepare at another rate, resampled by the convolver.
    p->prepareToPlay (96000.0, 256);
    EXPECT_EQ (p->getCabinet().getFilePath(), cab.getFullPathName());
    EXPECT_EQ (p->getCabinet().getFileName(), "My Cab.wav");
    ASSERT_TRUE (waitForImpulseResponse (*p, 256));
    EXPECT_GT (p->getCabinet().getInstalledSize(), 0);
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
    EXPECT_FALSE (p->getCabinet().isLoaded());
    EXPECT_TRUE (p->getCabinet().getFileName().isEmpty());
    EXPECT_TRUE (p->getCabinet().getFilePath().isEmpty());

    // The wire chain delays by the stage's latency, to the bit.
    const int latency = p->getCircuitStage().getLatencyForFactor (0);
    auto buffer = makeSineBuffer (*p, 256, 500.0f, 48000.0, 0.3f);
    const auto input = buffer;
    process (*p, buffer);
    for (int i = latency; i < 256; ++i)
        ASSERT_EQ (buffer.getSample (0, i), input.getSample (0, i - latency));

    p->prepareToPlay (44100.0, 256);
    EXPECT_TRUE (p->getCabinet().isLoaded());
    EXPECT_EQ (p->getCabinet().getFileName(), "4 x 12 Cabinet");
}

TEST (Cabinet, BlocksLongerThanPreparedAreConvolvedInParts)
{
    // Both processors pass the input straight to the cabinet (the guitar enters at the cabinet);
    // one plays a block of 8,193 samples, more than the processor was prepared for, the other
    // the same signal in blocks of 256.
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
    setParam (*longBlocks, "input_dest", 11.0f);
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

    const int builtInSize = mono->getCabinet().getInstalledSize();
    ASSERT_EQ (stereo->getCabinet().getInstalledSize(), builtInSize);
    ASSERT_TRUE (mono->loadImpulseResponseFile (stereoFile.getFullPathName()));
    ASSERT_TRUE (stereo->loadImpulseResponseFile (stereoFile.getFullPathName()));
    const auto switched = [&] { return mono->getCabinet().getInstalledSize() != builtInSize && stereo->getCabinet().getInstalledSize() != builtInSize; };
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

namespace
{
// A small cabinet of its own at 48 kHz, unlike the built-in one: a low resonance, a mid bump and a
// presence peak as decaying partials, with the quick but smooth onset of a measured response.
void writeCabinetAt48k (const juce::File& file)
{
    constexpr double rate = 48000.0;
    constexpr int length = 2400;   // 50 ms
    const auto partial = [] (double amplitude, double decay, double frequency, double t)
    { return amplitude * std::exp (-t * decay) * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * t); };

    juce::AudioBuffer<float> ir (1, length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const double v = partial (0.25, 250.0, 110.0, t) + partial (0.35, 800.0, 1200.0, t) + partial (0.6, 1500.0, 3200.0, t);
        ir.setSample (0, i, (float) (v * (1.0 - std::exp (-t / 0.0002))));
    }

    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (ir, 0, length);
}

// The level in dB of what a processor playing only its cabinet ("Cabinet" entry, autogain off)
// makes of a sum of sines of amplitude 0.05 each, over whole periods after the response settled.
double cabinetLevelDb (TorVexelAudioProcessor& p, double rate, std::initializer_list<double> frequencies)
{
    constexpr int blockSize = 512;
    const int settle = (int) (0.25 * rate);
    const int measure = (int) (0.5 * rate);

    double sum = 0.0;
    int measured = 0;
    for (int start = 0; start < settle + measure; start += blockSize)
    {
        auto buffer = makeConstantBuffer (p, blockSize, 0.0f);
        for (int i = 0; i < blockSize; ++i)
        {
            double x = 0.0;
            for (auto f : frequencies)
                x += 0.05 * std::sin (2.0 * juce::MathConstants<double>::pi * f * (start + i) / rate);
            for (int ch = 0; ch < p.getTotalNumInputChannels(); ++ch)
                buffer.setSample (ch, i, (float) x);
        }
        process (p, buffer);
        for (int i = 0; i < blockSize; ++i)
            if (start + i >= settle)
            {
                sum += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
                ++measured;
            }
    }
    return 10.0 * std::log10 (sum / measured + 1e-30);
}

std::unique_ptr<TorVexelAudioProcessor> cabinetOnlyProcessor (double rate, const juce::File& response)
{
    auto p = makeProcessor();
    setParam (*p, "autogain", 0.0f);
    setParam (*p, "input_dest", 11.0f);   // the chain is a wire
    // Chosen before the device starts, as a restored session does: the first prepare brings it
    // to the device's rate.
    if (response != juce::File())
        p->loadImpulseResponseFile (response.getFullPathName());
    p->prepareToPlay (rate, 512);
    return p;
}
} // namespace

// A player who moves the interface from 48 to 96 kHz hears the same cabinet: its overall gain
// (a chord of tones across the guitar's range) and its response at 100 Hz, 1 kHz and 4 kHz stay
// within 0.2 dB of what it does at its own rate, for the built-in response (44.1 kHz) and for a
// user file recorded at 48 kHz.
TEST (Cabinet, ItsLevelAndResponseDoNotFollowTheSampleRate)
{
    TempFolder folder;
    const auto userFile = folder.get().getChildFile ("cab48k.wav");
    writeCabinetAt48k (userFile);

    struct Probe
    {
        const char* name;
        std::initializer_list<double> frequencies;
    };
    const Probe probes[] = { { "gain", { 82.4, 196.0, 329.6, 659.3, 1318.5, 2637.0 } },
                             { "100 Hz", { 100.0 } },
                             { "1 kHz", { 1000.0 } },
                             { "4 kHz", { 4000.0 } } };

    for (const auto& [label, response, ownRate] : { std::tuple { "built-in", juce::File(), 44100.0 },
                                                    std::tuple { "user 48 kHz", userFile, 48000.0 } })
    {
        std::vector<double> reference;
        {
            auto p = cabinetOnlyProcessor (ownRate, response);
            ASSERT_TRUE (waitForImpulseResponse (*p)) << label;
            for (const auto& probe : probes)
                reference.push_back (cabinetLevelDb (*p, ownRate, probe.frequencies));
        }

        for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        {
            auto p = cabinetOnlyProcessor (rate, response);
            ASSERT_TRUE (waitForImpulseResponse (*p)) << label << " at " << rate;
            for (size_t i = 0; i < std::size (probes); ++i)
                EXPECT_NEAR (cabinetLevelDb (*p, rate, probes[i].frequencies), reference[i], 0.2)
                    << label << " response, " << probes[i].name << ", at " << rate << " Hz";
        }
    }
}

// At a response's own rate the cabinet plays exactly what the convolver made of the response when
// it trimmed and normalised it itself; at 48 kHz the built-in response is now 0.37 dB quieter than
// that (10 log10 (44.1 / 48)), where the old normalisation after resampling made it louder.
TEST (Cabinet, AtItsOwnRateAResponsePlaysAsBeforeAndElsewhereAtItsOwnLevel)
{
    const auto builtIn = Cabinet::decode (Cabinet::getBuiltInData());
    ASSERT_TRUE (builtIn.problem.isEmpty());
    ASSERT_EQ (builtIn.sampleRate, 44100.0);

    for (const auto& [rate, expectedChangeDb] : { std::pair { 44100.0, 0.0 }, std::pair { 48000.0, 10.0 * std::log10 (44.1 / 48.0) } })
    {
        // The convolver on its own, given the response as the cabinet used to give it.
        juce::dsp::Convolution own;
        own.prepare ({ rate, 512, 2 });
        auto copy = builtIn.samples;
        own.loadImpulseResponse (std::move (copy), builtIn.sampleRate, juce::dsp::Convolution::Stereo::yes,
                                 juce::dsp::Convolution::Trim::yes, juce::dsp::Convolution::Normalise::yes);

        auto p = cabinetOnlyProcessor (rate, {});
        ASSERT_TRUE (waitForImpulseResponse (*p));

        juce::AudioBuffer<float> silence (2, 512);
        for (int attempt = 0; attempt < 500 && own.getCurrentIRSize() <= 1; ++attempt)
        {
            silence.clear();
            juce::dsp::AudioBlock<float> block (silence);
            own.process (juce::dsp::ProcessContextReplacing<float> (block));
            if (own.getCurrentIRSize() <= 1)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        ASSERT_GT (own.getCurrentIRSize(), 1);

        // A second of silence on both, so any fade over to the new response has ended.
        for (int block = 0; block < (int) (rate / 512.0); ++block)
        {
            silence.clear();
            juce::dsp::AudioBlock<float> block2 (silence);
            own.process (juce::dsp::ProcessContextReplacing<float> (block2));
            auto quiet = makeConstantBuffer (*p, 512, 0.0f);
            process (*p, quiet);
        }

        juce::Random random (7);
        double sumOld = 0.0, sumNew = 0.0, largestDifference = 0.0, peak = 0.0;
        // The wire chain delays by the stage's latency: the convolver alone is fed as late.
        const int latency = p->getCircuitStage().getLatencyForFactor (0);
        std::vector<float> late ((size_t) latency, 0.0f);
        for (int block = 0; block < 40; ++block)
        {
            auto buffer = makeConstantBuffer (*p, 512, 0.0f);
            for (int i = 0; i < 512; ++i)
                buffer.setSample (0, i, 0.2f * (random.nextFloat() * 2.0f - 1.0f));
            for (int i = 0; i < 512; ++i)
                late.push_back (buffer.getSample (0, i));
            juce::AudioBuffer<float> old (2, 512);
            for (int i = 0; i < 512; ++i)
            {
                old.setSample (0, i, late[(size_t) i]);
                old.setSample (1, i, late[(size_t) i]);
            }
            late.erase (late.begin(), late.begin() + 512);

            process (*p, buffer);
            juce::dsp::AudioBlock<float> oldBlock (old);
            own.process (juce::dsp::ProcessContextReplacing<float> (oldBlock));

            for (int i = 0; i < 512; ++i)
            {
                largestDifference = std::max (largestDifference, (double) std::abs (buffer.getSample (0, i) - old.getSample (0, i)));
                peak = std::max (peak, (double) std::abs (old.getSample (0, i)));
                sumNew += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
                sumOld += (double) old.getSample (0, i) * old.getSample (0, i);
            }
        }

        // The cabinet's own convolver computes the same convolution as the framework's; the two
        // differ by their transforms' rounding only.
        if (expectedChangeDb == 0.0)
        {
            ASSERT_GT (peak, 0.0);
            EXPECT_LT (20.0 * std::log10 (std::max (largestDifference, 1.0e-30) / peak), -120.0)
                << "at the response's own rate the cabinet plays the samples it always played";
        }
        EXPECT_NEAR (10.0 * std::log10 (sumNew / sumOld), expectedChangeDb, 0.02) << "at " << rate << " Hz";
    }
}

// The unit alone: prepared, it plays the built-in response; it takes a user file, refuses what it
// cannot use, passes the pair through once cleared, and a reset forgets what it played.
TEST (Cabinet, TheUnitAloneLoadsPlaysClearsAndResets)
{
    constexpr int n = 512;
    const auto impulse = []
    {
        juce::AudioBuffer<float> b (2, n);
        b.clear();
        b.setSample (0, 0, 1.0f);
        b.setSample (1, 0, 1.0f);
        return b;
    };
    const auto energy = [] (const juce::AudioBuffer<float>& b)
    {
        double sum = 0.0;
        for (int i = 0; i < b.getNumSamples(); ++i)
            sum += (double) b.getSample (0, i) * b.getSample (0, i);
        return sum;
    };

    Cabinet cabinet;
    EXPECT_FALSE (cabinet.isLoaded());
    cabinet.prepare (48000.0, n, 2);
    ASSERT_TRUE (cabinet.isLoaded());
    EXPECT_EQ (cabinet.getFileName(), juce::String (Cabinet::builtInName));
    EXPECT_TRUE (cabinet.getFilePath().isEmpty());
    const int builtInSize = cabinet.getInstalledSize();
    EXPECT_GT (builtInSize, 64);

    auto builtIn = impulse();
    cabinet.process (builtIn, true, true);
    EXPECT_GT (energy (builtIn), 1.0e-4);
    EXPECT_NE (builtIn.getSample (0, 1), 0.0f);

    // A reset forgets the tail of what was played: the same impulse again gives the same block.
    auto tail = impulse();
    cabinet.process (tail, true, true);   // holds the first impulse's tail
    cabinet.reset();
    auto again = impulse();
    cabinet.process (again, true, true);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (again.getSample (0, i), builtIn.getSample (0, i)) << i;

    TempFolder folder;
    const auto file = folder.get().getChildFile ("room.wav");
    writeImpulseWav (file, 48000.0, 64);
    EXPECT_FALSE (cabinet.loadFile ("room.wav"));   // not an absolute path
    EXPECT_FALSE (cabinet.loadFile (folder.get().getChildFile ("missing.wav").getFullPathName()));
    EXPECT_EQ (cabinet.getFileName(), juce::String (Cabinet::builtInName));
    ASSERT_TRUE (cabinet.loadFile (file.getFullPathName()));
    EXPECT_EQ (cabinet.getFileName(), "room.wav");
    EXPECT_EQ (cabinet.getFilePath(), file.getFullPathName());

    auto user = impulse();
    cabinet.process (user, true, true);   // offline: the new response plays from this block on
    // Trimmed where it falls below -80 dB.
    EXPECT_GT (cabinet.getInstalledSize(), 0);
    EXPECT_LE (cabinet.getInstalledSize(), 64);
    for (int i = 64; i < n; ++i)
        EXPECT_NEAR (user.getSample (0, i), 0.0f, 1.0e-6f) << i;
    EXPECT_EQ (user.getSample (1, 3), user.getSample (0, 3));

    cabinet.clear();
    EXPECT_FALSE (cabinet.isLoaded());
    auto passed = impulse();
    cabinet.process (passed, true, true);
    const auto original = impulse();
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (passed.getSample (ch, i), original.getSample (ch, i));
}
