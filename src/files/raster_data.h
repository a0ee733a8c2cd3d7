#pragma once
// What a raster holds: its size, pixel form, colour table or masks and its
// pixel memory. The TBitmap facade owns one; the readers fill one and the
// writer and the row converter read one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixel_memory.h"

enum class TPixelFormat { pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit };

struct RasterData {
    int width = 0;
    int height = 0;
    TPixelFormat format = TPixelFormat::pf32bit;
    bool hasMasks = false;               // bit fields: 16 or 32 bits per pixel
    std::uint32_t masks[3] = {};         // red, green, blue
    std::vector<std::uint32_t> palette;  // pixel words of the colour table, at most 256
    PixelBuffer pixels;                  // top-down rows, `stride` bytes apart
    std::size_t stride = 0;
    // One bit per pixel (row-major from the top), set where the file gave
    // no data; empty when every pixel has data. Only indexed forms need it:
    // elsewhere the zero bytes of a missing pixel already read as black.
    PixelBuffer noData;

    int BitsPerPixel() const;
    bool IsPlain32() const { return format == TPixelFormat::pf32bit && !hasMasks; }
    bool HasPixels() const { return width > 0 && height > 0; }
    std::uint8_t* Row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * stride; }
};

// Bytes of one stored row of `width` pixels: a multiple of 4.
std::uint64_t StoredRowBytes(std::uint64_t width, int bitsPerPixel);

// An empty 32-bit raster of the given size with its pixel memory allocated
// but not yet written.
RasterData Plain32(int width, int height);
