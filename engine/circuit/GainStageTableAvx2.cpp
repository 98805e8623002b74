// The gain stages' band-limited average on eight lanes (each cell's four coefficients gathered).
// This file alone is compiled with AVX2 enabled (nothing fused, so each lane gives the bits of the
// one-sample form); it is called only after a run-time check of the processor.

#include "engine/circuit/GainStageTable.h"

#if defined(__AVX2__)
 #include <immintrin.h>

 #include <cstdint>

namespace
{
// The cubic on the cell of each lane's x (x from 0 to numCells, cells of one unit). A cell's four
// coefficients lie side by side, so each lane's cell is one 16-byte load and the eight loads are
// turned into the four coefficient vectors by a transpose: far fewer loads than gathering each
// coefficient on its own, and the same numbers.
__m256 cubicAt (const float* coefficients, __m256 x, __m256i lastCell) noexcept
{
    const __m256i cell = _mm256_min_epi32 (_mm256_cvttps_epi32 (x), lastCell);
    const __m256 t = _mm256_sub_ps (x, _mm256_cvtepi32_ps (cell));

    alignas (32) std::int32_t at[8];
    _mm256_store_si256 (reinterpret_cast<__m256i*> (at), _mm256_slli_epi32 (cell, 2));
    const auto cells = [&] (int low, int high)
    {
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (coefficients + at[low])),
                                     _mm_loadu_ps (coefficients + at[high]), 1);
    };
    // Lanes 0 and 4, 1 and 5, 2 and 6, 3 and 7: each holds k0 to k3 of its two cells.
    const __m256 c04 = cells (0, 4), c15 = cells (1, 5), c26 = cells (2, 6), c37 = cells (3, 7);
    const __m256 k01Low = _mm256_unpacklo_ps (c04, c15), k23Low = _mm256_unpackhi_ps (c04, c15);
    const __m256 k01High = _mm256_unpacklo_ps (c26, c37), k23High = _mm256_unpackhi_ps (c26, c37);
    const __m256 k0 = _mm256_shuffle_ps (k01Low, k01High, _MM_SHUFFLE (1, 0, 1, 0));
    const __m256 k1 = _mm256_shuffle_ps (k01Low, k01High, _MM_SHUFFLE (3, 2, 3, 2));
    const __m256 k2 = _mm256_shuffle_ps (k23Low, k23High, _MM_SHUFFLE (1, 0, 1, 0));
    const __m256 k3 = _mm256_shuffle_ps (k23Low, k23High, _MM_SHUFFLE (3, 2, 3, 2));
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
