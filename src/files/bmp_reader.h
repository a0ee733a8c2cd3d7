#pragma once
// BMP reading of every form.
#include <string>

#include "raster_data.h"

// Fills `out` only once the whole file has been read; on failure it is
// untouched. An empty file gives a raster without pixels. The raster keeps
// the file's form, unless `convertWhileReading` asks for uncompressed rows
// to arrive as 32-bit pixel words (run-length files keep their form).
void ReadBmpFile(const std::string& path, RasterData& out, bool convertWhileReading = false);
