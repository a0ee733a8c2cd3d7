#pragma once
// Exact halves: the few bytes of a triple-size blend where the numerator in
// hundredths rounded half up is not the reference's byte. The vector kernels
// compute every blend as that numerator over 100; where it lies on an exact
// half the reference's byte is that one or one less, and this unit says
// which (see src/engine/README.md). Declarations and constants only: the
// kernel files, each built with its own flags, include it and call down.
#include <cstddef>
#include <cstdint>

#include "extended_blend.h"
#include "pixel_word.h"

// A blend weight in hundredths, indexed as the reference's weights
// (extended::kWeights) and read from them, so the numerators the kernels
// form are the decimal values of the reference's own blends.
constexpr unsigned Hundredths(unsigned weight) { return extended::kWeights[weight].hundredths; }
// Each weight of the reference is the extended value nearest its hundredths,
// and a blend's weights add up to at most one, so a numerator is at most
// 100 x 255: the bound the vector kernels' 16-bit numerators and Round100
// rely on.
static_assert([] {
    for (unsigned k = extended::kNear; k < extended::kNone; ++k)
        if (!extended::NearestToHundredths(extended::kWeights[k]) || Hundredths(k) == 0) return false;
    return Hundredths(extended::kNone) == 0 &&
           Hundredths(extended::kNear) + Hundredths(extended::kFar) <= 100 &&
           Hundredths(extended::kCorner) + 2 * Hundredths(extended::kSide) +
                   Hundredths(extended::kOpposite) ==
               100;
}());

// The inputs of one kind of blend, in the order of the reference's additions:
// which source pixel (0: row a at x, 1: row a at x + 1, 2: row b at x, 3: row
// b at x + 1) with which weight (an extended::WeightIndex; kNone for a blend
// of fewer inputs).
struct BlendKind {
    std::uint8_t source[4];
    std::uint8_t weight[4];
};

// A mark word: the marks of one kind of blend over a step of a chunk (or
// over several steps, rows_marks.h), a bit each.
using MarkWord = std::uint64_t;

// The scalar settlement, for marks a byte each (NEON's): one word per vector
// step and kind of blend, word w for step w / kinds and kind w % kinds
// (kinds: 2 or 6), at most 64 words, bit b marking byte b of its step. Byte
// j of a kind's output for a step is pixel j / 4, channel j % 4, staged at
// stage[kind] + step * lanes. nonzero has bit w set for each word with a
// mark. Lowers by one each marked byte whose reference value is one less
// than half up: the settlement loop of every set (SettleBatches,
// mark_walk.h), a blend at a time, from the tables below.
void SettleHalves(const MarkWord* words, unsigned kinds, std::uint64_t nonzero, std::size_t lanes,
                  const BlendKind* blendKinds, const TPixel* a, const TPixel* b, std::size_t x0,
                  TPixel* const* stage);

// The weights as the reference holds them, for settling four-point halves
// by arithmetic: the lowest 32 bits of each weight times 2^66 (a whole
// number), and the weight in hundredths. Indexed as extended::kWeights.
struct BlendWeightBits {
    std::uint32_t low[6];
    std::uint32_t hundredths[6];
};
const BlendWeightBits& WeightBits();

// Which two-point halves the reference rounds down: never one whose byte
// rounded half up is even (checked where the tables are built), so a kernel
// may leave those unmarked. Bit q % 32 of word
// 8 p + q / 32 for B(p, q) = 0.66 p + 0.33 q, from the table the scalar
// settlement uses.
const std::uint32_t* TwoPointDownBits();

// The same halves by their near input: bit m of byte p says that B(p, q) is
// one below half up for q = 50 + 100 m - 2 p (every two-point half has
// 2 p + q = 50 + 100 m, m from 0 to 7).
const std::uint8_t* TwoPointDownByNear();

// BlendPixels (B(p, q) and B(q, p), reserved byte 0) by integers alone: per
// channel the numerator rounded half up, less one where the table above says
// the reference rounds down. The same bytes, without the x87 unit's cost.
void BlendPixelsExact(TPixel out[2], TPixel p, TPixel q);
