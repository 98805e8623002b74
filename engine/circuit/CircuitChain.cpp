#include "engine/circuit/CircuitChain.h"

#include "engine/circuit/CircuitNodes.h"

#include <algorithm>
#include <cmath>

//==============================================================================================
namespace
{
// Asked once as the program starts, so the audio thread only ever reads a constant (a static
// inside the function would take a lock the first time it is read).
const bool processorHasAvx2 = []
{
   #if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
   #else
    return false;
   #endif
}();
} // namespace

bool CircuitNodes::avx2Available() noexcept
{
    return processorHasAvx2;
}

namespace
{
// One node's formula over the run: eight lanes where the processor has them, then four, then
// one at a time; every width gives the same numbers.
void applyNode (int node, const CircuitSettings& s, float* v, int count) noexcept
{
    int done = CircuitNodes::avx2Available() ? CircuitNodes::applyWithAvx2 (node, s, v, count) : 0;
    done += CircuitNodes::apply<tvmath::WideLanes> (node, s, v + done, count - done);
    CircuitNodes::apply<tvmath::ScalarLanes> (node, s, v + done, count - done);
}

void writeTap (float* row, const float* v, int count, int tapShift) noexcept
{
    if (row == nullptr)
        return;

    if (tapShift == 0)
    {
        std::copy (v, v + count, row);
        return;
    }

    const int groups = count >> tapShift;
    const int step = 1 << tapShift;
    int g = 0;

   #if TORVEXEL_HAS_SSE2
    // Four groups at a time: the last sample of each, picked out of whole vectors.
    if (tapShift == 1)
    {
        for (; g + 4 <= groups; g += 4)
            _mm_storeu_ps (row + g, _mm_shuffle_ps (_mm_loadu_ps (v + 2 * g), _mm_loadu_ps (v + 2 * g + 4), _MM_SHUFFLE (3, 1, 3, 1)));
    }
    else
    {
        for (; g + 4 <= groups; g += 4)
        {
            const float* end = v + (g << tapShift) + step - 4;   // the last four samples of group g
            const __m128 ab = _mm_shuffle_ps (_mm_loadu_ps (end), _mm_loadu_ps (end + step), _MM_SHUFFLE (3, 3, 3, 3));
            const __m128 cd = _mm_shuffle_ps (_mm_loadu_ps (end + 2 * step), _mm_loadu_ps (end + 3 * step), _MM_SHUFFLE (3, 3, 3, 3));
            _mm_storeu_ps (row + g, _mm_shuffle_ps (ab, cd, _MM_SHUFFLE (2, 0, 2, 0)));
        }
    }
   #endif

    for (; g < groups; ++g)
        row[g] = v[(g << tapShift) + step - 1];
}
} // namespace

void CircuitChain::runBlock (const CircuitSettings& s, float* v, int count, float* const* taps, int tapStart,
                             int tapShift) noexcept
{
    if (count <= 0)
        return;

    const int groups = count >> tapShift;
    const auto row = [&] (int node) { return taps != nullptr ? taps[node] + tapStart : nullptr; };

    applyNode (0, s, v, count);

    for (int n = 0; n < s.entryNode; ++n)
        if (auto* r = row (n))
            std::fill (r, r + groups, 0.0f);

    writeTap (row (s.entryNode), v, count, tapShift);

    for (int node = s.entryNode + 1; node < 10; ++node)
    {
        applyNode (node, s, v, count);
        writeTap (row (node), v, count, tapShift);
    }
}
