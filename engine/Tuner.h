#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/PitchDetector.h"

#include <atomic>
#include <mutex>
#include <vector>

// What the tuner shows: the nearest note (0 = C ... 11 = B, with its octave in scientific pitch
// notation, A4 = 69), how many cents the pitch is above (+) or below (-) it, and the frequency.
struct TunerReading
{
    bool valid = false;   // false: nothing to show (silence, noise, the tuner closed)
    float frequency = 0.0f;
    int note = 0;
    int octave = 0;
    float cents = 0.0f;

    // The note for a frequency against the given A4.
    static TunerReading describe (float frequency, float referenceA4) noexcept;
    static const char* noteName (int note) noexcept;
};

// The tuner. The audio thread only copies the guitar (after the input trim) into a lock-free
// buffer while the tuner is open, and mutes the output then, gliding so that neither opening nor
// closing clicks. The pitch is found on another thread (the editor's timer calls analyse about
// 30 times a second), which smooths the readings so that a steady string shows a steady number.
class Tuner
{
public:
    static constexpr float defaultReference = 440.0f, minReference = 430.0f, maxReference = 450.0f;
    static constexpr float muteMs = 10.0f;   // the glide of the mute, each way

    Tuner();

    //==================================================================== open, close, reference
    // Any thread. Opening mutes the output and starts the analysis; closing restores the sound.
    void setOpen (bool shouldBeOpen) noexcept;
    bool isOpen() const noexcept { return open.load (std::memory_order_relaxed); }
    // A4 in Hz, clamped to 430-450 (a value that is not a number leaves it as it is).
    void setReference (float hz) noexcept;
    float getReference() const noexcept { return reference.load (std::memory_order_relaxed); }

    //==================================================================== the audio thread
    // Not concurrently with the audio thread: the rate for the analysis and the mute's glide.
    void prepare (double sampleRate) noexcept;
    // The mute at rest (at the open state's level) and the buffer empty.
    void reset() noexcept;
    // Copies the guitar while the tuner is open (whatever does not fit is dropped).
    void pushInput (const float* samples, int numSamples) noexcept;
    // Mutes every channel while the tuner is open; closed and at rest, touches nothing.
    void processOutput (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    //==================================================================== the analysis (one thread)
    // Takes what the audio thread copied, finds the pitch and updates the reading.
    TunerReading analyse();
    // The reading of the last analysis (any thread).
    TunerReading getReading() const;

private:
    void publish (const TunerReading& r);

    std::atomic<bool> open { false };
    std::atomic<float> reference { defaultReference };
    std::atomic<double> sampleRate { 48000.0 };

    // The audio thread's hand-over: a single-writer, single-reader ring.
    juce::AbstractFifo fifo;
    std::vector<float> fifoData;

    // The audio thread's own.
    juce::LinearSmoothedValue<float> muteGain { 1.0f };

    // The analysis side's own.
    PitchDetector detector;
    std::vector<float> history;
    int historyFilled = 0;
    float shownFrequency = 0.0f;    // 0: nothing shown
    float pendingFrequency = 0.0f;  // a jump waiting for a second reading to confirm it
    int emptyAnalyses = 0;
    bool wasOpen = false;

    mutable std::mutex readingLock;   // between the analysis and its readers; never the audio thread
    TunerReading reading;
};
