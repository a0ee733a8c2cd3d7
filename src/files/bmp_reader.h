#pragma once
// BMP reading of every form.
#include <string>

#include "load_warnings.h"
#include "raster_data.h"

class ByteSource;

// Fills `out` only once the whole file has been read; on failure it is
// untouched. An empty file gives a raster without pixels. The raster keeps
// the file's form, unless `convertWhileReading` asks for uncompressed rows
// to arrive as 32-bit pixel words (run-length files keep their form).
// Rows the file ends before (or a run-length stream that stops before its
// end) read as black, with "the file ends early" in `warnings` if given.
void ReadBmpFile(const std::string& path, RasterData& out, bool convertWhileReading = false,
                 LoadWarnings* warnings = nullptr);
// The same from bytes already read.
void ReadBmp(const ByteSource& bytes, RasterData& out, bool convertWhileReading = false,
             LoadWarnings* warnings = nullptr);
