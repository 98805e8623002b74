#include "engine/circuit/BandLimitedChain.h"

#include "engine/circuit/CircuitNodes.h"
#include "engine/circuit/GainStageTable.h"

#include <algorithm>
#include <cstring>

namespace
{
// The factor of linear node n (3-8) on its input: Node4 and Node9 pass it on, Node5 is the tone
// stack, Node6 presence, Node7 tightening, Node8 the supply.
float linearGain (const CircuitSettings& s, int n) noexcept
{
    switch (n)
    {
        case 4:  return s.node5Sum / 3.0f * s.node5Mid;
        case 5:  return s.node6Gain;
        case 6:  return s.node7Gain;
        case 7:  return s.supply;
        default: return 1.0f;
    }
}

// The product of the linear nodes' factors from node `first` to node `last`.
float linearGains (const CircuitSettings& s, int first, int last) noexcept
{
    float g = 1.0f;
    for (int n = std::max (first, 3); n <= last; ++n)
        g *= linearGain (s, n);
    return g;
}

void tanhParts (const float* u, float* p, float* t, int count) noexcept
{
    int done = CircuitNodes::avx2Available() ? CircuitNodes::tanhPartsWithAvx2 (u, p, t, count) : 0;
    done += CircuitNodes::tanhParts<tvmath::WideLanes> (u + done, p + done, t + done, count - done);
    CircuitNodes::tanhParts<tvmath::ScalarLanes> (u + done, p + done, t + done, count - done);
}

void tanhAverages (const float* u, const float* p, const float* t, float* y, float scale, int count) noexcept
{
    int done = CircuitNodes::avx2Available() ? CircuitNodes::tanhAveragesWithAvx2 (u, p, t, y, scale, count) : 0;
    done += CircuitNodes::tanhAverages<tvmath::WideLanes> (u + done, p + done, t + done, y + done, scale, count - done);
    CircuitNodes::tanhAverages<tvmath::ScalarLanes> (u + done, p + done, t + done, y + done, scale, count - done);
}
} // namespace

void BandLimitedChain::reset() noexcept
{
    for (auto& s : signals)
        std::fill (s.begin(), s.end(), 0.0f);
    start = history;
}

void BandLimitedChain::saturate (const float* in, float* out, int count, float gain, float scale) noexcept
{
    // drive[j] is the drive of input sample j - 1; in[-1] is the previous run's last sample.
    float* u = drive.data();
    for (int j = 0; j <= count; ++j)
        u[j] = gain * in[j - 1];

    tanhParts (u, logPart.data(), tanhPart.data(), count + 1);
    tanhAverages (u, logPart.data(), tanhPart.data(), out, scale, count);
}

void BandLimitedChain::average (const float* in, float* out, int count, float gain) noexcept
{
    const float half = 0.5f * gain;
    for (int i = 0; i < count; ++i)
        out[i] = half * (in[i] + in[i - 1]);
}

void BandLimitedChain::run (const CircuitSettings& s, const float* input, int count, bool node2Read) noexcept
{
    count = std::clamp (count, 0, maxSamples);
    const int e = s.entryNode;
    // Node2's output from here on (each of its samples stands alone, so any start gives the same numbers).
    const int node2From = node2Read ? 0 : std::max (0, count - history);

    if (start + count > capacity)
    {
        for (auto& signal : signals)
            std::memmove (signal.data(), signal.data() + start - history, sizeof (float) * (size_t) history);
        start = history;
    }

    float* x = signals[0].data() + start;
    float* a = signals[1].data() + start;
    float* b = signals[2].data() + start;
    float* y = signals[3].data() + start;

    for (int i = 0; i < count; ++i)
        x[i] = input[i] * s.warmth;

    // Node2 and Node3, the gain stages, together; Node2's own output only feeds its tap.
    if (e == 0)
    {
        float* u = drive.data() + 1;
        for (int i = -1; i < count; ++i)
            u[i] = s.node2Gain * x[i];
        const float c = s.node3Gain * 1.5f;
        if (gainTable == nullptr || ! (c == gainTableDrive))
        {
            gainTable = &GainStageTable::nearest (c);
            gainTableDrive = c;
        }
        GainStageTable::average (*gainTable, u, b, count);

        float* node2 = a + node2From;
        const int node2Count = count - node2From;
        std::copy (x + node2From, x + count, node2);
        int done = CircuitNodes::avx2Available() ? CircuitNodes::applyWithAvx2 (1, s, node2, node2Count) : 0;
        done += CircuitNodes::apply<tvmath::WideLanes> (1, s, node2 + done, node2Count - done);
        CircuitNodes::apply<tvmath::ScalarLanes> (1, s, node2 + done, node2Count - done);
    }
    else
    {
        // The guitar stands in for Node2's output or a later one.
        std::copy (x + node2From, x + count, a + node2From);
        if (e == 1)
            saturate (x, b, count, s.node3Gain * 1.5f, 1.0f / 1.5f);
        else
            average (x, b, count, 1.0f);
    }

    // Node4 to Node9 scale, Node10 the master and power stage.
    if (e <= 8)
    {
        const float gain = s.node10Gain * linearGains (s, e + 1, 8);
        if (s.node10Saturates)
            saturate (b, y, count, 1.5f * gain, 1.0f / 1.5f);
        else
            average (b, y, count, gain);
    }
    else
    {
        // The guitar stands in for Node10's output: nothing saturates, and the chain is a wire
        // one sample late, to the bit.
        std::copy (x - 1, x - 1 + count, y);
    }
}

void BandLimitedChain::keepHistory (int count) noexcept
{
    start = std::min (start + std::clamp (count, 0, maxSamples), capacity);
}

std::array<BandLimitedChain::TapSource, 10> BandLimitedChain::tapSources (const CircuitSettings& s) noexcept
{
    const int e = s.entryNode;
    const auto positionOf = [] (int n) { return n == 0 ? 0 : n == 1 ? 1 : n == 9 ? 3 : 2; };

    // Nodes 3 to 8 scale by the product of the linear factors from the entry on, multiplied up
    // in node order as linearGains does, one node at a time.
    std::array<TapSource, 10> sources {};
    float gain = 1.0f;
    for (int n = 0; n < 10; ++n)
    {
        if (n >= 3 && n <= 8 && n > e)
            gain *= linearGain (s, n);
        if (n < e)
            continue;
        sources[(size_t) n].position = positionOf (n);
        sources[(size_t) n].scale = n >= 3 && n <= 8 ? gain : 1.0f;
    }
    return sources;
}
