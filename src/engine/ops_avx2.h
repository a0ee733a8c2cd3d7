#pragma once
// AVX2 operations for the row kernels' loops (rows_body.h): 8 pixels per
// vector, for the kernel files built with AVX2 or more. In an anonymous
// namespace (rows_prelude.h).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "exact_halves.h"
#include "lane_halves.h"
#include "mark_walk.h"
#include "pixel_word.h"
#include "round100.h"
#include "row_blends.h"
#include "row_ops.h"
#include "rows_marks.h"

namespace {

// AVX2's operations as the code written once over a width takes them: the
// byte multiply-add's (ByteMultiplyAddBlends, row_blends.h), and the 32-bit
// lanes of the exact halves' arithmetic (LaneHalves, lane_halves.h).
struct Avx2Width {
    using V = __m256i;
    static V UnpackLo8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
    static V UnpackHi8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
    static V Set16(short c) { return _mm256_set1_epi16(c); }
    static V MultiplyAddBytes(V a, V b) { return _mm256_maddubs_epi16(a, b); }
    static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }

    using Mask = __m256i;  // all ones or 0 per lane
    static V Set(std::uint32_t c) { return _mm256_set1_epi32(static_cast<int>(c)); }
    static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }
    static V ShiftRight(V v, unsigned n) { return _mm256_srli_epi32(v, static_cast<int>(n)); }
    static V MulSmall(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V Mul(V a, V b) { return _mm256_mullo_epi32(a, b); }
    // A shift by 32 or more gives 0.
    static V PowerOfTwo(V r) { return _mm256_sllv_epi32(Set(1), r); }
    static V LowestKept(V t, V r, V, V dropped) {
        return _mm256_and_si256(_mm256_and_si256(_mm256_srlv_epi32(t, r), dropped), Set(1));
    }
    // Rounded to nearest as FastExpand3 sets it while it runs.
    static V FloatBits(V m, float c) {
        return _mm256_castps_si256(_mm256_mul_ps(_mm256_cvtepi32_ps(m), _mm256_set1_ps(c)));
    }
    static Mask NoneSet(V v, V bits) {
        return _mm256_cmpeq_epi32(_mm256_and_si256(v, bits), _mm256_setzero_si256());
    }
    static Mask Negative(V v) { return _mm256_cmpgt_epi32(_mm256_setzero_si256(), v); }
    static Mask IsZero(V v) { return _mm256_cmpeq_epi32(v, _mm256_setzero_si256()); }
    static Mask Odd(V v) { return _mm256_cmpeq_epi32(_mm256_and_si256(v, Set(1)), Set(1)); }
    static Mask MaskAnd(Mask a, Mask b) { return _mm256_and_si256(a, b); }
    static Mask MaskOr(Mask a, Mask b) { return _mm256_or_si256(a, b); }
    static V MinusOneWhere(V r, Mask m) { return _mm256_add_epi32(r, m); }
    static V HalfUp(V sum) {
        return _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_add_epi32(sum, Set(50)), Set(round100::kMagic32)),
                                 round100::kMagic32Shift);
    }
};

struct Avx2Ops : ByteMultiplyAddBlends<Avx2Width> {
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
// Eight four-point blends at a time.
struct Avx2Halves : LaneHalves<Avx2Width, FourPointLaneWeights<Avx2Width>> {
    static constexpr unsigned kBatch = 8;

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
    // Of eight four-point blends (bytes 0-3: the inputs in the order of the
    // reference's additions), those whose reference byte is one below half
    // up, as all ones.
    static V Below(const BlendWeightBits& w, V inputs) { return BelowHalfUp(Avx2Halves{{w, {}}}, inputs); }
};

// The batched settlement of mark_walk.h, eight marks at a time.
template <unsigned kKinds, unsigned kStepsPerWord>
void Avx2Ops::SettleMarks(const MarkWord* words, std::uint64_t which, const BlendKind* kinds, const TPixel* a,
                          const TPixel* b, std::size_t x0, TPixel* const* stage) {
    SettleMarksInBatches<Avx2Halves, kKinds>(words, which, kLanes * kStepsPerWord, kinds, a, b, x0, stage);
}

}  // namespace
