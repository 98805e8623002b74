#pragma once

#include <array>

// Oversampling by 2, 4 or 8 with cascaded half-band filters, each a polyphase pair of chains of
// first-order allpass sections: the framework's "half-band polyphase IIR" oversampler at its
// highest quality, with the same filters evaluated in the same order, so its output is the same
// to the bit. It differs in how the work is laid out: all stages run in one pass per input
// sample with their states in registers (the framework runs each stage over the whole block
// with its states in memory), which lets the processor overlap the stages' recursions, and each
// stage's two chains run side by side in the lanes of one vector register. It also
// needs no buffers of its own: the caller hands in the oversampled block, so any block length
// works and nothing is allocated after construction.
class Oversampler
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int maxStages = 3;

    // numStages 1, 2 or 3 (2x, 4x, 8x). Designs the filters; allocates, so not on the audio thread.
    explicit Oversampler (int numStages);

    int getNumStages() const noexcept { return numStages; }
    int getFactor() const noexcept { return 1 << numStages; }
    // The delay of a low-frequency signal through up- and down-sampling, in input samples.
    float getLatencyInSamples() const noexcept { return latency; }
    // The part of it down-sampling adds, counted from the last oversampled sample of an input
    // sample's group: what a signal read straight from the oversampled stream lacks.
    float getDownLatencyInSamples() const noexcept { return downLatency; }

    void reset() noexcept;

    // numSamples input samples of one channel to numSamples x factor samples.
    void processUp (const float* input, float* oversampled, int numSamples, int channel) noexcept;
    // numSamples x factor samples of one channel back to numSamples.
    void processDown (const float* oversampled, float* output, int numSamples, int channel) noexcept;

    // Call once after each block, after processing every channel: sets the sections' states
    // that have decayed to almost nothing to zero, as the framework does after each block.
    // Channels from numChannels on, which the block left alone, were set so after the last block
    // that processed them and need nothing.
    void endBlock (int numChannels = maxChannels) noexcept;

    //==============================================================================================
    template <int N>
    struct AllpassChain
    {
        float alpha[N] {};
        float state[N] {};

        float process (float x) noexcept
        {
            for (int n = 0; n < N; ++n)
            {
                const float out = alpha[n] * x + state[n];
                state[n] = x - alpha[n] * out;
                x = out;
            }
            return x;
        }

        void snapToZero() noexcept
        {
            for (auto& s : state)
                if (! (s < -1.0e-8f || s > 1.0e-8f))
                    s = 0.0f;
        }

        void clear() noexcept
        {
            for (auto& s : state)
                s = 0.0f;
        }
    };

    // Doubling: the direct chain gives the even output samples, the delayed chain the odd ones.
    template <int Direct, int Delayed>
    struct UpStage
    {
        AllpassChain<Direct> direct;
        AllpassChain<Delayed> delayed;

        void process (float x, float* out) noexcept
        {
            out[0] = direct.process (x);
            out[1] = delayed.process (x);
        }
    };

    // Halving: the even input samples through the direct chain, the odd ones through the
    // delayed chain and one sample of delay, averaged.
    template <int Direct, int Delayed>
    struct DownStage
    {
        AllpassChain<Direct> direct;
        AllpassChain<Delayed> delayed;
        float delay = 0.0f;

        float process (const float* in) noexcept
        {
            const float directOut = direct.process (in[0]);
            const float delayedOut = delayed.process (in[1]);
            const float out = (delay + directOut) * 0.5f;
            delay = delayedOut;
            return out;
        }
    };

    // The filters' orders follow from the design (transition width and stop-band attenuation
    // per stage); the constructor checks that the design gives these.
    struct ChannelState
    {
        UpStage<4, 3> up1;
        UpStage<3, 2> up2;
        UpStage<2, 2> up3;
        DownStage<3, 3> down1;
        DownStage<2, 2> down2;
        DownStage<2, 1> down3;
    };

private:
    int numStages;
    float latency = 0.0f, downLatency = 0.0f;
    std::array<ChannelState, maxChannels> channels {};
};
