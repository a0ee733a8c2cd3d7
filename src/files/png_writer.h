#pragma once
// PNG writing over libspng: the raster as an 8-bit RGB file (the fourth
// byte of the pixel words is not stored).
#include <string>

#include "imagefiles.h"

// zlib's levels: 0 stores, 9 packs hardest. The default is where the file
// was smallest for its cost (docs/measurements.md).
inline constexpr int kDefaultPngLevel = 4;

// Writes the raster (in the 32-bit form) into an open descriptor. A failed
// write is "Stream write error" with the system's reason.
void WritePng(int fd, const TBitmap& raster, int level = kDefaultPngLevel);
// Stores it as ReplaceFile stores (atomic_replace.h).
void SavePngFile(const std::string& path, const TBitmap& raster, int level = kDefaultPngLevel);
