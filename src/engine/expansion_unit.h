#pragma once
// The expansion engine: the pixel word, the interpolation kernels, and the two
// routines that enlarge a raster to exactly two or three times its size.
#include <cstdint>

#include "kernel_choice.h"
#include "pixel_word.h"
#include "raster_rows.h"

void UnpackPixel(std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue, TPixel pixel);
void PackPixel(TPixel& result, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// Double size: two-point mean rounded down, four-point mean rounded up.
void AveragePixels(TPixel& out, TPixel p, TPixel q);
void Expand2Block(TPixel out[3], TPixel tl, TPixel tr, TPixel bl, TPixel br);
void Expand2(RasterRows& result, RasterRows& source);

// Triple size: blends with the decimal weights, byte for byte as an x87 unit
// computes them in extended precision (exactly, in integers).
void BlendPixels(TPixel out[2], TPixel p, TPixel q);
void Expand3Block(TPixel out[8], TPixel tl, TPixel tr, TPixel bl, TPixel br);
void Expand3(RasterRows& result, RasterRows& source);

// Runs the expanders once on a small image with the kernels in use, so the
// code, tables and pages a first run would touch for the first time are
// ready. Called just before a timed run: a warm-up long before it goes cold
// again. Safe to call from several threads at once.
void WarmUpExpanders();

// Raises the error Expand2 or Expand3 would end with for this source, with
// the same message, so a caller can refuse it before touching a result.
void CheckExpansionSource(RasterRows& source);

// The engine's own refusals: sizes outside what the rules can fill. Checked
// after the four row requests and before any result pixel is written.
namespace engine_msg {
inline constexpr const char* SourceTooSmall = "The image must be at least 2 by 2 pixels to be enlarged";
inline constexpr const char* ResultSizeMismatch =
    "The result raster is not exactly the enlargement factor times the image size";
inline constexpr const char* UnsupportedFactor = "The enlargement factor must be 2 or 3";
}  // namespace engine_msg
