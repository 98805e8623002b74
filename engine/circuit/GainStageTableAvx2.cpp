// The gain stages' band-limited average on eight lanes (each cell's four coefficients gathered).
// This file alone is compiled with AVX2 enabled (nothing fused, so each lane gives the bits of the
// one-sample form); it is called only after a run-time check of the processor.

#include "engine/circuit/GainStageTable.h"

#if defined(__AVX2__)
 #include <immintrin.h>

namespace
{
// The cubic on the cell of each lane's x (x from 0 to numCells, cells of one unit).
__m256 cubicAt (const float* coefficients, __m256 x, __m256i lastCell) noexcept
{
    const __m256i cell = _mm256_min_epi32 (_mm256_cvttps_epi32 (x), lastCell);
    const __m256 t = _mm256_sub_ps (x, _mm256_cvtepi32_ps (cell));
    const __m256i at = _mm256_slli_epi32 (cell, 2);
    const __m256 k0 = _mm256_i32gather_ps (coefficients, at, 4);
    const __m256 k1 = _mm256_i32gather_ps (coefficients + 1, at, 4);
    const __m256 k2 = _mm256_i32gather_ps (coefficients + 2, at, 4);
    const __m256 k3 = _mm256_i32gather_ps (coefficients + 3, at, 4);
    return _mm256_add_ps (k0, _mm256_mul_ps (t, _mm256_add_ps (k1, _mm256_mul_ps (t, _mm256_add_ps (k2, _mm256_mul_ps (t, k3))))));
}
} // namespace

int GainStageTable::averageWithAvx2 (const Cells& cells, const float* u, float* y, int count) noexcept
{
    const __m256 magnitudeMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const __m256 signMask = _mm256_castsi256_ps (_mm256_set1_epi32 ((int) 0x80000000u));
    const __m256 scale = _mm256_set1_ps (cells.cellsPerUnit);
    const __m256 end = _mm256_set1_ps ((float) cells.numCells);
    const __m256 span = _mm256_set1_ps (cells.span);
    const __m256 limit = _mm256_set1_ps (cells.limit);
    const __m256 close = _mm256_set1_ps (cells.closeDrives);
    const __m256 one = _mm256_set1_ps (1.0f);
    const __m256 half = _mm256_set1_ps (0.5f);
    const __m256i lastCell = _mm256_set1_epi32 (cells.numCells - 1);
    const __m256i previousLanes = _mm256_setr_epi32 (7, 0, 1, 2, 3, 4, 5, 6);

    // R of a magnitude: past the table it stays at the last cell's end (min takes its second
    // operand for a NaN, as the one-sample form's comparison does).
    const auto rest = [&] (__m256 magnitude) { return cubicAt (cells.rest, _mm256_min_ps (_mm256_mul_ps (magnitude, scale), end), lastCell); };

    int i = 0;
    if (count < 8)
        return 0;

    // R of the drive before the first: lane 7 of a group whose last value it is.
    __m256 previousRests = rest (_mm256_and_ps (_mm256_set1_ps (u[-1]), magnitudeMask));

    for (; i + 8 <= count; i += 8)
    {
        const __m256 now = _mm256_loadu_ps (u + i), before = _mm256_loadu_ps (u + i - 1);
        const __m256 nowMagnitude = _mm256_and_ps (now, magnitudeMask), beforeMagnitude = _mm256_and_ps (before, magnitudeMask);
        const __m256 rests = rest (nowMagnitude);
        // The rests of the drives before: this group's, one lane up, and the last group's last.
        const __m256 restsBefore = _mm256_blend_ps (_mm256_permutevar8x32_ps (rests, previousLanes),
                                                    _mm256_permutevar8x32_ps (previousRests, _mm256_set1_epi32 (7)), 1);
        previousRests = rests;

        const __m256 d = _mm256_sub_ps (now, before);
        const __m256 isClose = _mm256_cmp_ps (_mm256_and_ps (d, magnitudeMask), close, _CMP_LT_OQ);
        const __m256 rise = _mm256_add_ps (_mm256_mul_ps (limit, _mm256_sub_ps (nowMagnitude, beforeMagnitude)),
                                           _mm256_sub_ps (rests, restsBefore));
        __m256 out = _mm256_div_ps (rise, _mm256_blendv_ps (d, one, isClose));

        if (_mm256_movemask_ps (isClose) != 0)
        {
            // Close drives take the function at their midpoint.
            const __m256 middle = _mm256_mul_ps (half, _mm256_add_ps (now, before));
            const __m256 a = _mm256_and_ps (middle, magnitudeMask);
            const __m256 inTable = _mm256_cmp_ps (a, span, _CMP_LT_OQ);
            const __m256 x = _mm256_and_ps (_mm256_mul_ps (a, scale), inTable);
            const __m256 magnitude = _mm256_blendv_ps (limit, cubicAt (cells.values, x, lastCell), inTable);
            const __m256 value = _mm256_or_ps (magnitude, _mm256_and_ps (middle, signMask));
            out = _mm256_blendv_ps (out, value, isClose);
        }
        _mm256_storeu_ps (y + i, out);
    }
    return i;
}
#else
int GainStageTable::averageWithAvx2 (const Cells&, const float*, float*, int) noexcept
{
    return 0;
}
#endif
