// The cabinet's convolver against the framework's own (the uniform, zero-latency one it replaced),
// fed the same prepared response: every response kind, rate and block size, and the sound of
// every factory preset at every oversampling factor. Both compute the same convolution; they may
// differ by the rounding of their transforms only, far below -120 dB of the signal.

#include "engine/PartitionedConvolver.h"
#include "engine/ResponseLevel.h"
#include "engine/ResponseResampler.h"
#include "tests/unit/TestSupport.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <iostream>

using namespace testing_support;

namespace
{
constexpr double nullLimitDb = -120.0;

// A response as the cabinet plays it at a rate: trimmed and normalised at its own rate, then
// brought to the processing rate.
juce::AudioBuffer<float> preparedResponse (ImpulseResponseData response, double rate)
{
    ResponseLevel::trimAndNormalise (response.samples);
    return ResponseResampler::resample (response.samples, response.sampleRate, rate);
}

// The framework's convolver with the response as the cabinet handed it over before, playing
// the whole signal in blocks of 512.
juce::AudioBuffer<float> referenceOutput (const juce::AudioBuffer<float>& response, double rate,
                                          const juce::AudioBuffer<float>& input, bool sidesIdentical)
{
    constexpr int block = 512;
    juce::dsp::Convolution convolution;
    convolution.loadImpulseResponse (juce::AudioBuffer<float> (response), rate, juce::dsp::Convolution::Stereo::yes,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    convolution.prepare ({ rate, (juce::uint32) block, 2 });

    auto output = input;
    // One side convolved and copied for identical sides with a mono response, as it was done.
    const bool oneSide = sidesIdentical && response.getNumChannels() == 1;
    juce::dsp::AudioBlock<float> whole (output);
    auto sides = whole.getSubsetChannelBlock (0, oneSide ? 1 : 2);
    for (size_t start = 0; start < sides.getNumSamples(); start += block)
    {
        auto part = sides.getSubBlock (start, juce::jmin ((size_t) block, sides.getNumSamples() - start));
        convolution.process (juce::dsp::ProcessContextReplacing<float> (part));
    }
    if (oneSide)
        output.copyFrom (1, 0, output, 0, 0, output.getNumSamples());
    return output;
}

// The largest difference relative to the reference's peak, in dB.
double nullDepthDb (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& reference)
{
    double peak = 0.0, difference = 0.0;
    for (int ch = 0; ch < reference.getNumChannels(); ++ch)
        for (int i = 0; i < reference.getNumSamples(); ++i)
        {
            peak = std::max (peak, (double) std::abs (reference.getSample (ch, i)));
            difference = std::max (difference, (double) std::abs (output.getSample (ch, i) - reference.getSample (ch, i)));
        }
    if (peak <= 0.0)
        return 0.0;
    return difference > 0.0 ? 20.0 * std::log10 (difference / peak) : -400.0;
}

bool identicalBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// Plucked notes with a little noise; the right side the same (a mono source) or its own.
juce::AudioBuffer<float> makeInput (double rate, int length, bool sidesIdentical)
{
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random random (77);
    for (int i = 0; i < length; ++i)
    {
        const double t = (double) (i % (int) (rate * 0.1)) / rate;
        const double x = 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t) * std::exp (-8.0 * t)
                         + 0.05 * (random.nextDouble() * 2.0 - 1.0);
        buffer.setSample (0, i, (float) x);
        buffer.setSample (1, i, sidesIdentical ? (float) x : (float) (0.3 * (random.nextDouble() * 2.0 - 1.0)));
    }
    return buffer;
}

// The signal through a cabinet prepared at the rate and block size, played offline (as a render
// does) in blocks of that size.
juce::AudioBuffer<float> cabinetOutput (Cabinet& cabinet, double rate, int block, const juce::AudioBuffer<float>& input,
                                        bool sidesIdentical)
{
    cabinet.prepare (rate, block, 2);
    auto output = input;
    for (int start = 0; start < output.getNumSamples(); start += block)
    {
        juce::AudioBuffer<float> part (output.getArrayOfWritePointers(), 2, start,
                                       juce::jmin (block, output.getNumSamples() - start));
        cabinet.process (part, sidesIdentical, true);
    }
    return output;
}

// A user's response file: decaying noise, mono or with two different sides.
void writeResponseFile (const juce::File& file, double rate, double seconds, int channels)
{
    const int length = (int) (rate * seconds);
    juce::AudioBuffer<float> response (channels, length);
    juce::Random random (5 + channels);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            response.setSample (ch, i, (float) ((random.nextDouble() * 2.0 - 1.0) * std::exp (-6.0 * i / (double) length)));

    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (response, 0, length));
}
} // namespace

TEST (ConvolverNull, PartitionsCoverTheResponseAndStartOnePartitionIn)
{
    for (int length : { 1, 37, 3137, 3414, 13657, 96000, 500000 })
        for (int block : { 1, 32, 64, 256, 441, 512, 8192 })
        {
            SCOPED_TRACE ("length " + std::to_string (length) + ", blocks of " + std::to_string (block));
            const auto levels = PartitionedConvolver::choosePartitions (length, block);
            ASSERT_FALSE (levels.empty());

            // Each level starts where the one before ends, and a later level exactly one of its
            // own partitions into the response: its output is ready just as it is due.
            long long start = 0;
            for (size_t l = 0; l < levels.size(); ++l)
            {
                EXPECT_TRUE (juce::isPowerOfTwo (levels[l].size));
                EXPECT_GE (levels[l].count, 1);
                if (l > 0)
                {
                    EXPECT_EQ (start, levels[l].size);
                }
                start += (long long) levels[l].size * levels[l].count;
            }
            EXPECT_GE (start, length);
            EXPECT_LT (start - length, (long long) levels.back().size);
        }
}

TEST (ConvolverNull, EveryResponseRateAndBlockSizeMatchesTheFrameworksConvolver)
{
    TempFolder folder;
    const auto monoFile = folder.get().getChildFile ("mono.wav");
    const auto stereoFile = folder.get().getChildFile ("stereo.wav");
    writeResponseFile (monoFile, 44100.0, 0.12, 1);
    writeResponseFile (stereoFile, 96000.0, 0.08, 2);

    struct Response
    {
        const char* name;
        juce::File file;   // none: the built-in one
    };

    double largest = -400.0;
    juce::String largestCase;
    for (const auto& response : { Response { "built-in", {} }, Response { "user mono", monoFile }, Response { "user stereo", stereoFile } })
    {
        const auto decoded = response.file == juce::File() ? Cabinet::decode (Cabinet::getBuiltInData()) : Cabinet::decode (response.file);
        ASSERT_TRUE (decoded.problem.isEmpty()) << response.name;

        for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        {
            const auto prepared = preparedResponse (decoded, rate);
            // Long enough for the whole response and a few of the longest blocks.
            const int length = juce::jmax (3 * 8192, prepared.getNumSamples() + (int) (0.05 * rate));

            for (bool sidesIdentical : { true, false })
            {
                const auto input = makeInput (rate, length, sidesIdentical);
                const auto reference = referenceOutput (prepared, rate, input, sidesIdentical);

                for (int block : { 1, 32, 64, 512, 8192 })
                {
                    SCOPED_TRACE (juce::String (response.name) + " response at " + juce::String (rate) + " Hz, blocks of "
                                  + juce::String (block) + (sidesIdentical ? ", identical sides" : ", two different sides"));
                    Cabinet cabinet;
                    if (response.file == juce::File())
                        cabinet.loadDefault();
                    else
                        ASSERT_TRUE (cabinet.loadFile (response.file.getFullPathName()));

                    const auto output = cabinetOutput (cabinet, rate, block, input, sidesIdentical);
                    EXPECT_EQ (cabinet.getInstalledSize(), prepared.getNumSamples());
                    const double depth = nullDepthDb (output, reference);
                    EXPECT_LT (depth, nullLimitDb);
                    if (depth > largest)
                    {
                        largest = depth;
                        largestCase = juce::String (response.name) + " response at " + juce::String (rate) + " Hz, blocks of "
                                      + juce::String (block) + (sidesIdentical ? ", identical sides" : ", two different sides");
                    }

                    // Played again from the start (a new render), the same to the bit.
                    EXPECT_TRUE (identicalBits (cabinetOutput (cabinet, rate, block, input, sidesIdentical), output));
                }
            }
        }
    }
    std::cout << "largest difference from the framework's convolver: " << largest << " dB (" << largestCase << ")\n";
}

TEST (ConvolverNull, EveryFactoryPresetAtEveryFactorMatchesTheFrameworksConvolver)
{
    constexpr double rate = 48000.0;
    constexpr int block = 64;
    const auto prepared = preparedResponse (Cabinet::decode (Cabinet::getBuiltInData()), rate);
    const auto guitar = makeInput (rate, (int) (0.3 * rate), true);

    const auto presets = FactoryPresets::build();
    ASSERT_FALSE (presets.empty());
    double largest = -400.0;

    for (int preset = 0; preset < (int) presets.size(); ++preset)
        for (int factor = 0; factor < 4; ++factor)
        {
            SCOPED_TRACE ("preset " + presets[(size_t) preset].name + " at factor " + juce::String (factor));

            // The preset's sound as it reaches the cabinet: the amplifier without its cabinet.
            auto processor = makeProcessor();
            OfflineHost::prepare (*processor, rate, block);
            processor->applyFactoryPreset (preset);
            OfflineHost::setPlainValue (*processor, ParamIDs::oversampling, (float) factor);
            processor->clearImpulseResponse();
            ASSERT_TRUE (OfflineHost::settle (*processor, block, false).isEmpty());

            juce::AudioBuffer<float> signal (2, guitar.getNumSamples());
            juce::AudioBuffer<float> part (OfflineHost::bufferChannels (*processor), block);
            juce::MidiBuffer midi;
            for (int start = 0; start + block <= guitar.getNumSamples(); start += block)
            {
                part.clear();
                part.copyFrom (0, 0, guitar, 0, start, block);
                processor->processBlock (part, midi);
                for (int ch = 0; ch < 2; ++ch)
                    signal.copyFrom (ch, start, part, ch, 0, block);
            }
            ASSERT_GT (signal.getMagnitude (0, signal.getNumSamples()), 1.0e-3f);

            const bool sidesIdentical = identicalBits (juce::AudioBuffer<float> (signal.getArrayOfWritePointers(), 1, signal.getNumSamples()),
                                                       juce::AudioBuffer<float> (signal.getArrayOfWritePointers() + 1, 1, signal.getNumSamples()));
            Cabinet cabinet;
            cabinet.loadDefault();
            const auto output = cabinetOutput (cabinet, rate, block, signal, sidesIdentical);
            const double depth = nullDepthDb (output, referenceOutput (prepared, rate, signal, sidesIdentical));
            EXPECT_LT (depth, nullLimitDb);
            largest = std::max (largest, depth);
        }
    std::cout << "largest difference from the framework's convolver: " << largest << " dB\n";
}
