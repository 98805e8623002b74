#include "engine/TorVexelAudioProcessor.h"

#include <cmath>

namespace
{
float clampCompensation (float c) noexcept
{
    return c < 0.1f ? 0.1f : juce::jmin (c, 10.0f);
}
} // namespace

void TorVexelAudioProcessor::prepareAutogain (double sampleRate)
{
    autogainSmoother.reset ((int) std::floor (2.0 * sampleRate));
    autogainSmoother.setCurrentAndTargetValue (1.0f);
    autogainState.store ((int) AutogainState::Idle);
    autogainCompensation = 1.0f;
    autogainTarget = 1.0f;
    autogainWasEnabled = false;
    captureAutogainSnapshot();
    autogainStatus.store (0);
}

void TorVexelAudioProcessor::requestAutogainCalibration() noexcept
{
    autogainState.store ((int) AutogainState::Calibrate);
}

AutogainSnapshot TorVexelAudioProcessor::readAutogainWatchedValues() const noexcept
{
    using TorVexelParameters::readRaw;
    const auto& r = rawValues;

    AutogainSnapshot s;
    s.preampGain = readRaw (r[TorVexelParameters::index (ParamIDs::preampGain)], 0.0f);
    s.bass = readRaw (r[TorVexelParameters::index (ParamIDs::bass)], 0.0f);
    s.middle = readRaw (r[TorVexelParameters::index (ParamIDs::middle)], 0.0f);
    s.treble = readRaw (r[TorVexelParameters::index (ParamIDs::treble)], 0.0f);
    s.presence = readRaw (r[TorVexelParameters::index (ParamIDs::presence)], 0.0f);
    s.masterVolume = readRaw (r[TorVexelParameters::index (ParamIDs::masterVolume)], 0.0f);
    s.gainBoost = (int) readRaw (r[TorVexelParameters::index (ParamIDs::modGainBoost)], 0.0f);
    s.inputWarmth = (int) readRaw (r[TorVexelParameters::index (ParamIDs::modInputWarmth)], 0.0f);
    s.variacIndex = (int) readRaw (r[TorVexelParameters::index (ParamIDs::variacVoltage)], 4.0f);
    s.biasAdjust = readRaw (r[TorVexelParameters::index (ParamIDs::biasAdjust)], 50.0f);
    s.routingHash = computeRoutingHash();
    return s;
}

void TorVexelAudioProcessor::captureAutogainSnapshot() noexcept
{
    autogainSnapshot = readAutogainWatchedValues();
}

int TorVexelAudioProcessor::computeRoutingHash() const noexcept
{
    int hash = 0;
    for (int s = 0; s < numRoutingIndices; ++s)
        for (int d = 0; d < numRoutingIndices; ++d)
            if (connectionMatrix[s][d].load (std::memory_order_relaxed))
                hash += 31 * (numRoutingIndices * s + d + 1);
    return hash;
}

bool TorVexelAudioProcessor::watchedValuesDiffer (const AutogainSnapshot& now, const AutogainSnapshot& last) noexcept
{
    // 0.19999999 is the single-precision number just below 0.2; differences are taken in
    // single precision.
    constexpr float toneThreshold = 0.19999999f;

    return now.variacIndex != last.variacIndex
        || now.inputWarmth != last.inputWarmth
        || now.gainBoost != last.gainBoost
        || std::abs (now.masterVolume - last.masterVolume) > toneThreshold
        || std::abs (now.presence - last.presence) > toneThreshold
        || std::abs (now.treble - last.treble) > toneThreshold
        || std::abs (now.middle - last.middle) > toneThreshold
        || std::abs (now.bass - last.bass) > toneThreshold
        || std::abs (now.preampGain - last.preampGain) > 0.22f
        || std::abs (now.biasAdjust - last.biasAdjust) > 2.0f;
}

bool TorVexelAudioProcessor::autogainNeedsRecalibration() noexcept
{
    const auto now = readAutogainWatchedValues();
    const bool changed = watchedValuesDiffer (now, autogainSnapshot);

    if (now.routingHash == autogainSnapshot.routingHash)
        return changed;

    audioThreadLog.push ({ AudioThreadLog::Kind::routingHashChanged, 0.0f, 0.0f, now.routingHash, autogainSnapshot.routingHash });
    return true;
}

void TorVexelAudioProcessor::processAutogain (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    const bool enabled = TorVexelParameters::isOn (TorVexelParameters::readRaw (rawValues[TorVexelParameters::index (ParamIDs::autogain)], 1.0f));

    if (enabled && ! autogainWasEnabled)
    {
        // Switched on: compensate at once, without a glide.
        const float c = clampCompensation (1.0f / measureCircuitGain());
        autogainSmoother.setCurrentAndTargetValue (c);
        autogainCompensation = c;
        autogainState.store ((int) AutogainState::Locked);
        captureAutogainSnapshot();
    }
    else if (! enabled && autogainWasEnabled)
    {
        autogainState.store ((int) AutogainState::Idle);
        autogainSmoother.setTargetValue (1.0f);
    }

    autogainWasEnabled = enabled;

    if (autogainJumpRequested.load (std::memory_order_relaxed) && autogainJumpRequested.exchange (false, std::memory_order_acq_rel))
        if (! enabled)
            autogainSmoother.setCurrentAndTargetValue (1.0f);

    if (! enabled)
    {
        autogainStatus.store (0, std::memory_order_relaxed);
        if (autogainSmoother.isSmoothing())
            applyAutogainSmoother (buffer, numChannels, numSamples);
        return;
    }

    auto state = (AutogainState) autogainState.load();

    if (state == AutogainState::Locked && autogainNeedsRecalibration())
        state = AutogainState::Calibrate;

    switch (state)
    {
        case AutogainState::Idle:
            state = AutogainState::Calibrate;
            break;

        case AutogainState::Calibrate:
        {
            autogainStatus.store (1, std::memory_order_relaxed);

            float g = measureCircuitGain();
            const int n = activeCount.load (std::memory_order_relaxed);
            if (n > 0)
                g *= juce::jmin (1.0f + 0.5f * (float) n, 4.0f);

            autogainTarget = clampCompensation (1.0f / g);
            audioThreadLog.push ({ AudioThreadLog::Kind::calibration, g, autogainTarget, 0, 0 });

            autogainSmoother.setCurrentAndTargetValue (autogainCompensation);
            autogainSmoother.reset ((int) std::floor (2.0 * currentSampleRate));
            autogainSmoother.setTargetValue (autogainTarget);
            state = AutogainState::Ramping;
            captureAutogainSnapshot();
            break;
        }

        case AutogainState::Ramping:
            autogainStatus.store (1, std::memory_order_relaxed);
            if (! autogainSmoother.isSmoothing())
            {
                autogainCompensation = autogainSmoother.getCurrentValue();
                state = AutogainState::Locked;
            }
            break;

        case AutogainState::Locked:
            autogainStatus.store (2, std::memory_order_relaxed);
            break;
    }

    autogainState.store ((int) state);

    if (state == AutogainState::Calibrate)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.applyGain (ch, 0, numSamples, autogainCompensation);
    }
    else
    {
        applyAutogainSmoother (buffer, numChannels, numSamples);
    }
}

void TorVexelAudioProcessor::applyAutogainSmoother (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    auto* const* channels = buffer.getArrayOfWritePointers();

    if (! autogainSmoother.isSmoothing())
    {
        // A settled gain is the same for every sample of the block.
        const float g = autogainSmoother.getCurrentValue();
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::multiply (channels[ch], g, numSamples);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const float g = autogainSmoother.getNextValue();
        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] *= g;
    }
}
