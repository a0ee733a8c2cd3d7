#pragma once
// PNG reading over libspng: every colour type and bit depth, interlaced
// too, into the 32-bit form (B, G, R, fourth byte 0), as JPEG gives it.
#include <cstddef>
#include <cstdint>

#include "load_warnings.h"
#include "raster_data.h"

// Decodes the PNG held in `data`. 16-bit samples become 8-bit as libspng's
// 8-bit output gives them (the high byte); gamma and colour profiles are
// ignored. Alpha (or a tRNS chunk) that makes any pixel less than opaque is
// dropped with "transparency dropped"; a file that ends before its last
// row keeps the rows it has, black below, with "the file ends early".
// Other damage is an error, "PNG error #N", the tool's text adding
// libspng's words. `out` is filled only on success.
void ReadPng(const std::uint8_t* data, std::size_t size, RasterData& out, LoadWarnings* warnings = nullptr);

// True when the bytes start as a PNG file does.
bool LooksLikePng(const std::uint8_t* data, std::size_t size);
