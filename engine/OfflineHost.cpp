/*
 * Builds an amplifier processor, starts it, and drives it with silent blocks until its sound has
 * settled. The expected order is createProcessor, then prepare, then any setPlainValue calls, then
 * settle, because settle only runs blocks and never prepares the processor itself. Each pass of
 * settle sends one block through processSilence and then asks isSettled, which reads the
 * parameters through plainValue. All state lives in the processor passed in; the functions here
 * keep none between calls.
 */
#include "engine/OfflineHost.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace OfflineHost
{
namespace
{
constexpr double maxSettleAudioSeconds = 60.0;   // the slowest glide (autogain) takes two seconds

// Whole numbers take the integer path because trimming zeros alone would turn 10.0000 into "10.";
// 2.5 becomes "2.5000" and then "2.5". The magnitude limit keeps the cast within the range of
// int64.
juce::String formatSeconds (double value)
{
    if (value == std::floor (value) && std::abs (value) < 1.0e15)
        return juce::String ((juce::int64) value);

    return juce::String (value, 4).trimCharactersAtEnd ("0");
}
} // namespace

std::unique_ptr<TorVexelAudioProcessor> createProcessor (Layout layout)
{
    auto processor = std::make_unique<TorVexelAudioProcessor>();
    if (layout == Layout::allBuses)
        return processor;

    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout == Layout::stereoIn ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono());
    buses.outputBuses.add (juce::AudioChannelSet::stereo());
    // Counts from 1 because output bus 0, the main pair, is already added; the layout must have an
    // entry for every bus, even a disabled one.
    for (int i = 1; i < processor->getBusCount (false); ++i)
        buses.outputBuses.add (juce::AudioChannelSet::disabled());

    if (! processor->setBusesLayout (buses))
        return nullptr;

    return processor;
}

void prepare (TorVexelAudioProcessor& processor, double sampleRate, int blockSize)
{
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

int bufferChannels (const TorVexelAudioProcessor& processor)
{
    return juce::jmax (2, processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
}

void processSilence (TorVexelAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), buffer.getNumSamples());

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    processor.flushAudioThreadLog();
}

float plainValue (const TorVexelAudioProcessor& processor, const char* id, float fallback)
{
    return TorVexelParameters::readRaw (processor.parameters.getRawParameterValue (id), fallback);
}

bool isSettled (const TorVexelAudioProcessor& processor, bool wantCabinet)
{
    const bool cabinetReady = ! wantCabinet || processor.getCabinet().getInstalledSize() > 0;

    // Bypassed, the processor passes the input straight through and runs nothing else.
    if (TorVexelParameters::isOn (plainValue (processor, ParamIDs::bypass, 0.0f)))
        return cabinetReady;

    // The fallback of 1 treats an unknown ID as switched on, so a lock is then still required.
    const bool autogainOn = TorVexelParameters::isOn (plainValue (processor, ParamIDs::autogain, 1.0f));
    const bool autogainReady = ! processor.getAutogain().isRamping()
                            && (! autogainOn || processor.getAutogain().getState() == AutogainState::Locked);

    return cabinetReady && autogainReady && ! processor.isPresetFadeActive();
}

juce::String settle (TorVexelAudioProcessor& processor, int blockSize, bool wantCabinet, double cabinetTimeoutSeconds)
{
    using Clock = std::chrono::steady_clock;

    juce::AudioBuffer<float> silence (bufferChannels (processor), blockSize);
    const auto start = Clock::now();
    const double rate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 48000.0;
    // At 48000 Hz this is 2880000 frames, so blocks of 512 give up on the 5626th.
    const auto maxFrames = (juce::int64) (maxSettleAudioSeconds * rate);
    juce::int64 frames = 0;

    for (;;)
    {
        processSilence (processor, silence);
        frames += blockSize;

        if (isSettled (processor, wantCabinet))
            return {};

        // A missing cabinet response is timed by the wall clock, not by audio, and the sleep lets
        // real time pass between blocks. The audio limit is not tested in this branch, though its
        // frames still count towards it.
        if (wantCabinet && processor.getCabinet().getInstalledSize() <= 0)
        {
            if (std::chrono::duration<double> (Clock::now() - start).count() > cabinetTimeoutSeconds)
                return "the cabinet impulse response did not load within "
                     + formatSeconds (cabinetTimeoutSeconds) + " seconds";
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        else if (frames > maxFrames)
        {
            return "the amplifier did not settle within " + formatSeconds (maxSettleAudioSeconds)
                 + " seconds of audio";
        }
    }
}

bool setPlainValue (TorVexelAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    if (parameter == nullptr)
        return false;

    // The host-facing setter takes a normalised value from 0 to 1, so the plain value is converted
    // through the parameter's own range first.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    return true;
}
} // namespace OfflineHost
