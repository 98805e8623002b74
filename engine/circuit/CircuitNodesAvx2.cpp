// The node formulas on eight lanes. This file alone is compiled with AVX2 enabled (and nothing
// fused, so each lane gives the bits of the four-lane and one-sample forms); it is called only
// after a run-time check of the processor. Everything instantiated here uses the lane type
// below, which has internal linkage, so no AVX2 code can stand in for a function the rest of
// the program shares.

#include "engine/circuit/CircuitNodes.h"

#if defined(__AVX2__)
 #include <immintrin.h>

namespace
{
struct Avx2Lanes
{
    static constexpr int width = 8;
    using Value = __m256;
    using Mask = __m256;

    static Value load (const float* p) noexcept                     { return _mm256_loadu_ps (p); }
    static void store (float* p, Value v) noexcept                  { _mm256_storeu_ps (p, v); }
    static Value broadcast (float f) noexcept                       { return _mm256_set1_ps (f); }
    static Value add (Value a, Value b) noexcept                    { return _mm256_add_ps (a, b); }
    static Value sub (Value a, Value b) noexcept                    { return _mm256_sub_ps (a, b); }
    static Value mul (Value a, Value b) noexcept                    { return _mm256_mul_ps (a, b); }
    static Value div (Value a, Value b) noexcept                    { return _mm256_div_ps (a, b); }
    static Value min (Value a, Value b) noexcept                    { return _mm256_min_ps (a, b); }
    static Value max (Value a, Value b) noexcept                    { return _mm256_max_ps (a, b); }
    static Mask less (Value a, Value b) noexcept                    { return _mm256_cmp_ps (a, b, _CMP_LT_OQ); }
    static Mask isNaN (Value a) noexcept                            { return _mm256_cmp_ps (a, a, _CMP_UNORD_Q); }
    static Value select (Mask m, Value a, Value b) noexcept         { return _mm256_blendv_ps (b, a, m); }
    static bool any (Mask m) noexcept                               { return _mm256_movemask_ps (m) != 0; }
    static bool all (Mask m) noexcept                               { return _mm256_movemask_ps (m) == 0xff; }
    static Value abs (Value a) noexcept                             { return _mm256_and_ps (a, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff))); }
    static Value copySign (Value magnitude, Value sign) noexcept
    {
        return _mm256_or_ps (magnitude, _mm256_and_ps (sign, _mm256_castsi256_ps (_mm256_set1_epi32 ((int) 0x80000000u))));
    }
    static Value powerOfTwo (Value k) noexcept
    {
        return _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (_mm256_cvttps_epi32 (k), _mm256_set1_epi32 (127)), 23));
    }
};
} // namespace

int CircuitNodes::applyWithAvx2 (int node, const CircuitSettings& s, float* v, int count) noexcept
{
    return apply<Avx2Lanes> (node, s, v, count);
}

int CircuitNodes::tanhPartsWithAvx2 (const float* u, float* p, float* t, int count) noexcept
{
    return tanhParts<Avx2Lanes> (u, p, t, count);
}

int CircuitNodes::tanhAveragesWithAvx2 (const float* u, const float* p, const float* t, float* y, float scale, int count) noexcept
{
    return tanhAverages<Avx2Lanes> (u, p, t, y, scale, count);
}
#else
int CircuitNodes::applyWithAvx2 (int, const CircuitSettings&, float*, int) noexcept
{
    return 0;
}

int CircuitNodes::tanhPartsWithAvx2 (const float*, float*, float*, int) noexcept
{
    return 0;
}

int CircuitNodes::tanhAveragesWithAvx2 (const float*, const float*, const float*, float*, float, int) noexcept
{
    return 0;
}
#endif
