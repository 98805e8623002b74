#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

// The noise gate: keyed on the guitar signal after the input trim, it opens within about a
// millisecond when the guitar's level rises above the threshold, stays open while the level stays
// above a threshold a few decibels lower (so a decaying note does not chatter), holds a little
// longer after that and then closes smoothly. Its gain acts on the amplifier's output, after the
// output trim: measured on a noisy take at full gain, that hides the noise as well as gating the
// guitar before the circuit does and leaves each note's attack as it was, where gating before the
// circuit also takes out the hum and hiss that the saturated attack of every note carries (see
// the README).
//
// At the "off" threshold the gate multiplies nothing: the block passes untouched, bit for bit.
class NoiseGate
{
public:
    static constexpr float offThresholdDb = -90.0f;      // the parameter's minimum: no gate
    static constexpr float hysteresisDb = 6.0f;          // closes this far below the threshold
    static constexpr float attackMs = 1.0f;              // closed to within 1 % of open (10 % to 90 % in 0.48 ms)
    static constexpr float holdMs = 80.0f;               // stays open this long after the level fell below
    static constexpr float releaseMs = 150.0f;           // open to -60 dB
    static constexpr int maxBlockSamples = 8192;         // the gains of this many samples are kept for the output

    NoiseGate();

    void prepare (double sampleRate) noexcept;
    // As after a long silence: closed, with no hold running, so that a gate whose history is
    // forgotten (a bounce starting) and one that has just heard silence (a bounce the host did
    // not flag as offline, after a take's tail) start the same. Off, it passes everything as it
    // is until it has first been on.
    void reset() noexcept;

    // Listens to the guitar after the input trim: computes the gate's gain for each sample of the
    // block from the first numChannels channels (the loudest of them keys the gate). Returns false
    // when the gate is off and fully open: then processOutput does nothing for this block.
    bool processKey (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float thresholdDb) noexcept;
    // After the output trim: applies the gains of the last processKey block to every channel. In
    // a block longer than maxBlockSamples the samples past that take the gain of the block's end.
    void processOutput (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // The output gain of the last sample processed (1 open, 0 closed), for any thread.
    float getGain() const noexcept { return lastGain.load (std::memory_order_relaxed); }

private:
    // Advances the gate by one sample of the key.
    void advance (float keyMeanSquare, float openLevel, float closeLevel) noexcept;

    double sampleRate = 48000.0;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f, keyCoefficient = 0.0f;
    int holdSamples = 0;

    bool open = false;
    bool engaged = false;    // on since the reset, or still opening after being turned off
    int holdLeft = 0;
    float gain = 0.0f;
    float keyMeanSquare = 0.0f;
    int storedSamples = 0;   // samples of the current block whose gains processOutput applies
    bool active = false;     // the current block is gated

    std::vector<float> gains;   // sized once, in the constructor
    std::atomic<float> lastGain { 1.0f };
};
