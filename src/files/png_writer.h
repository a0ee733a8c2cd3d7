#pragma once
// PNG writing: the raster as an 8-bit RGB file (the fourth byte of the
// pixel words is not stored), its image data compressed on several
// threads (png_deflate.h). The file's bytes never depend on the threads.
#include <memory>
#include <string>

#include "imagefiles.h"
#include "png_deflate.h"
#include "row_source.h"

// An 8-bit RGB file from rows that come top to bottom (row_source.h),
// encoded and written into `fd` as they come; width and height at least 1.
// Each call compresses what its rows complete on `threads` threads of the
// engine's pool (0: EngineThreads()) before it returns; the streamed job
// makes the next band meanwhile.
std::unique_ptr<RowSink> OpenPngSink(int fd, int width, int height, int level = kDefaultPngLevel,
                                     unsigned threads = 0);
// The same with every choice of the encoder named (the tests' strips and filters).
std::unique_ptr<RowSink> OpenPngSink(int fd, int width, int height, const PngDataOptions& options);

// Writes the raster (in the 32-bit form) into an open descriptor. A failed
// write is "Stream write error" with the system's reason.
void WritePng(int fd, const TBitmap& raster, int level = kDefaultPngLevel, unsigned threads = 0);
// Stores it as ReplaceFile stores (atomic_replace.h).
void SavePngFile(const std::string& path, const TBitmap& raster, int level = kDefaultPngLevel,
                 unsigned threads = 0);
