#pragma once
// PNG writing over libspng: the raster as an 8-bit RGB file (the fourth
// byte of the pixel words is not stored).
#include <string>

#include "imagefiles.h"

// zlib's levels: 0 stores, 9 packs hardest. On a photo-like 1800 x 1200
// result, level 4 gave the smallest file (2.83 MB; 6: 2.86 MB, 9: 2.86 MB,
// 1: 3.33 MB) for 3.5 billion instructions of the whole tool (6: 4.9, 9: 5.1,
// 1: 2.1; the BMP output: 0.02).
inline constexpr int kDefaultPngLevel = 4;

// Writes the raster (in the 32-bit form) into an open descriptor. A failed
// write is "Stream write error" with the system's reason.
void WritePng(int fd, const TBitmap& raster, int level = kDefaultPngLevel);
// Stores it as ReplaceFile stores (atomic_replace.h).
void SavePngFile(const std::string& path, const TBitmap& raster, int level = kDefaultPngLevel);
