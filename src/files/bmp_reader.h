#pragma once
// BMP reading of every form.
#include <memory>
#include <string>

#include "raster_data.h"

class ByteSource;
class RowSource;

// The file in its own pixel form (the raster's LoadFromFile). Fills `out`
// only once the whole file has been read; on failure it is untouched. An
// empty file gives a raster without pixels. Pixels the file ends before, or
// that a run-length stream never sets, read as black.
void ReadBmpFile(const std::string& path, RasterData& out);

// The file's rows as pixel words, top to bottom (row_source.h); a 32-bit
// file without masks keeps its fourth bytes. Uncompressed rows are read
// where they lie, a band at a time; a run-length file is decoded whole when
// opened. An empty file is an image without pixels. Rows the file ends
// before read as black, with "the file ends early".
std::unique_ptr<RowSource> OpenBmpRows(const ByteSource& bytes);
