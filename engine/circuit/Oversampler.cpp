#include "engine/circuit/Oversampler.h"

#include "engine/circuit/SimdLanes.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <vector>

namespace
{
using Design = juce::dsp::FilterDesign<float>;
using Path = juce::ReferenceCountedArray<Design::IIRCoefficients>;

// The allpass coefficients of a path, from its `first` section on (the delayed path's first
// section is the plain delay).
template <int N>
bool fillChain (Oversampler::AllpassChain<N>& chain, const Path& path, int first)
{
    if (path.size() - first != N)
        return false;
    for (int n = 0; n < N; ++n)
        chain.alpha[n] = path.getObjectPointer (first + n)->coefficients[0];
    return true;
}

// Stage n (0 the first doubling): the transition band is half as wide at the first stage, where
// it lies next to the audio band, and each later stage needs 10 dB less attenuation.
template <typename Stage>
bool designStage (Stage& stage, int n, bool up)
{
    const float width = (up ? 0.10f : 0.12f) * (n == 0 ? 0.5f : 1.0f);
    const float stopband = up ? -90.0f + 10.0f * (float) n : -75.0f + 10.0f * (float) n;
    const auto structure = Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (width, stopband);
    return fillChain (stage.direct, structure.directPath, 0) && fillChain (stage.delayed, structure.delayedPath, 1);
}

//==============================================================================================
// One pass per input sample through all the stages, with the states in local copies the
// compiler keeps in registers.
#if TORVEXEL_HAS_SSE2
// A stage's two chains side by side in the lanes of one vector, lane 0 the direct chain and lane 1
// the delayed one: the sections both chains have run on both lanes at once, the direct chain's
// further sections on lane 0 alone (the other lanes pass through). Each lane does the one-sample
// form's operations on the same numbers, so it gives the same bits; the two chains' recursions
// share instructions instead of queueing for them.
template <int Direct, int Delayed>
struct PairedChains
{
    static_assert (Direct >= Delayed && Delayed >= 1, "the direct chain is the longer one");
    __m128 alpha[Direct], state[Direct];

    PairedChains (const Oversampler::AllpassChain<Direct>& direct, const Oversampler::AllpassChain<Delayed>& delayed) noexcept
    {
        for (int n = 0; n < Direct; ++n)
        {
            alpha[n] = _mm_setr_ps (direct.alpha[n], n < Delayed ? delayed.alpha[n] : 0.0f, 0.0f, 0.0f);
            state[n] = _mm_setr_ps (direct.state[n], n < Delayed ? delayed.state[n] : 0.0f, 0.0f, 0.0f);
        }
    }

    void storeTo (Oversampler::AllpassChain<Direct>& direct, Oversampler::AllpassChain<Delayed>& delayed) const noexcept
    {
        for (int n = 0; n < Direct; ++n)
        {
            alignas (16) float lanes[4];
            _mm_store_ps (lanes, state[n]);
            direct.state[n] = lanes[0];
            if (n < Delayed)
                delayed.state[n] = lanes[1];
        }
    }

    // x: lane 0 the direct chain's input, lane 1 the delayed one's; gives their outputs the same way.
    __m128 process (__m128 x) noexcept
    {
        for (int n = 0; n < Delayed; ++n)
        {
            const __m128 out = _mm_add_ps (_mm_mul_ps (alpha[n], x), state[n]);
            state[n] = _mm_sub_ps (x, _mm_mul_ps (alpha[n], out));
            x = out;
        }
        for (int n = Delayed; n < Direct; ++n)
        {
            const __m128 out = _mm_add_ss (_mm_mul_ss (x, alpha[n]), state[n]);
            state[n] = _mm_sub_ss (x, _mm_mul_ss (out, alpha[n]));
            x = out;
        }
        return x;
    }
};

template <int Direct, int Delayed>
struct PairedUp
{
    PairedChains<Direct, Delayed> chains;

    explicit PairedUp (const Oversampler::UpStage<Direct, Delayed>& s) noexcept : chains (s.direct, s.delayed) {}
    void storeTo (Oversampler::UpStage<Direct, Delayed>& s) const noexcept { chains.storeTo (s.direct, s.delayed); }

    // x in every lane; gives the even output sample in lane 0 and the odd one in lane 1.
    __m128 process (__m128 x) noexcept { return chains.process (x); }
};

template <int Direct, int Delayed>
struct PairedDown
{
    PairedChains<Direct, Delayed> chains;
    __m128 delay;   // lane 0: the delayed chain's last output

    explicit PairedDown (const Oversampler::DownStage<Direct, Delayed>& s) noexcept
        : chains (s.direct, s.delayed), delay (_mm_set_ss (s.delay)) {}

    void storeTo (Oversampler::DownStage<Direct, Delayed>& s) const noexcept
    {
        chains.storeTo (s.direct, s.delayed);
        s.delay = _mm_cvtss_f32 (delay);
    }

    // The even input sample in lane 0, the odd one in lane 1; gives the output in lane 0.
    __m128 process (__m128 in) noexcept
    {
        const __m128 both = chains.process (in);
        const __m128 out = _mm_mul_ss (_mm_add_ss (delay, both), _mm_set_ss (0.5f));
        delay = _mm_shuffle_ps (both, both, _MM_SHUFFLE (1, 1, 1, 1));
        return out;
    }
};

__m128 lane0 (__m128 v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 0, 0, 0)); }
__m128 lane1 (__m128 v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1)); }
void storePair (float* p, __m128 v) noexcept { _mm_storel_pi (reinterpret_cast<__m64*> (p), v); }
__m128 loadPair (const float* p) noexcept { return _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (p)); }

template <typename S1>
void upThrough (S1& stage1, const float* in, float* out, int count) noexcept
{
    PairedUp a (stage1);
    for (int i = 0; i < count; ++i)
        storePair (out + 2 * i, a.process (_mm_set1_ps (in[i])));
    a.storeTo (stage1);
}

template <typename S1, typename S2>
void upThrough (S1& stage1, S2& stage2, const float* in, float* out, int count) noexcept
{
    PairedUp a (stage1);
    PairedUp b (stage2);
    for (int i = 0; i < count; ++i)
    {
        const __m128 half = a.process (_mm_set1_ps (in[i]));
        storePair (out + 4 * i, b.process (lane0 (half)));
        storePair (out + 4 * i + 2, b.process (lane1 (half)));
    }
    a.storeTo (stage1);
    b.storeTo (stage2);
}

template <typename S1, typename S2, typename S3>
void upThrough (S1& stage1, S2& stage2, S3& stage3, const float* in, float* out, int count) noexcept
{
    PairedUp a (stage1);
    PairedUp b (stage2);
    PairedUp c (stage3);
    for (int i = 0; i < count; ++i)
    {
        const __m128 half = a.process (_mm_set1_ps (in[i]));
        const __m128 quarter01 = b.process (lane0 (half));
        const __m128 quarter23 = b.process (lane1 (half));
        float* o = out + 8 * i;
        storePair (o, c.process (lane0 (quarter01)));
        storePair (o + 2, c.process (lane1 (quarter01)));
        storePair (o + 4, c.process (lane0 (quarter23)));
        storePair (o + 6, c.process (lane1 (quarter23)));
    }
    a.storeTo (stage1);
    b.storeTo (stage2);
    c.storeTo (stage3);
}

// Down: the last stage first, as each stage halves what the stage after it gives.
template <typename S1>
void downThrough (S1& stage1, const float* in, float* out, int count) noexcept
{
    PairedDown a (stage1);
    for (int i = 0; i < count; ++i)
        _mm_store_ss (out + i, a.process (loadPair (in + 2 * i)));
    a.storeTo (stage1);
}

template <typename S1, typename S2>
void downThrough (S1& stage1, S2& stage2, const float* in, float* out, int count) noexcept
{
    PairedDown a (stage1);
    PairedDown b (stage2);
    for (int i = 0; i < count; ++i)
    {
        const __m128 half0 = b.process (loadPair (in + 4 * i));
        const __m128 half1 = b.process (loadPair (in + 4 * i + 2));
        _mm_store_ss (out + i, a.process (_mm_unpacklo_ps (half0, half1)));
    }
    a.storeTo (stage1);
    b.storeTo (stage2);
}

template <typename S1, typename S2, typename S3>
void downThrough (S1& stage1, S2& stage2, S3& stage3, const float* in, float* out, int count) noexcept
{
    PairedDown a (stage1);
    PairedDown b (stage2);
    PairedDown c (stage3);
    for (int i = 0; i < count; ++i)
    {
        const float* x = in + 8 * i;
        const __m128 quarter0 = c.process (loadPair (x));
        const __m128 quarter1 = c.process (loadPair (x + 2));
        const __m128 quarter2 = c.process (loadPair (x + 4));
        const __m128 quarter3 = c.process (loadPair (x + 6));
        const __m128 half0 = b.process (_mm_unpacklo_ps (quarter0, quarter1));
        const __m128 half1 = b.process (_mm_unpacklo_ps (quarter2, quarter3));
        _mm_store_ss (out + i, a.process (_mm_unpacklo_ps (half0, half1)));
    }
    a.storeTo (stage1);
    b.storeTo (stage2);
    c.storeTo (stage3);
}
#else
template <typename S1>
void upThrough (S1& stage1, const float* in, float* out, int count) noexcept
{
    auto a = stage1;
    for (int i = 0; i < count; ++i)
        a.process (in[i], out + 2 * i);
    stage1 = a;
}

template <typename S1, typename S2>
void upThrough (S1& stage1, S2& stage2, const float* in, float* out, int count) noexcept
{
    auto a = stage1;
    auto b = stage2;
    for (int i = 0; i < count; ++i)
    {
        float half[2];
        a.process (in[i], half);
        b.process (half[0], out + 4 * i);
        b.process (half[1], out + 4 * i + 2);
    }
    stage1 = a;
    stage2 = b;
}

template <typename S1, typename S2, typename S3>
void upThrough (S1& stage1, S2& stage2, S3& stage3, const float* in, float* out, int count) noexcept
{
    auto a = stage1;
    auto b = stage2;
    auto c = stage3;
    for (int i = 0; i < count; ++i)
    {
        float half[2], quarter[4];
        a.process (in[i], half);
        b.process (half[0], quarter);
        b.process (half[1], quarter + 2);
        for (int j = 0; j < 4; ++j)
            c.process (quarter[j], out + 8 * i + 2 * j);
    }
    stage1 = a;
    stage2 = b;
    stage3 = c;
}

// Down: the last stage first, as each stage halves what the stage after it gives.
template <typename S1>
void downThrough (S1& stage1, const float* in, float* out, int count) noexcept
{
    auto a = stage1;
    for (int i = 0; i < count; ++i)
        out[i] = a.process (in + 2 * i);
    stage1 = a;
}

template <typename S1, typename S2>
void downThrough (S1& stage1, S2& stage2, const float* in, float* out, int count) noexcept
{
    auto a = stage1;
    auto b = stage2;
    for (int i = 0; i < count; ++i)
    {
        float half[2];
        half[0] = b.process (in + 4 * i);
        half[1] = b.process (in + 4 * i + 2);
        out[i] = a.process (half);
    }
    stage1 = a;
    stage2 = b;
}

template <typename S1, typename S2, typename S3>
void downThrough (S1& stage1, S2& stage2, S3& stage3, const float* in, float* out, int count) noexcept
{
    auto a = stage1;
    auto b = stage2;
    auto c = stage3;
    for (int i = 0; i < count; ++i)
    {
        float quarter[4], half[2];
        for (int j = 0; j < 4; ++j)
            quarter[j] = c.process (in + 8 * i + 2 * j);
        half[0] = b.process (quarter);
        half[1] = b.process (quarter + 2);
        out[i] = a.process (half);
    }
    stage1 = a;
    stage2 = b;
    stage3 = c;
}
#endif
} // namespace

Oversampler::Oversampler (int stages)
    : numStages (juce::jlimit (1, maxStages, stages))
{
    bool designed = true;
    for (auto& ch : channels)
    {
        designed = designStage (ch.up1, 0, true) && designStage (ch.up2, 1, true) && designStage (ch.up3, 2, true)
                && designStage (ch.down1, 0, false) && designStage (ch.down2, 1, false)
                && designStage (ch.down3, 2, false) && designed;
    }
    // The section counts are fixed by the design's figures above; a framework whose design gave
    // other orders would leave the chains silent here and fail the oversampler's tests.
    jassert (designed);
    juce::ignoreUnused (designed);

    // The framework measures the delay of the same filters from their phase near 0 Hz.
    const juce::dsp::Oversampling<float> reference (1, (size_t) numStages,
                                                    juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    latency = reference.getLatencyInSamples();

    // The down-sampling filters' own delay near 0 Hz, sum(n h[n]) / sum(h[n]) of their response
    // to an impulse in the last oversampled sample of the first group.
    {
        constexpr int length = 512;
        const int factor = getFactor();
        std::vector<float> impulse ((size_t) (length * factor), 0.0f), response ((size_t) length);
        impulse[(size_t) factor - 1] = 1.0f;
        processDown (impulse.data(), response.data(), length, 0);
        double sum = 0.0, moment = 0.0;
        for (int n = 0; n < length; ++n)
        {
            sum += response[(size_t) n];
            moment += n * (double) response[(size_t) n];
        }
        downLatency = sum != 0.0 ? (float) (moment / sum) : 0.0f;
        reset();
    }
}

void Oversampler::reset() noexcept
{
    for (auto& ch : channels)
    {
        ch.up1.direct.clear();   ch.up1.delayed.clear();
        ch.up2.direct.clear();   ch.up2.delayed.clear();
        ch.up3.direct.clear();   ch.up3.delayed.clear();
        ch.down1.direct.clear(); ch.down1.delayed.clear(); ch.down1.delay = 0.0f;
        ch.down2.direct.clear(); ch.down2.delayed.clear(); ch.down2.delay = 0.0f;
        ch.down3.direct.clear(); ch.down3.delayed.clear(); ch.down3.delay = 0.0f;
    }
}

void Oversampler::processUp (const float* input, float* oversampled, int numSamples, int channel) noexcept
{
    if (channel < 0 || channel >= maxChannels || numSamples <= 0)
        return;

    auto& ch = channels[(size_t) channel];
    switch (numStages)
    {
        case 1:  upThrough (ch.up1, input, oversampled, numSamples); break;
        case 2:  upThrough (ch.up1, ch.up2, input, oversampled, numSamples); break;
        default: upThrough (ch.up1, ch.up2, ch.up3, input, oversampled, numSamples); break;
    }
}

void Oversampler::processDown (const float* oversampled, float* output, int numSamples, int channel) noexcept
{
    if (channel < 0 || channel >= maxChannels || numSamples <= 0)
        return;

    auto& ch = channels[(size_t) channel];
    switch (numStages)
    {
        case 1:  downThrough (ch.down1, oversampled, output, numSamples); break;
        case 2:  downThrough (ch.down1, ch.down2, oversampled, output, numSamples); break;
        default: downThrough (ch.down1, ch.down2, ch.down3, oversampled, output, numSamples); break;
    }
}

void Oversampler::endBlock (int numChannels) noexcept
{
    for (int c = 0; c < std::clamp (numChannels, 0, maxChannels); ++c)
    {
        auto& ch = channels[(size_t) c];
        ch.up1.direct.snapToZero();   ch.up1.delayed.snapToZero();
        ch.down1.direct.snapToZero(); ch.down1.delayed.snapToZero();
        if (numStages >= 2)
        {
            ch.up2.direct.snapToZero();   ch.up2.delayed.snapToZero();
            ch.down2.direct.snapToZero(); ch.down2.delayed.snapToZero();
        }
        if (numStages >= 3)
        {
            ch.up3.direct.snapToZero();   ch.up3.delayed.snapToZero();
            ch.down3.direct.snapToZero(); ch.down3.delayed.snapToZero();
        }
    }
}
