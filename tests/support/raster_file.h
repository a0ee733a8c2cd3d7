#pragma once
// The 32-bit BMP file a raster should be stored as (54-byte header, rows
// bottom-up), built here independently of the writer.
#include <cstddef>
#include <cstdint>

#include "bmp_builder.h"
#include "imagefiles.h"

namespace bmp {

inline Bytes ExpectedFile(TBitmap& raster) {
    const int w = raster.Width(), h = raster.Height();
    Bytes out = {'B', 'M'};
    const std::uint64_t pixelBytes = 4ull * w * h;
    PutLe(out, 54 + pixelBytes, 4);
    PutLe(out, 0, 4);
    PutLe(out, 54, 4);
    PutLe(out, 40, 4);
    PutLe(out, w, 4);
    PutLe(out, h, 4);
    PutLe(out, 1, 2);
    PutLe(out, 32, 2);
    PutLe(out, 0, 4);
    PutLe(out, pixelBytes, 4);
    for (int i = 0; i < 4; ++i) PutLe(out, 0, 4);
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = static_cast<const std::uint8_t*>(raster.ScanLine(y));
        out.insert(out.end(), row, row + 4 * static_cast<std::size_t>(w));
    }
    return out;
}

}  // namespace bmp
