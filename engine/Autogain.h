#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/AudioThreadLog.h"
#include "engine/circuit/CircuitChain.h"

#include <atomic>

enum class AutogainState : int
{
    Idle = 0,
    Calibrate = 1,
    Ramping = 2,
    Locked = 3
};

// The settings the automatic gain watches: moved far enough from those of its last calibration,
// it calibrates again.
struct AutogainSnapshot
{
    float preampGain = 0.0f, bass = 0.0f, middle = 0.0f, treble = 0.0f, presence = 0.0f, masterVolume = 0.0f;
    int gainBoost = 0, inputWarmth = 0, variacIndex = 4;
    float biasAdjust = 50.0f;
    int routingHash = 0;
};

// The automatic gain: after the circuit stage and the node cables, it scales the main pair by the
// inverse of the circuit's gain (more with more cables drawn), so bending the amplifier does not
// change its loudness. A change of the watched settings starts a calibration, and the gain glides
// to the new value over two seconds; switched on, it compensates at once.
class Autogain
{
public:
    // What the audio thread reads for one block.
    struct Settings
    {
        bool enabled = true;
        const CircuitSettings* circuit = nullptr;   // for measuring the circuit's gain
        AutogainSnapshot watched;                   // read only when enabled
        int activeCables = 0;
    };

    explicit Autogain (AudioThreadLog& log) : audioThreadLog (log) {}

    void prepare (double sampleRate, const AutogainSnapshot& watched) noexcept;
    // A gain still gliding goes to where it was heading: processing starts from a settled gain.
    void reset() noexcept;
    void process (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, const Settings& settings) noexcept;

    // Any thread: calibrate again at the next block.
    void requestCalibration() noexcept { phase.store ((int) AutogainState::Calibrate); }
    // Any thread: a restored state is a new starting point, not a move of the controls; while
    // off, the gain takes its new value at once instead of gliding there.
    void requestJump() noexcept { jumpRequested.store (true, std::memory_order_release); }
    void captureSnapshot (const AutogainSnapshot& watched) noexcept { snapshot = watched; }
    // Whether the watched settings moved far enough from the last calibration's (cables aside).
    static bool watchedValuesDiffer (const AutogainSnapshot& now, const AutogainSnapshot& last) noexcept;
    // Whether these settings call for a calibration (cables drawn or removed always do).
    bool needsRecalibration (const AutogainSnapshot& now) noexcept;

    AutogainState getState() const noexcept { return (AutogainState) phase.load (std::memory_order_relaxed); }
    int getStatus() const noexcept { return status.load (std::memory_order_relaxed); }
    float getCompensation() const noexcept { return compensation; }
    float getTarget() const noexcept { return target; }
    float getCurrentGain() const noexcept { return smoother.getCurrentValue(); }
    bool isRamping() const noexcept { return smoother.isSmoothing(); }
    const AutogainSnapshot& getSnapshot() const noexcept { return snapshot; }

private:
    void applySmoother (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    float measure (const Settings& settings) const noexcept;

    AudioThreadLog& audioThreadLog;
    double sampleRate = 48000.0;
    std::atomic<int> phase { (int) AutogainState::Idle };
    float compensation = 1.0f, target = 1.0f;
    juce::LinearSmoothedValue<float> smoother { 1.0f };
    bool wasEnabled = false;
    std::atomic<int> status { 0 };
    std::atomic<bool> jumpRequested { false };
    AutogainSnapshot snapshot;
};
