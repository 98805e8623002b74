#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

// Zero-latency convolution of one or two channels with a response of one or two channels.
//
// The response is cut into partitions that grow along it: a head of small partitions whose
// output is transformed again with every block the host hands over (so nothing waits for a
// partition to fill), then levels of larger partitions, each starting where the partitions
// before it end and exactly one of its own partitions into the response. A level's partition is
// therefore transformed once, when its input block is complete, just in time for its first
// output sample. Each level keeps the spectra of its past input blocks (a frequency-domain delay
// line), so a block costs one forward and one inverse transform per level plus one complex
// multiply-add per partition. The partition sizes are chosen for the response's length and the
// host's block size from a model of what each transform and multiply costs (a single uniform
// level where that is cheaper), the same choice every time, so a render is the same to the bit
// from run to run.
//
// Two identical input channels are transformed once; a mono response then needs one inverse
// transform, a stereo one two. Two different inputs each have their own delay lines.
//
// prepare allocates and plans the transforms (message thread or a loader's); process, reset and
// the queries never allocate, lock or wait.
class PartitionedConvolver
{
public:
    PartitionedConvolver();
    ~PartitionedConvolver();
    PartitionedConvolver (const PartitionedConvolver&) = delete;
    PartitionedConvolver& operator= (const PartitionedConvolver&) = delete;

    // One level of partitions: count partitions of size samples each.
    struct Level
    {
        int size = 0, count = 0;
    };

    // The partitions for a response of the given length played in blocks of blockSize samples.
    static std::vector<Level> choosePartitions (int responseLength, int blockSize);

    // Builds the partitions of a response (its first two channels) for blocks of up to
    // blockSize samples (longer ones are played in parts); the history starts silent.
    void prepare (const juce::AudioBuffer<float>& response, int blockSize);
    // The same with the given partitions (to compare them): used when each later level starts one
    // of its partitions into the response, where the levels before it end, and the levels cover
    // the response; otherwise the chosen ones are used.
    void prepare (const juce::AudioBuffer<float>& response, int blockSize, std::vector<Level> partitions);
    static bool arePartitionsUsable (const std::vector<Level>& partitions, int responseLength) noexcept;
    // Forgets the input heard so far.
    void reset() noexcept;

    // Convolves numChannels (1 or 2) channels of numSamples; output may be the input.
    // sidesIdentical: the second input channel holds the same samples as the first.
    void process (const float* const* input, float* const* output, int numChannels, int numSamples,
                  bool sidesIdentical) noexcept;

    int getResponseLength() const noexcept { return responseLength; }
    int getResponseChannels() const noexcept { return responseChannels; }
    const std::vector<Level>& getLevels() const noexcept { return levels; }

    class RealTransform;

private:
    struct LevelState;

    void processChunk (const float* const* input, float* const* output, int numSamples) noexcept;
    void runLevel (size_t index) noexcept;
    void copyLaneState (int from, int to) noexcept;
    void copyOutputState (int from, int to) noexcept;
    void readWindow (int lane, std::int64_t start, int length, float* destination) const noexcept;

    std::vector<Level> levels;
    std::vector<std::unique_ptr<LevelState>> states;
    std::vector<std::unique_ptr<RealTransform>> transforms;   // one per level
    std::vector<float> inputRing[2];                          // each lane's recent input
    int ringMask = 0;
    std::vector<float> headSpectrum[2];                       // the head's transform of each lane's current block
    std::vector<float> scratchSpectrum;
    std::int64_t position = 0;                                // samples heard since the last reset
    int responseLength = 0, responseChannels = 1;
    int lanesInUse = 1, outputsInUse = 1;                     // as the last block left them
};
