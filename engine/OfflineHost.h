#pragma once

#include "engine/TorVexelAudioProcessor.h"

#include <memory>

// A host without an audio device: what torvexel-render, the tests, the benchmarks and the fuzz
// targets need to make a processor, start it at a rate and block size, bring it to its settled
// sound and set its parameters, the way an audio interface and a player would.
namespace OfflineHost
{
// The buses a processor is given.
enum class Layout
{
    mainOnly,   // mono in, stereo main out, the node and cabinet outputs disabled (an audio interface)
    allBuses,   // mono in, all twelve stereo outputs (the application)
    stereoIn    // stereo in, stereo main out, the others disabled (a stereo insert)
};

// A processor with the given buses; null when it refuses them.
std::unique_ptr<TorVexelAudioProcessor> createProcessor (Layout layout = Layout::mainOnly);

// Mono in, stereo main out, the node and cabinet outputs disabled; null when refused.
inline std::unique_ptr<TorVexelAudioProcessor> makeDeviceProcessor() { return createProcessor (Layout::mainOnly); }

// Starts the processor the way a device does: the rate and block size, then prepareToPlay.
void prepare (TorVexelAudioProcessor& processor, double sampleRate, int blockSize);

// The channels of the buffers a host hands to processBlock (at least two: the stereo main pair).
int bufferChannels (const TorVexelAudioProcessor& processor);

// One block of silence, zeroed through the write pointers the way a device's buffer arrives (not
// flagged as clear); then the diagnostic lines of the audio thread are written.
void processSilence (TorVexelAudioProcessor& processor, juce::AudioBuffer<float>& buffer);

// True when the processor plays its settled sound: the cabinet response is installed (when one
// is wanted), the automatic gain is locked or off and not gliding, and no preset fade remains.
bool isSettled (const TorVexelAudioProcessor& processor, bool wantCabinet);

// Runs silent blocks until isSettled(); returns an empty string, or what went wrong. While the
// convolver has not installed its response it sleeps a few milliseconds between blocks and gives
// up after cabinetTimeoutSeconds; otherwise it gives up after a minute of audio.
juce::String settle (TorVexelAudioProcessor& processor, int blockSize, bool wantCabinet,
                     double cabinetTimeoutSeconds = 10.0);

// Sets a parameter to a plain value, as a host's automation does; false for an unknown ID.
bool setPlainValue (TorVexelAudioProcessor& processor, const char* id, float plainValue);

// A parameter's plain value as the audio thread reads it, or the fallback for an unknown ID.
float plainValue (const TorVexelAudioProcessor& processor, const char* id, float fallback);
} // namespace OfflineHost
