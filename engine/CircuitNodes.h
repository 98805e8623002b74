#pragma once

#include "engine/CircuitChain.h"
#include "engine/Tanh.h"

// The node formulas over a run of samples, written once for any lane type (engine/SimdLanes.h);
// CircuitChain::runBlock applies them node by node. Every product keeps the order of the
// one-sample formulas in CircuitChain::run, so each lane gives the same number run() gives.
namespace CircuitNodes
{
// Applies `node`'s formula in place to the whole groups of L::width samples at the start of
// [v, v + count) and returns how many samples that was. Node 0 is the input's warmth; nodes
// 3 and 8 pass their input on unchanged.
template <typename L>
int apply (int node, const CircuitSettings& s, float* v, int count) noexcept
{
    using V = typename L::Value;
    const int done = count - count % L::width;
    const auto c = [] (float f) { return L::broadcast (f); };

    const auto run = [&] (auto formula)
    {
        for (int i = 0; i < done; i += L::width)
            L::store (v + i, formula (L::load (v + i)));
    };

    switch (node)
    {
        case 0:
            run ([&] (V x) { return L::mul (x, c (s.warmth)); });
            break;
        case 1:   // first gain stage
            run ([&] (V x) { return tvmath::tanhOf<L> (L::mul (c (s.node2Gain), x)); });
            break;
        case 2:   // second gain stage
            run ([&] (V x) { return L::div (tvmath::tanhOf<L> (L::mul (L::mul (c (s.node3Gain), x), c (1.5f))), c (1.5f)); });
            break;
        case 4:   // tone stack
            run ([&] (V x) { return L::mul (L::div (L::mul (c (s.node5Sum), x), c (3.0f)), c (s.node5Mid)); });
            break;
        case 5:   // presence
            run ([&] (V x) { return L::mul (c (s.node6Gain), x); });
            break;
        case 6:   // bass tightening
            run ([&] (V x) { return L::mul (c (s.node7Gain), x); });
            break;
        case 7:   // supply
            run ([&] (V x) { return L::mul (c (s.supply), x); });
            break;
        case 9:   // master volume and power stage
            if (s.node10Saturates)
                run ([&] (V x) { return L::div (tvmath::tanhOf<L> (L::mul (c (1.5f), L::mul (c (s.node10Gain), x))), c (1.5f)); });
            else
                run ([&] (V x) { return L::mul (c (s.node10Gain), x); });
            break;
        default:
            break;
    }

    return done;
}

// The same with eight lanes, where the processor has AVX2 (checked at run time) and the build
// targets x86-64; otherwise it does nothing and returns 0. Compiled on its own with AVX2 enabled.
int applyWithAvx2 (int node, const CircuitSettings& s, float* v, int count) noexcept;
bool avx2Available() noexcept;
} // namespace CircuitNodes
