#pragma once
// PNG reading over libspng: every colour type and bit depth, interlaced
// too, into the 32-bit form (B, G, R, fourth byte 0), as JPEG gives it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "load_warnings.h"
#include "raster_data.h"

class ByteSource;
class RowSource;

// The file's rows (row_source.h), read through libspng's stream a piece at
// a time; an interlaced image is decoded whole first. 16-bit samples become
// 8-bit as libspng's 8-bit output gives them (the high byte); gamma and
// colour profiles are ignored. Alpha (or a tRNS chunk) that makes any pixel
// less than opaque is dropped with "transparency dropped", said once the
// last row is read; a file that ends before its last row keeps the rows it
// has, black below, with "the file ends early". Other damage is an error,
// "PNG error #N", the tool's text adding libspng's words. An empty file is
// an image without pixels.
std::unique_ptr<RowSource> OpenPngRows(const ByteSource& bytes);

// The whole image of the PNG held in `data`, read as above; `out` is filled
// only on success.
void ReadPng(const std::uint8_t* data, std::size_t size, RasterData& out, LoadWarnings* warnings = nullptr);

// True when the bytes start as a PNG file does.
bool LooksLikePng(const std::uint8_t* data, std::size_t size);
