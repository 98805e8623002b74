#include "engine/TorVexelAudioProcessor.h"

#include "engine/SafeFileWrite.h"

#include <TorVexelResources.h>

namespace
{
constexpr const char* builtInResourceName = "2 x 12 CABINET.WAV";

void handToConvolver (juce::dsp::Convolution& convolution, const juce::File& file)
{
    convolution.loadImpulseResponse (file, juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::yes,
                                     0, juce::dsp::Convolution::Normalise::yes);
}
} // namespace

juce::MemoryBlock TorVexelAudioProcessor::getBuiltInImpulseResponseData()
{
    for (int i = 0; i < TorVexelBinary::namedResourceListSize; ++i)
    {
        const char* resource = TorVexelBinary::namedResourceList[i];
        if (juce::String (TorVexelBinary::getNamedResourceOriginalFilename (resource)) == builtInResourceName)
        {
            int size = 0;
            if (const char* data = TorVexelBinary::getNamedResource (resource, size))
                return { data, (size_t) size };
        }
    }

    return {};
}

void TorVexelAudioProcessor::prepareCabinet (double sampleRate, int samplesPerBlock)
{
    convolverBlockSize = juce::jmax (1, samplesPerBlock);
    convolution.prepare ({ sampleRate, (juce::uint32) convolverBlockSize,
                           (juce::uint32) juce::jmax (1, getTotalNumOutputChannels()) });
    convolutionNeedsReset.store (false);

    if (! irLoaded.load())
    {
        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        loadDefaultImpulseResponse();
        juce::Logger::writeToLog ("TIMING: IR loaded in "
                                  + juce::String (juce::Time::getMillisecondCounterHiRes() - startMs, 1) + "ms");
    }
}

void TorVexelAudioProcessor::loadDefaultImpulseResponse()
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (defaultIRFileName);
    const auto data = getBuiltInImpulseResponseData();

    if (data.isEmpty() || ! replaceFileContents (file, data.getData(), data.getSize()) || ! file.existsAsFile())
        return;

    handToConvolver (convolution, file);
    irFileName = builtInIRName;
    irFilePath = {};
    irLoaded.store (true, std::memory_order_release);
}

void TorVexelAudioProcessor::loadImpulseResponseFile (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;

    const juce::File file (path);
    if (! file.existsAsFile())
        return;

    handToConvolver (convolution, file);
    irFileName = path.fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false);
    irFilePath = path;
    irLoaded.store (true, std::memory_order_release);
}

void TorVexelAudioProcessor::clearImpulseResponse()
{
    irLoaded.store (false, std::memory_order_release);
    irFileName = {};
    irFilePath = {};

    // The convolver's history is cleared by the audio thread before its next block (it no longer
    // runs the convolver from now on), or by the next prepare, never while a block is convolved.
    convolutionNeedsReset.store (true, std::memory_order_release);
}

void TorVexelAudioProcessor::processCabinet (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! irLoaded.load (std::memory_order_acquire))
    {
        if (convolutionNeedsReset.exchange (false, std::memory_order_acq_rel))
            convolution.reset();
        return;
    }

    // The cabinet shapes the main pair only; the node output buses keep their own signals.
    const auto numChannels = (size_t) juce::jmin (buffer.getNumChannels(), 2);
    if (numChannels == 0)
        return;

    // The convolver's buffers hold the block size it was prepared for; a longer block (a host
    // that exceeds what it announced, or one the circuit stage refuses) goes through in parts.
    auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, numChannels);
    const auto total = block.getNumSamples();
    for (size_t start = 0; start < total; start += (size_t) convolverBlockSize)
    {
        auto part = block.getSubBlock (start, juce::jmin ((size_t) convolverBlockSize, total - start));
        convolution.process (juce::dsp::ProcessContextReplacing<float> (part));
    }
}
