#pragma once
// Turns rows of any pixel form into 32-bit pixel words with fourth byte 0
// (plain 32-bit rows are copied as they are).
#include <cstdint>
#include <vector>

#include "raster_data.h"

class RowConverter {
public:
    // Takes the form, masks and colour table of `raster`, which must outlive
    // the converter.
    explicit RowConverter(const RasterData& raster);
    // Row y of the raster, with pixels the file gave no data for as 0.
    void Convert(int y, std::uint32_t* out) const;
    // A stored row of the raster's form, wherever it lies.
    void ConvertStored(const std::uint8_t* row, std::uint32_t* out) const;

private:
    struct Channel {
        std::uint32_t mask = 0;
        int shift = 0;
        int bits = 0;
        std::uint8_t widen[256] = {};  // n-bit value to 8 bits, for n <= 8
        std::uint32_t Value(std::uint32_t pixel) const;
    };
    const RasterData& r_;
    std::vector<std::uint32_t> lut_;  // 256 palette words, or 65536 words of 16-bit pixels
    Channel channels_[3];
};
