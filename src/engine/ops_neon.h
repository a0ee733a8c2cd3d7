#pragma once
// NEON operations for the row kernels' loops (rows_body.h): 4 pixels per
// vector, on 64-bit ARM. In an anonymous namespace (rows_prelude.h).
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "exact_halves.h"
#include "mark_walk.h"
#include "pixel_word.h"
#include "round100.h"
#include "row_blends.h"
#include "row_ops.h"
#include "rows_marks.h"
#include "rows_writers.h"

namespace {

struct NeonOps {
    using V = uint8x16_t;
    static constexpr std::size_t kLanes = 4;
    using Family = SeparateCopyFamily;
    // A chunk's marks: words, bit j for byte j of a step.
    template <unsigned kKinds>
    using Marks = MarkWords<NeonOps, kKinds>;

    static V Load(const TPixel* p) { return vreinterpretq_u8_u32(vld1q_u32(p)); }
    static void Store(TPixel* p, V v) { vst1q_u32(p, vreinterpretq_u32_u8(v)); }
    // The first count pixels alone (the rest of the vector 0), through a
    // small buffer: once per row, so that a row's last steps need not go
    // through the reference kernels.
    static V LoadPart(const TPixel* p, unsigned count) {
        TPixel part[4] = {};
        for (unsigned i = 0; i < count; ++i) part[i] = p[i];
        return Load(part);
    }
    static void StorePart(TPixel* p, V v, unsigned count) {
        TPixel part[4];
        Store(part, v);
        for (unsigned i = 0; i < count; ++i) p[i] = part[i];
    }

    // No stores past the caches: a large result is stored plainly too.
    using StreamOut = PlainOut<NeonOps>;

    static V Colour(V v) {
        return vreinterpretq_u8_u32(vandq_u32(vreinterpretq_u32_u8(v), vdupq_n_u32(0x00FFFFFF)));
    }

    // Per byte (a + b) >> 1: a halving add.
    static V MeanDown(V a, V b) { return Colour(vhaddq_u8(a, b)); }

    // M(t, b) and the four-point mean rounded up, from the two rounding-up
    // vertical averages: their average is one too high exactly when both
    // pairs and the two averages have odd sums.
    static void Means4(V t, V tn, V b, V bn, V& down, V& centre) {
        const V one = vdupq_n_u8(1);
        const V p = vrhaddq_u8(t, b), q = vrhaddq_u8(tn, bn);
        down = Colour(vhaddq_u8(t, b));
        const V over = vandq_u8(vandq_u8(veorq_u8(t, b), veorq_u8(tn, bn)), vandq_u8(veorq_u8(p, q), one));
        centre = Colour(vsubq_u8(vrhaddq_u8(p, q), over));
    }

    static void Interleave2(V a, V b, V& lo, V& hi) {
        const uint32x4_t a32 = vreinterpretq_u32_u8(a), b32 = vreinterpretq_u32_u8(b);
        lo = vreinterpretq_u8_u32(vzip1q_u32(a32, b32));
        hi = vreinterpretq_u8_u32(vzip2q_u32(a32, b32));
    }

    // a0 b0 c0 a1 | b1 c1 a2 b2 | c2 a3 b3 c3: one table look-up per vector
    // over the 48 bytes of a, b and c.
    static void Interleave3(V a, V b, V c, V out[3]) {
        static constexpr std::uint8_t kPlaces[3][16] = {
            {0, 1, 2, 3, 16, 17, 18, 19, 32, 33, 34, 35, 4, 5, 6, 7},
            {20, 21, 22, 23, 36, 37, 38, 39, 8, 9, 10, 11, 24, 25, 26, 27},
            {40, 41, 42, 43, 12, 13, 14, 15, 28, 29, 30, 31, 44, 45, 46, 47},
        };
        const uint8x16x3_t table = {{a, b, c}};
        for (int k = 0; k < 3; ++k) out[k] = vqtbl3q_u8(table, vld1q_u8(kPlaces[k]));
    }

    // A widening multiply-add takes the bytes as they are.
    struct Pairs {
        V x, y;
    };
    struct Num {
        uint16x8_t lo, hi;
    };
    static Pairs MakePairs(V x, V y) { return {x, y}; }
    template <int wx, int wy>
    static Num Dot(Pairs p) {
        static_assert(wx >= 0 && wx < 256 && wy >= 0 && wy < 256);
        const V a = vdupq_n_u8(wx), b = vdupq_n_u8(wy);
        return {vmlal_u8(vmull_u8(vget_low_u8(p.x), vget_low_u8(a)), vget_low_u8(p.y), vget_low_u8(b)),
                vmlal_high_u8(vmull_high_u8(p.x, a), p.y, b)};
    }
    static Num Add(Num a, Num b) { return {vaddq_u16(a.lo, b.lo), vaddq_u16(a.hi, b.hi)}; }
    // Twice a two-point numerator: the widening multiply takes the doubled weights.
    template <int wx, int wy>
    static Num Twice(Pairs p) {
        return Dot<2 * wx, 2 * wy>(p);
    }
    template <class Stage>
    [[gnu::always_inline]] static void FourPoints(const Pairs& across, const Pairs& below, Stage& stage) {
        FourPointsByDots<NeonOps>(across, below, stage);
    }
    // Round100 clears the reserved bytes itself.
    static V BlendInput(V v) { return v; }

    // (n + 50) / 100 from twice n (round100.h; see src/engine/README.md).
    // Bit j of ties marks byte j (reserved bytes never tie); every tie, of a
    // two-point kind too: the settlement tells.
    template <bool kTwoPoint = false>
    static V Round100(Num twice, MarkWord& ties) {
        const uint16x8_t half = vdupq_n_u16(round100::kTwiceHalf), magic = vdupq_n_u16(round100::kMagic);
        const uint16x8_t below = vdupq_n_u16(round100::kFractionMask);
        auto mulHigh = [&magic](uint16x8_t v) {
            const uint32x4_t lo = vmull_u16(vget_low_u16(v), vget_low_u16(magic));
            const uint32x4_t hi = vmull_high_u16(v, magic);
            return vuzp2q_u16(vreinterpretq_u16_u32(lo), vreinterpretq_u16_u32(hi));
        };
        const uint16x8_t hLo = mulHigh(vaddq_u16(twice.lo, half));
        const uint16x8_t hHi = mulHigh(vaddq_u16(twice.hi, half));
        const V tied = vcombine_u8(vmovn_u16(vceqzq_u16(vandq_u16(hLo, below))),
                                   vmovn_u16(vceqzq_u16(vandq_u16(hHi, below))));
        // No byte mask instruction: each byte keeps its own bit, and the
        // bits of each eight bytes add up to their part of the mask.
        static constexpr std::uint8_t kBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        const V bits = vandq_u8(tied, vld1q_u8(kBits));
        ties = (vaddv_u8(vget_low_u8(bits)) | static_cast<unsigned>(vaddv_u8(vget_high_u8(bits))) << 8) &
               0x7777u;
        return Colour(vcombine_u8(vshrn_n_u16(hLo, round100::kFractionBits),
                                  vshrn_n_u16(hHi, round100::kFractionBits)));
    }

    // Marks as words, bit j for byte j of a step, a word per step: settled
    // one by one by the scalar settlement.
    template <unsigned kKinds, unsigned kStepsPerWord = 1>
    static void SettleMarks(const MarkWord* words, std::uint64_t which, const BlendKind* kinds,
                            const TPixel* a, const TPixel* b, std::size_t x0, TPixel* const* stage) {
        static_assert(kStepsPerWord == 1);
        SettleHalves(words, kKinds, which, kLanes, kinds, a, b, x0, stage);
    }
};

}  // namespace
