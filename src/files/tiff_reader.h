#pragma once
// TIFF reading over libtiff, as a row source: the first image of the file,
// rows top to bottom as the file stores them (the Orientation tag is not
// applied), in the 32-bit form (B, G, R, 0).
//
// 8- and 16-bit grey, RGB and palette images, in strips or tiles,
// contiguous or planar, with or without extra samples, are read here: 16-bit
// samples keep their high byte, a palette's 16-bit colours too (a table of
// values all below 256 is taken as 8-bit colours, as old writers made them).
// Alpha is dropped, with "transparency dropped" once a pixel is less than
// opaque. A stripped image holds a row of each plane at a time, a tiled one
// a row of tiles.
//
// YCbCr, CMYK, CIE L*a*b*, LogLuv and 1-, 2- and 4-bit images go through
// libtiff's RGBA interface, a strip or a row of tiles at a time, where
// libtiff can read them; that interface premultiplies alpha and rounds
// 16-bit colour its own way, so such images with alpha or 16-bit samples are
// refused. So are 12-bit, 32-bit, signed and floating-point samples, with a
// message that names what is missing: "TIFF not supported: ...".
//
// A file cut short gives the rows of the strips, or rows of tiles, before
// the cut (libtiff reads a strip or a tile whole), black below, with "the
// file ends early". Other damage is "TIFF error", the tool's text adding
// libtiff's words.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "row_source.h"

class ByteSource;

// Reads the header of the TIFF in `bytes`, which must outlive the source.
std::unique_ptr<RowSource> OpenTiffRowSource(const ByteSource& bytes);

// True when the bytes start as a TIFF or a BigTIFF file does.
bool LooksLikeTiff(const std::uint8_t* data, std::size_t size);
