#pragma once
// BMP writing: the 32-bit file with its 54-byte header, rows bottom-up.
#include <string>

#include "raster_data.h"

// Stored as ReplaceFile stores (atomic_replace.h). No pixels: a file of 0 bytes.
void WriteBmpFile(const std::string& path, const RasterData& raster);
// The same bytes into an open descriptor (standard output, say).
void WriteBmp(int fd, const RasterData& raster);
