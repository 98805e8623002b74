/*
 * Checks tvmath::tanh against the double-precision std::tanh rounded to float, counting the error
 * in representable floats across a sweep of both signs, and pins its results at zero, far out, at
 * the infinities, for NaN and under negation.
 */
#include "engine/circuit/Tanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
// Floats mapped onto integers in order, so that the difference counts representable steps.
std::int64_t ordered (float f)
{
    std::int32_t bits;
    std::memcpy (&bits, &f, sizeof (bits));
    // Negative floats have the sign bit set and grow in magnitude as their bits count up, so
    // subtracting from the minimum flips their order. Both zeros land on 0 and the smallest
    // negative float on -1, which keeps steps across zero countable.
    return bits < 0 ? (std::int64_t) std::numeric_limits<std::int32_t>::min() - bits : bits;
}

std::int64_t ulpsFromExact (float x)
{
    const auto exact = (float) std::tanh ((double) x);
    return std::abs (ordered (tvmath::tanh (x)) - ordered (exact));
}
} // namespace

TEST (Tanh, WithinTwoUnitsInTheLastPlaceEverywhere)
{
    std::int64_t worst = 0;
    float worstAt = 0.0f;

    // Every 61st float from 1e-20 to 30, both signs, and a dense walk around the branch point.
    for (float x = 1e-20f; x < 30.0f;)
    {
        for (const float v : { x, -x })
            if (const auto u = ulpsFromExact (v); u > worst)
            {
                worst = u;
                worstAt = v;
            }

        // Steps by representable floats, so each power of two gets equal coverage.
        for (int step = 0; step < 61; ++step)
            x = std::nextafter (x, 100.0f);
    }
    for (float x = 0.499f; x < 0.501f; x = std::nextafter (x, 1.0f))
        worst = std::max (worst, ulpsFromExact (x));

    EXPECT_LE (worst, 2) << "at " << worstAt;
}

TEST (Tanh, LimitsAndSpecialValues)
{
    EXPECT_EQ (tvmath::tanh (0.0f), 0.0f);
    EXPECT_EQ (tvmath::tanh (1000.0f), 1.0f);
    EXPECT_EQ (tvmath::tanh (-1000.0f), -1.0f);
    EXPECT_EQ (tvmath::tanh (std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ (tvmath::tanh (-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_TRUE (std::isnan (tvmath::tanh (std::numeric_limits<float>::quiet_NaN())));
    for (float x : { 1e-30f, 1e-8f, 0.25f, 0.5f, 0.75f, 3.0f, 12.0f })
        EXPECT_EQ (tvmath::tanh (-x), -tvmath::tanh (x)) << x;
}
