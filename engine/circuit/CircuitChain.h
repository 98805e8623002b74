#pragma once

#include "engine/circuit/Tanh.h"

// The ten memoryless circuit nodes, evaluated for one sample. The settings are the parameter
// values folded into per-node factors once per block; every product keeps the left-to-right order
// of the node formulas, so the result is the same single-precision number a per-sample
// evaluation of the formulas gives.
struct CircuitSettings
{
    int entryNode = 0;          // 0-based index of the node whose output the guitar stands in for
    float warmth = 1.0f;        // W: input-warmth factor
    float node2Gain = 16.0f;    // drive x V
    float node3Gain = 2.5f;     // V x k
    float node5Sum = 3.5f;      // s of the tone stack
    float node5Mid = 0.85f;     // 1 - (1 - b) x 0.3
    float node6Gain = 1.25f;    // presence factor
    float node7Gain = 1.0f;     // 0.9 with the tight-bass mod
    float supply = 1.0f;        // V
    float node10Gain = 0.3f;    // bias x V x volume
    bool node10Saturates = false; // master above 10
};

// Pointers to one sample index of each node tap; null pointers are not written.
struct CircuitTapRow
{
    float* node[10] {};
};

namespace CircuitChain
{
// Runs the chain for one sample; writes the ten node outputs through the tap pointers at index i
// and returns Node10's output.
inline float run (const CircuitSettings& s, float x, float* const* taps, int i) noexcept
{
    const float x0 = x * s.warmth;

    for (int n = 0; n < s.entryNode; ++n)
        taps[n][i] = 0.0f;

    taps[s.entryNode][i] = x0;
    float v = x0;

    switch (s.entryNode + 1)
    {
        case 1: v = tvmath::tanh (s.node2Gain * v);                taps[1][i] = v; [[fallthrough]];
        case 2: v = tvmath::tanh (s.node3Gain * v * 1.5f) / 1.5f;   taps[2][i] = v; [[fallthrough]];
        case 3:                                                  taps[3][i] = v; [[fallthrough]];
        case 4: v = (s.node5Sum * v / 3.0f) * s.node5Mid;        taps[4][i] = v; [[fallthrough]];
        case 5: v = s.node6Gain * v;                             taps[5][i] = v; [[fallthrough]];
        case 6: v = s.node7Gain * v;                             taps[6][i] = v; [[fallthrough]];
        case 7: v = s.supply * v;                                taps[7][i] = v; [[fallthrough]];
        case 8:                                                  taps[8][i] = v; [[fallthrough]];
        case 9:
        {
            const float y = s.node10Gain * v;
            v = s.node10Saturates ? tvmath::tanh (1.5f * y) / 1.5f : y;
            taps[9][i] = v;
            break;
        }
        default: break;
    }

    return v;
}

// Runs the chain over `count` samples in place, node by node over the whole run, on vector lanes
// where the machine has them. Gives the same numbers as run() sample by sample. With taps, each
// group of 2^tapShift consecutive samples (one input sample's worth when oversampled) leaves the
// node values of its last sample at index tapStart + group of each row, as run() leaves them when
// it writes every sample of a group to the same index. count must be a whole number of groups.
void runBlock (const CircuitSettings& s, float* samples, int count, float* const* taps, int tapStart, int tapShift) noexcept;
} // namespace CircuitChain
