#pragma once

#include "engine/circuit/CircuitChain.h"
#include "engine/circuit/GainStageTable.h"

#include <array>

// The ten nodes as a band-limited signal path for one channel. The chain saturates in two
// places: the two gain stages (Node2 and Node3, taken together) and the power stage (Node10).
// Each place is evaluated as the average of its transfer function between consecutive input
// samples instead of at the sampling instants (engine/circuit/GainStageTable, CircuitNodes::tanhAverages),
// which folds back far less of the harmonics it makes; a place that does not saturate for the
// current entry point and master volume takes the plain two-point average instead, so each place
// delays by exactly half a sample whatever the settings.
//
// The chain holds four distinct signals, one per position: the entering signal (Node1), Node2's
// output (sampled at the instants: it only feeds its tap), Node3's output (times constant
// factors also Node4 to Node9) and Node10's, the chain's output. positionLag (p) says how far
// each lags the input. The last `history` samples of each are kept, so the taps can be read out
// later in time, aligned with the output.
class BandLimitedChain
{
public:
    static constexpr int maxSamples = 2048;   // per run
    static constexpr int history = 64;        // earlier samples kept of each position's signal
    static constexpr int numPositions = 4;
    static constexpr float delay = 1.0f;      // of the output, in samples of the run's rate
    static constexpr float positionLag (int p) noexcept { return p == 3 ? 1.0f : p == 2 ? 0.5f : 0.0f; }

    void reset() noexcept;

    // Runs `count` (at most maxSamples) samples through the chain; the output is position 3.
    // Without node2Read, Node2's output (position 1, which only its tap reads) is computed for the
    // last `history` samples alone: enough for a tap that is read again from the next run on.
    void run (const CircuitSettings& s, const float* input, int count, bool node2Read = true) noexcept;

    // Position p's signal: index 0 is the first sample of the last run, negative indices reach
    // `history` samples into the runs before.
    const float* position (int p) const noexcept { return signals[(size_t) p].data() + start; }

    // Which position node n's tap reads and the factor it scales that position's signal by
    // (0 for the nodes before the entry point).
    struct TapSource
    {
        int position = 0;
        float scale = 0.0f;
    };
    static std::array<TapSource, 10> tapSources (const CircuitSettings& s) noexcept;

    // Keeps the last run's samples as history for the next one (after run, once the taps have
    // been read).
    void keepHistory (int count) noexcept;

private:
    // Each position's signal: runs follow one another along the array, and only when the next
    // run would not fit are the newest `history` samples moved to the front, so short runs move
    // nothing most of the time. start: where the last run's first sample lies.
    static constexpr int capacity = history + maxSamples + 1024;
    std::array<std::array<float, capacity>, numPositions> signals {};
    int start = history;
    std::array<float, maxSamples + 8> drive {}, logPart {}, tanhPart {};
    // The gain stages' table of the last run and the drive it was looked up for.
    const GainStageTable::Table* gainTable = nullptr;
    float gainTableDrive = 0.0f;

    void saturate (const float* in, float* out, int count, float gain, float scale) noexcept;
    static void average (const float* in, float* out, int count, float gain) noexcept;
};
