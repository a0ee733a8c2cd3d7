#pragma once
// Inside of TBitmap, shared by the raster code, the BMP reader and the BMP
// writer. Not part of the unit's interface.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagefiles.h"

// Bytes the machine can give now (MemAvailable), or the largest value where
// the system does not say. Also bounds the JPEG decoder's whole-image buffers.
std::uint64_t AvailableMemory();

// Multiplies sizes in 64 bits; a product that does not fit cannot be held in
// memory, so it is reported as exhaustion.
std::uint64_t CheckedProduct(std::uint64_t a, std::uint64_t b);

// Pixel memory, left uninitialised so that large arrays are touched only by
// what is written into them. Allocate checks the size against the memory the
// machine has available (and the test hooks) before asking for it.
class PixelBuffer {
public:
    PixelBuffer() = default;
    static PixelBuffer Allocate(std::uint64_t bytes);
    std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

struct TBitmap::Impl {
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

// Turns rows of any form into 32-bit pixel words with fourth byte 0 (plain
// 32-bit rows are copied as they are).
class RowConverter {
public:
    explicit RowConverter(const TBitmap::Impl& raster);
    void Convert(int y, std::uint32_t* out) const;

private:
    struct Channel {
        std::uint32_t mask = 0;
        int shift = 0;
        int bits = 0;
        std::uint8_t widen[256] = {};  // n-bit value to 8 bits, for n <= 8
        std::uint32_t Value(std::uint32_t pixel) const;
    };
    const TBitmap::Impl& r_;
    std::vector<std::uint32_t> lut_;  // 256 palette words, or 65536 words of 16-bit pixels
    Channel channels_[3];
};

void ReadBmpFile(const std::string& path, TBitmap::Impl& out);
void WriteBmpFile(const std::string& path, const TBitmap::Impl& raster);
