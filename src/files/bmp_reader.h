#pragma once
// BMP reading of every form into a raster that keeps the file's form.
#include <string>

#include "raster_data.h"

// Fills `out` only once the whole file has been read; on failure it is
// untouched. An empty file gives a raster without pixels.
void ReadBmpFile(const std::string& path, RasterData& out);
