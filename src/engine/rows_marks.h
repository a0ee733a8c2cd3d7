#pragma once
// The staging and marks of the triple-size kernels' chunks: the kinds of
// blend a chunk makes, the marks of its exact halves as words and their
// settlement. In an anonymous namespace (rows_prelude.h).
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "exact_halves.h"
#include "extended_blend.h"
#include "pixel_word.h"

namespace {

// The blend kernels stage a chunk of vector steps, mark the bytes whose
// numerator lies on an exact half, settle those from the reference's
// products and sums, and only then write the chunk out, so each result byte
// is written once and no branch depends on where the halves fall.

// A chunk holds as many steps as the 64 mark words of SettleHalves allow,
// up to 16: 10 for the six kinds of a block row, 8 for the eight of a block
// row with its row of source pixels, 16 for the two of a row of source
// pixels (more where a word holds several steps, see ScannedMarkWords).
template <unsigned kKinds>
constexpr unsigned kChunkSteps = 64 / kKinds < 16 ? 64 / kKinds : 16;

// The marks of a chunk as words (MarkWord), for a set S whose Round100
// marks its ties in a word: a word per step and kind, and which of them hold
// marks, noted as each word is made: a vector load of words just stored one
// by one would wait for those stores. Only the words noted are read, and
// word 63 (0 unless a chunk of eight kinds and eight steps fills it) when the
// walk has no words left, whatever it holds. S settles them
// (SettleMarks<kinds, 1>).
template <class S, unsigned kKinds>
struct MarkWords {
    static constexpr unsigned kSteps = kChunkSteps<kKinds>;
    static_assert(kSteps * kKinds <= 64);
    MarkWords() { word[63] = 0; }
    // Makes a chunk's marks. The bits of marked words stay in a register
    // until Done: kept in the marks themselves, every store of a vector
    // (which may alias anything) would send them through memory.
    class Filler {
    public:
        explicit Filler(MarkWords& marks) : marks_(marks) {}
        void BeginStep(unsigned) {}
        // Kind kind of step n over 100 into at, its ties marked.
        template <bool kTwoPoint>
        [[gnu::always_inline]] void Stage(typename S::Num twice, unsigned n, unsigned kind, TPixel* at) {
            MarkWord ties;
            S::Store(at, S::template Round100<kTwoPoint>(twice, ties));
            marks_.word[n * kKinds + kind] = ties;
            nonzero_ |= std::uint64_t{ties != 0} << (n * kKinds + kind);
        }
        template <class P>
        void EndStep(unsigned, const P&, const P&) {}
        void Done() { marks_.nonzero = nonzero_; }

    private:
        MarkWords& marks_;
        std::uint64_t nonzero_ = 0;
    };
    // Lowers the marked bytes the reference rounds down.
    void Settle(const BlendKind (&kinds)[kKinds], const TPixel* a, const TPixel* b, std::size_t x0,
                TPixel* const* stage) {
        S::template SettleMarks<kKinds, 1>(word, nonzero, kinds, a, b, x0, stage);
    }
    MarkWord word[64];
    std::uint64_t nonzero = 0;
};

// The marks of a block row's chunk as words shared by several steps, for a
// set whose steps mark fewer than 64 bytes (AVX2 32, SSE2 16): kStepsPerWord
// steps share a word, step n in its part n % kStepsPerWord, so that a chunk
// of the same 64 words holds more steps: fewer chunks to settle, and fuller
// batches of four-point halves in each. To the walk, a word is then one step
// of kStepsPerWord times the set's lanes. The words start at 0, as a step
// fills only its part, and the set finds those with marks by one scan once
// the chunk is made (NonzeroWords): its loads wait for the words' last
// stores, but that costs less than noting, step by step, which kinds have
// marks. S settles them (SettleMarks<kinds, steps per word>).
template <class S, unsigned kKinds>
struct ScannedMarkWords {
    static constexpr unsigned kStepsPerWord = 64 / (S::kLanes * sizeof(TPixel));
    static_assert(kStepsPerWord > 1);
    static constexpr unsigned kSteps = 64 / kKinds * kStepsPerWord;
    static_assert((kSteps + kStepsPerWord - 1) / kStepsPerWord * kKinds <= 64);
    ScannedMarkWords() { std::fill(std::begin(word), std::end(word), MarkWord{0}); }
    class Filler {
    public:
        explicit Filler(ScannedMarkWords& marks) : marks_(marks) {}
        // Finds the step's part of the words once for all its kinds.
        [[gnu::always_inline]] void BeginStep(unsigned n) {
            part_ = reinterpret_cast<unsigned char*>(marks_.word) + kPartAt[n];
        }
        // Kind kind of step n over 100 into at, its ties marked.
        template <bool kTwoPoint>
        [[gnu::always_inline]] void Stage(typename S::Num twice, unsigned, unsigned kind, TPixel* at) {
            MarkWord ties;
            S::Store(at, S::template Round100<kTwoPoint>(twice, ties));
            static_assert(std::endian::native == std::endian::little);
            std::memcpy(part_ + kind * sizeof(MarkWord), &ties, kPartBytes);
        }
        template <class P>
        void EndStep(unsigned, const P&, const P&) {}
        void Done() { marks_.nonzero = S::NonzeroWords(marks_.word); }

    private:
        static constexpr unsigned kPartBytes = sizeof(MarkWord) / kStepsPerWord;
        // Where step n's part of its words starts, in bytes: looked up, as
        // its arithmetic costs more than the load in a loop short of
        // registers.
        static constexpr std::array<unsigned, kSteps> kPartAt = [] {
            std::array<unsigned, kSteps> at{};
            for (unsigned n = 0; n < kSteps; ++n)
                at[n] =
                    n / kStepsPerWord * kKinds * unsigned{sizeof(MarkWord)} + n % kStepsPerWord * kPartBytes;
            return at;
        }();
        ScannedMarkWords& marks_;
        unsigned char* part_ = nullptr;
    };
    // Lowers the marked bytes the reference rounds down.
    void Settle(const BlendKind (&kinds)[kKinds], const TPixel* a, const TPixel* b, std::size_t x0,
                TPixel* const* stage) {
        S::template SettleMarks<kKinds, kStepsPerWord>(word, nonzero, kinds, a, b, x0, stage);
    }
    MarkWord word[64];
    std::uint64_t nonzero = 0;
};

// The marks a set keeps of a block row's chunk: scanned words, or (a row of
// source pixels, whose chunk already holds 16 steps of a word each) words
// noted as they are made.
template <class S, unsigned kKinds>
using ScannedInBlockRows = std::conditional_t<kKinds == 2, MarkWords<S, kKinds>, ScannedMarkWords<S, kKinds>>;

// The marks a set keeps of a chunk of kKinds kinds: its own Marks<kKinds>,
// MarkWords, ScannedMarkWords or a list of its own.
template <class S, unsigned kKinds>
using Marks = typename S::template Marks<kKinds>;

// Blend kinds by their sources (0: row a at x, 1: row a at x + 1, 2: row b at
// x, 3: row b at x + 1), in the order of the reference's additions.
constexpr BlendKind TwoPoint(std::uint8_t near, std::uint8_t far) {
    return {{near, far, 0, 0}, {extended::kNear, extended::kFar, extended::kNone, extended::kNone}};
}
constexpr BlendKind FourPoint(std::uint8_t nearest, std::uint8_t side1, std::uint8_t side2,
                              std::uint8_t opposite) {
    return {{nearest, side1, side2, opposite},
            {extended::kCorner, extended::kSide, extended::kSide, extended::kOpposite}};
}
// Of the two side corners, the one in the upper row is added first.
constexpr BlendKind kCopyKinds[2] = {
    TwoPoint(0, 1),  // B(p, p')
    TwoPoint(1, 0),  // B(p', p)
};
constexpr BlendKind kBlendKinds[6] = {
    TwoPoint(0, 2),         // mid: B(t, b)
    FourPoint(0, 1, 2, 3),  // mid: F(t, t', b, b')
    FourPoint(1, 0, 3, 2),  // mid: F(t', t, b', b)
    TwoPoint(2, 0),         // low: B(b, t)
    FourPoint(2, 0, 3, 1),  // low: F(b, t, b', t')
    FourPoint(3, 1, 2, 0),  // low: F(b', t', b, t)
};
// Those of a block row and its row of top source pixels, staged together.
constexpr BlendKind kBlendCopyKinds[8] = {
    kBlendKinds[0], kBlendKinds[1], kBlendKinds[2], kBlendKinds[3],
    kBlendKinds[4], kBlendKinds[5], TwoPoint(0, 1),  // top: B(t, t')
    TwoPoint(1, 0),                                  // top: B(t', t)
};

// A block row's kinds, with those of its row of top source pixels if kCopy.
template <bool kCopy>
constexpr const auto& BlockRowKinds() {
    if constexpr (kCopy)
        return kBlendCopyKinds;
    else
        return kBlendKinds;
}

// Rounds one kind of blend of step n of a chunk into its stage, its ties
// marked as the set marks them (a two-point kind's may leave out those the
// reference never rounds down).
template <class S, bool kTwoPoint = false, class F>
[[gnu::always_inline]] inline void StageBlend(typename S::Num num, F& fill, unsigned n, unsigned kind,
                                              TPixel* stage) {
    fill.template Stage<kTwoPoint>(num, n, kind, stage + n * S::kLanes);
}

// StageBlend for a two-point kind.
template <class S, class F>
[[gnu::always_inline]] inline void StagePair(typename S::Num num, F& fill, unsigned n, unsigned kind,
                                             TPixel* stage) {
    StageBlend<S, true>(num, fill, n, kind, stage);
}

}  // namespace
