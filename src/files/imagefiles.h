#pragma once
// The working raster and its files: sizing, pixel forms, conversion to the
// 32-bit form, row access, BMP reading and writing. No Qt here: the
// command-line tool and the fuzzers link this unit alone.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "errors.h"
#include "raster_rows.h"

enum class TPixelFormat { pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit };

class TBitmap : public RasterRows {
public:
    TBitmap();  // no pixels, 0 by 0, 32-bit form
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const override;
    int Height() const override;
    // Sizing rule: the same value changes nothing; otherwise a new pixel
    // array that keeps the shared top-left region, white everywhere else.
    void SetWidth(int width);
    void SetHeight(int height);

    TPixelFormat PixelFormat() const;
    // Setting pf32bit converts every pixel, keeping its colour; a raster
    // already in the 32-bit form without masks stays untouched.
    void SetPixelFormat(TPixelFormat format);

    void* ScanLine(int y) override;
    const void* ScanLine(int y) const;

    // Top-down 32-bit pixel memory for drawing without a copy; valid only in
    // the 32-bit form, nullptr when the raster has no pixels.
    const std::uint8_t* Bits() const;
    std::ptrdiff_t BytesPerLine() const;

    void LoadFromFile(const std::string& path);
    void SaveToFile(const std::string& path) const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
