#pragma once

#include "engine/circuit/SimdLanes.h"

namespace tvmath
{
// e^x in single precision for x from about -87 to 87, the classic way: 2^k e^r with k the
// nearest whole number to x / ln 2, ln 2 split in two so r is exact, and a degree-7 polynomial
// for e^r. Written once for any lane type, so one sample, four and eight give the same bits.
template <typename L>
inline typename L::Value expOf (typename L::Value x) noexcept
{
    using V = typename L::Value;
    const auto c = [] (float f) { return L::broadcast (f); };

    const V k = L::sub (L::add (L::mul (x, c (1.44269504f)), c (12582912.0f)), c (12582912.0f));
    const V r = L::sub (L::sub (x, L::mul (k, c (0.693359375f))), L::mul (k, c (-2.12194440e-4f)));
    V q = c (1.9875691500e-4f);
    q = L::add (L::mul (q, r), c (1.3981999507e-3f));
    q = L::add (L::mul (q, r), c (8.3334519073e-3f));
    q = L::add (L::mul (q, r), c (4.1665795894e-2f));
    q = L::add (L::mul (q, r), c (1.6666665459e-1f));
    q = L::add (L::mul (q, r), c (5.0000001201e-1f));
    const V er = L::add (L::add (L::mul (q, L::mul (r, r)), r), c (1.0f));
    return L::mul (er, L::powerOfTwo (k));
}

// Hyperbolic tangent in single precision, within 2 units in the last place of the exact value
// (as close as the C library's tanhf) and many times faster: the circuit evaluates it several
// times per sample, per channel and per oversampled step.
// Below 0.5 the odd Maclaurin series to x^15 is exact to float precision; above, the result is
// at least 0.46 and 1 - 2 / (e^2|x| + 1) loses nothing to cancellation, with expOf for the
// exponential. On vector lanes that straddle
// 0.5 both branches are evaluated and each lane takes its own; written once for any lane type,
// one sample, four and eight give the same bits.
template <typename L>
inline typename L::Value tanhOf (typename L::Value x) noexcept
{
    using V = typename L::Value;
    const auto c = [] (float f) { return L::broadcast (f); };

    const V ax = L::abs (x);

    // Near zero: x + x^3 p(x^2).
    const auto nearZero = [&]
    {
        const V x2 = L::mul (x, x);
        V p = c (-929569.0f / 638512875.0f);
        p = L::add (c (21844.0f / 6081075.0f), L::mul (x2, p));
        p = L::add (c (-1382.0f / 155925.0f), L::mul (x2, p));
        p = L::add (c (62.0f / 2835.0f), L::mul (x2, p));
        p = L::add (c (-17.0f / 315.0f), L::mul (x2, p));
        p = L::add (c (2.0f / 15.0f), L::mul (x2, p));
        p = L::add (c (-1.0f / 3.0f), L::mul (x2, p));
        return L::add (x, L::mul (L::mul (x, x2), p));
    };

    // Elsewhere: e = exp (2|x|), with 2|x| capped at 20, beyond which the result rounds to 1
    // either way (a NaN takes the cap too and is handed back at the end).
    const auto elsewhere = [&]
    {
        const V t = L::min (L::mul (c (2.0f), ax), c (20.0f));
        const V e = expOf<L> (t);
        return L::copySign (L::sub (c (1.0f), L::div (c (2.0f), L::add (e, c (1.0f)))), x);
    };

    // A run of lanes on one side of 0.5 (the usual case: a signal dwells on one side for many
    // samples) evaluates only its own branch.
    const auto belowHalf = L::less (ax, c (0.5f));
    const V result = L::all (belowHalf) ? nearZero()
                   : ! L::any (belowHalf) ? elsewhere()
                   : L::select (belowHalf, nearZero(), elsewhere());

    return L::select (L::isNaN (x), x, result);
}

inline float tanh (float x) noexcept
{
    return tanhOf<ScalarLanes> (x);
}
} // namespace tvmath
