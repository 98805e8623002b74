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
                                           [] (const auto& h) { return h->state.load (std::memory_order_acquire) == PendingResponse::finished; }),
                           handedResponses.end());

    // The convolver gets the response at its own processing rate and so never resamples it, and
    // is built here, off the audio thread, for the block size it was prepared for.
    auto holder = std::make_unique<PendingResponse>();
    holder->convolver.prepare (ResponseResampler::resample (sourceResponse.samples, sourceResponse.sampleRate, convolverRate),
                               convolverBlockSize);
    handedResponseRate = convolverRate;
    handedBlockSize = convolverBlockSize;
    auto* fresh = holder.get();
    handedResponses.push_back (std::move (holder));

    // One that the audio thread never took is simply superseded.
    if (auto* superseded = pendingResponse.exchange (fresh, std::memory_order_acq_rel))
        superseded->state.store (PendingResponse::finished, std::memory_order_release);
}

Cabinet::PendingResponse* Cabinet::takePendingResponse() noexcept
{
    // A plain load first: the slot is empty in almost every block.
    if (pendingResponse.load (std::memory_order_relaxed) == nullptr)
        return nullptr;

    auto* response = pendingResponse.exchange (nullptr, std::memory_order_acq_rel);
    if (response != nullptr)
        response->state.store (PendingResponse::playing, std::memory_order_release);
    return response;
}

void Cabinet::letGo (PendingResponse*& response) noexcept
{
    if (response != nullptr)
        response->state.store (PendingResponse::finished, std::memory_order_release);
    response = nullptr;
}

void Cabinet::install (PendingResponse* fresh, bool fadeIn) noexcept
{
    // The new response starts without history. Faded in, the one playing goes on with its own
    // for the 50 ms of the fade; otherwise it stops at once.
    fresh->convolver.reset();
    if (fadeIn)
    {
        letGo (previous);
        previous = current;
        fade.setCurrentAndTargetValue (1.0f);
        fade.setTargetValue (0.0f);
    }
    else
    {
        letGo (previous);
        letGo (current);
        fade.setCurrentAndTargetValue (0.0f);
    }
    current = fresh;
    installedSize.store (fresh->convolver.getResponseLength(), std::memory_order_release);
}

void Cabinet::reset() noexcept
{
    if (current != nullptr)
        current->convolver.reset();
    letGo (previous);
    fade.setCurrentAndTargetValue (0.0f);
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
    juce::ignoreUnused (outputChannels);
    const std::lock_guard<std::mutex> guard (lock);
    convolverBlockSize = juce::jmax (1, samplesPerBlock);
    convolverRate = sampleRate;
    convolutionNeedsReset.store (false);
    fade.reset (sampleRate, 0.05);
    fade.setCurrentAndTargetValue (0.0f);
    fadeScratch.setSize (2, convolverBlockSize);
    fadeGains.assign ((size_t) convolverBlockSize, 0.0f);

    if (! loaded.load())
    {
        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        installDefault();
        juce::Logger::writeToLog ("TIMING: IR loaded in "
                                  + juce::String (juce::Time::getMillisecondCounterHiRes() - startMs, 1) + "ms");
    }
    else if (sourceResponse.samples.getNumSamples() > 0)
    {
        // The response plays on, rebuilt for this rate (resampled from its own) and block size,
        // unless the one still waiting for the audio thread was built for exactly these (a
        // response chosen just before the device starts): building it again would give the same.
        const bool waitingOneFits = pendingResponse.load (std::memory_order_acquire) != nullptr
                                    && juce::exactlyEqual (handedResponseRate, convolverRate)
                                    && handedBlockSize == convolverBlockSize;
        if (! waitingOneFits)
            handOverSourceResponse();
    }

    // A response chosen before the device starts is installed at once, without a fade from an
    // earlier one; whatever played before starts again without history.
    if (auto* fresh = takePendingResponse())
        install (fresh, false);
    else
        reset();
    if (current == nullptr)
        installedSize.store (1, std::memory_order_release);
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

void Cabinet::convolve (float* const* channels, int numChannels, int numSamples, bool sidesIdentical) noexcept
{
    if (current == nullptr)
        return;

    if (! fade.isSmoothing())
    {
        current->convolver.process (channels, channels, numChannels, numSamples, sidesIdentical);
        return;
    }

    // The fade: the response before (or the dry signal) times a gain falling from 1 to 0 over
    // 50 ms, plus the new one times its complement.
    float* gains = fadeGains.data();
    for (int i = 0; i < numSamples; ++i)
        gains[i] = fade.getNextValue();

    float* before[2] { fadeScratch.getWritePointer (0), fadeScratch.getWritePointer (1) };
    if (previous != nullptr)
        previous->convolver.process (channels, before, numChannels, numSamples, sidesIdentical);
    else
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::copy (before[ch], channels[ch], numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::multiply (before[ch], gains, numSamples);
    juce::FloatVectorOperations::multiply (gains, -1.0f, numSamples);
    juce::FloatVectorOperations::add (gains, 1.0f, numSamples);

    current->convolver.process (channels, channels, numChannels, numSamples, sidesIdentical);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        juce::FloatVectorOperations::multiply (channels[ch], gains, numSamples);
        juce::FloatVectorOperations::add (channels[ch], before[ch], numSamples);
    }

    if (! fade.isSmoothing())
        letGo (previous);
}

bool Cabinet::process (juce::AudioBuffer<float>& buffer, bool rightMirrorsLeft, bool offline) noexcept
{
    // Playing live, a new response fades in over the one playing (a newer one waits for the fade
    // to end). Rendering offline (a host's bounce, which runs faster than real time), it takes
    // over at once, at the start of the block, so every bounce comes out the same.
    if (offline || previous == nullptr)
        if (auto* fresh = takePendingResponse())
            install (fresh, ! offline);

    if (! loaded.load (std::memory_order_acquire))
    {
        if (convolutionNeedsReset.exchange (false, std::memory_order_acq_rel))
            reset();
        return rightMirrorsLeft;
    }

    // The cabinet shapes the main pair only; the node output buses keep their own signals.
    const int numChannels = juce::jmin (buffer.getNumChannels(), 2);
    if (numChannels == 0 || current == nullptr)
        return rightMirrorsLeft;

    // A mono input reaches the cabinet as two identical channels: the convolver transforms it
    // once and, with a mono response, convolves it once and copies it.
    const bool identical = rightMirrorsLeft && numChannels == 2;
    const int total = buffer.getNumSamples();
    for (int start = 0; start < total; start += convolverBlockSize)
    {
        float* channels[2] { buffer.getWritePointer (0, start), buffer.getWritePointer (numChannels - 1, start) };
        convolve (channels, numChannels, juce::jmin (convolverBlockSize, total - start), identical);
    }

    const bool stereoResponse = current->convolver.getResponseChannels() > 1
                                || (previous != nullptr && previous->convolver.getResponseChannels() > 1);
    return identical && ! stereoResponse;
}
