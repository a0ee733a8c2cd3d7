#pragma once
// The working raster and its files: sizing, pixel forms, conversion to the
// 32-bit form, row access, BMP reading and writing. No Qt here: the
// command-line tool and the fuzzers link this unit alone.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine.h"
#include "errors.h"
#include "load_warnings.h"
#include "pixel_memory.h"
#include "raster_data.h"

class TBitmap : public RasterRows {
public:
    TBitmap();  // no pixels, 0 by 0, 32-bit form
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const override;
    int Height() const override;
    // Sizing rule: the same value changes nothing; otherwise a new pixel
    // array that keeps the shared top-left region, white everywhere else
    // (fourth byte 0). A raster in another form than plain 32-bit is
    // resized into the 32-bit form, its kept pixels converted.
    void SetWidth(int width);
    void SetHeight(int height);
    // Both sides in one step: the pixels SetWidth then SetHeight would give,
    // with one new array instead of two; a failure leaves the raster as it was.
    void SetSize(int width, int height);

    TPixelFormat PixelFormat() const;
    // Setting pf32bit converts every pixel, keeping its colour; a raster
    // already in the 32-bit form without masks stays untouched. The 32-bit
    // form is the only conversion target: asking for another form than the
    // current one fails with "Bitmap image is not valid".
    void SetPixelFormat(TPixelFormat format);

    void* ScanLine(int y) override;
    const void* ScanLine(int y) const;

    // Top-down 32-bit pixel memory for drawing without a copy; valid only in
    // the 32-bit form, nullptr when the raster has no pixels.
    const std::uint8_t* Bits() const;
    std::ptrdiff_t BytesPerLine() const;

    // Reads a BMP file of any form; the raster then holds the file's pixel
    // form until it is converted. On failure the raster keeps what it held.
    void LoadFromFile(const std::string& path);
    // LoadFromFile then SetPixelFormat(pf32bit), in one step: uncompressed
    // rows are converted as they are read, so the file's form is never held
    // whole beside the 32-bit one. On failure the raster keeps what it held.
    // A file that ends before its last row loads as far as it goes, with
    // the warning in `warnings` if given.
    void LoadFromFileAs32(const std::string& path, LoadWarnings* warnings = nullptr);
    // Takes the pixels a reader filled, converted to the 32-bit form first;
    // on failure the raster keeps what it held.
    void TakePixels(RasterData&& fresh);
    // Writes the 32-bit BMP file (54-byte header, rows bottom-up) through a
    // temporary file renamed over the target once complete, so a failure
    // leaves an existing file as it was. No pixels: a file of 0 bytes.
    void SaveToFile(const std::string& path) const;
    // The same bytes into an open descriptor, as they are made.
    void SaveToDescriptor(int fd) const;

private:
    std::unique_ptr<RasterData> d;
};
