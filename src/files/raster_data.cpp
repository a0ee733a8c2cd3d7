/*
 * Works out row sizes and pixel depths, and makes 32-bit rasters ready to be filled.
 */
#include "raster_data.h"

// Rounds the bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
// words, 16 bytes.
std::uint64_t StoredRowBytes(std::uint64_t width, int bitsPerPixel) {
    return (width * static_cast<std::uint64_t>(bitsPerPixel) + 31) / 32 * 4;
}

int RasterData::BitsPerPixel() const {
    switch (format) {
        case TPixelFormat::pf1bit: return 1;
        case TPixelFormat::pf4bit: return 4;
        case TPixelFormat::pf8bit: return 8;
        case TPixelFormat::pf16bit: return 16;
        case TPixelFormat::pf24bit: return 24;
        case TPixelFormat::pf32bit: return 32;
    }
    return 32;
}

RasterData Plain32(int width, int height) {
    RasterData r;
    r.width = width;
    r.height = height;
    r.stride = 4 * static_cast<std::size_t>(width);
    // Without pixels nothing is allocated and the buffer stays empty.
    if (r.HasPixels())
        r.pixels = PixelBuffer::Allocate(CheckedProduct(r.stride, static_cast<std::uint64_t>(height)));
    return r;
}
