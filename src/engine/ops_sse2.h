#pragma once
// SSE2 operations for the row kernels' loops (rows_body.h): 4 pixels per
// vector; the wider sets use it for their last whole groups of 4. In an
// anonymous namespace (rows_prelude.h).
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "exact_halves.h"
#include "extended_blend.h"
#include "lane_halves.h"
#include "mark_walk.h"
#include "pixel_word.h"
#include "round100.h"
#include "row_ops.h"
#include "rows_marks.h"

namespace {

struct Sse2Ops {
    using V = __m128i;
    static constexpr std::size_t kLanes = 4;
    using Family = StagedCopyFamily;
    // A chunk's marks: words, those of a block row shared by steps and found
    // by one scan (ScannedMarkWords, NonzeroWords).
    template <unsigned kKinds>
    using Marks = ScannedInBlockRows<Sse2Ops, kKinds>;

    static V Load(const TPixel* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void Store(TPixel* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static void StreamAligned(TPixel* p, V v) { _mm_stream_si128(reinterpret_cast<V*>(p), v); }
    // The first count pixels alone (the rest of the vector 0), through a
    // small buffer: once per row, so that a row's last steps need not go
    // through the reference kernels.
    static V LoadPart(const TPixel* p, unsigned count) {
        alignas(16) TPixel part[4] = {};
        for (unsigned i = 0; i < count; ++i) part[i] = p[i];
        return _mm_load_si128(reinterpret_cast<const V*>(part));
    }
    static void StorePart(TPixel* p, V v, unsigned count) {
        alignas(16) TPixel part[4];
        _mm_store_si128(reinterpret_cast<V*>(part), v);
        for (unsigned i = 0; i < count; ++i) p[i] = part[i];
    }

    // Writes a row's vectors as whole aligned 16-byte pieces that bypass the
    // caches (four of them fill a line). A row start a pixels past a 16-byte
    // boundary gets its first vector by a plain store; after that each store
    // joins the last a pixels of one vector with the first 4 - a of the next
    // (byte shifts take constant counts, hence the switch, which always goes
    // the same way in a row), and Finish stores the last a pixels one by one.
    class StreamOut {
    public:
        explicit StreamOut(TPixel* at)
            : next_(at), offset_(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(at) / 4 % 4)) {}
        void Put(V v) {
            if (offset_ == 0) {
                StreamAligned(next_, v);
                next_ += 4;
            } else if (started_) {
                Next(v);
            } else {
                Start(v);
            }
        }
        // Put for a kernel that knows which vector comes first: Start takes
        // the row's first, Next every later one, without asking whether
        // the row is aligned (Join leaves v as it is then).
        void Start(V v) {
            Store(next_, v);
            next_ += 4 - offset_;
            started_ = true;
            carry_ = v;
        }
        void Next(V v) {
            StreamAligned(next_, Join(v));
            next_ += 4;
            carry_ = v;
        }
        TPixel* Finish() {
            if (!started_) return next_;
            alignas(16) TPixel last[4];
            _mm_store_si128(reinterpret_cast<V*>(last), carry_);
            for (unsigned i = 0; i < offset_; ++i) next_[i] = last[4 - offset_ + i];
            return next_ + offset_;
        }

    private:
        // The last a pixels of the carried vector, then the first 4 - a of v.
        V Join(V v) const {
            switch (offset_) {
                case 0: return v;
                case 1: return _mm_or_si128(_mm_srli_si128(carry_, 12), _mm_slli_si128(v, 4));
                case 2: return _mm_or_si128(_mm_srli_si128(carry_, 8), _mm_slli_si128(v, 8));
                default: return _mm_or_si128(_mm_srli_si128(carry_, 4), _mm_slli_si128(v, 12));
            }
        }

        TPixel* next_;
        unsigned offset_;
        bool started_ = false;
        V carry_ = _mm_setzero_si128();
    };

    static V Colour(V v) { return _mm_and_si128(v, _mm_set1_epi32(0x00FFFFFF)); }
    // A source vector as the blends take it: Round100 packs the reserved
    // bytes as its inputs make them, so they are cleared here, once per input
    // rather than once per blend.
    static V BlendInput(V v) { return Colour(v); }
    static V One() { return _mm_set1_epi8(1); }

    // Per byte (a + b) >> 1: the rounding-up average less the odd bit.
    static V MeanDown(V a, V b) {
        return Colour(_mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), One())));
    }

    // M(t, b) and the four-point mean rounded up, from the two rounding-up
    // vertical averages: their average is one too high exactly when both
    // pairs and the two averages have odd sums.
    static void Means4(V t, V tn, V b, V bn, V& down, V& centre) {
        const V p = _mm_avg_epu8(t, b), q = _mm_avg_epu8(tn, bn);
        const V oddV = _mm_and_si128(_mm_xor_si128(t, b), One());
        down = Colour(_mm_sub_epi8(p, oddV));
        const V over = _mm_and_si128(_mm_and_si128(oddV, _mm_xor_si128(tn, bn)), _mm_xor_si128(p, q));
        centre = Colour(_mm_sub_epi8(_mm_avg_epu8(p, q), over));
    }

    static void Interleave2(V a, V b, V& lo, V& hi) {
        lo = _mm_unpacklo_epi32(a, b);
        hi = _mm_unpackhi_epi32(a, b);
    }

    // a0 b0 c0 a1 | b1 c1 a2 b2 | c2 a3 b3 c3, two pixels at a time.
    static void Interleave3(V a, V b, V c, V out[3]) {
        const auto f = [](V v) { return _mm_castsi128_ps(v); };
        const V ab = _mm_unpacklo_epi32(a, b), abHi = _mm_unpackhi_epi32(a, b);
        const V ca = _mm_unpacklo_epi32(c, a), caHi = _mm_unpackhi_epi32(c, a);
        const V bc = _mm_unpacklo_epi32(b, c), bcHi = _mm_unpackhi_epi32(b, c);
        out[0] = _mm_castps_si128(_mm_shuffle_ps(f(ab), f(ca), _MM_SHUFFLE(3, 0, 1, 0)));
        out[1] = _mm_castps_si128(_mm_shuffle_ps(f(bc), f(abHi), _MM_SHUFFLE(1, 0, 3, 2)));
        out[2] = _mm_castps_si128(_mm_shuffle_ps(f(caHi), f(bcHi), _MM_SHUFFLE(3, 2, 3, 0)));
    }

    // Without a byte multiply-add: both inputs widened to 16 bits.
    struct Pairs {
        V xLo, xHi, yLo, yHi;
    };
    struct Num {
        V lo, hi;
    };
    static Pairs MakePairs(V x, V y) {
        const V zero = _mm_setzero_si128();
        return {_mm_unpacklo_epi8(x, zero), _mm_unpackhi_epi8(x, zero), _mm_unpacklo_epi8(y, zero),
                _mm_unpackhi_epi8(y, zero)};
    }
    // The weights are hidden from the compiler: as constants it turns each
    // multiply into several shifts and adds, which costs more here than the
    // word multiply itself.
    template <int wx, int wy>
    static Num Dot(Pairs p) {
        V a = _mm_set1_epi16(wx), b = _mm_set1_epi16(wy);
        asm("" : "+x"(a), "+x"(b));
        return {_mm_add_epi16(_mm_mullo_epi16(p.xLo, a), _mm_mullo_epi16(p.yLo, b)),
                _mm_add_epi16(_mm_mullo_epi16(p.xHi, a), _mm_mullo_epi16(p.yHi, b))};
    }
    static Num Add(Num a, Num b) { return {_mm_add_epi16(a.lo, b.lo), _mm_add_epi16(a.hi, b.hi)}; }
    // Twice a two-point numerator: the word multiply takes the doubled weights.
    template <int wx, int wy>
    static Num Twice(Pairs p) {
        return Dot<2 * wx, 2 * wy>(p);
    }

    // Twice a four-point numerator, c n + s s1 + s s2 + o o with the doubled
    // weights, is s S + (c - s) n + (o - s) o for the sum S of all four
    // inputs, and (c - s) n + (o - s) o = h (n + o) + d (n - o) with
    // h = (c + o) / 2 - s and d = (c - o) / 2. Each kind pairs its nearest
    // input with its opposite one, t with b' (kinds 1 and 5) or t' with b
    // (2 and 4), so the four kinds take s S once and then h and d over two
    // pairs: three word multiplies a part instead of sixteen. Words wrap
    // around on the way (n - o may be negative), which leaves each end value,
    // in [0, 2 x 25,500], exact.
    template <class Stage>
    [[gnu::always_inline]] static void FourPoints(const Pairs& across, const Pairs& below, Stage& stage) {
        Num twice[4];
        SharedFourPoints(across, below, twice);
        for (unsigned k = 0; k < 4; ++k) stage(k, twice[k]);
    }
    static void SharedFourPoints(const Pairs& across, const Pairs& below, Num (&twice)[4]) {
        constexpr int c = 2 * Hundredths(extended::kCorner), s = 2 * Hundredths(extended::kSide),
                      o = 2 * Hundredths(extended::kOpposite);
        static_assert((c + o) % 2 == 0 && (c - o) % 2 == 0 && (c + o) / 2 - s == 8);
        constexpr int kHShift = 3;  // h = 8
        V side = _mm_set1_epi16(s), diff = _mm_set1_epi16((c - o) / 2);
        asm("" : "+x"(side), "+x"(diff));  // as in Dot
        auto part = [&](V t, V tn, V b, V bn, V(&out)[4]) {
            const V u = _mm_add_epi16(t, bn), un = _mm_add_epi16(tn, b);  // kinds 1, 5 and 2, 4
            const V v = _mm_sub_epi16(t, bn), vn = _mm_sub_epi16(tn, b);
            const V all = _mm_mullo_epi16(_mm_add_epi16(u, un), side);
            const V a = _mm_add_epi16(all, _mm_slli_epi16(u, kHShift));
            const V an = _mm_add_epi16(all, _mm_slli_epi16(un, kHShift));
            const V dv = _mm_mullo_epi16(v, diff), dvn = _mm_mullo_epi16(vn, diff);
            out[0] = _mm_add_epi16(a, dv);    // F(t, t', b, b'): nearest t, opposite b'
            out[1] = _mm_add_epi16(an, dvn);  // F(t', t, b', b): nearest t', opposite b
            out[2] = _mm_sub_epi16(an, dvn);  // F(b, t, b', t'): nearest b, opposite t'
            out[3] = _mm_sub_epi16(a, dv);    // F(b', t', b, t): nearest b', opposite t
        };
        V lo[4], hi[4];
        part(across.xLo, across.yLo, below.xLo, below.yLo, lo);
        part(across.xHi, across.yHi, below.xHi, below.yHi, hi);
        for (unsigned k = 0; k < 4; ++k) twice[k] = {lo[k], hi[k]};
    }

    // (n + 50) / 100 from twice n (round100.h; see src/engine/README.md).
    // Bit j of ties marks byte j (reserved bytes never tie). kOddOnly, for a
    // two-point kind: only the ties whose byte is odd, the only ones the
    // reference may round down (exact_halves.h).
    template <bool kOddOnly = false>
    static V Round100(Num twice, MarkWord& ties) {
        const V half = _mm_set1_epi16(round100::kTwiceHalf);
        const V magic = _mm_set1_epi16(static_cast<short>(round100::kMagic));
        const V hLo = _mm_mulhi_epu16(_mm_add_epi16(twice.lo, half), magic);
        const V hHi = _mm_mulhi_epu16(_mm_add_epi16(twice.hi, half), magic);
        const V qLo = _mm_srli_epi16(hLo, round100::kFractionBits),
                qHi = _mm_srli_epi16(hHi, round100::kFractionBits);
        // Ties as round100::kTieAt says (reserved bytes never tie).
        const V below = _mm_set1_epi64x(static_cast<long long>(round100::kTieMask<kOddOnly>));
        const V fractions = _mm_packus_epi16(_mm_and_si128(hLo, below), _mm_and_si128(hHi, below));
        const V tie = _mm_cmpeq_epi8(fractions, _mm_set1_epi32(static_cast<int>(round100::kTieAt<kOddOnly>)));
        ties = static_cast<unsigned>(_mm_movemask_epi8(tie));
        return _mm_packus_epi16(qLo, qHi);  // reserved bytes 0: so are the inputs'
    }

    // Which of a chunk's 64 mark words hold marks, bit w for word w, as
    // AVX2 finds them (SSE2 compares 32-bit halves: a word is 0 where both
    // of its halves are).
    static std::uint64_t NonzeroWords(const MarkWord* words) {
        const V zero = _mm_setzero_si128();
        auto zeroPair = [zero](const MarkWord* two) {
            const V halves = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const V*>(two)), zero);
            const V both = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
            return static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(both)));
        };
        std::uint64_t zeroWords = 0;
        for (unsigned w = 0; w < 64; w += 4)
            zeroWords |= std::uint64_t{zeroPair(words + w) | zeroPair(words + w + 2) << 2} << w;
        return ~zeroWords;
    }

    // Marks as words, bit j for byte j of a step (reserved bytes never tie;
    // of kStepsPerWord steps together in a block row), settled by
    // SettleMarks below: two-point halves one by one from the
    // table of pairs, four-point halves four at a time in vectors.
    template <unsigned kKinds, unsigned kStepsPerWord = 1>
    static void SettleMarks(const MarkWord* words, std::uint64_t which, const BlendKind* kinds,
                            const TPixel* a, const TPixel* b, std::size_t x0, TPixel* const* stage);
};

// ------------------------------------------------------------ exact halves
//
// SSE2's 32-bit lanes as the exact halves' arithmetic, written once over a
// width, takes them (LaneHalves, lane_halves.h). SSE2 has neither shifts by
// a count per lane nor a 32-bit multiply, so powers of two come from a
// float's exponent, bit r of t is t and 2^r, products come from two 64-bit
// multiplies and (n + 50) / 100 from a 16-bit one.
struct Sse2Width {
    using V = __m128i;
    using Mask = __m128i;  // all ones or 0 per lane
    static V Set(std::uint32_t c) { return _mm_set1_epi32(static_cast<int>(c)); }
    static V Add(V a, V b) { return _mm_add_epi32(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi32(a, b); }
    static V And(V a, V b) { return _mm_and_si128(a, b); }
    static V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
    static V ShiftRight(V v, unsigned n) { return _mm_srli_epi32(v, static_cast<int>(n)); }
    static V MulSmall(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V Mul(V v, V k) {
        const V even = _mm_mul_epu32(v, k), odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), k);
        return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                  _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    }
    // From the float with exponent r.
    static V PowerOfTwo(V r) {
        return _mm_cvttps_epi32(_mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(r, Set(127)), 23)));
    }
    static V LowestKept(V t, V, V power, V dropped) {
        return _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(t, power), _mm_setzero_si128()),
                                _mm_and_si128(dropped, Set(1)));
    }
    // Rounded to nearest as FastExpand3 sets it while it runs.
    static V FloatBits(V m, float c) {
        return _mm_castps_si128(_mm_mul_ps(_mm_cvtepi32_ps(m), _mm_set1_ps(c)));
    }
    static Mask NoneSet(V v, V bits) { return _mm_cmpeq_epi32(_mm_and_si128(v, bits), _mm_setzero_si128()); }
    static Mask Negative(V v) { return _mm_cmpgt_epi32(_mm_setzero_si128(), v); }
    static Mask IsZero(V v) { return _mm_cmpeq_epi32(v, _mm_setzero_si128()); }
    static Mask Odd(V v) { return _mm_cmpeq_epi32(_mm_and_si128(v, Set(1)), Set(1)); }
    static Mask MaskAnd(Mask a, Mask b) { return _mm_and_si128(a, b); }
    static Mask MaskOr(Mask a, Mask b) { return _mm_or_si128(a, b); }
    static V MinusOneWhere(V r, Mask m) { return _mm_add_epi32(r, m); }
    // (sum + 50) times round100::kMagic over 2^22, in the low word of each lane.
    static V HalfUp(V sum) {
        return _mm_srli_epi32(_mm_mulhi_epu16(_mm_add_epi32(sum, Set(50)), Set(round100::kMagic)),
                              round100::kMagicShift - 16);
    }
};

// Four four-point blends at a time.
struct Sse2Halves : LaneHalves<Sse2Width, FourPointLaneWeights<Sse2Width>> {
    static constexpr unsigned kBatch = 4;

    static V Zero() { return _mm_setzero_si128(); }
    // The batch's lanes moved up by one, the quad in lane 0.
    static V Push(V quads, std::uint32_t quad) {
        return _mm_or_si128(_mm_slli_si128(quads, 4), _mm_cvtsi32_si128(static_cast<int>(quad)));
    }
    static void StoreDown(std::uint32_t* down, V below) {
        _mm_store_si128(reinterpret_cast<V*>(down), _mm_and_si128(below, _mm_set1_epi32(1)));
    }
    // Of four four-point blends (bytes 0-3: the inputs in the order of the
    // reference's additions), those whose reference byte is one below half
    // up, as all ones.
    static V Below(const BlendWeightBits& w, V inputs) { return BelowHalfUp(Sse2Halves{{w, {}}}, inputs); }
};

// The batched settlement of mark_walk.h, four marks at a time.
template <unsigned kKinds, unsigned kStepsPerWord>
void Sse2Ops::SettleMarks(const MarkWord* words, std::uint64_t which, const BlendKind* kinds, const TPixel* a,
                          const TPixel* b, std::size_t x0, TPixel* const* stage) {
    SettleMarksInBatches<Sse2Halves, kKinds>(words, which, kLanes * kStepsPerWord, kinds, a, b, x0, stage);
}

}  // namespace
