#pragma once
// AVX-512BW operations for the row kernels' loops (rows_body.h): 16 pixels
// per vector, and the exact halves settled in vectors, their marks kept as
// words of bits walked one mark at a time; for the kernel files built with
// AVX-512BW or more. The tier with VBMI, VBMI2 and BITALG extends it
// (ops_avx512vbmi2.h). In an anonymous namespace (rows_prelude.h).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "exact_halves.h"
#include "extended_blend.h"
#include "lane_halves.h"
#include "mark_walk.h"
#include "pixel_word.h"
#include "round100.h"
#include "row_blends.h"
#include "row_ops.h"
#include "rows_marks.h"

namespace {

// Shifts, conversions and and-not in their zero-masking forms, all lanes:
// GCC 12 warns on the plain ones' undefined source here.
constexpr __mmask16 kAll = 0xFFFF;
inline __m512i ShiftLeft(__m512i v, __m512i n) { return _mm512_maskz_sllv_epi32(kAll, v, n); }
inline __m512i ShiftRight(__m512i v, __m512i n) { return _mm512_maskz_srlv_epi32(kAll, v, n); }
inline __m512i ShiftLeft(__m512i v, unsigned n) { return _mm512_maskz_slli_epi32(kAll, v, n); }
inline __m512i ShiftRight(__m512i v, unsigned n) { return _mm512_maskz_srli_epi32(kAll, v, n); }
inline __m512i AndNot(__m512i a, __m512i b) { return _mm512_maskz_andnot_epi32(kAll, a, b); }

// AVX-512's operations as the code written once over a width takes them:
// the byte multiply-add's (ByteMultiplyAddBlends, row_blends.h), and the
// 32-bit lanes of the exact halves' arithmetic (LaneHalves, lane_halves.h),
// their yes or no in mask registers.
struct Avx512Width {
    using V = __m512i;
    static V UnpackLo8(V a, V b) { return _mm512_unpacklo_epi8(a, b); }
    static V UnpackHi8(V a, V b) { return _mm512_unpackhi_epi8(a, b); }
    static V Set16(short c) { return _mm512_set1_epi16(c); }
    static V MultiplyAddBytes(V a, V b) { return _mm512_maddubs_epi16(a, b); }
    static V Add16(V a, V b) { return _mm512_add_epi16(a, b); }

    using Mask = __mmask16;
    static V Set(std::uint32_t c) { return _mm512_set1_epi32(static_cast<int>(c)); }
    static V Add(V a, V b) { return _mm512_add_epi32(a, b); }
    static V Sub(V a, V b) { return _mm512_sub_epi32(a, b); }
    static V And(V a, V b) { return _mm512_and_si512(a, b); }
    static V AndNot(V a, V b) { return ::AndNot(a, b); }
    static V ShiftRight(V v, unsigned n) { return ::ShiftRight(v, n); }
    static V MulSmall(V a, V b) { return _mm512_mullo_epi16(a, b); }
    static V Mul(V a, V b) { return _mm512_mullo_epi32(a, b); }
    // A shift by 32 or more gives 0.
    static V PowerOfTwo(V r) { return ShiftLeft(Set(1), r); }
    static V LowestKept(V t, V r, V, V dropped) {
        return _mm512_ternarylogic_epi32(::ShiftRight(t, r), dropped, Set(1), 0x80);
    }
    // Rounded to nearest here, whatever the caller's MXCSR says.
    static V FloatBits(V m, float c) {
        return _mm512_castps_si512(_mm512_maskz_mul_round_ps(kAll, _mm512_maskz_cvtepi32_ps(kAll, m),
                                                             _mm512_set1_ps(c),
                                                             _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    }
    static Mask NoneSet(V v, V bits) { return _mm512_testn_epi32_mask(v, bits); }
    static Mask Negative(V v) { return _mm512_cmplt_epi32_mask(v, _mm512_setzero_si512()); }
    static Mask IsZero(V v) { return _mm512_cmpeq_epi32_mask(v, _mm512_setzero_si512()); }
    static Mask Odd(V v) { return _mm512_test_epi32_mask(v, Set(1)); }
    static Mask MaskAnd(Mask a, Mask b) { return a & b; }
    static Mask MaskOr(Mask a, Mask b) { return a | b; }
    static V MinusOneWhere(V r, Mask m) { return _mm512_mask_sub_epi32(r, m, r, Set(1)); }
    static V HalfUp(V sum) {
        return ::ShiftRight(_mm512_mullo_epi32(_mm512_add_epi32(sum, Set(50)), Set(round100::kMagic32)),
                            unsigned{round100::kMagic32Shift});
    }
};

struct Avx512Ops : ByteMultiplyAddBlends<Avx512Width> {
    using V = __m512i;
    static constexpr std::size_t kLanes = 16;
    using Family = SeparateCopyFamily;
    // A chunk's marks: words, per 16-bit lane (Round100 below).
    template <unsigned kKinds>
    using Marks = MarkWords<Avx512Ops, kKinds>;

    static V Load(const TPixel* p) { return _mm512_loadu_si512(p); }
    static void Store(TPixel* p, V v) { _mm512_storeu_si512(p, v); }
    // The first count pixels alone (the rest of the vector 0).
    static V LoadPart(const TPixel* p, unsigned count) {
        return _mm512_maskz_loadu_epi32(static_cast<__mmask16>((1u << count) - 1), p);
    }
    static void StorePart(TPixel* p, V v, unsigned count) {
        _mm512_mask_storeu_epi32(p, static_cast<__mmask16>((1u << count) - 1), v);
    }

    // Writes a row's vectors as whole aligned cache lines that bypass the
    // caches. A row start a pixels past a line boundary gets its first 16 - a
    // pixels by a plain store; after that each line joins the last a pixels
    // of one vector with the first 16 - a of the next, and Finish stores the
    // last a pixels plainly.
    class StreamOut {
    public:
        explicit StreamOut(TPixel* at)
            : next_(at), offset_(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(at) / 4 % 16)) {}
        void Put(V v) {
            if (offset_ == 0) {
                _mm512_stream_si512(reinterpret_cast<V*>(next_), v);
                next_ += 16;
            } else if (started_) {
                _mm512_stream_si512(reinterpret_cast<V*>(next_), Join(v));
                next_ += 16;
                carry_ = v;
            } else {
                _mm512_mask_storeu_epi32(next_, Head(), v);
                next_ += 16 - offset_;
                carry_ = v;
                started_ = true;
            }
        }
        // The first vector and the later ones, for a kernel that knows which
        // comes first (only the narrower sets' writers gain by it).
        void Start(V v) { Put(v); }
        void Next(V v) { Put(v); }
        // The store starts at the line boundary: one reaching back into the
        // line just streamed, even with those lanes masked off, waits for it.
        // Returns where the row's next pixel goes.
        TPixel* Finish() {
            if (!started_) return next_;
            _mm512_mask_storeu_epi32(next_, static_cast<__mmask16>((1u << offset_) - 1), Join(carry_));
            return next_ + offset_;
        }

    private:
        __mmask16 Head() const { return static_cast<__mmask16>((1u << (16 - offset_)) - 1); }
        // The last offset_ pixels of the carried vector, then the first of v.
        V Join(V v) const {
            const V lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
            return _mm512_permutex2var_epi32(carry_, _mm512_add_epi32(lane, _mm512_set1_epi32(16 - offset_)),
                                             v);
        }

        TPixel* next_;
        unsigned offset_;
        bool started_ = false;
        V carry_ = _mm512_setzero_si512();
    };

    static V Colour(V v) { return _mm512_and_si512(v, _mm512_set1_epi32(0x00FFFFFF)); }
    static constexpr __mmask64 kColourBytes = 0x7777777777777777u;  // all bytes but the reserved ones
    // Round100 clears the reserved bytes itself.
    static V BlendInput(V v) { return v; }
    static V One() { return _mm512_set1_epi8(1); }

    // Ternary-logic tables over (a, b, c) = (0xF0, 0xCC, 0xAA).
    static constexpr int kXorAnd = 0x28;  // (a ^ b) & c
    static constexpr int kAnd3 = 0x80;    // a & b & c
    static constexpr int kAndXor = 0x60;  // a & (b ^ c)

    // Per byte (a + b) >> 1: the rounding-up average less the odd bit.
    static V MeanDown(V a, V b) {
        return Colour(
            _mm512_sub_epi8(_mm512_avg_epu8(a, b), _mm512_ternarylogic_epi32(a, b, One(), kXorAnd)));
    }

    // M(t, b) and the four-point mean rounded up, from the two rounding-up
    // vertical averages: their average is one too high exactly when both
    // pairs and the two averages have odd sums.
    static void Means4(V t, V tn, V b, V bn, V& down, V& centre) {
        const V p = _mm512_avg_epu8(t, b), q = _mm512_avg_epu8(tn, bn);
        const V xv = _mm512_xor_si512(t, b), xvn = _mm512_xor_si512(tn, bn);
        down = Colour(_mm512_sub_epi8(p, _mm512_and_si512(xv, One())));
        const V both = _mm512_ternarylogic_epi32(xv, xvn, One(), kAnd3);
        const V over = _mm512_ternarylogic_epi32(both, p, q, kAndXor);
        centre = Colour(_mm512_sub_epi8(_mm512_avg_epu8(p, q), over));
    }

    // a0 b0 a1 b1 ... over the whole vector, into two vectors.
    static void Interleave2(V a, V b, V& lo, V& hi) {
        const V idxLo = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
        const V idxHi = _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
        lo = _mm512_permutex2var_epi32(a, idxLo, b);
        hi = _mm512_permutex2var_epi32(a, idxHi, b);
    }

    // a0 b0 c0 a1 b1 c1 ... into three vectors. Element i of a goes to place
    // 3i, lane 3i mod 16; 11 is the inverse of 3 modulo 16, so one
    // permutation per input puts each element in its lane and blends pick.
    static void Interleave3(V a, V b, V c, V out[3]) {
        const V ia = _mm512_set_epi32(5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11, 0);
        const V ib = _mm512_set_epi32(10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11, 0, 5);
        const V ic = _mm512_set_epi32(15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11, 0, 5, 10);
        // The zero-masking form: GCC 12 warns on the plain one's undefined source.
        const V pa = _mm512_maskz_permutexvar_epi32(0xFFFF, ia, a);
        const V pb = _mm512_maskz_permutexvar_epi32(0xFFFF, ib, b);
        const V pc = _mm512_maskz_permutexvar_epi32(0xFFFF, ic, c);
        // Place 16k + l takes b when it is 1 modulo 3 and c when it is 2.
        constexpr __mmask16 kB[3] = {0x2492, 0x9249, 0x4924};
        constexpr __mmask16 kC[3] = {0x4924, 0x2492, 0x9249};
        for (int k = 0; k < 3; ++k)
            out[k] = _mm512_mask_blend_epi32(kC[k], _mm512_mask_blend_epi32(kB[k], pa, pb), pc);
    }

    // (n + 50) / 100 from twice n (round100.h; see src/engine/README.md).
    // Products: the high halves of the products, the quotient above their
    // lowest round100::kFractionBits bits.
    static Num Products(Num twice) {
        const V half = _mm512_set1_epi16(round100::kTwiceHalf);
        const V magic = _mm512_set1_epi16(static_cast<short>(round100::kMagic));
        return {_mm512_mulhi_epu16(_mm512_add_epi16(twice.lo, half), magic),
                _mm512_mulhi_epu16(_mm512_add_epi16(twice.hi, half), magic)};
    }
    // Halves are marked per 16-bit lane of the low and the high unpacked part,
    // lane i of part h being byte 16 (i / 8) + 8 h + i % 8. Reserved bytes
    // (lanes 3 and 7 of every eight) never tie.
    using LaneMask = __mmask32;
    static V Round100(Num twice, LaneMask& lo, LaneMask& hi) {
        const auto [hLo, hHi] = Products(twice);
        const V qLo = _mm512_srli_epi16(hLo, round100::kFractionBits);
        const V qHi = _mm512_srli_epi16(hHi, round100::kFractionBits);
        const V below = _mm512_set1_epi16(round100::kFractionMask);
        lo = _mm512_mask_testn_epi16_mask(0x77777777u, hLo, below);
        hi = _mm512_mask_testn_epi16_mask(0x77777777u, hHi, below);
        return _mm512_maskz_packus_epi16(kColourBytes, qLo, qHi);
    }

    // Marks as words: bit b of a word for lane b % 32 of the low (b < 32) or
    // the high unpacked part, a word per step. Settled sixteen at a time in vectors
    // (below).
    template <unsigned kKinds, unsigned kStepsPerWord = 1>
    static void SettleMarks(const MarkWord* words, std::uint64_t which, const BlendKind* kinds,
                            const TPixel* a, const TPixel* b, std::size_t x0, TPixel* const* stage);
    // Every tie is marked, of a two-point kind too: the settlement tells.
    template <bool kTwoPoint = false>
    static V Round100(Num twice, MarkWord& ties) {
        LaneMask lo, hi;
        const V q = Round100(twice, lo, hi);
        ties = _cvtmask64_u64(_mm512_kunpackd(hi, lo));
        return q;
    }
};

// ------------------------------------------------------------ exact halves
//
// The reference's products and partial sums redone sixteen at a time, their
// lowest 32 bits in units of 2^-66 (see src/engine/README.md), as the scalar
// settlement does with tables.

// The weights of sixteen blends, two: the two-point ones, whose last two
// inputs weigh nothing.
struct MixedLaneWeights {
    __mmask16 two;
    __m512i operator()(const std::uint32_t* table, unsigned i) const {
        constexpr unsigned kTwoPointWeights[4] = {extended::kNear, extended::kFar, extended::kNone,
                                                  extended::kNone};
        return _mm512_mask_blend_epi32(two, _mm512_set1_epi32(static_cast<int>(table[kFourPointWeights[i]])),
                                       _mm512_set1_epi32(static_cast<int>(table[kTwoPointWeights[i]])));
    }
};

// Of sixteen blends (bytes 0-3: the inputs in the order of the reference's
// additions; two: the two-point ones), those whose reference byte is one
// below half up.
[[gnu::always_inline]] inline __mmask16 HalfBelow(const BlendWeightBits& w, __m512i inputs, __mmask16 two) {
    return BelowHalfUp(LaneHalves<Avx512Width, MixedLaneWeights>{w, {two}}, inputs);
}

// Of sixteen two-point blends (bytes 0 and 1: near and far), those whose
// reference byte is one below half up: each decided by its pair alone, one
// bit of a table, gathered (lanes outside live read nothing).
inline __mmask16 TwoPointBelow(const std::uint32_t* pairBits, __m512i inputs, __mmask16 live) {
    const __m512i nearFar = _mm512_and_si512(inputs, _mm512_set1_epi32(0xFFFF));
    const __m512i word = _mm512_or_si512(ShiftLeft(_mm512_and_si512(inputs, _mm512_set1_epi32(0xFF)), 3u),
                                         ShiftRight(nearFar, 13u));
    const __m512i bits = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, word, pairBits, 4);
    const __m512i bit = _mm512_and_si512(ShiftRight(nearFar, 8u), _mm512_set1_epi32(31));
    return _mm512_test_epi32_mask(ShiftRight(bits, bit), _mm512_set1_epi32(1));
}

// The tables the decisions read, fetched once per chunk rather than per
// batch (they live in another file, out of the compiler's sight).
struct DecisionTables {
    const BlendWeightBits& weights = WeightBits();
    const std::uint32_t* pairBits = TwoPointDownBits();
};

// Of the live lanes of a batch of kKinds kinds, those to lower by one: a
// source row's halves (two kinds) are all two-point.
template <unsigned kKinds>
[[gnu::always_inline]] inline unsigned LoweredLanes(const DecisionTables& tables, __m512i inputs,
                                                    __mmask16 two, __mmask16 live) {
    if constexpr (kKinds == 2)
        return static_cast<unsigned>(TwoPointBelow(tables.pairBits, inputs, live) & live);
    else
        return static_cast<unsigned>(HalfBelow(tables.weights, inputs, two) & live);
}

// AVX-512BW's policy of the settlement loop (SettleBatches, mark_walk.h):
// the marks walked by the shared walk, sixteen to a batch. Each becomes a
// lane of two vectors (its inputs; its kind, byte and whether it is
// two-point), filled in registers: a vector load of records just stored one
// by one would wait for those stores.
template <unsigned kKinds>
class SixteenLanes {
public:
    SixteenLanes(const MarkWord* words, std::uint64_t which, const BlendKind* kinds, const TPixel* a,
                 const TPixel* b, std::size_t x0, TPixel* const* stage)
        : walk_(words, which, unsigned{Avx512Ops::kLanes}), sources_(a, b, x0), kinds_(kinds), stage_(stage) {
        for (unsigned k = 0; k < kKinds; ++k)
            kindPlace_[k] = k << 16 | (kinds[k].weight[2] == extended::kNone ? kTwoPoint : 0);
    }
    // A batch's marks: their inputs, and their kinds and bytes.
    struct Batch {
        __m512i inputs = _mm512_setzero_si512(), place = _mm512_setzero_si512();
    };
    bool More() const { return walk_.More(); }
    [[gnu::always_inline]] unsigned Take(Batch& batch, unsigned fill) {
        const auto [kindIndex, at] = walk_.Next();
        const std::uint32_t quad = sources_.Quad(kinds_[kindIndex], at);
        const auto slot = static_cast<__mmask16>(1u << fill);
        batch.inputs = _mm512_mask_set1_epi32(batch.inputs, slot, static_cast<int>(quad));
        batch.place = _mm512_mask_set1_epi32(batch.place, slot, static_cast<int>(kindPlace_[kindIndex] | at));
        return fill + 1;
    }
    static bool Ready(unsigned fill) { return fill == 16; }
    [[gnu::always_inline]] void Lower(const Batch& batch, unsigned count) {
        const auto live = static_cast<__mmask16>((1u << count) - 1);
        const __mmask16 two =
            _mm512_test_epi32_mask(batch.place, _mm512_set1_epi32(static_cast<int>(kTwoPoint)));
        const auto lower = static_cast<__mmask16>(LoweredLanes<kKinds>(tables_, batch.inputs, two, live));
        alignas(64) std::uint32_t placed[16];
        _mm512_store_si512(placed, batch.place);
        alignas(64) std::uint8_t down[64];
        _mm512_store_si512(down, _mm512_maskz_mov_epi8(lower, _mm512_set1_epi8(1)));
        // Every lane subtracts its byte, 0 or 1: a loop over the set bits
        // alone ends at a place no predictor foresees. Lanes past live hold
        // an earlier mark's place (or byte 0 of the first stage) and subtract 0.
        asm("" : "+m"(placed));  // read back, not extracted lane by lane
        for (unsigned j = 0; j < 16; ++j) {
            const std::uint32_t at = placed[j];
            auto* staged = reinterpret_cast<std::uint8_t*>(stage_[at >> 16 & 0xFF]);
            staged[at & 0xFFFF] = static_cast<std::uint8_t>(staged[at & 0xFFFF] - down[j]);
        }
    }

private:
    static constexpr std::uint32_t kTwoPoint = 0x80000000u;
    MarkWalk<kKinds, true, unsigned> walk_;
    const MarkInputs sources_;
    const BlendKind* kinds_;
    TPixel* const* stage_;
    std::uint32_t kindPlace_[kKinds];  // kind in bits 16-23, and the two-point flag
    const DecisionTables tables_;
};

template <unsigned kKinds, unsigned kStepsPerWord>
void Avx512Ops::SettleMarks(const MarkWord* words, std::uint64_t which, const BlendKind* kinds,
                            const TPixel* a, const TPixel* b, std::size_t x0, TPixel* const* stage) {
    static_assert(kStepsPerWord == 1, "a step marks 64 bytes: a word each");
    if (which == 0) return;
    SettleBatches(SixteenLanes<kKinds>(words, which, kinds, a, b, x0, stage));
}

}  // namespace
