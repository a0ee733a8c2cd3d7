#pragma once
// What the TIFF fuzz target does with one input (beside fuzz_bodies.h,
// whose limit it shares): the reader opened over the bytes in memory, as
// the tool holds standard input, and every row read, a few at a time.
#include <algorithm>
#include <cstdint>

#include "fuzz_bodies.h"
#include "pixel_memory.h"
#include "regular_file.h"
#include "tiff_reader.h"

namespace fuzz {

inline void RunTiff(const std::uint8_t* data, std::size_t size) {
    SetRasterAllocationLimit(RasterLimit);
    volatile std::uint32_t sink = 0;
    try {
        const MemoryBytes bytes(data, size);
        const auto source = OpenTiffRowSource(bytes);
        const int w = source->Width(), h = source->Height();
        // A few bytes may claim billions of rows; the rows past the end of
        // the file all read alike, so images over the targets' raster size
        // are opened and left there.
        if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > RasterLimit / 4) return;
        const PixelBuffer rows = PixelBuffer::Allocate(12 * static_cast<std::uint64_t>(w));
        while (source->NextRow() < h) {
            const int n = std::min(3, h - source->NextRow());
            source->ReadRows(rows.data(), 4 * static_cast<std::ptrdiff_t>(w), n);
            const auto* words = reinterpret_cast<const std::uint32_t*>(rows.data());
            for (int i = 0; i < n * w; ++i) sink = sink * 31 + words[i];
        }
        sink = sink + static_cast<std::uint32_t>(source->Warnings().Text().size());
    } catch (const BmxError&) {
    }
}

}  // namespace fuzz
