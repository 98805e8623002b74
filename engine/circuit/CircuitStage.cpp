#include "engine/circuit/CircuitStage.h"

#include <cmath>
#include <type_traits>

namespace
{
constexpr float warmthFactors[] = { 1.0f, 0.85f, 0.7f, 0.55f };
constexpr float supplyFactors[] = { 0.75f, 0.83f, 0.92f, 0.96f, 1.0f };
constexpr float boostFactors[] = { 1.0f, 1.5f, 2.5f };
} // namespace

CircuitSettings CircuitStage::readSettings (const TorVexelParameters::RawValues& r) noexcept
{
    using namespace TorVexelParameters;

    CircuitSettings s;

    // The guitar stands in for the output of the node input_dest names; "Normal" enters at
    // Node1 and "Cabinet" behaves like Node10.
    const int entry = r.choice (index (ParamIDs::inputDest));
    s.entryNode = juce::jlimit (0, 9, entry - 1);

    s.warmth = warmthFactors[r.choice (index (ParamIDs::modInputWarmth))];
    const float V = supplyFactors[r.choice (index (ParamIDs::variacVoltage))];
    s.supply = V;

    // Node2: first gain stage.
    const float g = r.get (index (ParamIDs::preampGain)) * boostFactors[r.choice (index (ParamIDs::modGainBoost))];
    const float drive = g <= 10.0f ? 3.0f * g + 1.0f : 30.0f * (g - 10.0f) + 31.0f;
    s.node2Gain = drive * V;

    // Node3: second gain stage, pushed harder by the plexi-mid mod.
    const float k = r.isOn (index (ParamIDs::modPlexiMid)) ? 3.75f : 2.5f;
    s.node3Gain = V * k;

    // Node5: tone stack.
    float a = r.get (index (ParamIDs::bass)) / 10.0f;
    float b = r.get (index (ParamIDs::middle)) / 10.0f;
    const float c = r.get (index (ParamIDs::treble)) / 10.0f;
    if (r.isOn (index (ParamIDs::modBeef)))
    {
        a = a * 1.3f;
        b = b * 1.2f;
    }
    s.node5Sum = (b * 1.4f + 0.3f) + (a * 1.5f + 0.5f) + (c * 1.5f + 0.5f);
    s.node5Mid = 1.0f - (1.0f - b) * 0.3f;

    // Node6: presence; Node7: bass tightening.
    s.node6Gain = r.get (index (ParamIDs::presence)) / 10.0f * 0.5f + 1.0f;
    s.node7Gain = r.isOn (index (ParamIDs::modTightBass)) ? 0.9f : 1.0f;

    // Node10: master volume and the power stage's bias.
    const float m = r.get (index (ParamIDs::masterVolume));
    const float volume = m <= 10.0f ? m / 10.0f : (m - 10.0f) * 2.0f + 1.0f;
    const float bias = r.get (index (ParamIDs::biasAdjust)) / 100.0f * 0.4f + 0.8f;
    s.node10Gain = bias * V * volume;
    s.node10Saturates = m > 10.0f;

    return s;
}

float CircuitStage::processSample (const CircuitSettings& settings, float x, int channel, int tapIndex) noexcept
{
    float scratch[10];
    float* rows[10];
    const bool tapsUsable = channel >= 0 && tapIndex >= 0
                         && channel < taps[0].getNumChannels() && tapIndex < taps[0].getNumSamples();

    for (int n = 0; n < 10; ++n)
        rows[n] = tapsUsable ? taps[(size_t) n].getWritePointer (channel) : scratch;

    return CircuitChain::run (settings, x, rows, tapsUsable ? tapIndex : 0);
}

float CircuitStage::measureGain (const CircuitSettings& settings, double sampleRate) noexcept
{
    // A 1 kHz test tone at a quarter of full scale, through the chain with the given settings.
    // The probe writes a scratch row rather than the taps: nothing reads its tap entries.
    const auto rate = (float) sampleRate;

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


namespace
{
// The treble filter after the chain, per factor: a symmetric filter that makes up the loss of
// the chain's two-point averages. That loss depends on the level: a quiet signal, which the
// stages pass almost linearly, loses cos^2 of half the oversampled frequency (two averages of
// neighbouring samples); the harmonics of a saturating stage lose cos x sinc of it (an average
// of neighbours and one over the time between samples). At 1x, where the two differ most, the
// filter restores the quiet signal's loss up to 1.5 kHz (0.03 % at 1 kHz) and the harmonics'
// loss from 3 to 8 kHz (0.15 dB), and then falls: -3 dB at 10 kHz and -10 dB at 14 kHz for a
// quiet signal, where at 1x hardly anything but folded-back harmonics is left. 2x and 4x take
// three taps, flat to 0.15 dB up to 7 kHz either way; at 8x the loss is below 0.03 dB and nothing is
// filtered. The taps are whole multiples of 2^-16 adding up to exactly 1, so a constant comes
// through unchanged to the bit.
constexpr int restoreLengths[4] = { 9, 3, 3, 0 };
constexpr float restoreTaps[4][9] = {
    { 1796.0f / 65536.0f, -5042.0f / 65536.0f, -2590.0f / 65536.0f, 11847.0f / 65536.0f, 53514.0f / 65536.0f, 11847.0f / 65536.0f, -2590.0f / 65536.0f, -5042.0f / 65536.0f, 1796.0f / 65536.0f },
    { -1.0f / 16.0f, 1.125f, -1.0f / 16.0f },
    { -1.0f / 64.0f, 1.0f + 2.0f / 64.0f, -1.0f / 64.0f },
    {},
};
constexpr double restoreDelay[4] = { 4.0, 1.0, 1.0, 0.0 };
} // namespace

CircuitStage::CircuitStage()
{
    for (size_t i = 0; i < oversamplers.size(); ++i)
        oversamplers[i] = std::make_unique<Oversampler> ((int) i + 1);
    for (auto& chain : chains)
        chain = std::make_unique<BandLimitedChain>();
}

void CircuitStage::prepare (int outputChannels)
{
    for (auto& tap : taps)
    {
        if (tap.getNumChannels() != outputChannels || tap.getNumSamples() != maxTapSamples)
            tap.setSize (outputChannels, maxTapSamples);
        tap.clear();
    }
    reset();
}

void CircuitStage::release()
{
    for (int i = 0; i < 10; ++i)
        taps[(size_t) i].setSize (0, 0);
}

void CircuitStage::reset() noexcept
{
    for (auto& os : oversamplers)
        os->reset();
    for (auto& chain : chains)
        chain->reset();
    for (auto& h : restoreHistory)
        h.fill (0.0f);
}

double CircuitStage::getDelayForFactor (int factor) const noexcept
{
    const int k = juce::jlimit (0, (int) oversamplers.size(), factor);
    const double filters = k > 0 ? (double) oversamplers[(size_t) k - 1]->getLatencyInSamples() : 0.0;
    return filters + (double) BandLimitedChain::delay / (double) (1 << k) + restoreDelay[k];
}

int CircuitStage::getLatencyForFactor (int factor) const noexcept
{
    return (int) std::lround (getDelayForFactor (factor));
}

bool CircuitStage::process (juce::AudioBuffer<float>& buffer, int numSamples, bool rightMirrorsLeft, int k,
                            const CircuitSettings& settings, std::uint32_t wantedTaps) noexcept
{
    freshTaps = 0;
    if (numSamples > maxTapSamples)
        return false;

    const bool tapsUsable = taps[0].getNumChannels() >= 1 && taps[0].getNumSamples() >= maxTapSamples;
    wantedTaps = tapsUsable ? wantedTaps & allNodeTaps : 0;

    const int bufferChannels = juce::jmin (buffer.getNumChannels(), 2);

    // With a mono input the right channel is a copy of the left one here, and both run through
    // the same chain (and identical filters), so the left result is the right one too: compute
    // it once.
    const int chainChannels = rightMirrorsLeft && bufferChannels == 2 ? 1 : bufferChannels;

    // A single channel is never oversampled.
    const int factor = bufferChannels == 2 ? juce::jlimit (0, 3, k) : 0;
    const auto sources = BandLimitedChain::tapSources (settings);

    for (int c = 0; c < chainChannels; ++c)
    {
        float* data = buffer.getWritePointer (c);
        for (int start = 0; start < numSamples; start += partLength)
            runPart (data, c, start, juce::jmin (partLength, numSamples - start), factor, settings, sources, wantedTaps);
    }

    if (factor > 0)
        oversamplers[(size_t) factor - 1]->endBlock (chainChannels);

    if (chainChannels < bufferChannels)
    {
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
        for (int n = 0; n < 10; ++n)
        {
            auto& tap = taps[(size_t) n];
            if ((wantedTaps & (1u << n)) != 0 && tap.getNumChannels() >= 2 && tap.getNumSamples() >= numSamples)
                tap.copyFrom (1, 0, tap, 0, 0, numSamples);
        }
    }

    freshTaps = wantedTaps;
    return true;
}

void CircuitStage::runPart (float* data, int channel, int start, int length, int k, const CircuitSettings& settings,
                            const std::array<BandLimitedChain::TapSource, 10>& sources, std::uint32_t wantedTaps) noexcept
{
    auto& chain = *chains[(size_t) juce::jlimit (0, 1, channel)];
    const int factor = 1 << k;
    const int count = length << k;

    // The chain's positions a wanted tap reads.
    const bool tapsRead = channel < taps[0].getNumChannels() && wantedTaps != 0;
    unsigned positions = 0;
    for (int n = 0; tapsRead && n < 10; ++n)
        if ((wantedTaps & (1u << n)) != 0 && sources[(size_t) n].scale != 0.0f)
            positions |= 1u << sources[(size_t) n].position;
    const bool node2Read = (positions & (1u << 1)) != 0;

    // Up, through the chain, down.
    if (k > 0)
    {
        auto& os = *oversamplers[(size_t) k - 1];
        os.processUp (data + start, oversampledPart.data(), length, channel);
        chain.run (settings, oversampledPart.data(), count, node2Read);
        os.processDown (chain.position (3), data + start, length, channel);
    }
    else
    {
        chain.run (settings, data + start, count, node2Read);
        std::copy (chain.position (3), chain.position (3) + count, data + start);
    }

    // Entering at Node10 or the cabinet nothing was averaged: the filter's delay alone.
    restoreTreble (data + start, channel, length, k, settings.entryNode >= 9);

    // The taps: each position's signal read that much earlier that it lags the input as far as
    // the output does (the chain's later positions, the down-sampling and the treble filter),
    // between two oversampled samples where that falls between them. A tap keeps the node's value
    // at the last oversampled sample of each input sample.
    if (tapsRead)
    {
        const double down = k > 0 ? (double) oversamplers[(size_t) k - 1]->getDownLatencyInSamples() : 0.0;
        float picked[BandLimitedChain::numPositions][partLength];

        for (int p = 0; p < BandLimitedChain::numPositions; ++p)
        {
            if ((positions & (1u << p)) == 0)
                continue;

            const double lag = (double) (BandLimitedChain::delay - BandLimitedChain::positionLag (p))
                             + (double) factor * (down + restoreDelay[k]);
            const double clamped = juce::jlimit (0.0, (double) BandLimitedChain::history - 2.0, lag);
            const int whole = (int) clamped;
            const auto fraction = (float) (clamped - whole);
            const float* signal = chain.position (p);

            if (factor == 1)
            {
                const float* from = signal - whole;
                for (int i = 0; i < length; ++i)
                    picked[p][i] = from[i] + fraction * (from[i - 1] - from[i]);
            }
            else
            {
                for (int i = 0; i < length; ++i)
                {
                    const int at = i * factor + factor - 1 - whole;
                    picked[p][i] = signal[at] + fraction * (signal[at - 1] - signal[at]);
                }
            }
        }

        for (int n = 0; n < 10; ++n)
        {
            if ((wantedTaps & (1u << n)) == 0)
                continue;
            float* row = taps[(size_t) n].getWritePointer (channel) + start;
            const auto& source = sources[(size_t) n];
            if (source.scale == 0.0f)
                std::fill (row, row + length, 0.0f);
            else if (source.scale == 1.0f)
                std::copy (picked[source.position], picked[source.position] + length, row);
            else
                for (int i = 0; i < length; ++i)
                    row[i] = source.scale * picked[source.position][i];
        }
    }

    chain.keepHistory (count);
}

void CircuitStage::restoreTreble (float* data, int channel, int length, int k, bool wire) noexcept
{
    if (k < 0 || k >= 3 || channel < 0 || channel > 1)
        return;

    const int order = restoreLengths[k];
    constexpr int past = restoreLength - 1;
    const float* h = restoreTaps[k];
    auto& history = restoreHistory[(size_t) channel];

    float in[past + partLength];
    std::copy (history.begin(), history.end(), in);
    std::copy (data, data + length, in + past);

    if (wire)
    {
        const auto delay = (int) restoreDelay[k];
        std::copy (in + past - delay, in + past - delay + length, data);
        std::copy (in + length, in + length + past, history.begin());
        return;
    }

    // Each output sample sums its taps' products from the first tap on, starting from zero; the
    // two orders the factors use are given as constants, so their loops are unrolled.
    const auto filter = [&] (auto n)
    {
        for (int i = 0; i < length; ++i)
        {
            const float* x = in + past + i;
            float sum = 0.0f;
            for (int j = 0; j < n; ++j)
                sum += h[j] * x[-j];
            data[i] = sum;
        }
    };
    if (order == 9)
        filter (std::integral_constant<int, 9> {});
    else if (order == 3)
        filter (std::integral_constant<int, 3> {});
    else
        filter (order);

    std::copy (in + length, in + length + past, history.begin());
}

void CircuitStage::captureCabinet (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    auto& cabinet = taps[cabinetTap];
    if (numSamples > cabinet.getNumSamples())
        return;

    for (int ch = 0; ch < juce::jmin (numChannels, cabinet.getNumChannels()); ++ch)
    {
        if (buffer.hasBeenCleared())
            cabinet.clear (ch, 0, numSamples);
        else
            cabinet.copyFrom (ch, 0, buffer, ch, 0, numSamples);
    }
    freshTaps |= 1u << cabinetTap;
}
