#pragma once
// Reading a TBitmap back in tests.
#include <cstdint>
#include <cstring>
#include <vector>

#include "imagefiles.h"

// Pixel words of a 32-bit raster, top row first.
inline std::vector<std::uint32_t> Pixels(const TBitmap& b) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(b.Width()) * b.Height());
    for (int y = 0; y < b.Height(); ++y)
        std::memcpy(out.data() + static_cast<std::size_t>(y) * b.Width(), b.ScanLine(y),
                    4 * static_cast<std::size_t>(b.Width()));
    return out;
}

// Everything a failed operation must leave as it was.
struct RasterState {
    int width, height;
    TPixelFormat format;
    std::vector<std::uint8_t> rows;
    bool operator==(const RasterState&) const = default;
};

inline RasterState StateOf(const TBitmap& b) {
    RasterState s{b.Width(), b.Height(), b.PixelFormat(), {}};
    const auto rowBytes = static_cast<std::size_t>(b.BytesPerLine());
    for (int y = 0; y < b.Height() && rowBytes > 0; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(b.ScanLine(y));
        s.rows.insert(s.rows.end(), row, row + rowBytes);
    }
    return s;
}

// A small 32-bit raster with distinct pixels, fourth bytes included.
inline void MakeSample(TBitmap& b, int width, int height) {
    b.SetWidth(width);
    b.SetHeight(height);
    for (int y = 0; y < height; ++y) {
        auto* row = static_cast<std::uint32_t*>(b.ScanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = 0x5A000000u | static_cast<std::uint32_t>(y * 0x010203 + x * 0x302010);
    }
}
