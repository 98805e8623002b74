#include "engine/TorVexelAudioProcessor.h"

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
