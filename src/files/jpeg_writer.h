#pragma once
// JPEG writing over libjpeg, as a row sink: baseline YCbCr, the rows
// compressed as they come into a descriptor (a pipe will do).
#include <memory>
#include <string>

#include "row_source.h"

// libjpeg's scale, 1 to 100.
inline constexpr int kDefaultJpegQuality = 90;
// JPEG_MAX_DIMENSION: no JPEG is wider or taller.
inline constexpr int kJpegMostPixels = 65500;

// Empty when a JPEG can hold a result of this size; otherwise the message
// that refuses it, to be given before anything is written.
std::string JpegSizeRefusal(int width, int height);

// A sink writing the image into `fd`. From quality 90 up the colour keeps
// every pixel (4:4:4); below, it is sampled at half the width and height
// (4:2:0). A size JpegSizeRefusal refuses is refused with its message
// before anything is written. A failed write is "Stream write error" with
// the system's reason. No pixels: no bytes.
std::unique_ptr<RowSink> OpenJpegSink(int fd, int width, int height, int quality = kDefaultJpegQuality);
