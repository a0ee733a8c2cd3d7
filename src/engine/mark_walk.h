#pragma once
// The walk over a chunk's mark words, the reference's product and sum chain
// of a four-point half (BelowHalfUp) and the one settlement loop
// (SettleBatches) with its policies for marks per byte, written once for the
// scalar settlement and every instruction set's own. In an anonymous
// namespace, as every kernel header's code (rows_prelude.h), so that each
// instantiation stays local to a file built with that file's flags.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "exact_halves.h"
#include "extended_blend.h"
#include "pixel_word.h"

namespace {

// The marks of the words selected by marked (bit w for word w), words in
// order and marks in order within each:
//     for (MarkWalk<kinds, perLane> walk(words, marked, lanes); walk.More();) {
//         const auto [kind, byte] = walk.Next();
// A mark's kind is its word's kind of blend, its byte the marked byte's
// offset from that kind's stage (a step is lanes pixels long). Bit b of a
// word marks byte b of its step, or (perLane) lane b % 32 of the low (b < 32)
// or high unpacked part, lane i of part h being byte 16 (i / 8) + 8 h + i % 8.
// One mark per round, and moving on to the next marked word is a select, not
// a branch: where the halves fall is random, and a branch on it would be
// mispredicted. The loop's body stays the caller's, so what it keeps in
// registers stays there.
template <class Offset>
struct Mark {
    unsigned kind;
    Offset byte;
};

template <unsigned kKinds, bool kPerLane, class Offset = std::size_t>
class MarkWalk {
public:
    MarkWalk(const MarkWord* words, std::uint64_t marked, Offset lanes)
        : words_(words), marked_(marked), lanes_(lanes) {}
    bool More() const { return (marked_ | bits_) != 0; }
    [[gnu::always_inline]] Mark<Offset> Next() {
        // Word 63 is read, and not used (bits_ keeps its marks), once no
        // words are left.
        const auto next = static_cast<unsigned>(__builtin_ctzll(marked_ | std::uint64_t{1} << 63));
        const MarkWord keep = MarkWord{0} - (bits_ != 0);  // all ones while the word has marks left
        w_ = (w_ & static_cast<unsigned>(keep)) | (next & ~static_cast<unsigned>(keep));
        bits_ = (bits_ & keep) | (words_[next] & ~keep);
        marked_ &= marked_ - (keep + 1);  // drops the lowest bit on advancing
        const auto bit = static_cast<unsigned>(__builtin_ctzll(bits_));
        bits_ &= bits_ - 1;
        const unsigned lane = bit % 32;
        const unsigned byte = kPerLane ? 16 * (lane / 8) + 8 * (bit / 32) + lane % 8 : bit;
        return {w_ % kKinds, (w_ / kKinds) * 4 * lanes_ + byte};
    }

private:
    const MarkWord* words_;
    std::uint64_t marked_;
    Offset lanes_;
    MarkWord bits_ = 0;
    unsigned w_ = 0;
};

// The inputs of marked bytes. A marked byte sits at the same byte offset
// from its kind's stage as each of its inputs from that input's first
// source byte: row a at x0, row a at x0 + 1, row b at x0, row b at x0 + 1.
class MarkInputs {
public:
    MarkInputs(const TPixel* a, const TPixel* b, std::size_t x0)
        : sources_{reinterpret_cast<const std::uint8_t*>(a + x0),
                   reinterpret_cast<const std::uint8_t*>(a + x0 + 1),
                   reinterpret_cast<const std::uint8_t*>(b + x0),
                   reinterpret_cast<const std::uint8_t*>(b + x0 + 1)} {}
    // Input i of a kind's blend, in the order of the reference's additions.
    unsigned Input(const BlendKind& kind, unsigned i, std::size_t at) const {
        return sources_[kind.source[i]][at];
    }
    // All four, input i in byte i.
    std::uint32_t Quad(const BlendKind& kind, std::size_t at) const {
        return Input(kind, 0, at) | std::uint32_t{Input(kind, 1, at)} << 8 |
               std::uint32_t{Input(kind, 2, at)} << 16 | std::uint32_t{Input(kind, 3, at)} << 24;
    }

private:
    const std::uint8_t* sources_[4];
};

// The mark words of two-point kinds (whose third input weighs nothing): the
// kinds' bits repeated once per step, by doubling.
template <unsigned kKinds>
std::uint64_t TwoPointMarkWords(const BlendKind* kinds) {
    std::uint64_t twoPoint = 0;
    for (unsigned k = 0; k < kKinds; ++k)
        twoPoint |= std::uint64_t{kinds[k].weight[2] == extended::kNone} << k;
    for (unsigned width = kKinds; width < 64; width *= 2) twoPoint |= twoPoint << width;
    return twoPoint;
}

// Of a batch of blends (bytes 0-3 of each lane: the inputs in the order of
// the reference's additions), those whose reference byte is one below half
// up: the reference's products and partial sums redone in the lanes of a
// vector, their lowest 32 bits in units of 2^-66 (see src/engine/README.md),
// as the scalar settlement does with tables. Written once over a set's lane
// arithmetic h: Byte(inputs, i), the lanes' input i; h.Product(i, v, m), the
// lowest bits of input i times its weight, and their hundredths in m; Add;
// Sum(t, m), a partial sum of hundredths m rounded as the reference rounds
// it; Decide(m, t), below half up where the distance t from the half is
// negative, or 0 and the byte rounded half up odd.
template <class H>
[[gnu::always_inline]] inline auto BelowHalfUp(const H& h, typename H::V inputs) {
    typename H::V m[4], p[4];
    for (unsigned i = 0; i < 4; ++i) p[i] = h.Product(i, H::Byte(inputs, i), m[i]);
    typename H::V sum = H::Add(m[0], m[1]);
    typename H::V t = H::Sum(H::Add(p[0], p[1]), sum);
    for (unsigned i = 2; i < 4; ++i) {
        sum = H::Add(sum, m[i]);
        t = H::Sum(H::Add(t, p[i]), sum);
    }
    return H::Decide(sum, t);
}

// The weights of a four-point blend's inputs, in the order of the
// reference's additions.
constexpr unsigned kFourPointWeights[4] = {extended::kCorner, extended::kSide, extended::kSide,
                                           extended::kOpposite};

// The one settlement loop, every family's: while policy has marks left
// (More), it takes them into a batch, their inputs and places (Take(fill),
// from place fill on; returns how full the batch is), and once the batch is
// ready (Ready(fill)) decides which of its marks the reference rounds down
// and lowers those bytes by one (Lower(count)); a batch short of full is
// decided last. A family's policy says where its marks come from (a walk
// over mark words, or a list), how many make a batch, and how a batch is
// decided (a table of pairs, or BelowHalfUp in vectors).
template <class Policy>
[[gnu::always_inline]] inline void SettleBatches(Policy&& policy) {
    // The batch in the loop's own variable, apart from the policy: held
    // there, the compiler keeps it in registers, though the bytes lowered
    // might, for all it knows, alias the policy's members.
    typename std::remove_reference_t<Policy>::Batch batch;
    unsigned fill = 0;
    while (policy.More()) {
        fill = policy.Take(batch, fill);
        if (policy.Ready(fill)) {
            policy.Lower(batch, fill);
            fill = 0;
        }
    }
    if (fill != 0) policy.Lower(batch, fill);
}

// The policy of two-point marks per byte, a batch of one: each decided by
// the table of pairs.
template <unsigned kKinds>
class PairsByTable {
public:
    PairsByTable(const MarkWord* words, std::uint64_t marked, std::size_t lanes, const MarkInputs& inputs,
                 const BlendKind* kinds, TPixel* const* stage)
        : walk_(words, marked, lanes), inputs_(inputs), kinds_(kinds), stage_(stage) {}
    // The mark's place, and 1 where the reference rounds it down.
    struct Batch {
        std::uint8_t* place;
        std::uint8_t down;
    };
    bool More() const { return walk_.More(); }
    [[gnu::always_inline]] unsigned Take(Batch& batch, unsigned) {
        const auto [kind, at] = walk_.Next();
        const unsigned p = inputs_.Input(kinds_[kind], 0, at), q = inputs_.Input(kinds_[kind], 1, at);
        batch.place = reinterpret_cast<std::uint8_t*>(stage_[kind]) + at;
        batch.down = static_cast<std::uint8_t>(pairBits_[8 * p + q / 32] >> (q % 32) & 1);
        return 1;
    }
    static bool Ready(unsigned) { return true; }
    static void Lower(const Batch& batch, unsigned) {
        *batch.place = static_cast<std::uint8_t>(*batch.place - batch.down);
    }

private:
    MarkWalk<kKinds, false> walk_;
    const MarkInputs& inputs_;
    const BlendKind* kinds_;
    TPixel* const* stage_;
    const std::uint32_t* const pairBits_ = TwoPointDownBits();
};

// The policy of four-point marks per byte, decided by H in batches of
// H::kBatch (Push shifts a mark's inputs into a batch, Below decides a
// batch, StoreDown stores its decisions as 0 or 1 per lane).
template <class H, unsigned kKinds>
class FourPointsInBatches {
public:
    FourPointsInBatches(const MarkWord* words, std::uint64_t marked, std::size_t lanes,
                        const MarkInputs& inputs, const BlendKind* kinds, TPixel* const* stage)
        : walk_(words, marked, lanes), inputs_(inputs), kinds_(kinds), stage_(stage) {}
    bool More() const { return walk_.More(); }
    // A batch's inputs are shifted into a register a lane at a time: a
    // vector load of inputs just stored one by one would wait for those
    // stores. So lane j holds the batch's mark count - 1 - j.
    struct Batch {
        typename H::V quads = H::Zero();
        std::uint8_t* places[H::kBatch];
    };
    [[gnu::always_inline]] unsigned Take(Batch& batch, unsigned fill) {
        const auto [kind, at] = walk_.Next();
        batch.quads = H::Push(batch.quads, inputs_.Quad(kinds_[kind], at));
        batch.places[fill] = reinterpret_cast<std::uint8_t*>(stage_[kind]) + at;
        return fill + 1;
    }
    static bool Ready(unsigned fill) { return fill == H::kBatch; }
    [[gnu::always_inline]] void Lower(const Batch& batch, unsigned count) {
        H::StoreDown(down_, H::Below(weights_, batch.quads));
        // A whole batch, nearly every one, by a loop of known length.
        if (count == H::kBatch)
            LowerEach(batch, std::integral_constant<unsigned, H::kBatch>{});
        else
            LowerEach(batch, count);
    }

private:
    template <class Count>
    [[gnu::always_inline]] void LowerEach(const Batch& batch, Count count) {
        for (unsigned j = 0; j < count; ++j) {
            std::uint8_t* const place = batch.places[count - 1 - j];
            *place = static_cast<std::uint8_t>(*place - down_[j]);
        }
    }

    MarkWalk<kKinds, false> walk_;
    const MarkInputs& inputs_;
    const BlendKind* kinds_;
    TPixel* const* stage_;
    const BlendWeightBits& weights_ = WeightBits();  // fetched once: it lives in another file
    alignas(sizeof(typename H::V)) std::uint32_t down_[H::kBatch];
};

// A SettleMarks for marks per byte (bit j for byte j of a step, a step
// lanes pixels long): the two-point halves one by one from the table of
// pairs, then the four-point halves in batches decided by H.
template <class H, unsigned kKinds>
void SettleMarksInBatches(const MarkWord* words, std::uint64_t which, std::size_t lanes,
                          const BlendKind* kinds, const TPixel* a, const TPixel* b, std::size_t x0,
                          TPixel* const* stage) {
    if (which == 0) return;
    const MarkInputs inputs(a, b, x0);
    const std::uint64_t twoPoint = TwoPointMarkWords<kKinds>(kinds);
    SettleBatches(PairsByTable<kKinds>(words, which & twoPoint, lanes, inputs, kinds, stage));
    SettleBatches(FourPointsInBatches<H, kKinds>(words, which & ~twoPoint, lanes, inputs, kinds, stage));
}

}  // namespace
