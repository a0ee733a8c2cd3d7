#pragma once
// TIFF writing over libtiff, as a row sink: 8-bit RGB (the fourth byte of
// the pixel words is not stored), in strips, written as the rows come.
#include <cstdint>
#include <memory>

#include "row_source.h"

enum class TiffCompression { None, Deflate, Lzw };
inline constexpr TiffCompression kDefaultTiffCompression = TiffCompression::Deflate;

// A sink writing the image into `fd` from its current offset. libtiff goes
// back to finish its header and directory, so the descriptor must be
// seekable: a pipe is refused at once ("Stream write error (Illegal
// seek)"); write to a temporary file and CopyOut from it instead. A file
// that could pass 4 GB is written as BigTIFF. A failed write is "Stream
// write error" with the system's reason. No pixels: no bytes.
std::unique_ptr<RowSink> OpenTiffSink(int fd, int width, int height,
                                      TiffCompression compression = kDefaultTiffCompression);

// True when the file of this size could pass 4 GB, the most a classic TIFF
// can address, with the strips compressed as badly as they can be.
bool TiffNeedsBigTiff(int width, int height, TiffCompression compression);

// Copies the whole of the file open at `from` (from its start) to `to`,
// which may be a pipe: a TIFF for standard output goes through a temporary
// file. A failed read is "Stream read error", a failed write "Stream write
// error", each with the system's reason.
void CopyOut(int from, int to);
