#pragma once
// Both rasters of one enlargement as the expanders see them: row 0 and a signed
// stride each (row y starts at row 0 minus y strides), sizes in wide counters.
#include <cstddef>
#include <cstdint>

#include "expansion_unit.h"

struct RasterFrame {
    std::uint8_t* result0;
    std::ptrdiff_t resultStride;
    const std::uint8_t* source0;
    std::ptrdiff_t sourceStride;
    std::size_t w, h;  // source
    std::size_t W, H;  // result

    TPixel* ResultRow(std::size_t y) const {
        return reinterpret_cast<TPixel*>(result0 - static_cast<std::ptrdiff_t>(y) * resultStride);
    }
    const TPixel* SourceRow(std::size_t y) const {
        return reinterpret_cast<const TPixel*>(source0 - static_cast<std::ptrdiff_t>(y) * sourceStride);
    }
};

// Asks for result rows 0 and 1 and source rows 0 and 1, in that order and
// nothing more, then refuses sizes the rules cannot fill. Throws before any
// result pixel is written.
RasterFrame TakeRasterFrame(RasterRows& result, RasterRows& source, int factor);

// The engine's one way in: enlarges f's source into its result, which the
// caller has sized (W = factor w, H = factor h, w and h at least 2), by
// factor 2 or 3, with the kernels in use, on up to `threads` threads (0: the
// engine's default, EngineThreads()). Anything else is refused with a
// BmxError before a pixel is written. Safe to call from several threads at
// once on frames that do not overlap. The bytes never depend on the threads.
void EnlargeFrame(const RasterFrame& f, int factor, unsigned threads = 0);

// A band of block rows: block row y is what source rows y and y+1 give
// (result rows 2y and 2y+1 at double size, 3y+1 to 3y+3 at triple size), so
// its bytes depend on those two rows alone. The band that starts at 0 writes
// the rows above the first block row too (triple size), the one that ends at
// h-1 the rows of the last source row. Bands that do not overlap write rows
// that do not overlap, and can be written at once.
struct BlockRows {
    std::size_t first, end;  // [first, end), end at most h-1
};
inline BlockRows AllBlockRows(const RasterFrame& f) { return {0, f.h - 1}; }

struct RowKernels;
// Row by row, every result pixel of the band written once; edges and tails
// through the reference kernels. With stream set, the kernels write past the
// caches, and their stores are fenced before the call returns.
void FastExpand2(const RasterFrame& f, const RowKernels& k, bool stream, BlockRows rows);
void FastExpand3(const RasterFrame& f, const RowKernels& k, bool stream, BlockRows rows);
// Whether a result this large is better written past the caches.
bool StreamsResult(const RasterFrame& f);
