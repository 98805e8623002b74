#include "engine/TorVexelAudioProcessor.h"

#include "engine/CircuitNodes.h"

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
    const int entry = choiceIndex (readRaw (r[TorVexelParameters::index (ParamIDs::inputDest)], 0.0f), 12);
    s.entryNode = juce::jlimit (0, 9, entry - 1);

    s.warmth = warmthFactors[choiceIndex (readRaw (r[TorVexelParameters::index (ParamIDs::modInputWarmth)], 0.0f), 4)];
    const float V = supplyFactors[choiceIndex (readRaw (r[TorVexelParameters::index (ParamIDs::variacVoltage)], 4.0f), 5)];
    s.supply = V;

    // Node2: first gain stage.
    const float g = readRaw (r[TorVexelParameters::index (ParamIDs::preampGain)], 5.0f) * boostFactors[choiceIndex (readRaw (r[TorVexelParameters::index (ParamIDs::modGainBoost)], 0.0f), 3)];
    const float drive = g <= 10.0f ? 3.0f * g + 1.0f : 30.0f * (g - 10.0f) + 31.0f;
    s.node2Gain = drive * V;

    // Node3: second gain stage, pushed harder by the plexi-mid mod.
    const float k = isOn (readRaw (r[TorVexelParameters::index (ParamIDs::modPlexiMid)], 0.0f)) ? 3.75f : 2.5f;
    s.node3Gain = V * k;

    // Node5: tone stack.
    float a = readRaw (r[TorVexelParameters::index (ParamIDs::bass)], 5.0f) / 10.0f;
    float b = readRaw (r[TorVexelParameters::index (ParamIDs::middle)], 5.0f) / 10.0f;
    const float c = readRaw (r[TorVexelParameters::index (ParamIDs::treble)], 5.0f) / 10.0f;
    if (isOn (readRaw (r[TorVexelParameters::index (ParamIDs::modBeef)], 0.0f)))
    {
        a = a * 1.3f;
        b = b * 1.2f;
    }
    s.node5Sum = (b * 1.4f + 0.3f) + (a * 1.5f + 0.5f) + (c * 1.5f + 0.5f);
    s.node5Mid = 1.0f - (1.0f - b) * 0.3f;

    // Node6: presence; Node7: bass tightening.
    s.node6Gain = readRaw (r[TorVexelParameters::index (ParamIDs::presence)], 5.0f) / 10.0f * 0.5f + 1.0f;
    s.node7Gain = isOn (readRaw (r[TorVexelParameters::index (ParamIDs::modTightBass)], 0.0f)) ? 0.9f : 1.0f;

    // Node10: master volume and the power stage's bias.
    const float m = readRaw (r[TorVexelParameters::index (ParamIDs::masterVolume)], 3.0f);
    const float volume = m <= 10.0f ? m / 10.0f : (m - 10.0f) * 2.0f + 1.0f;
    const float bias = readRaw (r[TorVexelParameters::index (ParamIDs::biasAdjust)], 50.0f) / 100.0f * 0.4f + 0.8f;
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
// Asked once as the program starts, so the audio thread only ever reads a constant (a static
// inside the function would take a lock the first time it is read).
const bool processorHasAvx2 = []
{
   #if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
   #else
    return false;
   #endif
}();
} // namespace

bool CircuitNodes::avx2Available() noexcept
{
    return processorHasAvx2;
}

namespace
{
// One node's formula over the run: eight lanes where the processor has them, then four, then
// one at a time; every width gives the same numbers.
void applyNode (int node, const CircuitSettings& s, float* v, int count) noexcept
{
    int done = CircuitNodes::avx2Available() ? CircuitNodes::applyWithAvx2 (node, s, v, count) : 0;
    done += CircuitNodes::apply<tvmath::WideLanes> (node, s, v + done, count - done);
    CircuitNodes::apply<tvmath::ScalarLanes> (node, s, v + done, count - done);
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
    const int step = 1 << tapShift;
    int g = 0;

   #if TORVEXEL_HAS_SSE2
    // Four groups at a time: the last sample of each, picked out of whole vectors.
    if (tapShift == 1)
    {
        for (; g + 4 <= groups; g += 4)
            _mm_storeu_ps (row + g, _mm_shuffle_ps (_mm_loadu_ps (v + 2 * g), _mm_loadu_ps (v + 2 * g + 4), _MM_SHUFFLE (3, 1, 3, 1)));
    }
    else
    {
        for (; g + 4 <= groups; g += 4)
        {
            const float* end = v + (g << tapShift) + step - 4;   // the last four samples of group g
            const __m128 ab = _mm_shuffle_ps (_mm_loadu_ps (end), _mm_loadu_ps (end + step), _MM_SHUFFLE (3, 3, 3, 3));
            const __m128 cd = _mm_shuffle_ps (_mm_loadu_ps (end + 2 * step), _mm_loadu_ps (end + 3 * step), _MM_SHUFFLE (3, 3, 3, 3));
            _mm_storeu_ps (row + g, _mm_shuffle_ps (ab, cd, _MM_SHUFFLE (2, 0, 2, 0)));
        }
    }
   #endif

    for (; g < groups; ++g)
        row[g] = v[(g << tapShift) + step - 1];
}
} // namespace

void CircuitChain::runBlock (const CircuitSettings& s, float* v, int count, float* const* taps, int tapStart,
                             int tapShift) noexcept
{
    if (count <= 0)
        return;

    const int groups = count >> tapShift;
    const auto row = [&] (int node) { return taps != nullptr ? taps[node] + tapStart : nullptr; };

    applyNode (0, s, v, count);

    for (int n = 0; n < s.entryNode; ++n)
        if (auto* r = row (n))
            std::fill (r, r + groups, 0.0f);

    writeTap (row (s.entryNode), v, count, tapShift);

    for (int node = s.entryNode + 1; node < 10; ++node)
    {
        applyNode (node, s, v, count);
        writeTap (row (node), v, count, tapShift);
    }
}
