#include "engine/Cabinet.h"

#include "io/AudioFileReading.h"
#include "engine/ResponseLevel.h"
#include "engine/ResponseResampler.h"
#include "io/SafeFileWrite.h"

#include <TorVexelResources.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr const char* builtInResourceName = "2 x 12 CABINET.WAV";

// A response quieter than this everywhere is silence: normalised, it would be noise.
constexpr float silentPeak = 1.0e-6f;   // -120 dB

// The convolver reads at most two channels (a mono response serves both sides).
ImpulseResponseData decodeOpened (OpenedAudioFile opened)
{
    ImpulseResponseData result;
    if (opened.reader == nullptr)
    {
        result.problem = opened.problem;
        return result;
    }

    auto& reader = *opened.reader;
    const int channels = juce::jlimit (1, 2, (int) reader.numChannels);
    const int frames = (int) reader.lengthInSamples;
    if (frames <= 0)
    {
        result.problem = "holds no audio";
        return result;
    }

    result.samples.setSize (channels, frames);
    if (! reader.read (&result.samples, 0, frames, 0, true, channels > 1))
    {
        result.problem = "could not be read to its end";
        return result;
    }

    float peak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* data = result.samples.getReadPointer (ch);
        for (int i = 0; i < frames; ++i)
        {
            if (! std::isfinite (data[i]))
            {
                result.problem = "holds samples that are not finite numbers";
                return result;
            }
            peak = juce::jmax (peak, std::abs (data[i]));
        }
    }

    if (peak < silentPeak)
    {
        result.problem = "is silent";
        return result;
    }

    result.sampleRate = reader.sampleRate;
    return result;
}

// The same options for every response: both sides, already trimmed and normalised at its own
// rate (the convolver then keeps its gain as it resamples it). Moving the buffer in allocates
// nothing; the convolver builds its engine on its own thread.
void handToConvolver (juce::dsp::Convolution& convolution, juce::AudioBuffer<float>&& samples, double sampleRate) noexcept
{
    convolution.loadImpulseResponse (std::move (samples), sampleRate,
                                     juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no,
                                     juce::dsp::Convolution::Normalise::no);
}
} // namespace

ImpulseResponseData Cabinet::decode (const juce::File& file)
{
    return decodeOpened (openAudioFile (file, AudioFileLimits::forImpulseResponse()));
}

ImpulseResponseData Cabinet::decode (juce::MemoryBlock data)
{
    return decodeOpened (openAudioData (std::move (data), AudioFileLimits::forImpulseResponse()));
}

juce::MemoryBlock Cabinet::getBuiltInData()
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

juce::String Cabinet::getFileName() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return fileName;
}

juce::String Cabinet::getFilePath() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return filePath;
}

void Cabinet::publish (ImpulseResponseData&& response)
{
    // Levelled once at the rate it was recorded at, so it sounds alike at every device rate.
    ResponseLevel::trimAndNormalise (response.samples);
    sourceResponse = std::move (response);
    handOverSourceResponse();
}

void Cabinet::handOverSourceResponse()
{
    handedResponses.erase (std::remove_if (handedResponses.begin(), handedResponses.end(),
                                           [] (const auto& h) { return h->taken.load (std::memory_order_acquire); }),
                           handedResponses.end());

    // The convolver gets the response at its own processing rate and so never resamples it.
    auto holder = std::make_unique<PendingResponse>();
    holder->samples = ResponseResampler::resample (sourceResponse.samples, sourceResponse.sampleRate, convolverSpec.sampleRate);
    holder->sampleRate = convolverSpec.sampleRate;
    handedResponseRate = convolverSpec.sampleRate;
    auto* fresh = holder.get();
    handedResponses.push_back (std::move (holder));

    // One that the audio thread never took is simply superseded.
    if (auto* superseded = pendingResponse.exchange (fresh, std::memory_order_acq_rel))
        superseded->taken.store (true, std::memory_order_release);
}

bool Cabinet::takePendingResponse() noexcept
{
    // A plain load first: the slot is empty in almost every block.
    if (pendingResponse.load (std::memory_order_relaxed) == nullptr)
        return false;

    if (auto* response = pendingResponse.exchange (nullptr, std::memory_order_acq_rel))
    {
        lastHandedResponseIsStereo = response->samples.getNumChannels() > 1;
        convolverMayHoldStereo = convolverMayHoldStereo || lastHandedResponseIsStereo;
        handToConvolver (convolution, std::move (response->samples), response->sampleRate);
        response->taken.store (true, std::memory_order_release);
        return true;
    }
    return false;
}

void Cabinet::restoreWithoutResponse()
{
    if (! prepared.load())
    {
        clear();
        return;
    }

    // Already on the built-in response: loading it again would only fade the convolver over
    // to a copy of itself with no history, which is heard.
    if (isLoaded() && getFilePath().isEmpty())
        return;

    loadDefault();
}

void Cabinet::prepare (double sampleRate, int samplesPerBlock, int outputChannels)
{
    const std::lock_guard<std::mutex> guard (lock);
    convolverBlockSize = juce::jmax (1, samplesPerBlock);
    convolutionNeedsReset.store (false);
    convolverSpec = { sampleRate, (juce::uint32) convolverBlockSize, (juce::uint32) juce::jmax (1, outputChannels) };

    if (! loaded.load())
    {
        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        installDefault();
        juce::Logger::writeToLog ("TIMING: IR loaded in "
                                  + juce::String (juce::Time::getMillisecondCounterHiRes() - startMs, 1) + "ms");
    }
    else if (sourceResponse.samples.getNumSamples() > 0 && handedResponseRate != sampleRate)
    {
        // The response plays on at the new rate, resampled here from its own.
        handOverSourceResponse();
    }

    // A response chosen before the device starts is handed over first, so preparing builds the
    // convolver from it straight away and no cross-fade from an earlier one is heard. The
    // convolver learns the device's rate and block size before that: a response handed to an
    // unprepared convolver is first built for its default block size, whose transforms then
    // have to be planned too (which takes longer than building the response).
    if (pendingResponse.load() != nullptr)
        convolution.prepare (convolverSpec);
    takePendingResponse();
    convolution.prepare (convolverSpec);
    convolverMayHoldStereo = lastHandedResponseIsStereo;
    prepared.store (true);
}

void Cabinet::loadDefault()
{
    const std::lock_guard<std::mutex> guard (lock);
    installDefault();
}

void Cabinet::installDefault()
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (defaultFileName);
    const auto data = getBuiltInData();

    if (data.isEmpty() || ! replaceFileContents (file, data.getData(), data.getSize()) || ! file.existsAsFile())
        return;

    // The copy in the temporary folder holds the same bytes; the convolver gets them from memory,
    // so nothing that replaces that file afterwards is ever read.
    auto response = decode (data);
    if (response.problem.isNotEmpty())
        return;

    publish (std::move (response));
    fileName = builtInName;
    filePath = {};
    loaded.store (true, std::memory_order_release);
}

bool Cabinet::loadFile (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;

    const juce::File file (path);
    if (! file.existsAsFile())
        return false;

    // Read and checked here, on the calling thread: a file the cabinet cannot use changes nothing.
    auto response = decode (file);
    if (response.problem.isNotEmpty())
    {
        juce::Logger::writeToLog ("IR file refused: " + path + " " + response.problem);
        return false;
    }

    const std::lock_guard<std::mutex> guard (lock);
    publish (std::move (response));
    fileName = path.fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false);
    filePath = path;
    loaded.store (true, std::memory_order_release);
    return true;
}

void Cabinet::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    loaded.store (false, std::memory_order_release);
    fileName = {};
    filePath = {};

    // The convolver's history is cleared by the audio thread before its next block (it no longer
    // runs the convolver from now on), or by the next prepare, never while a block is convolved.
    convolutionNeedsReset.store (true, std::memory_order_release);
}

bool Cabinet::process (juce::AudioBuffer<float>& buffer, bool rightMirrorsLeft, bool offline) noexcept
{
    // Playing live, the convolver builds a new response on its own thread and fades over to it
    // when ready. Rendering offline (a host's bounce, which runs faster than real time), that
    // would leave the first blocks, a different number each time, on the old response: there
    // the response is built here, before this block, and nobody waits on the time it takes.
    if (takePendingResponse() && offline)
    {
        try
        {
            convolution.prepare (convolverSpec);
            convolverMayHoldStereo = lastHandedResponseIsStereo;
        }
        catch (...)
        {
            // Out of memory: the convolver keeps its old response and fades over later.
        }
    }

    if (! loaded.load (std::memory_order_acquire))
    {
        if (convolutionNeedsReset.exchange (false, std::memory_order_acq_rel))
            convolution.reset();
        return rightMirrorsLeft;
    }

    // The cabinet shapes the main pair only; the node output buses keep their own signals.
    const auto numChannels = (size_t) juce::jmin (buffer.getNumChannels(), 2);
    if (numChannels == 0)
        return rightMirrorsLeft;

    // A mono input reaches the cabinet as two identical channels, and a mono response shapes
    // both alike: one side is convolved and copied, which halves the cabinet's cost. Once a
    // stereo response arrives, both sides run until the next prepare. The right side then starts
    // without the history it skipped: for one response length, while the old response fades out,
    // its right side lacks the old response's tail (the incoming response starts without history
    // on both sides in any case).
    const bool oneSide = rightMirrorsLeft && numChannels == 2 && ! convolverMayHoldStereo;
    const auto convolvedChannels = oneSide ? (size_t) 1 : numChannels;

    // The convolver's buffers hold the block size it was prepared for; a longer block (a host
    // that exceeds what it announced, or one the circuit stage refuses) goes through in parts.
    auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, convolvedChannels);
    const auto total = block.getNumSamples();
    for (size_t start = 0; start < total; start += (size_t) convolverBlockSize)
    {
        auto part = block.getSubBlock (start, juce::jmin ((size_t) convolverBlockSize, total - start));
        convolution.process (juce::dsp::ProcessContextReplacing<float> (part));
    }

    if (oneSide)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
    return oneSide;
}
