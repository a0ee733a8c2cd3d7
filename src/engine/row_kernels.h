#pragma once
// Row kernels of the fast expanders. One set per instruction set, each in its
// own file compiled with only that set's flags; this header therefore holds
// declarations alone, so no inline code is ever built under two flag sets.
//
// A kernel does whole vectors of steps only and returns how many it did; the
// caller finishes the row with the reference kernels. Step x reads source
// pixels x and x + 1 of each row it is given.
#include <cstddef>
#include <cstdint>

using RowPixel = std::uint32_t;

struct RowKernels {
    // Each kernel writes whole cache lines past the caches where it can when
    // stream is set (for results far larger than the caches); a call to
    // fence then orders those writes before the result is used.
    //
    // Result rows 2y (even) and 2y+1 (odd) from source rows y (top) and y+1
    // (bottom): even[2x] = top[x], even[2x+1] = M(top[x], top[x+1]),
    // odd[2x] = M(top[x], bottom[x]), odd[2x+1] = A(the four).
    std::size_t (*pair2)(RowPixel* even, RowPixel* odd, const RowPixel* top, const RowPixel* bottom,
                         std::size_t steps, bool stream);
    // The two bottom rows, alike: a[2x] = b[2x] = src[x], then M(src[x], src[x+1]).
    std::size_t (*edge2)(RowPixel* a, RowPixel* b, const RowPixel* src, std::size_t steps, bool stream);
    // Triples p[x], B(p[x], p[x+1]), B(p[x+1], p[x]) at a[3x] and, unless b
    // is null, the same at b[3x].
    std::size_t (*copy3)(RowPixel* a, RowPixel* b, const RowPixel* p, std::size_t steps, bool stream);
    // The two blended rows of a block row, from 3x on: mid gets B(t, b),
    // F(t, t', b, b'), F(t', t, b', b) and low gets B(b, t), F(b, t, b', t'),
    // F(b', t', b, t), where t = top[x], t' = top[x+1], b = bottom[x], b' = bottom[x+1].
    std::size_t (*blend3)(RowPixel* mid, RowPixel* low, const RowPixel* top, const RowPixel* bottom,
                          std::size_t steps, bool stream);
    // The triples of top at copy[3x] (as copy3 with b null) and the two
    // blended rows (as blend3) in one pass, which spreads the copied row's
    // writes among the blends' work; null for a set without it.
    std::size_t (*rows3)(RowPixel* copy, RowPixel* mid, RowPixel* low, const RowPixel* top,
                         const RowPixel* bottom, std::size_t steps, bool stream);
    void (*fence)();
};

RowKernels RowKernelsSse2();
RowKernels RowKernelsAvx2();
RowKernels RowKernelsAvx512();
RowKernels RowKernelsAvx512Vbmi2();
RowKernels RowKernelsNeon();

// The expanders stream results of at least this many bytes; returns the
// setting it replaces (tests lower it to stream small results).
std::size_t SetStreamingThreshold(std::size_t bytes);

// The triple-size vector kernels compute each blend as an integer numerator
// over 100 rounded half up, which is the reference byte except where the
// decimal value is an exact half; there the reference byte is that one or one
// less. A kernel stages a chunk of vector steps, marks such bytes, has them
// settled here from the reference, and only then writes the chunk out.
//
// The inputs of one kind of blend, in the order of the reference's additions:
// which source pixel (0: row a at x, 1: row a at x + 1, 2: row b at x, 3: row
// b at x + 1) with which weight (0: 0.66, 1: 0.33, 2: 0.36, 3: 0.23, 4: 0.18,
// 5: none, for a blend of fewer inputs).
struct BlendKind {
    std::uint8_t source[4];
    std::uint8_t weight[4];
};

// Marks of a chunk: one 64-bit word per vector step and kind of blend, word
// w for step w / kinds and kind w % kinds (kinds: 2 or 6), at most 64 words.
// perHalf: the marks are per 16-bit lane of the low and high byte halves of
// a vector, bit b for lane b % 32 of half b / 32 (lane i of half h is byte
// 16 (i / 8) + 8 h + i % 8); otherwise bit b marks byte b. Byte j of a kind's
// output for a step is pixel j / 4, channel j % 4, staged at stage[kind] +
// step * lanes. Nonzero has bit w set for each word with a mark, twoPoint for
// the words of two-point kinds. Lowers by one each marked byte whose
// reference value is one less than half up.
using HalfWord = std::uint64_t;

// The weights (0.66, 0.33, 0.36, 0.23, 0.18, none) as the reference holds
// them, for settling four-point halves by arithmetic: the lowest 32 bits of
// each weight times 2^66 (a whole number), and the weight in hundredths.
struct BlendWeightBits {
    std::uint32_t low[6];
    std::uint32_t hundredths[6];
};
const BlendWeightBits& WeightBits();

// Which two-point halves the reference rounds down: bit q % 32 of word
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
void BlendPixelsExact(RowPixel out[2], RowPixel p, RowPixel q);

void SettleHalves(const HalfWord* words, unsigned kinds, std::uint64_t nonzero, std::uint64_t twoPoint,
                  std::size_t lanes, bool perHalf, const BlendKind* blendKinds, const RowPixel* a,
                  const RowPixel* b, std::size_t x0, RowPixel* const* stage);
