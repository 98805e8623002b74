#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define TORVEXEL_HAS_SSE2 1
#else
 #define TORVEXEL_HAS_SSE2 0
#endif

// Single-precision lanes for formulas written once and evaluated either one sample at a time
// (ScalarLanes) or four at a time (Sse2Lanes). Each operation is one IEEE operation in both, in
// the same order, and nothing is fused, so a lane of the four-wide evaluation gives exactly the
// number the one-sample evaluation gives. x86-64 always has SSE2; elsewhere only the scalar form
// exists and the block loops fall back to it.
namespace tvmath
{
struct ScalarLanes
{
    static constexpr int width = 1;
    using Value = float;
    using Mask = bool;

    static Value load (const float* p) noexcept                     { return *p; }
    static void store (float* p, Value v) noexcept                  { *p = v; }
    static Value broadcast (float f) noexcept                       { return f; }
    static Value add (Value a, Value b) noexcept                    { return a + b; }
    static Value sub (Value a, Value b) noexcept                    { return a - b; }
    static Value mul (Value a, Value b) noexcept                    { return a * b; }
    static Value div (Value a, Value b) noexcept                    { return a / b; }
    // a < b ? a : b, so a NaN in a gives b, as the vector instruction does.
    static Value min (Value a, Value b) noexcept                    { return a < b ? a : b; }
    static Value max (Value a, Value b) noexcept                    { return a > b ? a : b; }
    static Mask less (Value a, Value b) noexcept                    { return a < b; }
    static Mask isNaN (Value a) noexcept                            { return a != a; }
    static Value select (Mask m, Value a, Value b) noexcept         { return m ? a : b; }
    static bool any (Mask m) noexcept                               { return m; }
    static bool all (Mask m) noexcept                               { return m; }

    static std::int32_t bits (float f) noexcept
    {
        std::int32_t b;
        std::memcpy (&b, &f, sizeof (b));
        return b;
    }

    static float fromBits (std::int32_t b) noexcept
    {
        float f;
        std::memcpy (&f, &b, sizeof (f));
        return f;
    }

    static Value abs (Value a) noexcept                             { return fromBits (bits (a) & 0x7fffffff); }
    static Value copySign (Value magnitude, Value sign) noexcept
    {
        return fromBits (bits (magnitude) | (std::int32_t) ((std::uint32_t) bits (sign) & 0x80000000u));
    }
    // 2^k for a whole number k in [-126, 127] held as a float.
    static Value powerOfTwo (Value k) noexcept                      { return fromBits (((std::int32_t) k + 127) << 23); }
};

#if TORVEXEL_HAS_SSE2
struct Sse2Lanes
{
    static constexpr int width = 4;
    using Value = __m128;
    using Mask = __m128;

    static Value load (const float* p) noexcept                     { return _mm_loadu_ps (p); }
    static void store (float* p, Value v) noexcept                  { _mm_storeu_ps (p, v); }
    static Value broadcast (float f) noexcept                       { return _mm_set1_ps (f); }
    static Value add (Value a, Value b) noexcept                    { return _mm_add_ps (a, b); }
    static Value sub (Value a, Value b) noexcept                    { return _mm_sub_ps (a, b); }
    static Value mul (Value a, Value b) noexcept                    { return _mm_mul_ps (a, b); }
    static Value div (Value a, Value b) noexcept                    { return _mm_div_ps (a, b); }
    static Value min (Value a, Value b) noexcept                    { return _mm_min_ps (a, b); }
    static Value max (Value a, Value b) noexcept                    { return _mm_max_ps (a, b); }
    static Mask less (Value a, Value b) noexcept                    { return _mm_cmplt_ps (a, b); }
    static Mask isNaN (Value a) noexcept                            { return _mm_cmpunord_ps (a, a); }
    static Value select (Mask m, Value a, Value b) noexcept         { return _mm_or_ps (_mm_and_ps (m, a), _mm_andnot_ps (m, b)); }
    static bool any (Mask m) noexcept                               { return _mm_movemask_ps (m) != 0; }
    static bool all (Mask m) noexcept                               { return _mm_movemask_ps (m) == 0xf; }
    static Value abs (Value a) noexcept                             { return _mm_and_ps (a, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))); }
    static Value copySign (Value magnitude, Value sign) noexcept
    {
        return _mm_or_ps (magnitude, _mm_and_ps (sign, _mm_castsi128_ps (_mm_set1_epi32 ((int) 0x80000000u))));
    }
    static Value powerOfTwo (Value k) noexcept
    {
        return _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (_mm_cvttps_epi32 (k), _mm_set1_epi32 (127)), 23));
    }
};

using WideLanes = Sse2Lanes;
#else
using WideLanes = ScalarLanes;
#endif

// Runs `step (offset, lanes)` over [0, count): whole groups of the wide lanes first, then the
// remainder one sample at a time. Both evaluate the same formula, so the split changes nothing.
template <typename Step>
inline void forEachLaneGroup (int count, Step&& step) noexcept
{
    int i = 0;
    for (; i + WideLanes::width <= count; i += WideLanes::width)
        step (i, WideLanes {});
    for (; i < count; ++i)
        step (i, ScalarLanes {});
}
} // namespace tvmath
