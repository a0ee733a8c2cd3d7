#pragma once
// AVX2 operations for the row kernels' loops (rows_body.h): 8 pixels per
// vector, for the kernel files built with AVX2 or more. In an anonymous
// namespace (rows_prelude.h).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "exact_halves.h"
#include "mark_walk.h"
#include "pixel_word.h"
#include "round100.h"
#include "row_blends.h"
#include "row_ops.h"
#include "rows_marks.h"

namespace {

struct Avx2Ops {
    using V = __m256i;
    static constexpr std::size_t kLanes = 8;
    using Family = StagedCopyFamily;
    // A chunk's marks: words, those of a block row shared by steps and found
    // by one scan (ScannedMarkWords, NonzeroWords).
    template <unsigned kKinds>
    using Marks = ScannedInBlockRows<Avx2Ops, kKinds>;

    static V Load(const TPixel* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void Store(TPixel* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    static void StreamAligned(TPixel* p, V v) { _mm256_stream_si256(reinterpret_cast<V*>(p), v); }
    // The first count pixels alone (the rest of the vector 0).
    static V Lanes(unsigned count) {
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)),
                                  _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    }
    static V LoadPart(const TPixel* p, unsigned count) {
        return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), Lanes(count));
    }
    static void StorePart(TPixel* p, V v, unsigned count) {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(p), Lanes(count), v);
    }

    // Writes a row's vectors as whole aligned 32-byte pieces that bypass the
    // caches (two of them fill a line). A row start a pixels past a 32-byte
    // boundary gets its first vector by a plain store; after that each store
    // joins the last a pixels of one vector with the first 8 - a of the next,
    // and Finish stores the last a pixels plainly.
    class StreamOut {
    public:
        explicit StreamOut(TPixel* at)
            : next_(at), offset_(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(at) / 4 % 8)) {
            const V lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
            const V a = _mm256_set1_epi32(static_cast<int>(offset_));
            turn_ = _mm256_and_si256(_mm256_sub_epi32(lane, a), _mm256_set1_epi32(7));
            carried_ = _mm256_cmpgt_epi32(a, lane);
        }
        void Put(V v) {
            if (offset_ == 0) {
                StreamAligned(next_, v);
                next_ += 8;
                return;
            }
            const V turned = Turn(v);
            if (started_)
                StreamTurned(turned);
            else
                StoreFirst(v);
            carry_ = turned;
        }
        // Put for a kernel that knows which vector comes first: Start takes
        // the row's first, Next every later one, without asking. Next turns
        // every vector, which leaves it as it is where the row is aligned.
        void Start(V v) {
            StoreFirst(v);
            carry_ = Turn(v);
        }
        void Next(V v) {
            const V turned = Turn(v);
            StreamTurned(turned);
            carry_ = turned;
        }
        // The store starts at the boundary: one reaching back into the piece
        // just streamed would wait for it. Returns where the row's next pixel
        // goes.
        TPixel* Finish() {
            if (!started_) return next_;
            _mm256_maskstore_epi32(reinterpret_cast<int*>(next_), carried_, carry_);
            return next_ + offset_;
        }

    private:
        // v turned so that its first 8 - a pixels lie in lanes a to 7 and its
        // last a pixels in lanes 0 to a - 1, ready for the next store.
        V Turn(V v) const { return _mm256_permutevar8x32_epi32(v, turn_); }
        // The carried pixels, then the first 8 - a of the turned vector.
        void StreamTurned(V turned) {
            StreamAligned(next_, _mm256_blendv_epi8(turned, carry_, carried_));
            next_ += 8;
        }
        void StoreFirst(V v) {
            Store(next_, v);
            next_ += 8 - offset_;
            started_ = true;
        }

        TPixel* next_;
        unsigned offset_;
        bool started_ = false;
        V turn_, carried_, carry_ = _mm256_setzero_si256();
    };

    static V Colour(V v) { return _mm256_and_si256(v, _mm256_set1_epi32(0x00FFFFFF)); }
    // A source vector as the blends take it: Round100 packs the reserved
    // bytes as its inputs make them, so they are cleared here, once per input
    // rather than once per blend.
    static V BlendInput(V v) { return Colour(v); }
    static V One() { return _mm256_set1_epi8(1); }

    // Per byte (a + b) >> 1: the rounding-up average less the odd bit.
    static V MeanDown(V a, V b) {
        return Colour(
            _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), One())));
    }

    // M(t, b) and the four-point mean rounded up, from the two rounding-up
    // vertical averages: their average is one too high exactly when both
    // pairs and the two averages have odd sums.
    static void Means4(V t, V tn, V b, V bn, V& down, V& centre) {
        const V p = _mm256_avg_epu8(t, b), q = _mm256_avg_epu8(tn, bn);
        const V oddV = _mm256_and_si256(_mm256_xor_si256(t, b), One());
        down = Colour(_mm256_sub_epi8(p, oddV));
        const V over =
            _mm256_and_si256(_mm256_and_si256(oddV, _mm256_xor_si256(tn, bn)), _mm256_xor_si256(p, q));
        centre = Colour(_mm256_sub_epi8(_mm256_avg_epu8(p, q), over));
    }

    // a0 b0 a1 b1 ... over the whole vector, into two vectors.
    static void Interleave2(V a, V b, V& lo, V& hi) {
        const V l = _mm256_unpacklo_epi32(a, b), h = _mm256_unpackhi_epi32(a, b);
        lo = _mm256_permute2x128_si256(l, h, 0x20);
        hi = _mm256_permute2x128_si256(l, h, 0x31);
    }

    // a0 b0 c0 a1 b1 c1 ... into three vectors. Element i of a goes to lane
    // 3i mod 8; 3 is its own inverse modulo 8, so one permutation per input
    // puts each element in its lane and blends pick (place 8k + l takes b
    // when it is 1 modulo 3 and c when it is 2).
    static void Interleave3(V a, V b, V c, V out[3]) {
        const V pa = _mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
        const V pb = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2));
        const V pc = _mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
        out[0] = _mm256_blend_epi32(_mm256_blend_epi32(pa, pb, 0x92), pc, 0x24);
        out[1] = _mm256_blend_epi32(_mm256_blend_epi32(pa, pb, 0x24), pc, 0x49);
        out[2] = _mm256_blend_epi32(_mm256_blend_epi32(pa, pb, 0x49), pc, 0x92);
    }

    struct Pairs {
        V lo, hi;
    };
    struct Num {
        V lo, hi;
    };
    static Pairs MakePairs(V x, V y) { return {_mm256_unpacklo_epi8(x, y), _mm256_unpackhi_epi8(x, y)}; }
    template <int wx, int wy>
    static Num Dot(Pairs p) {
        const V w = _mm256_set1_epi16(static_cast<short>(wy << 8 | wx));
        return {_mm256_maddubs_epi16(p.lo, w), _mm256_maddubs_epi16(p.hi, w)};
    }
    static Num Add(Num a, Num b) { return {_mm256_add_epi16(a.lo, b.lo), _mm256_add_epi16(a.hi, b.hi)}; }
    // Twice a two-point numerator: the sum doubled, as 2 x 0.66 does not fit
    // the signed bytes of the multiply-add.
    template <int wx, int wy>
    static Num Twice(Pairs p) {
        const Num n = Dot<wx, wy>(p);
        return Add(n, n);
    }
    template <class Stage>
    [[gnu::always_inline]] static void FourPoints(const Pairs& across, const Pairs& below, Stage& stage) {
        FourPointsByDots<Avx2Ops>(across, below, stage);
    }

    // (n + 50) / 100 from twice n (round100.h; see src/engine/README.md).
    // Bit j of ties marks byte j (reserved bytes never tie). kOddOnly, for a
    // two-point kind: only the ties whose byte is odd, the only ones the
    // reference may round down (exact_halves.h).
    template <bool kOddOnly = false>
    static V Round100(Num twice, MarkWord& ties) {
        const V half = _mm256_set1_epi16(round100::kTwiceHalf);
        const V magic = _mm256_set1_epi16(static_cast<short>(round100::kMagic));
        const V hLo = _mm256_mulhi_epu16(_mm256_add_epi16(twice.lo, half), magic);
        const V hHi = _mm256_mulhi_epu16(_mm256_add_epi16(twice.hi, half), magic);
        const V qLo = _mm256_srli_epi16(hLo, round100::kFractionBits);
        const V qHi = _mm256_srli_epi16(hHi, round100::kFractionBits);
        // Ties as round100::kTieAt says (reserved bytes never tie).
        const V below = _mm256_set1_epi64x(static_cast<long long>(round100::kTieMask<kOddOnly>));
        const V fractions = _mm256_packus_epi16(_mm256_and_si256(hLo, below), _mm256_and_si256(hHi, below));
        const V tie =
            _mm256_cmpeq_epi8(fractions, _mm256_set1_epi32(static_cast<int>(round100::kTieAt<kOddOnly>)));
        ties = static_cast<std::uint32_t>(_mm256_movemask_epi8(tie));
        return _mm256_packus_epi16(qLo, qHi);  // reserved bytes 0: so are the inputs'
    }

    // Which of a chunk's 64 mark words hold marks, bit w for word w: one
    // scan once the chunk is staged. Its loads wait for the words' last
    // stores, but that costs less than noting, step by step, which kinds
    // have marks.
    static std::uint64_t NonzeroWords(const MarkWord* words) {
        const V zero = _mm256_setzero_si256();
        std::uint64_t zeroWords = 0;
        for (unsigned w = 0; w < 64; w += 8) {
            const V a = _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const V*>(words + w)), zero);
            const V b =
                _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const V*>(words + w + 4)), zero);
            const unsigned z = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(a))) |
                               static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(b))) << 4;
            zeroWords |= std::uint64_t{z} << w;
        }
        return ~zeroWords;
    }

    // Marks as words, bit j for byte j of a step (reserved bytes never tie;
    // of kStepsPerWord steps together in a block row), settled by
    // SettleMarks below: two-point halves one by one from the
    // table of pairs, four-point halves eight at a time in vectors.
    template <unsigned kKinds, unsigned kStepsPerWord = 1>
    static void SettleMarks(const MarkWord* words, std::uint64_t which, const BlendKind* kinds,
                            const TPixel* a, const TPixel* b, std::size_t x0, TPixel* const* stage);
};

// ------------------------------------------------------------ exact halves
//
// The lane arithmetic of BelowHalfUp (mark_walk.h) for eight four-point
// blends at a time.
struct Avx2Halves {
    using V = __m256i;
    static constexpr unsigned kBatch = 8;
    const BlendWeightBits& weights;

    static V Zero() { return _mm256_setzero_si256(); }
    // The batch's lanes moved up by one, the quad in lane 0.
    static V Push(V quads, std::uint32_t quad) {
        const V turn = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
        return _mm256_blend_epi32(_mm256_permutevar8x32_epi32(quads, turn),
                                  _mm256_set1_epi32(static_cast<int>(quad)), 0x01);
    }
    static void StoreDown(std::uint32_t* down, V below) {
        _mm256_store_si256(reinterpret_cast<V*>(down), _mm256_and_si256(below, _mm256_set1_epi32(1)));
    }

    // Where a value of decimal m / 100 keeps its last bit, in units of
    // 2^-66: the exponent of 0.08 m, exact in a float product rounded to
    // nearest (see src/engine/README.md). All ones in pow where m / 100 is
    // a power of two.
    static V LastKeptBit(V m, V& pow) {
        const V f = _mm256_castps_si256(_mm256_mul_ps(_mm256_cvtepi32_ps(m), _mm256_set1_ps(0.08f)));
        pow = _mm256_cmpeq_epi32(_mm256_and_si256(f, _mm256_set1_epi32(0x7FFFFF)), _mm256_setzero_si256());
        return _mm256_sub_epi32(_mm256_srli_epi32(f, 23), _mm256_set1_epi32(127));
    }
    // t rounded to nearest, ties to even, with its lowest r bits dropped (a
    // shift by 32 or more gives 0, so for m = 0 every bit goes).
    static V RoundAt(V t, V r) {
        const V one = _mm256_set1_epi32(1);
        const V dropped = _mm256_sub_epi32(_mm256_sllv_epi32(one, r), one);
        const V lowestKept = _mm256_and_si256(_mm256_and_si256(_mm256_srlv_epi32(t, r), dropped), one);
        return _mm256_andnot_si256(
            dropped, _mm256_add_epi32(_mm256_add_epi32(t, _mm256_srli_epi32(dropped, 1)), lowestKept));
    }
    // The lowest bits of input i times its weight, and their hundredths m.
    V Product(unsigned i, V v, V& m) const {
        m = _mm256_mullo_epi32(v,
                               _mm256_set1_epi32(static_cast<int>(weights.hundredths[kFourPointWeights[i]])));
        V pow;
        return RoundAt(
            _mm256_mullo_epi32(v, _mm256_set1_epi32(static_cast<int>(weights.low[kFourPointWeights[i]]))),
            LastKeptBit(m, pow));
    }
    static V Byte(V inputs, unsigned i) {
        return _mm256_and_si256(_mm256_srli_epi32(inputs, static_cast<int>(8 * i)), _mm256_set1_epi32(0xFF));
    }
    static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    // A partial sum of hundredths m rounded as the reference rounds it: one
    // bit more is kept where m / 100 is a power of two and the sum lies below.
    static V Sum(V t, V m) {
        V pow;
        const V r = LastKeptBit(m, pow);
        const V below = _mm256_and_si256(pow, _mm256_cmpgt_epi32(_mm256_setzero_si256(), t));
        return RoundAt(t, _mm256_add_epi32(r, below));
    }
    // Of eight four-point blends (bytes 0-3: the inputs in the order of the
    // reference's additions), those whose reference byte is one below half
    // up, as all ones.
    static V Below(const BlendWeightBits& w, V inputs) { return BelowHalfUp(Avx2Halves{w}, inputs); }
    static V Decide(V sum, V t) {
        // sum is 100 k + 50 and t the distance from k + 1/2; at none the
        // reference rounds to even: below half up when k + 1 is odd.
        const V halfUp = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(50)),
                                                              _mm256_set1_epi32(round100::kMagic32)),
                                           round100::kMagic32Shift);
        const V zero = _mm256_setzero_si256();
        const V odd =
            _mm256_cmpeq_epi32(_mm256_and_si256(halfUp, _mm256_set1_epi32(1)), _mm256_set1_epi32(1));
        return _mm256_or_si256(_mm256_cmpgt_epi32(zero, t),
                               _mm256_and_si256(_mm256_cmpeq_epi32(t, zero), odd));
    }
};

// The batched settlement of mark_walk.h, eight marks at a time.
template <unsigned kKinds, unsigned kStepsPerWord>
void Avx2Ops::SettleMarks(const MarkWord* words, std::uint64_t which, const BlendKind* kinds, const TPixel* a,
                          const TPixel* b, std::size_t x0, TPixel* const* stage) {
    SettleMarksInBatches<Avx2Halves, kLanes * kStepsPerWord, kKinds>(words, which, kinds, a, b, x0, stage);
}

}  // namespace
