#pragma once
// The walk over a chunk's mark words, written once for the scalar settlement
// and every instruction set's own. In an anonymous namespace, as every
// kernel header's code (rows_prelude.h), so that each instantiation stays
// local to a file built with that file's flags.
#include <cstddef>
#include <cstdint>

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

// A set's SettleMarks for marks per byte (bit j for byte j of a step): the
// two-point halves one by one from the table of pairs, then the four-point
// halves in batches decided in vectors by H (H::kBatch at a time: Push
// shifts a mark's inputs into a batch, Below decides a batch, StoreDown
// stores its decisions as 0 or 1 per lane).
template <class H, std::size_t kLanes, unsigned kKinds>
void SettleMarksInBatches(const MarkWord* words, std::uint64_t which, const BlendKind* kinds, const TPixel* a,
                          const TPixel* b, std::size_t x0, TPixel* const* stage) {
    if (which == 0) return;
    const MarkInputs inputs(a, b, x0);
    const std::uint64_t twoPoint = TwoPointMarkWords<kKinds>(kinds);

    const std::uint32_t* const pairBits = TwoPointDownBits();
    for (MarkWalk<kKinds, false> walk(words, which & twoPoint, kLanes); walk.More();) {
        const auto [kind, at] = walk.Next();
        const unsigned p = inputs.Input(kinds[kind], 0, at), q = inputs.Input(kinds[kind], 1, at);
        reinterpret_cast<std::uint8_t*>(stage[kind])[at] -=
            static_cast<std::uint8_t>(pairBits[8 * p + q / 32] >> (q % 32) & 1);
    }

    // A batch's inputs are shifted into a register a lane at a time: a
    // vector load of inputs just stored one by one would wait for those
    // stores. So lane j holds the batch's mark count - 1 - j.
    const BlendWeightBits& weights = WeightBits();  // fetched once: it lives in another file
    typename H::V quads = H::Zero();
    alignas(sizeof(typename H::V)) std::uint32_t down[H::kBatch];
    std::uint8_t* places[H::kBatch];
    unsigned fill = 0;
    auto settle = [&](unsigned count) {
        H::StoreDown(down, H::Below(weights, quads));
        for (unsigned j = 0; j < count; ++j) {
            std::uint8_t* const place = places[count - 1 - j];
            *place = static_cast<std::uint8_t>(*place - down[j]);
        }
    };
    for (MarkWalk<kKinds, false> walk(words, which & ~twoPoint, kLanes); walk.More();) {
        const auto [kind, at] = walk.Next();
        quads = H::Push(quads, inputs.Quad(kinds[kind], at));
        places[fill] = reinterpret_cast<std::uint8_t*>(stage[kind]) + at;
        if (++fill == H::kBatch) {
            settle(H::kBatch);
            fill = 0;
        }
    }
    if (fill != 0) settle(fill);
}

}  // namespace
