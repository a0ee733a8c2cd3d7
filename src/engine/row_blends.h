#pragma once
// The blend weights as the vector kernels' numerators take them, the
// four-point blends of a step by dot products, for the sets whose operations
// share nothing better, and the blends of the sets with a byte multiply-add. In an anonymous namespace
// (rows_prelude.h).
#include "exact_halves.h"
#include "extended_blend.h"

namespace {

// The weights in hundredths as the numerators take them. The four-point
// kinds' are doubled, so that their sums come out as twice the numerator,
// as Round100 takes it; doubled, they still fit the signed bytes of a Dot
// (2 x 0.66 does not, so a set whose Dot takes bytes doubles the two-point
// sums instead: its Twice).
constexpr int kNearWeight = Hundredths(extended::kNear), kFarWeight = Hundredths(extended::kFar);
constexpr int kTwiceCorner = 2 * Hundredths(extended::kCorner), kTwiceSide = 2 * Hundredths(extended::kSide),
              kTwiceOpposite = 2 * Hundredths(extended::kOpposite);

// FourPoints by S's Dot: stage(k, twice) for k = 0 to 3, the four-point
// kinds of a block row in order (row_ops.h), each made and staged before the
// next. A result row's two kinds take the nearest corner in source row near,
// at x and then at x + 1, and the opposite corner in source row far.
template <class S, class Stage>
[[gnu::always_inline]] inline void FourPointsByDots(const typename S::Pairs& across,
                                                    const typename S::Pairs& below, Stage& stage) {
    auto two = [&](const typename S::Pairs& near, const typename S::Pairs& far, unsigned first) {
        stage(first, S::Add(S::template Dot<kTwiceCorner, kTwiceSide>(near),
                            S::template Dot<kTwiceSide, kTwiceOpposite>(far)));
        stage(first + 1, S::Add(S::template Dot<kTwiceSide, kTwiceCorner>(near),
                                S::template Dot<kTwiceOpposite, kTwiceSide>(far)));
    };
    two(across, below, 0);  // mid: F(t, t', b, b'), F(t', t, b', b)
    two(below, across, 2);  // low: F(b, t, b', t'), F(b', t', b, t)
}

// The blends of the sets with a byte multiply-add (AVX2, AVX-512BW), written
// once over a width's operations W: UnpackLo8 and UnpackHi8 (the bytes of
// two vectors interleaved), Set16, MultiplyAddBytes (unsigned bytes times
// signed ones, pairs added in 16 bits) and Add16.
template <class W>
struct ByteMultiplyAddBlends {
    using V = typename W::V;
    struct Pairs {
        V lo, hi;
    };
    struct Num {
        V lo, hi;
    };
    static Pairs MakePairs(V x, V y) { return {W::UnpackLo8(x, y), W::UnpackHi8(x, y)}; }
    template <int wx, int wy>
    static Num Dot(Pairs p) {
        const V w = W::Set16(static_cast<short>(wy << 8 | wx));
        return {W::MultiplyAddBytes(p.lo, w), W::MultiplyAddBytes(p.hi, w)};
    }
    static Num Add(Num a, Num b) { return {W::Add16(a.lo, b.lo), W::Add16(a.hi, b.hi)}; }
    // Twice a two-point numerator: the sum doubled, as 2 x 0.66 does not fit
    // the signed bytes of the multiply-add.
    template <int wx, int wy>
    static Num Twice(Pairs p) {
        const Num n = Dot<wx, wy>(p);
        return Add(n, n);
    }
    template <class Stage>
    [[gnu::always_inline]] static void FourPoints(const Pairs& across, const Pairs& below, Stage& stage) {
        FourPointsByDots<ByteMultiplyAddBlends>(across, below, stage);
    }
};

}  // namespace
