#pragma once

#include <cmath>

namespace tvmath
{
// Hyperbolic tangent in single precision, within 2 units in the last place of the exact value
// (as close as the C library's tanhf) and about three times faster: the circuit evaluates it
// several times per sample, per channel and per oversampled step.
// Below 0.5 the odd Maclaurin series to x^15 is exact to float precision; above, the result is
// at least 0.46 and 1 - 2 / (e^2|x| + 1) loses nothing to cancellation.
inline float tanh (float x) noexcept
{
    const float ax = std::abs (x);

    if (ax < 0.5f)
    {
        const float x2 = x * x;
        const float p = -1.0f / 3.0f
                      + x2 * (2.0f / 15.0f
                      + x2 * (-17.0f / 315.0f
                      + x2 * (62.0f / 2835.0f
                      + x2 * (-1382.0f / 155925.0f
                      + x2 * (21844.0f / 6081075.0f
                      + x2 * (-929569.0f / 638512875.0f))))));
        return x + x * x2 * p;
    }

    const float e = std::exp (2.0f * ax);
    return std::copysign (1.0f - 2.0f / (e + 1.0f), x);
}
} // namespace tvmath
