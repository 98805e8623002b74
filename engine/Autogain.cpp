/*
 * Measures the circuit's gain and multiplies the buffer by its clamped inverse, through one
 * smoother that also carries the way back to unity after a switch-off. process runs a small state
 * machine once per block: Locked holds a settled gain until the watched values leave the stored
 * snapshot, Calibrate computes a new target, and Ramping lasts until the smoother arrives. prepare
 * has to come first, since it sets the glide length from the sample rate.
 */
#include "engine/Autogain.h"

#include "engine/circuit/CircuitStage.h"

#include <cmath>

namespace
{
// Keeps the gain between 0.1 and 10, that is -20 to +20 dB; a measured gain of zero, whose inverse
// is infinite, ends at 10.
float clampCompensation (float c) noexcept
{
    return c < 0.1f ? 0.1f : juce::jmin (c, 10.0f);
}
} // namespace

void Autogain::prepare (double newSampleRate, const AutogainSnapshot& watched) noexcept
{
    sampleRate = newSampleRate;
    smoother.reset ((int) std::floor (2.0 * sampleRate));
    smoother.setCurrentAndTargetValue (1.0f);
    phase.store ((int) AutogainState::Idle);
    compensation = 1.0f;
    target = 1.0f;
    // Makes the first enabled block count as a switch-on, so it compensates at once.
    wasEnabled = false;
    captureSnapshot (watched);
    status.store (0);
}

void Autogain::reset() noexcept
{
    if (! smoother.isSmoothing())
        return;

    smoother.setCurrentAndTargetValue (smoother.getTargetValue());
    // A glide back to unity while off runs in Idle and leaves compensation alone.
    if (getState() == AutogainState::Ramping)
    {
        compensation = smoother.getCurrentValue();
        phase.store ((int) AutogainState::Locked);
    }
}

float Autogain::measure (const Settings& settings) const noexcept
{
    return settings.circuit != nullptr ? CircuitStage::measureGain (*settings.circuit, sampleRate) : 1.0f;
}

bool Autogain::watchedValuesDiffer (const AutogainSnapshot& now, const AutogainSnapshot& last) noexcept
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

// Leaves the snapshot as it was; process captures the new one when it calibrates, which keeps one
// routing change from being logged again on every block.
bool Autogain::needsRecalibration (const AutogainSnapshot& now) noexcept
{
    const bool changed = watchedValuesDiffer (now, snapshot);

    if (now.routingHash == snapshot.routingHash)
        return changed;

    audioThreadLog.push ({ AudioThreadLog::Kind::routingHashChanged, 0.0f, 0.0f, now.routingHash, snapshot.routingHash });
    return true;
}

void Autogain::process (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, const Settings& settings) noexcept
{
    const bool enabled = settings.enabled;

    if (enabled && ! wasEnabled)
    {
        // Switched on: compensate at once, without a glide.
        const float c = clampCompensation (1.0f / measure (settings));
        smoother.setCurrentAndTargetValue (c);
        compensation = c;
        phase.store ((int) AutogainState::Locked);
        captureSnapshot (settings.watched);
    }
    else if (! enabled && wasEnabled)
    {
        phase.store ((int) AutogainState::Idle);
        smoother.setTargetValue (1.0f);
    }

    wasEnabled = enabled;

    // The plain load spares blocks without a request the exchange. Coming after the switch-off
    // branch, a jump also cancels a glide begun in this same block; while enabled, the request is
    // consumed without effect.
    if (jumpRequested.load (std::memory_order_relaxed) && jumpRequested.exchange (false, std::memory_order_acq_rel))
        if (! enabled)
            smoother.setCurrentAndTargetValue (1.0f);

    if (! enabled)
    {
        status.store (0, std::memory_order_relaxed);
        if (smoother.isSmoothing())
            applySmoother (buffer, numChannels, numSamples);
        return;
    }

    auto state = (AutogainState) phase.load();

    // Checked only in Locked: changes made during a glide are found once it has settled, against
    // the snapshot of the calibration that began it.
    if (state == AutogainState::Locked && needsRecalibration (settings.watched))
        state = AutogainState::Calibrate;

    switch (state)
    {
        case AutogainState::Idle:
            state = AutogainState::Calibrate;
            break;

        case AutogainState::Calibrate:
        {
            status.store (1, std::memory_order_relaxed);

            float g = measure (settings);
            const int n = settings.activeCables;
            // Two cables double g and six or more quadruple it: a measured 2.0 with two cables
            // gives 4.0, hence a target of 0.25.
            if (n > 0)
                g *= juce::jmin (1.0f + 0.5f * (float) n, 4.0f);

            target = clampCompensation (1.0f / g);
            audioThreadLog.push ({ AudioThreadLog::Kind::calibration, g, target, 0, 0 });

            smoother.setCurrentAndTargetValue (compensation);
            // Setting the step count also cancels any glide, so this must precede setTargetValue,
            // which starts the ramp from compensation.
            smoother.reset ((int) std::floor (2.0 * sampleRate));
            smoother.setTargetValue (target);
            state = AutogainState::Ramping;
            captureSnapshot (settings.watched);
            break;
        }

        case AutogainState::Ramping:
            status.store (1, std::memory_order_relaxed);
            // Tested before this block's samples are processed, so Locked follows in the block
            // after the glide ends.
            if (! smoother.isSmoothing())
            {
                compensation = smoother.getCurrentValue();
                state = AutogainState::Locked;
            }
            break;

        case AutogainState::Locked:
            status.store (2, std::memory_order_relaxed);
            break;
    }

    phase.store ((int) state);

    if (state == AutogainState::Calibrate)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.applyGain (ch, 0, numSamples, compensation);
    }
    else
    {
        applySmoother (buffer, numChannels, numSamples);
    }
}

void Autogain::applySmoother (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    auto* const* channels = buffer.getArrayOfWritePointers();

    if (! smoother.isSmoothing())
    {
        // A settled gain is the same for every sample of the block.
        const float g = smoother.getCurrentValue();
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::multiply (channels[ch], g, numSamples);
        return;
    }

    // Samples form the outer loop because getNextValue advances the shared smoother: one step per
    // frame, with the same gain for every channel.
    for (int i = 0; i < numSamples; ++i)
    {
        const float g = smoother.getNextValue();
        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] *= g;
    }
}
