#include "engine/TorVexelAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float warmthFactors[] = { 1.0f, 0.85f, 0.7f, 0.55f };
constexpr float supplyFactors[] = { 0.75f, 0.83f, 0.92f, 0.96f, 1.0f };
constexpr float boostFactors[] = { 1.0f, 1.5f, 2.5f };
} // namespace

CircuitSettings TorVexelAudioProcessor::readCircuitSettings() const noexcept
{
    using namespace TorVexelParameters;
    const auto& r = rawValues;

    CircuitSettings s;

    // The guitar stands in for the output of the node input_dest names; "Normal" enters at
    // Node1 and "Cabinet" behaves like Node10.
    const int entry = choiceIndex (readRaw (r.inputDest, 0.0f), 12);
    s.entryNode = juce::jlimit (0, 9, entry - 1);

    s.warmth = warmthFactors[choiceIndex (readRaw (r.modInputWarmth, 0.0f), 4)];
    const float V = supplyFactors[choiceIndex (readRaw (r.variacVoltage, 4.0f), 5)];
    s.supply = V;

    // Node2: first gain stage.
    const float g = readRaw (r.preampGain, 5.0f) * boostFactors[choiceIndex (readRaw (r.modGainBoost, 0.0f), 3)];
    const float drive = g <= 10.0f ? 3.0f * g + 1.0f : 30.0f * (g - 10.0f) + 31.0f;
    s.node2Gain = drive * V;

    // Node3: second gain stage, pushed harder by the plexi-mid mod.
    const float k = isOn (readRaw (r.modPlexiMid, 0.0f)) ? 3.75f : 2.5f;
    s.node3Gain = V * k;

    // Node5: tone stack.
    float a = readRaw (r.bass, 5.0f) / 10.0f;
    float b = readRaw (r.middle, 5.0f) / 10.0f;
    const float c = readRaw (r.treble, 5.0f) / 10.0f;
    if (isOn (readRaw (r.modBeef, 0.0f)))
    {
        a = a * 1.3f;
        b = b * 1.2f;
    }
    s.node5Sum = (b * 1.4f + 0.3f) + (a * 1.5f + 0.5f) + (c * 1.5f + 0.5f);
    s.node5Mid = 1.0f - (1.0f - b) * 0.3f;

    // Node6: presence; Node7: bass tightening.
    s.node6Gain = readRaw (r.presence, 5.0f) / 10.0f * 0.5f + 1.0f;
    s.node7Gain = isOn (readRaw (r.modTightBass, 0.0f)) ? 0.9f : 1.0f;

    // Node10: master volume and the power stage's bias.
    const float m = readRaw (r.masterVolume, 3.0f);
    const float volume = m <= 10.0f ? m / 10.0f : (m - 10.0f) * 2.0f + 1.0f;
    const float bias = readRaw (r.biasAdjust, 50.0f) / 100.0f * 0.4f + 0.8f;
    s.node10Gain = bias * V * volume;
    s.node10Saturates = m > 10.0f;

    return s;
}

float TorVexelAudioProcessor::processCircuitSample (float x, int channel, int tapIndex)
{
    const auto settings = readCircuitSettings();

    float scratch[10];
    float* rows[10];
    const bool tapsUsable = channel >= 0 && tapIndex >= 0
                         && channel < nodeTaps[0].getNumChannels() && tapIndex < nodeTaps[0].getNumSamples();

    for (int n = 0; n < 10; ++n)
        rows[n] = tapsUsable ? nodeTaps[(size_t) n].getWritePointer (channel) : scratch;

    return CircuitChain::run (settings, x, rows, tapsUsable ? tapIndex : 0);
}

float TorVexelAudioProcessor::measureCircuitGain()
{
    // A 1 kHz test tone at a quarter of full scale, through the chain with the current settings.
    // The probe writes a scratch row rather than the taps: nothing reads its tap entries.
    const auto settings = readCircuitSettings();
    const auto rate = (float) currentSampleRate;

    float scratch[10];
    float* rows[10];
    for (auto& row : rows)
        row = scratch;

    float sumIn = 0.0f, sumOut = 0.0f;
    for (int i = 0; i < 512; ++i)
    {
        const float t = std::sin ((float) i * 1000.0f / rate * 6.2831855f) * 0.25f;
        const float y = CircuitChain::run (settings, t, rows, 0);
        sumIn += t * t;
        sumOut += y * y;
    }

    const float rmsIn = std::sqrt (sumIn / 512.0f);
    const float rmsOut = std::sqrt (sumOut / 512.0f);

    if (rmsIn > 0.001f && rmsOut > 0.0f)
    {
        const float r = rmsOut / rmsIn;
        if (r > 0.01f)
            return r < 100.0f ? r : 1.0f;
    }

    return 1.0f;
}

//==============================================================================================
namespace
{
// v = f (v) over the run; f is written once for any lane type (see tvmath::forEachLaneGroup).
template <typename Formula>
void applyToRun (float* v, int count, Formula&& formula) noexcept
{
    tvmath::forEachLaneGroup (count, [&] (int i, auto lanes)
    {
        using L = decltype (lanes);
        L::store (v + i, formula (lanes, L::load (v + i)));
    });
}

void writeTap (float* row, const float* v, int count, int tapShift) noexcept
{
    if (row == nullptr)
        return;

    if (tapShift == 0)
    {
        std::copy (v, v + count, row);
        return;
    }

    const int groups = count >> tapShift;
    const int last = (1 << tapShift) - 1;
    for (int g = 0; g < groups; ++g)
        row[g] = v[(g << tapShift) + last];
}
} // namespace

void CircuitChain::runBlock (const CircuitSettings& s, float* v, int count, float* const* taps, int tapStart,
                             int tapShift) noexcept
{
    if (count <= 0)
        return;

    const int groups = count >> tapShift;
    const auto row = [&] (int node) { return taps != nullptr ? taps[node] + tapStart : nullptr; };
    const auto tap = [&] (int node) { writeTap (row (node), v, count, tapShift); };

    applyToRun (v, count, [&] (auto l, auto x) { using L = decltype (l); return L::mul (x, L::broadcast (s.warmth)); });

    for (int n = 0; n < s.entryNode; ++n)
        if (auto* r = row (n))
            std::fill (r, r + groups, 0.0f);

    tap (s.entryNode);

    for (int node = s.entryNode + 1; node < 10; ++node)
    {
        switch (node)
        {
            case 1:   // first gain stage
                applyToRun (v, count, [&] (auto l, auto x)
                {
                    using L = decltype (l);
                    return tvmath::tanhOf<L> (L::mul (L::broadcast (s.node2Gain), x));
                });
                break;
            case 2:   // second gain stage
                applyToRun (v, count, [&] (auto l, auto x)
                {
                    using L = decltype (l);
                    const auto driven = L::mul (L::mul (L::broadcast (s.node3Gain), x), L::broadcast (1.5f));
                    return L::div (tvmath::tanhOf<L> (driven), L::broadcast (1.5f));
                });
                break;
            case 4:   // tone stack
                applyToRun (v, count, [&] (auto l, auto x)
                {
                    using L = decltype (l);
                    const auto stacked = L::div (L::mul (L::broadcast (s.node5Sum), x), L::broadcast (3.0f));
                    return L::mul (stacked, L::broadcast (s.node5Mid));
                });
                break;
            case 5:
            case 6:
            case 7:   // presence, bass tightening, supply
            {
                const float gain = node == 5 ? s.node6Gain : node == 6 ? s.node7Gain : s.supply;
                applyToRun (v, count, [&] (auto l, auto x) { using L = decltype (l); return L::mul (L::broadcast (gain), x); });
                break;
            }
            case 9:   // master volume and power stage
                applyToRun (v, count, [&] (auto l, auto x)
                {
                    using L = decltype (l);
                    const auto y = L::mul (L::broadcast (s.node10Gain), x);
                    if (! s.node10Saturates)
                        return y;
                    return L::div (tvmath::tanhOf<L> (L::mul (L::broadcast (1.5f), y)), L::broadcast (1.5f));
                });
                break;
            default:  // Node4 and Node9 pass their input on
                break;
        }

        tap (node);
    }
}
