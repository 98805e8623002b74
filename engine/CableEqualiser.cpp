/*
 * Runs a cable's signal through three filters in series and supplies a gain factor per sample,
 * moving both towards new settings in small steps. prepare has to come first, since it works out
 * the filter constants and glide lengths from the rate. follow compares new settings with target
 * and either jumps or starts separate glides for the bands and the factor. processBands and
 * fillFactors then advance those glides by the samples they are given, so the two stay in step
 * only when given equal counts.
 */
#include "engine/CableEqualiser.h"

#include <algorithm>
#include <cmath>

//==============================================================================================
CableSettings CableSettings::clamped() const noexcept
{
    CableSettings s;
    s.low = std::clamp (low, minGainDb, maxGainDb);
    s.mid = std::clamp (mid, minGainDb, maxGainDb);
    s.high = std::clamp (high, minGainDb, maxGainDb);
    s.mix = std::clamp (mix, minMix, maxMix);
    s.phase = phase;
    return s;
}

// Bits 0-4 low, 5-9 mid, 10-14 high (each dB + 12), 15-21 mix, 22 phase.
std::uint32_t CableSettings::pack() const noexcept
{
    // Clamping first keeps the fields inside their bits: a low of -13 would otherwise give -1,
    // which as an unsigned number sets all 32 bits. The defaults pack to 12 + 384 + 12288 +
    // 3276800 = 3289484.
    const auto c = clamped();
    return (std::uint32_t) (c.low - minGainDb)
         | (std::uint32_t) (c.mid - minGainDb) << 5
         | (std::uint32_t) (c.high - minGainDb) << 10
         | (std::uint32_t) c.mix << 15
         | (c.phase ? 1u : 0u) << 22;
}

CableSettings CableSettings::unpack (std::uint32_t word) noexcept
{
    CableSettings s;
    s.low = (int) (word & 31u) + minGainDb;
    s.mid = (int) ((word >> 5) & 31u) + minGainDb;
    s.high = (int) ((word >> 10) & 31u) + minGainDb;
    s.mix = (int) ((word >> 15) & 127u);
    s.phase = ((word >> 22) & 1u) != 0;
    // The fields can hold more than the ranges allow: five set bits read as 31 - 12 = 19 dB and
    // seven as a mix of 127, which come back as 12 and 100.
    return s.clamped();
}

//==============================================================================================
// The state-variable filter integrated with the trapezoidal rule; its three outputs (input,
// band, low) mixed for a shelf or a peak. Retuning changes only the gains and one frequency
// factor, so the filter stays smooth while a gain moves.
void CableEqualiser::Band::retune() noexcept
{
    // A is the square root of the linear gain: +12 dB gives A = 1.995 and A * A = 3.98. At 0 dB A
    // is 1, so n1 and n2 are zero and the band returns its input.
    const double A = std::pow (10.0, (double) gainDb / 40.0);
    const double rootA = std::sqrt (A);
    double g = warped, k = 1.0 / q;
    double n0 = 1.0, n1 = 0.0, n2 = 0.0;

    switch (kind)
    {
        case lowShelf:
            g = warped / rootA;
            n1 = k * (A - 1.0);
            // At DC the low output equals the input, so the gain there is n0 + n2 = A * A; far
            // above the corner only n0 = 1 remains. The high shelf mirrors this.
            n2 = A * A - 1.0;
            break;
        case peak:
            k = 1.0 / (q * A);
            n1 = k * (A * A - 1.0);
            break;
        case highShelf:
            g = warped * rootA;
            n0 = A * A;
            n1 = k * (1.0 - A) * A;
            n2 = 1.0 - A * A;
            break;
    }

    const double b1 = 1.0 / (1.0 + g * (g + k));
    a1 = (float) b1;
    a2 = (float) (g * b1);
    a3 = (float) (g * g * b1);
    m0 = (float) n0;
    m1 = (float) n1;
    m2 = (float) n2;
}

void CableEqualiser::prepare (double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : 48000.0;

    const double frequencies[] = { lowShelfHz, midPeakHz, highShelfHz };
    const double qs[] = { shelfQ, midQ, shelfQ };
    const Band::Kind kinds[] = { Band::lowShelf, Band::peak, Band::highShelf };

    for (size_t b = 0; b < bands.size(); ++b)
    {
        auto& band = bands[b];
        band.kind = kinds[b];
        // Below the Nyquist frequency whatever the rate (a very low rate bends the top band down).
        band.frequency = std::min (frequencies[b], 0.45 * sampleRate);
        band.q = qs[b];
        // tan grows without bound towards half the sample rate, which the 0.45 limit stays clear
        // of. Computed once here, it spares retune a tan every few samples.
        band.warped = std::tan (3.14159265358979323846 * band.frequency / sampleRate);
    }

    // At 48000 Hz this gives 1440 samples and 360 retunes; at 44100 Hz, 1323 samples round up to
    // 331 retunes. Both stay at least 1 because the glide steps divide by them.
    glideSamples = std::max (1, (int) std::lround (glideSeconds * sampleRate));
    glideRetunes = std::max (1, (glideSamples + retuneInterval - 1) / retuneInterval);
    reset();
}

void CableEqualiser::reset() noexcept
{
    jumpTo (target);
}

void CableEqualiser::jumpTo (const CableSettings& t) noexcept
{
    target = t;
    const int gains[] = { t.low, t.mid, t.high };
    for (size_t b = 0; b < bands.size(); ++b)
    {
        auto& band = bands[b];
        band.gainDb = band.targetDb = (float) gains[b];
        band.stepDb = 0.0f;
        band.clearHistory();
        band.retune();
    }

    bandsFlat = t.low == 0 && t.mid == 0 && t.high == 0;
    bandsMoving = false;
    bandStepsLeft = 0;
    samplesToRetune = 0;

    factor = factorTarget = factorOf (t);
    factorStep = 0.0f;
    factorSteps = 0;
}

void CableEqualiser::follow (const CableSettings& t, bool resumed) noexcept
{
    if (resumed)
    {
        jumpTo (t);
        return;
    }

    if (t == target)
        return;

    if (t.low != target.low || t.mid != target.mid || t.high != target.high)
        startBandGlide (t);

    // A mix change leaves a running band glide alone. Switching the phase at mix 100 takes the
    // factor from 1 through zero to -1; at mix 0 the factors are 0 and -0, which compare equal, so
    // no glide starts.
    if (const float f = factorOf (t); f != factorTarget)
    {
        factorTarget = f;
        factorSteps = glideSamples;
        factorStep = (factorTarget - factor) / (float) glideSamples;
    }

    target = t;
}

void CableEqualiser::startBandGlide (const CableSettings& t) noexcept
{
    const int gains[] = { t.low, t.mid, t.high };
    for (size_t b = 0; b < bands.size(); ++b)
    {
        auto& band = bands[b];
        band.targetDb = (float) gains[b];
        // Measured from the gain playing now, so a change during a glide carries on from there and
        // takes the full length again.
        band.stepDb = (band.targetDb - band.gainDb) / (float) glideRetunes;
    }

    bandStepsLeft = glideRetunes;
    bandsMoving = true;
    // A glide that starts from flat bands starts them from silence: their history was cleared
    // when they settled flat.
}

void CableEqualiser::advanceBandGlide() noexcept
{
    const bool last = --bandStepsLeft <= 0;
    for (auto& band : bands)
    {
        // The last step takes the target itself: summed steps could miss it by a rounding error,
        // and the exact test for 0 dB below would then fail.
        band.gainDb = last ? band.targetDb : band.gainDb + band.stepDb;
        band.retune();
    }

    if (last)
    {
        bandsMoving = false;
        bandsFlat = bands[0].gainDb == 0.0f && bands[1].gainDb == 0.0f && bands[2].gainDb == 0.0f;
    }
}

void CableEqualiser::processBands (const float* const* in, float* const* out, int numChannels, int numSamples) noexcept
{
    numChannels = std::min (numChannels, maxChannels);

    for (int done = 0; done < numSamples;)
    {
        // samplesToRetune carries over between calls, so the retune spacing does not depend on
        // block length: after a call of 3 samples, the next runs 1 more before retuning.
        if (bandsMoving && samplesToRetune <= 0)
        {
            advanceBandGlide();
            samplesToRetune = retuneInterval;
        }

        const int run = bandsMoving ? std::min (numSamples - done, samplesToRetune) : numSamples - done;

        for (int c = 0; c < numChannels; ++c)
        {
            const float* source = in[c] + done;
            float* dest = out[c] + done;

            for (auto& band : bands)
            {
                float s1 = band.ic1[(size_t) c], s2 = band.ic2[(size_t) c];
                const float a1 = band.a1, a2 = band.a2, a3 = band.a3, m0 = band.m0, m1 = band.m1, m2 = band.m2;

                for (int i = 0; i < run; ++i)
                {
                    // The input is read before dest[i] is written, so source and dest may be the
                    // same buffer, as they are from the second band on.
                    const float v0 = source[i];
                    const float v3 = v0 - s2;
                    const float v1 = a1 * s1 + a2 * v3;
                    const float v2 = s2 + a2 * s1 + a3 * v3;
                    s1 = 2.0f * v1 - s1;
                    s2 = 2.0f * v2 - s2;
                    dest[i] = m0 * v0 + m1 * v1 + m2 * v2;
                }

                band.ic1[(size_t) c] = s1;
                band.ic2[(size_t) c] = s2;
                source = dest;   // the next band filters this one's output
            }
        }

        if (bandsMoving)
            samplesToRetune -= run;
        done += run;
    }

    // Channels computed once for both keep one history.
    for (auto& band : bands)
        for (int c = numChannels; c < maxChannels; ++c)
        {
            band.ic1[(size_t) c] = band.ic1[0];
            band.ic2[(size_t) c] = band.ic2[0];
        }

    // Settled flat: skipped from now on, and started from silence when moved again.
    if (! bandsMoving && bandsFlat)
        for (auto& band : bands)
            band.clearHistory();
}

void CableEqualiser::fillFactors (float* factors, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        if (factorSteps > 0)
        {
            // The last step takes the target exactly, so factorActive can compare with 1.
            factor = --factorSteps == 0 ? factorTarget : factor + factorStep;
        }
        factors[i] = factor;
    }
}
