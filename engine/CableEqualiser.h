#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// What the player sets on one cable: a low shelf, a mid peak and a high shelf in whole dB, the
// share of the cable that is added (MIX, 0-100) and its polarity. At the defaults (0, 0, 0, 100,
// off) the cable adds what it carries unchanged.
struct CableSettings
{
    static constexpr int minGainDb = -12, maxGainDb = 12;
    static constexpr int minMix = 0, maxMix = 100;

    int low = 0, mid = 0, high = 0;
    int mix = maxMix;
    bool phase = false;

    bool isDefault() const noexcept { return *this == CableSettings {}; }
    bool operator== (const CableSettings& o) const noexcept
    {
        return low == o.low && mid == o.mid && high == o.high && mix == o.mix && phase == o.phase;
    }
    bool operator!= (const CableSettings& o) const noexcept { return ! (*this == o); }

    // Every value brought into its range.
    CableSettings clamped() const noexcept;

    // One 32-bit word, so the message thread hands all five over to the audio thread at once.
    std::uint32_t pack() const noexcept;
    static CableSettings unpack (std::uint32_t word) noexcept;
};

// One cable's equaliser: three bands (low shelf, mid peak, high shelf) per channel, as
// state-variable filters that stay smooth while their gains move, and the cable's MIX and phase
// as one signed factor. A change glides: the band gains move in dB over glideSeconds (the filters
// are retuned every retuneInterval samples), the factor moves sample by sample. At the defaults,
// once a glide has ended, the bands are skipped entirely and the factor is exactly 1.
// Audio thread only, except prepare. Nothing allocates.
class CableEqualiser
{
public:
    static constexpr int maxChannels = 2;

    // The bands: corners of the shelves and the centre of the peak, in Hz, and their Q.
    static constexpr double lowShelfHz = 120.0, midPeakHz = 800.0, highShelfHz = 3500.0;
    static constexpr double shelfQ = 0.7071, midQ = 1.0;
    static constexpr double glideSeconds = 0.03;
    static constexpr int retuneInterval = 4;

    // Tunes the bands for the rate and forgets everything (settings included: the next follow()
    // jumps to its target).
    void prepare (double sampleRate) noexcept;
    // The filters forget their history; the settings jump to the target they were gliding to.
    void reset() noexcept;

    // The settings to play. A change glides from where the equaliser is, unless it was idle
    // (resumed), when it jumps there with fresh filters.
    void follow (const CableSettings& target, bool resumed) noexcept;

    // False when the bands are flat and not gliding: they would pass the signal unchanged.
    bool bandsActive() const noexcept { return bandsMoving || ! bandsFlat; }
    // False when the factor is exactly 1 and not gliding.
    bool factorActive() const noexcept { return factorSteps > 0 || factor != 1.0f; }

    // Filters numSamples of each channel from in to out (out may be in), advancing the band glide.
    // With fewer channels than the equaliser has, the ones not given copy channel 0's history.
    void processBands (const float* const* in, float* const* out, int numChannels, int numSamples) noexcept;
    // The factor (MIX share, negative with the phase on) for each of numSamples samples,
    // advancing its glide.
    void fillFactors (float* factors, int numSamples) noexcept;

    // For tests: the band gains in dB the filters play now.
    float getBandGainDb (int band) const noexcept { return bands[(std::size_t) band].gainDb; }

private:
    struct Band
    {
        enum Kind { lowShelf, peak, highShelf } kind = peak;
        double frequency = 1000.0, q = 0.7071;
        double warped = 0.0;                  // tan (pi f / fs)
        float gainDb = 0.0f, targetDb = 0.0f, stepDb = 0.0f;
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, m0 = 1.0f, m1 = 0.0f, m2 = 0.0f;
        std::array<float, maxChannels> ic1 {}, ic2 {};

        void retune() noexcept;
        void clearHistory() noexcept { ic1.fill (0.0f); ic2.fill (0.0f); }
    };

    void startBandGlide (const CableSettings& target) noexcept;
    void advanceBandGlide() noexcept;
    void jumpTo (const CableSettings& target) noexcept;
    static float factorOf (const CableSettings& s) noexcept { return (float) s.mix / 100.0f * (s.phase ? -1.0f : 1.0f); }

    std::array<Band, 3> bands;
    double sampleRate = 48000.0;
    int glideSamples = 1440;
    int glideRetunes = 90;

    CableSettings target;
    bool bandsFlat = true, bandsMoving = false;
    int bandStepsLeft = 0, samplesToRetune = 0;

    float factor = 1.0f, factorTarget = 1.0f, factorStep = 0.0f;
    int factorSteps = 0;
};
