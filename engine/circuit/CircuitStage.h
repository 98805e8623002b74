#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/circuit/BandLimitedChain.h"
#include "engine/circuit/CircuitChain.h"
#include "engine/circuit/Oversampler.h"
#include "engine/TorVexelParameters.h"

#include <array>
#include <memory>

// The circuit stage: the ten-node chain run over the main pair, oversampled by the chosen factor,
// leaving each node's output in its tap (and the cabinet's output in the eleventh, written by the
// processor after the cabinet). The taps feed the node output buses and the patch cables.
//
// The chain runs band-limited (engine/circuit/BandLimitedChain): its saturating nodes fold back far less
// of their harmonics than the formulas sampled at the instants would, for a delay of a sample
// at the oversampled rate and a slight treble loss, which a short filter after the
// down-sampling makes up (at 1x to 4x; at 8x it is too small to matter). The taps are read out of
// the chain's signals that much later that they line up with the output, so a cable adds in
// phase with the main path.
class CircuitStage
{
public:
    static constexpr int numTaps = 11;   // Node1-Node10, then the cabinet
    static constexpr int cabinetTap = 10;
    static constexpr int maxTapSamples = 8192;   // longer blocks pass the stage unprocessed

    CircuitStage();

    // Sizes the taps for the output channels (allocates) and forgets all history.
    void prepare (int outputChannels);
    // Frees the node taps (the cabinet's stays, for the routing pass of a block that still runs).
    void release();
    // Forgets the oversampling filters' history.
    void reset() noexcept;

    // factor: 0 = 1x ... 3 = 8x. rightMirrorsLeft: the right channel is a copy of the left one
    // (a mono input), so the left result is computed once and copied. False (and the block passes
    // unprocessed) when the block is longer than the taps. wantedTaps: bit n asks for Node(n+1)'s
    // tap; the others are left as they were (nothing reads them: no cable leaves them and no bus
    // plays them).
    static constexpr std::uint32_t allNodeTaps = (1u << 10) - 1;
    bool process (juce::AudioBuffer<float>& buffer, int numSamples, bool rightMirrorsLeft, int factor,
                  const CircuitSettings& settings, std::uint32_t wantedTaps = allNodeTaps) noexcept;
    // Which taps hold the last block: bit n for tap n (the cabinet's, bit 10, once captured).
    std::uint32_t getFreshTaps() const noexcept { return freshTaps; }
    // The cabinet's output of a block into its tap.
    void captureCabinet (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    // One sample through the chain; its node values go to the taps at tapIndex when there is one.
    float processSample (const CircuitSettings& settings, float x, int channel, int tapIndex) noexcept;
    // The chain's gain for a 1 kHz tone at a quarter of full scale (1 when it cannot be told).
    static float measureGain (const CircuitSettings& settings, double sampleRate) noexcept;
    // The parameter values folded into the chain's per-node factors.
    static CircuitSettings readSettings (const TorVexelParameters::RawValues& raw) noexcept;

    // The delay of the stage at low frequencies (the chain's, the oversampling filters' and the
    // treble filter's), rounded to samples.
    int getLatencyForFactor (int factor) const noexcept;
    // The same, unrounded.
    double getDelayForFactor (int factor) const noexcept;

    const juce::AudioBuffer<float>& getTap (int index) const { return taps[(size_t) index]; }
    const std::array<juce::AudioBuffer<float>, numTaps>& getTaps() const noexcept { return taps; }

private:
    void runPart (float* data, int channel, int start, int length, int k, const CircuitSettings& settings,
                  const std::array<BandLimitedChain::TapSource, 10>& sources, std::uint32_t wantedTaps) noexcept;
    void restoreTreble (float* data, int channel, int length, int k, bool wire) noexcept;

    std::array<juce::AudioBuffer<float>, numTaps> taps;
    std::uint32_t freshTaps = 0;
    std::array<std::unique_ptr<Oversampler>, 3> oversamplers;
    std::array<std::unique_ptr<BandLimitedChain>, 2> chains;
    // The treble filter's last inputs, per channel.
    static constexpr int restoreLength = 9;
    std::array<std::array<float, restoreLength - 1>, 2> restoreHistory {};
    // Blocks are oversampled in parts this long.
    static constexpr int partLength = 256;
    std::array<float, partLength * 8> oversampledPart {};
};
