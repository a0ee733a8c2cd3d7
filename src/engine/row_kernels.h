#pragma once
// Row kernels of the fast expanders. One set per instruction set, each in its
// own file compiled with only that set's flags; this header therefore holds
// declarations alone, so no inline code is ever built under two flag sets.
//
// A double-size kernel does whole vectors of steps only and returns how many
// it did; the caller finishes the row with the reference kernels. A
// triple-size kernel does every step, the last one shorter than a vector
// where the row ends off one, and returns steps. Step x reads source pixels
// x and x + 1 of each row it is given.
// The triple-size kernels expect the vector unit to round to nearest
// (FastExpand3 sees to it).
#include <cstddef>
#include <cstdint>

#include "pixel_word.h"

struct RowKernels {
    // Each kernel writes whole cache lines past the caches where it can when
    // stream is set (for results far larger than the caches); a call to
    // fence then orders those writes before the result is used.
    //
    // Result rows 2y (even) and 2y+1 (odd) from source rows y (top) and y+1
    // (bottom): even[2x] = top[x], even[2x+1] = M(top[x], top[x+1]),
    // odd[2x] = M(top[x], bottom[x]), odd[2x+1] = A(the four).
    std::size_t (*pair2)(TPixel* even, TPixel* odd, const TPixel* top, const TPixel* bottom,
                         std::size_t steps, bool stream);
    // The two bottom rows, alike: a[2x] = b[2x] = src[x], then M(src[x], src[x+1]).
    std::size_t (*edge2)(TPixel* a, TPixel* b, const TPixel* src, std::size_t steps, bool stream);
    // Triples p[x], B(p[x], p[x+1]), B(p[x+1], p[x]) at a[3x] and, unless b
    // is null, the same at b[3x].
    std::size_t (*copy3)(TPixel* a, TPixel* b, const TPixel* p, std::size_t steps, bool stream);
    // The two blended rows of a block row, from 3x on: mid gets B(t, b),
    // F(t, t', b, b'), F(t', t, b', b) and low gets B(b, t), F(b, t, b', t'),
    // F(b', t', b, t), where t = top[x], t' = top[x+1], b = bottom[x], b' = bottom[x+1].
    std::size_t (*blend3)(TPixel* mid, TPixel* low, const TPixel* top, const TPixel* bottom,
                          std::size_t steps, bool stream);
    // The triples of top at copy[3x] (as copy3 with b null) and the two
    // blended rows (as blend3) in one pass, which spreads the copied row's
    // writes among the blends' work; null for a set without it.
    std::size_t (*rows3)(TPixel* copy, TPixel* mid, TPixel* low, const TPixel* top, const TPixel* bottom,
                         std::size_t steps, bool stream);
    void (*fence)();
};

RowKernels RowKernelsSse2();
RowKernels RowKernelsAvx2();
RowKernels RowKernelsAvx512();
RowKernels RowKernelsAvx512Vbmi2();
RowKernels RowKernelsNeon();
