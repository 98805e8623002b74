#include "engine/TorVexelAudioProcessor.h"

#include <cmath>

juce::AudioProcessor::BusesProperties TorVexelAudioProcessor::makeBuses()
{
    auto buses = BusesProperties()
                     .withInput ("Input", juce::AudioChannelSet::mono(), true)
                     .withOutput ("Main", juce::AudioChannelSet::stereo(), true);

    // On an insert in a host the amplifier is mono (or stereo) in, stereo out, and nothing
    // more: hosts take every output bus a plug-in declares as outputs of the track (Ardour
    // switches on even the ones a VST3 marks as off and sums them into the track). The
    // application, and any processor made outside a plug-in wrapper, has the ten node outputs
    // and the cabinet output too.
    const auto loadedAs = juce::PluginHostType::getPluginLoadedAs();
    if (loadedAs != wrapperType_Standalone && loadedAs != wrapperType_Undefined)
        return buses;

    for (int node = 1; node <= 10; ++node)
        buses = buses.withOutput ("Node" + juce::String (node), juce::AudioChannelSet::stereo(), true);

    return buses.withOutput ("Cabinet", juce::AudioChannelSet::stereo(), true);
}

namespace
{
float trimGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

double millisecondsSince (double startMs)
{
    return juce::Time::getMillisecondCounterHiRes() - startMs;
}
} // namespace

TorVexelAudioProcessor::TorVexelAudioProcessor()
    : AudioProcessor (makeBuses()),
      parameters (*this, nullptr, "Parameters", TorVexelParameters::createParameterLayout())
{
    currentSampleRate = 48000.0;

    for (size_t i = 0; i < oversamplers.size(); ++i)
        oversamplers[i] = std::make_unique<Oversampler> ((int) i + 1);

    for (auto& band : spectrumBands)
        band.store (-60.0f, std::memory_order_relaxed);

    buildFactoryPresets();

    isValid.store (true);
    hasFeedback.store (false);

    // A host or the application runs a message loop; tools and tests update the latency at
    // prepare and restore only.
    if (wrapperType != wrapperType_Undefined && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        latencyWatch = std::make_shared<LatencyWatch> (*this);
        latencyWatch->startTimer (100);
    }
}

TorVexelAudioProcessor::~TorVexelAudioProcessor()
{
    if (latencyWatch != nullptr)
    {
        latencyWatch->detach();
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        if (messageManager != nullptr && ! messageManager->isThisTheMessageThread())
            juce::MessageManager::callAsync ([watch = std::move (latencyWatch)] { watch->stopTimer(); });
        else
            latencyWatch->stopTimer();
    }
    audioThreadLog.drain();
}

void TorVexelAudioProcessor::LatencyWatch::detach()
{
    const std::lock_guard<std::mutex> guard (lock);
    owner = nullptr;
}

void TorVexelAudioProcessor::LatencyWatch::timerCallback()
{
    const std::lock_guard<std::mutex> guard (lock);
    if (owner != nullptr)
        owner->updateReportedLatency();
}

bool TorVexelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    if (! ((in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo())
           && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()))
        return false;

    // Each node and the cabinet output is a stereo pair, on or off.
    for (int bus = 1; bus < layouts.outputBuses.size(); ++bus)
        if (const auto& set = layouts.outputBuses.getReference (bus); ! set.isDisabled() && set != juce::AudioChannelSet::stereo())
            return false;

    return true;
}

int TorVexelAudioProcessor::getLatencyForOversampling (int choice) const noexcept
{
    if (choice <= 0 || choice > (int) oversamplers.size())
        return 0;
    return (int) std::lround (oversamplers[(size_t) choice - 1]->getLatencyInSamples());
}

void TorVexelAudioProcessor::updateReportedLatency()
{
    const int choice = TorVexelParameters::choiceIndex (TorVexelParameters::readRaw (rawValues.oversampling, 0.0f), 4);
    const int latency = getLatencyForOversampling (choice);
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

//==============================================================================================
void TorVexelAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    currentSampleRate = sampleRate;

    const int outputs = getTotalNumOutputChannels();
    for (auto& tap : nodeTaps)
    {
        if (tap.getNumChannels() != outputs || tap.getNumSamples() != maxTapSamples)
            tap.setSize (outputs, maxTapSamples);
        tap.clear();
    }

    for (auto& os : oversamplers)
        os->reset();

    prepareAutogain (sampleRate);

    presetFadeRequested.store (false);
    presetFade.reset ((int) std::floor (0.5 * sampleRate));
    presetFade.setCurrentAndTargetValue (1.0f);
    presetFadeActive.store (false);

    prepareCabinet (sampleRate, samplesPerBlock);

    juce::Logger::writeToLog ("TIMING: prepareToPlay total: " + juce::String (millisecondsSince (startMs), 1) + "ms");

    updateReportedLatency();
    prepared.store (true);
}

void TorVexelAudioProcessor::releaseResources()
{
    prepared.store (false);
    for (int i = 0; i < 10; ++i)
        nodeTaps[(size_t) i].setSize (0, 0);
}

void TorVexelAudioProcessor::startPresetFade()
{
    // Only a request: the audio side sizes the fade from the rate it was prepared with, which a
    // host may be changing on another thread right now.
    presetFadeRequested.store (true);
    presetFadeActive.store (true);
}

//==============================================================================================
void TorVexelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const bool bypassed = TorVexelParameters::isOn (TorVexelParameters::readRaw (rawValues.bypass, 0.0f));
    const int numSamples = buffer.getNumSamples();
    const int bufferChannels = buffer.getNumChannels();
    const int totalIn = getTotalNumInputChannels();
    const int totalOut = getTotalNumOutputChannels();

    for (int ch = totalIn; ch < juce::jmin (totalOut, bufferChannels); ++ch)
        buffer.clear (ch, 0, numSamples);

    if (bypassed)
        return;

    // A bounce faster than real time starts from silence, whatever was played before it (a host
    // may run a plug-in for any length of time between loading a session and bouncing it): the
    // filters and the cabinet forget their history when offline rendering begins, so every
    // bounce of a session comes out the same to the bit.
    if (const bool offline = isNonRealtime(); offline != wasNonRealtime)
    {
        wasNonRealtime = offline;
        if (offline)
        {
            for (auto& os : oversamplers)
                os->reset();
            convolution.reset();
        }
    }

    // A misbehaving device can deliver NaN or infinity; one such sample would stay in the
    // oversampling filters and the convolver for good, so it enters as silence instead.
    if (! buffer.hasBeenCleared())
    {
        for (int ch = 0; ch < juce::jmin (totalIn, bufferChannels); ++ch)
        {
            auto* data = buffer.getWritePointer (ch);
            for (int i = 0; i < numSamples; ++i)
                if (! std::isfinite (data[i]))
                    data[i] = 0.0f;
        }
    }

    const bool rightMirrorsLeft = totalIn == 1 && totalOut >= 2 && bufferChannels >= 2;
    if (rightMirrorsLeft && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    if (presetFadeRequested.exchange (false))
    {
        presetFade.reset (juce::jmax (1, (int) std::floor (0.5 * currentSampleRate)));
        presetFade.setCurrentAndTargetValue (0.0316f);
        presetFade.setTargetValue (1.0f);
        presetFadeActive.store (true, std::memory_order_relaxed);
    }

    if (presetFadeActive.load (std::memory_order_relaxed) && ! presetFade.isSmoothing())
        presetFadeActive.store (false, std::memory_order_relaxed);

    const int numChannels = juce::jmin (bufferChannels, 2);

    const float inGain = trimGain (TorVexelParameters::readRaw (rawValues.inputTrim, 0.0f));
    for (int ch = 0; ch < numChannels; ++ch)
        buffer.applyGain (ch, 0, numSamples, inGain);

    measureLevels (buffer, numChannels, numSamples, inputRMS, inputPeakLinear, inputPeak);

    processCircuitStage (buffer, numSamples, rightMirrorsLeft);
    applyRoutingPass (buffer, numSamples, false, rightMirrorsLeft);
    processAutogain (buffer, numChannels, numSamples);
    const bool sidesStillIdentical = processCabinet (buffer, rightMirrorsLeft);

    buffer.applyGain (trimGain (TorVexelParameters::readRaw (rawValues.outputTrim, 0.0f)));

    auto& cabinetTap = nodeTaps[cabinetIndex];
    if (numSamples <= cabinetTap.getNumSamples())
    {
        for (int ch = 0; ch < juce::jmin (numChannels, cabinetTap.getNumChannels()); ++ch)
        {
            if (buffer.hasBeenCleared())
                cabinetTap.clear (ch, 0, numSamples);
            else
                cabinetTap.copyFrom (ch, 0, buffer, ch, 0, numSamples);
        }
    }

    applyRoutingPass (buffer, numSamples, true, sidesStillIdentical);

    if (presetFadeActive.load (std::memory_order_relaxed) || presetFade.isSmoothing())
    {
        auto* const* channels = buffer.getArrayOfWritePointers();
        for (int i = 0; i < numSamples; ++i)
        {
            const float g = presetFade.getNextValue();
            for (int ch = 0; ch < numChannels; ++ch)
                channels[ch][i] *= g;
        }
    }

    measureLevels (buffer, numChannels, numSamples, outputRMS, outputPeakLinear, outputPeak);

    if (numChannels > 0 && TorVexelParameters::isOn (TorVexelParameters::readRaw (rawValues.spectrumViz, 0.0f)))
    {
        pushSpectrumSamples (buffer.getReadPointer (0), numSamples);
    }

    updateVoltageReadouts();
}

//==============================================================================================
void TorVexelAudioProcessor::processCircuitStage (juce::AudioBuffer<float>& buffer, int numSamples,
                                                  bool rightMirrorsLeft) noexcept
{
    if (numSamples > maxTapSamples)
        return;

    const int k = TorVexelParameters::choiceIndex (TorVexelParameters::readRaw (rawValues.oversampling, 0.0f), 4);
    const auto settings = readCircuitSettings();
    const int bufferChannels = juce::jmin (buffer.getNumChannels(), 2);

    // With a mono input the right channel is a copy of the left one here, and both run through
    // the same stateless chain (and identical oversampling filters), so the left result is the
    // right one too: compute it once.
    const int chainChannels = rightMirrorsLeft && bufferChannels == 2 ? 1 : bufferChannels;
    bool done = false;

    if (k > 0 && bufferChannels == 2 && numSamples > 0)
    {
        auto& os = *oversamplers[(size_t) k - 1];
        float* part = oversampledPart.data();

        for (int c = 0; c < chainChannels; ++c)
        {
            float* data = buffer.getWritePointer (c);
            for (int start = 0; start < numSamples; start += oversamplingPartLength)
            {
                const int length = juce::jmin (oversamplingPartLength, numSamples - start);
                os.processUp (data + start, part, length, c);
                runCircuitBlock (part, c, length << k, k, start, settings);
                os.processDown (part, data + start, length, c);
            }
        }

        os.endBlock();
        done = true;
    }

    if (! done)
        for (int c = 0; c < chainChannels; ++c)
            runCircuitBlock (buffer.getWritePointer (c), c, numSamples, 0, 0, settings);

    if (chainChannels < bufferChannels)
    {
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
        for (int n = 0; n < 10; ++n)
        {
            auto& tap = nodeTaps[(size_t) n];
            if (tap.getNumChannels() >= 2 && tap.getNumSamples() >= numSamples)
                tap.copyFrom (1, 0, tap, 0, 0, numSamples);
        }
    }

    copyTapsToNodeBuses (buffer, numSamples);
}

void TorVexelAudioProcessor::runCircuitBlock (float* samples, int channel, int numSamples, int tapShift, int tapStart,
                                              const CircuitSettings& settings) noexcept
{
    float* rows[10];
    const bool tapsUsable = nodeTaps[0].getNumChannels() > channel && nodeTaps[0].getNumSamples() >= maxTapSamples;

    for (int n = 0; n < 10; ++n)
        rows[n] = tapsUsable ? nodeTaps[(size_t) n].getWritePointer (channel) : nullptr;

    // Taps released: the chain runs without them.
    CircuitChain::runBlock (settings, samples, numSamples, tapsUsable ? rows : nullptr, tapStart, tapShift);
}

void TorVexelAudioProcessor::copyTapsToNodeBuses (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int numBuses = getBusCount (false);

    for (int k = 1; k <= 10 && k < numBuses; ++k)
    {
        const auto* bus = getBus (false, k);
        if (bus == nullptr || ! bus->isEnabled())
            continue;

        const int first = getChannelIndexInProcessBlockBuffer (false, k, 0);
        const int busChannels = bus->getNumberOfChannels();
        if (first < 0 || first + busChannels > buffer.getNumChannels())
            continue;

        const auto& tap = nodeTaps[(size_t) k - 1];
        if (tap.getNumSamples() < numSamples)
            continue;

        for (int ch = 0; ch < juce::jmin (tap.getNumChannels(), busChannels); ++ch)
        {
            if (tap.hasBeenCleared())
                buffer.clear (first + ch, 0, numSamples);
            else
                buffer.copyFrom (first + ch, 0, tap, ch, 0, numSamples);
        }
    }
}

void TorVexelAudioProcessor::updateVoltageReadouts() noexcept
{
    static constexpr int volts[] = { 90, 100, 110, 115, 120 };
    const int index = TorVexelParameters::choiceIndex (TorVexelParameters::readRaw (rawValues.variacVoltage, 4.0f), 5);
    const int ac = volts[index];
    const float bias = TorVexelParameters::readRaw (rawValues.biasAdjust, 50.0f);

    acVoltage.store (ac, std::memory_order_relaxed);
    plateVoltage.store ((int) ((float) ac / 120.0f * 480.0f), std::memory_order_relaxed);
    biasCurrent.store ((int) (bias / 100.0f * 15.0f + 25.0f), std::memory_order_relaxed);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TorVexelAudioProcessor();
}
