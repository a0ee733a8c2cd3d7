#pragma once
// BMP writing: the 32-bit file with its 54-byte header, rows bottom-up.
#include <cstdint>
#include <memory>
#include <string>

#include "raster_data.h"
#include "row_source.h"

// Stored as ReplaceFile stores (atomic_replace.h). No pixels: a file of 0 bytes.
void WriteBmpFile(const std::string& path, const RasterData& raster);
// The same bytes into an open descriptor (standard output, say).
void WriteBmp(int fd, const RasterData& raster);

// The same file from rows that come top to bottom (row_source.h), written
// into `fd`: where it can seek, each band at its place as it comes; into a
// pipe or a device, held until the last row. A file past the format's
// 4 GB is refused before anything is written.
std::unique_ptr<RowSink> OpenBmpSink(int fd, int width, int height);

// The same file written as it comes, for a pipe or a device: the header,
// then the rows in the file's order, bottom first (a band's rows given
// from its lowest, with a negative stride).
std::unique_ptr<RowSink> OpenBottomFirstBmpSink(int fd, int width, int height);
// Whether `fd` takes a BMP only bottom row first: it cannot seek, appends,
// or has bytes before the file's place.
bool WritesBmpBottomFirst(int fd);

// Whether a 32-bit BMP file can hold an image this large: its size fields
// have 32 bits, so its pixels stop short of 4 GB.
bool FitsBmp(std::uint64_t width, std::uint64_t height);
