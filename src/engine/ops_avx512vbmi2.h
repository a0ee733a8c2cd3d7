#pragma once
// AVX-512 operations with VBMI, VBMI2 and BITALG for the row kernels' loops
// (rows_body.h): those of Avx512Ops (ops_avx512.h), but the two-point halves
// are settled as they are rounded, and the other marks of a chunk are kept
// as a list of marked bytes, packed by compressing each vector's marks. In
// an anonymous namespace (rows_prelude.h).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "exact_halves.h"
#include "mark_walk.h"
#include "ops_avx512.h"
#include "pixel_word.h"
#include "round100.h"
#include "row_blends.h"
#include "row_ops.h"

namespace {

struct Avx512Vbmi2Ops : Avx512Ops {
    using Family = DirectCopyFamily;

    // Two-point halves settled where they are made: each depends on its pair
    // alone, and a byte per near input (bit m for the far input that puts
    // the pair on the half 50 + 100 m) says which the reference rounds down.
    // The bytes of near inputs x and x + 128 share one: the far input of a
    // half is 50 + 100 m - 2 x, from 0 to 255, so x's m end at
    // (2 x + 205) / 100 rounded down and those of x + 128 start at the next.
    // So 128 bytes in two registers, looked up 64 at a time by one byte
    // permutation; made once a row.
    class PairSettlement {
    public:
        PairSettlement() : PairSettlement(TwoPointDownByNear()) {}
        // Per byte of a vector of near inputs: the table's byte for it.
        V Near(V near) const { return _mm512_permutex2var_epi8(part_[0], near, part_[1]); }
        // Round100 of a two-point blend, its halves settled by the looked-up
        // bytes of its near inputs (weight 0.66). The halves are found per
        // byte: the low bytes of the products, gathered into byte order, hold
        // the seven bits that are 0 on a half; and each byte's bit q % 8 of
        // its table byte is picked by one bit shuffle (BITALG).
        static V Blend(Num twice, V near) {
            const auto [hLo, hHi] = Products(twice);
            const V q =
                _mm512_maskz_packus_epi16(kColourBytes, _mm512_srli_epi16(hLo, round100::kFractionBits),
                                          _mm512_srli_epi16(hHi, round100::kFractionBits));
            // Byte j of the result comes from lane 8 (j / 16) + j % 8 of the low
            // (j % 16 < 8) or the high unpacked part.
            const V lowBytes =
                _mm512_set_epi8(126, 124, 122, 120, 118, 116, 114, 112, 62, 60, 58, 56, 54, 52, 50, 48,  //
                                110, 108, 106, 104, 102, 100, 98, 96, 46, 44, 42, 40, 38, 36, 34, 32,    //
                                94, 92, 90, 88, 86, 84, 82, 80, 30, 28, 26, 24, 22, 20, 18, 16,          //
                                78, 76, 74, 72, 70, 68, 66, 64, 14, 12, 10, 8, 6, 4, 2, 0);
            const __mmask64 tie =
                _mm512_mask_testn_epi8_mask(kColourBytes, _mm512_permutex2var_epi8(hLo, lowBytes, hHi),
                                            _mm512_set1_epi8(round100::kFractionMask));
            // Bit q % 8 of byte j is bit 8 (j % 8) + q % 8 of its quadword.
            const V bitOfByte = _mm512_set1_epi64(0x3830282018100800);  // 8 (j % 8) in byte j
            const V at =
                _mm512_ternarylogic_epi32(q, _mm512_set1_epi8(7), bitOfByte, 0xEA);  // (q & 7) | bitOfByte
            const __mmask64 down = _mm512_mask_bitshuffle_epi64_mask(tie, near, at);
            return _mm512_mask_sub_epi8(q, down, q, _mm512_set1_epi8(1));
        }
        // The triples p0, B(p0, p1), B(p1, p0), from the pairs of p0 and p1
        // and the bytes for p0 (which a caller may have looked up already).
        void Triples(V p0, V p1, const Pairs& pairs, V nearP0, V (&out)[3]) const {
            Interleave3(p0, Blend(Twice<kNearWeight, kFarWeight>(pairs), nearP0),
                        Blend(Twice<kFarWeight, kNearWeight>(pairs), Near(p1)), out);
        }

    private:
        explicit PairSettlement(const std::uint8_t* table) : part_{Turned(table, 0), Turned(table, 64)} {}
        // Half the table with each byte turned one bit left: on a half
        // q = 17 + 33 m, so bit q % 8 of the turned byte is bit m of the table's.
        static V Turned(const std::uint8_t* t, unsigned at) {
            const V v = _mm512_or_si512(_mm512_loadu_si512(t + at), _mm512_loadu_si512(t + at + 128));
            const V top =
                _mm512_and_si512(_mm512_srli_epi16(v, 7), _mm512_set1_epi8(1));  // bit 7 of each byte
            return _mm512_or_si512(_mm512_add_epi8(v, v), top);
        }
        V part_[2];
    };

    // The four-point halves of a block row's chunk, as a list of marked bytes
    // (a row of source pixels has none: its halves are all two-point, settled
    // as they are rounded). Each entry holds its byte in the step (bits 0-5),
    // its step (bits 6-9) and which kinds of blend are on a half there (bits
    // 10-15, kind k at bit 10 + k); beside it, its two byte pairs as
    // MakePairs gave them, so the halves' inputs need no gathering. Each
    // step's marks are gathered into one vector per unpacked part and packed
    // by compressing, straight from the mask registers: a few instructions a
    // step and none a mark.
    struct TieList {
        static constexpr unsigned kKinds = 6;
        static constexpr unsigned kSteps = 16;
        // Room for an entry per channel byte and kind (an entry goes round
        // once per kind), and for the reach of the last store.
        static constexpr unsigned kRoom = kSteps * kKinds * 48 + 32;
        // Fills the list over a chunk. Its count and the step's kinds stay
        // in registers until Done: kept in the list, every vector store
        // (which may alias anything) would send them through memory.
        class Filler {
        public:
            explicit Filler(TieList& list) : list_(list) {}
            void BeginStep(unsigned) {}
            // Kind kind of step n over 100 into at, its ties marked. A
            // two-point kind is settled as it is rounded (PairSettlement)
            // and never comes here.
            template <bool kTwoPoint>
            [[gnu::always_inline]] void Stage(Num twice, unsigned, unsigned kind, TPixel* at) {
                static_assert(!kTwoPoint);
                LaneMask lo, hi;
                Store(at, Round100(twice, lo, hi));
                Mark(lo, hi, kind);
            }
            void Mark(LaneMask lo, LaneMask hi, unsigned kind) {
                const V bit = _mm512_set1_epi16(static_cast<short>(1u << (10 + kind)));
                kindsLo_ = _mm512_mask_add_epi16(kindsLo_, lo, kindsLo_, bit);
                kindsHi_ = _mm512_mask_add_epi16(kindsHi_, hi, kindsHi_, bit);
            }
            // Packs step n's marks with the pairs a and b.
            void EndStep(unsigned n, const Pairs& a, const Pairs& b) {
                // Byte 16 (i / 8) + 8 h + i % 8 for lane i of part h.
                const V bytes = _mm512_set_epi16(55, 54, 53, 52, 51, 50, 49, 48, 39, 38, 37, 36, 35, 34, 33,
                                                 32, 23, 22, 21, 20, 19, 18, 17, 16, 7, 6, 5, 4, 3, 2, 1, 0);
                const V base = _mm512_or_si512(bytes, _mm512_set1_epi16(static_cast<short>(n << 6)));
                Pack(kindsLo_, base, a.lo, b.lo);
                Pack(kindsHi_, _mm512_add_epi16(base, _mm512_set1_epi16(8)), a.hi, b.hi);
                kindsLo_ = kindsHi_ = _mm512_setzero_si512();
            }
            void Done() { list_.count = count_; }

        private:
            void Pack(V kinds, V place, V a, V b) {
                const __mmask32 any = _mm512_test_epi16_mask(kinds, kinds);
                const V entries = _mm512_or_si512(kinds, place);
                _mm512_storeu_si512(list_.at + count_, _mm512_maskz_compress_epi16(any, entries));
                _mm512_storeu_si512(list_.pairA + count_, _mm512_maskz_compress_epi16(any, a));
                _mm512_storeu_si512(list_.pairB + count_, _mm512_maskz_compress_epi16(any, b));
                count_ += static_cast<unsigned>(__builtin_popcount(_cvtmask32_u32(any)));
            }
            TieList& list_;
            unsigned count_ = 0;
            V kindsLo_ = _mm512_setzero_si512(), kindsHi_ = _mm512_setzero_si512();
        };
        // Lowers the listed bytes the reference rounds down.
        void Settle(const BlendKind (&kinds)[kKinds], const TPixel*, const TPixel*, std::size_t,
                    TPixel* const* stage) {
            static_assert(kSteps * kLanes * sizeof(TPixel) == 1024, "stages a kilobyte apart");
            SettleList(*this, kinds, stage[0]);
        }
        alignas(64) std::uint16_t at[kRoom];
        alignas(64) std::uint16_t pairA[kRoom];
        alignas(64) std::uint16_t pairB[kRoom];
        unsigned count = 0;
    };
    static void SettleList(TieList& list, const BlendKind* kinds, TPixel* stage);
    // A block row's chunk's marks: the list.
    template <unsigned kKinds>
    requires(kKinds == TieList::kKinds) using Marks = TieList;
};

// VBMI2's policy of the settlement loop (SettleBatches, mark_walk.h): the
// listed halves sixteen at a time, each entry's four inputs put in its
// lowest kind's order by a byte shuffle, decided in vectors, and lowered in
// that kind's stage where the reference rounds down. An entry with more
// kinds goes back on the end of the list without the one just settled. Only
// four-point halves are listed: the two-point ones are settled as they are
// rounded (PairSettlement).
class ListedHalves {
public:
    ListedHalves(Avx512Vbmi2Ops::TieList& list, const BlendWeightBits& weights, const BlendKind* kinds,
                 TPixel* stage)
        : list_(list), staged_(reinterpret_cast<std::uint8_t*>(stage)), weights_(weights) {
        // By the lowest kind bit of an entry less one (0, 1, 3, 7, 15, 31):
        // which of (a[x], a[x + 1], b[x], b[x + 1]) is each input in the
        // reference's order, and where the kind's stage starts. Made in
        // registers: a vector load of a table just stored piece by piece
        // would wait for all the work before it. (Made in variables of
        // their own first: a member picked by reference would keep all the
        // members in memory.)
        __m512i order[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
        __m512i start[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
        for (unsigned k = 0; k < kKinds; ++k) {
            std::uint32_t sources = 0;
            for (unsigned i = 0; i < 4; ++i) sources |= std::uint32_t{kinds[k].source[i]} << (8 * i);
            const auto lane = static_cast<__mmask16>(1u << ((1u << k) - 1) % 16);
            const unsigned half = k < 5 ? 0 : 1;
            order[half] = _mm512_mask_set1_epi32(order[half], lane, static_cast<int>(sources));
            start[half] = _mm512_mask_set1_epi32(start[half], lane, static_cast<int>(k * 1024));
        }
        orderLow_ = order[0];
        orderHigh_ = order[1];
        startLow_ = start[0];
        startHigh_ = start[1];
    }
    // The places of a batch's bytes. (Its inputs and lanes in use are the
    // policy's: here, with the places read back from memory, they would be
    // stored there too.)
    struct Batch {
        alignas(64) std::uint32_t place[16];
    };
    bool More() const { return next_ < list_.count; }
    // Up to sixteen entries; a batch short of sixteen ends the list as it
    // stands, and entries it puts back follow it at once.
    [[gnu::always_inline]] unsigned Take(Batch& batch, unsigned) {
        const unsigned taken = list_.count - next_ < 16 ? list_.count - next_ : 16;
        const auto live = live_ = static_cast<__mmask16>((1u << taken) - 1);
        // Lanes past live are 0, and are lowered by 0 at bytes of their own
        // (spare, the first stage's first sixteen): all at one byte, each
        // would wait for the one before through memory.
        const __m512i entry = Load(list_.at + next_, live);
        __m512i quad = Load(list_.pairA + next_, live);
        quad = _mm512_or_si512(quad, ShiftLeft(Load(list_.pairB + next_, live), 16u));
        const __m512i marked = ShiftRight(entry, 10u);
        const __m512i lowest = _mm512_and_si512(marked, _mm512_sub_epi32(_mm512_setzero_si512(), marked));
        const __m512i index = _mm512_sub_epi32(lowest, _mm512_set1_epi32(1));
        const __m512i pick =
            _mm512_add_epi32(_mm512_permutex2var_epi32(orderLow_, index, orderHigh_), LaneBase());
        inputs_ = _mm512_shuffle_epi8(quad, pick);
        // Everything that does not wait for the decision is stored first:
        // stores leave in order, so one placed after the decision would hold
        // back the loads that read it.
        const __m512i byte = _mm512_and_si512(entry, _mm512_set1_epi32(0x3FF));
        const __m512i start = _mm512_permutex2var_epi32(startLow_, index, startHigh_);
        _mm512_store_si512(batch.place, _mm512_mask_add_epi32(Spare(), live, start, byte));
        // Entries with kinds left go round again (a few in a hundred).
        const __m512i rest = AndNot(lowest, marked);
        const __mmask16 again = _mm512_test_epi32_mask(rest, rest);
        Append(list_.at + list_.count, again, _mm512_or_si512(byte, ShiftLeft(rest, 10u)));
        Append(list_.pairA + list_.count, again, quad);
        Append(list_.pairB + list_.count, again, ShiftRight(quad, 16u));
        list_.count += static_cast<unsigned>(__builtin_popcount(_cvtmask16_u32(again)));
        next_ += taken;
        return taken;
    }
    static bool Ready(unsigned) { return true; }
    [[gnu::always_inline]] void Lower(Batch& batch, unsigned) {
        const auto lower = static_cast<__mmask16>(HalfBelow(weights_, inputs_, 0) & live_);
        // Every lane subtracts its byte, 0 or 1: a loop over the set bits
        // alone ends where no predictor foresees. The places are read back
        // from memory (the barrier says so) rather than extracted from the
        // vector lane by lane.
        alignas(64) std::uint8_t down[64];
        _mm512_store_si512(down, _mm512_maskz_mov_epi8(lower, _mm512_set1_epi8(1)));
        asm("" : "+m"(batch.place));
        for (unsigned j = 0; j < 16; ++j)
            staged_[batch.place[j]] = static_cast<std::uint8_t>(staged_[batch.place[j]] - down[j]);
    }

private:
    static constexpr unsigned kKinds = Avx512Vbmi2Ops::TieList::kKinds;
    static __m512i Load(const std::uint16_t* p, __mmask16 live) {
        return _mm512_maskz_cvtepu16_epi32(live, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static void Append(std::uint16_t* p, __mmask16 which, __m512i v) {
        const __m512i packed = _mm512_maskz_compress_epi32(which, v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_maskz_cvtepi32_epi16(kAll, packed));
    }

    // The byte shuffle picks within 128-bit lanes: dword j of one starts at byte 4j.
    static __m512i LaneBase() { return _mm512_set4_epi32(0x0C0C0C0C, 0x08080808, 0x04040404, 0); }
    static __m512i Spare() { return _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0); }
    Avx512Vbmi2Ops::TieList& list_;
    std::uint8_t* const staged_;
    const BlendWeightBits& weights_;
    __m512i orderLow_, orderHigh_, startLow_, startHigh_;
    __m512i inputs_;
    __mmask16 live_ = 0;
    unsigned next_ = 0;
};

void Avx512Vbmi2Ops::SettleList(TieList& list, const BlendKind* kinds, TPixel* stage) {
    const BlendWeightBits& weights = WeightBits();  // fetched once: it lives in another file
    if (list.count != 0) SettleBatches(ListedHalves(list, weights, kinds, stage));
}

}  // namespace
