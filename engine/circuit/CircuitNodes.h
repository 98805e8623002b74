#pragma once

#include "engine/circuit/CircuitChain.h"
#include "engine/circuit/Tanh.h"

// The node formulas over a run of samples, written once for any lane type (engine/circuit/SimdLanes.h);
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

// The band-limited form of a saturating stage y = tanh(u): each output sample is the average of
// tanh over the straight path from the previous drive u[i] to the current one u[i + 1], that is
// (log cosh u[i + 1] - log cosh u[i]) / (u[i + 1] - u[i]). It folds back far less of the stage's
// harmonics than tanh sampled at the instants does, at the price of half a sample's delay and
// the gentle treble loss of a two-point average (which the stage makes up after the chain).
//
// log cosh u = |u| + log (1 + e^-2|u|) - log 2. The first pass keeps the small second term and
// tanh u (both from the one exponential) per sample; the second forms the quotient with |u| apart,
// so no large number is subtracted from a nearly equal one. Where two drives lie closer than
// closeDrives the quotient loses its digits and the average of the two tanh values stands in
// (it differs from the exact average by less than 1e-5).
inline constexpr float closeDrives = 0.01f;

// For the whole lane groups at the start of [0, count): p[i] = log (1 + e^-2|u[i]|), t[i] = tanh u[i].
template <typename L>
int tanhParts (const float* u, float* p, float* t, int count) noexcept
{
    using V = typename L::Value;
    const int done = count - count % L::width;
    const auto c = [] (float f) { return L::broadcast (f); };

    for (int i = 0; i < done; i += L::width)
    {
        const V x = L::load (u + i);
        // z = e^-2|u|, with 2|u| capped where z is far below anything that shows.
        const V a = L::min (L::mul (c (2.0f), L::abs (x)), c (80.0f));
        const V z = tvmath::expOf<L> (L::sub (c (0.0f), a));

        // log (1 + z) = 2 atanh (z / (2 + z)), a series in s^2 <= 1/9 that needs no 1 + z.
        const V s = L::div (z, L::add (c (2.0f), z));
        const V s2 = L::mul (s, s);
        V poly = c (2.0f / 15.0f);
        poly = L::add (c (2.0f / 13.0f), L::mul (s2, poly));
        poly = L::add (c (2.0f / 11.0f), L::mul (s2, poly));
        poly = L::add (c (2.0f / 9.0f), L::mul (s2, poly));
        poly = L::add (c (2.0f / 7.0f), L::mul (s2, poly));
        poly = L::add (c (2.0f / 5.0f), L::mul (s2, poly));
        poly = L::add (c (2.0f / 3.0f), L::mul (s2, poly));
        poly = L::add (c (2.0f), L::mul (s2, poly));
        L::store (p + i, L::mul (s, poly));
        L::store (t + i, L::copySign (L::div (L::sub (c (1.0f), z), L::add (c (1.0f), z)), x));
    }

    return done;
}

// y[i] = scale x the average of tanh from u[i] to u[i + 1], from tanhParts' p and t, for the whole
// lane groups at the start of [0, count).
template <typename L>
int tanhAverages (const float* u, const float* p, const float* t, float* y, float scale, int count) noexcept
{
    using V = typename L::Value;
    const int done = count - count % L::width;
    const auto c = [] (float f) { return L::broadcast (f); };

    for (int i = 0; i < done; i += L::width)
    {
        const V u0 = L::load (u + i), u1 = L::load (u + i + 1);
        const V d = L::sub (u1, u0);
        const auto close = L::less (L::abs (d), c (closeDrives));
        const V apart = L::div (L::add (L::sub (L::abs (u1), L::abs (u0)), L::sub (L::load (p + i + 1), L::load (p + i))),
                                L::select (close, c (1.0f), d));
        const V near = L::mul (c (0.5f), L::add (L::load (t + i), L::load (t + i + 1)));
        L::store (y + i, L::mul (c (scale), L::select (close, near, apart)));
    }

    return done;
}

// The same with eight lanes, where the processor has AVX2 (checked at run time) and the build
// targets x86-64; otherwise it does nothing and returns 0. Compiled on its own with AVX2 enabled.
int applyWithAvx2 (int node, const CircuitSettings& s, float* v, int count) noexcept;
int tanhPartsWithAvx2 (const float* u, float* p, float* t, int count) noexcept;
int tanhAveragesWithAvx2 (const float* u, const float* p, const float* t, float* y, float scale, int count) noexcept;
bool avx2Available() noexcept;
} // namespace CircuitNodes
