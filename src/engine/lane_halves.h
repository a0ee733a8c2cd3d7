#pragma once
// The lane arithmetic of BelowHalfUp (mark_walk.h), written once over a
// vector width's operations: SSE2, AVX2 and AVX-512 settle four-point halves
// by the same steps, and differ only in the instructions each width has. In
// an anonymous namespace (rows_prelude.h).
#include <cstdint>

#include "exact_halves.h"
#include "mark_walk.h"
#include "round100.h"

namespace {

// LaneHalves<W, Weights>: BelowHalfUp's lane arithmetic (see
// src/engine/README.md) over a width's operations W, 32-bit lanes:
//   V, and Mask, a lane's yes or no (a vector of all ones, or a mask register);
//   Set(c), Add, Sub, And, AndNot(a, b) (~a & b), ShiftRight(v, n);
//   MulSmall(a, b) (products of values under 256), Mul(a, b) (modulo 2^32);
//   PowerOfTwo(r): 2^r for r from 0 to 30, 0 for r = -127 or 32 and more;
//   LowestKept(t, r, power, dropped): 1 where bit r of t is set and dropped
//   (2^r - 1) is not 0, else 0;
//   FloatBits(m, c): the bits of the float product m c, rounded to nearest;
//   NoneSet(v, bits), Negative(v), IsZero(v), Odd(v): masks;
//   MaskAnd, MaskOr; MinusOneWhere(r, mask): r less 1 in the masked lanes;
//   HalfUp(sum): k + 1 from 100 k + 50 (round100.h).
// Weights(table, i): the lanes' weights for input i from a table indexed as
// extended::kWeights (the hundredths or the lowest bits of BlendWeightBits).
template <class W, class Weights>
struct LaneHalves {
    using V = typename W::V;
    using Mask = typename W::Mask;
    const BlendWeightBits& weights;
    Weights weightOf;

    // Where a value of decimal m / 100 keeps its last bit, in units of
    // 2^-66: the exponent of 0.08 m, exact in a float product rounded to
    // nearest (see src/engine/README.md); -127 for m = 0, whose bits are all
    // 0. pow: where m / 100 is a power of two.
    static V LastKeptBit(V m, Mask& pow) {
        const V f = W::FloatBits(m, 0.08f);
        pow = W::NoneSet(f, W::Set(0x7FFFFF));
        return W::Sub(W::ShiftRight(f, 23), W::Set(127));
    }
    // t rounded to nearest, ties to even, with its lowest r bits dropped (all
    // of them for m = 0).
    static V RoundAt(V t, V r) {
        const V one = W::Set(1), power = W::PowerOfTwo(r);
        const V dropped = W::Sub(power, one);
        const V lowestKept = W::LowestKept(t, r, power, dropped);
        return W::AndNot(dropped, W::Add(W::Add(t, W::ShiftRight(dropped, 1)), lowestKept));
    }
    // The lowest bits of input i times its weight, and their hundredths m.
    // (No weight times a byte is a power of two; a weight of none gives 0.)
    V Product(unsigned i, V v, V& m) const {
        m = W::MulSmall(v, weightOf(weights.hundredths, i));
        Mask pow;
        return RoundAt(W::Mul(v, weightOf(weights.low, i)), LastKeptBit(m, pow));
    }
    static V Byte(V inputs, unsigned i) { return W::And(W::ShiftRight(inputs, 8 * i), W::Set(0xFF)); }
    static V Add(V a, V b) { return W::Add(a, b); }
    // A partial sum of hundredths m rounded as the reference rounds it: one
    // bit more is kept where m / 100 is a power of two and the sum lies below.
    static V Sum(V t, V m) {
        Mask pow;
        const V r = LastKeptBit(m, pow);
        return RoundAt(t, W::MinusOneWhere(r, W::MaskAnd(pow, W::Negative(t))));
    }
    // sum is 100 k + 50 and t the distance from k + 1/2; at none the
    // reference rounds to even: below half up when k + 1 is odd.
    static Mask Decide(V sum, V t) {
        return W::MaskOr(W::Negative(t), W::MaskAnd(W::IsZero(t), W::Odd(W::HalfUp(sum))));
    }
};

// The weights of four-point blends alone, the same in every lane.
template <class W>
struct FourPointLaneWeights {
    typename W::V operator()(const std::uint32_t* table, unsigned i) const {
        return W::Set(table[kFourPointWeights[i]]);
    }
};

}  // namespace
