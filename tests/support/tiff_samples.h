/*
 * Builds a list of names paired with whole TIFF files held in memory. Each entry starts as a
 * tiff_file::Spec, gets pixel samples and, for palette images, a colour map, and is then encoded
 * by tiff_file::Make. One generator with a fixed start runs on from entry to entry, so each call
 * yields the same pixels, but adding or moving an entry changes the pixels of those after it.
 */
#pragma once
// Small TIFFs of the forms the reader knows, made through libtiff: the
// TIFF fuzz target's starting corpus, and the files the hostile-input
// tests cut and damage.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tiff_builder.h"

namespace seeds {

inline std::vector<std::pair<std::string, tiff_file::Bytes>> Tiff() {
    std::vector<std::pair<std::string, tiff_file::Bytes>> out;
    std::uint32_t seed = 3;
    auto add = [&](const char* name, tiff_file::Spec s) {
        const std::uint32_t top = (1u << s.bits) - 1;
        // One value per sample, unpacked at any depth: 9 by 7 with 4 samples gives 252. The shift
        // drops the generator's low bits, which repeat with very short periods, and the mask keeps
        // values in range, 0 to 15 at 4 bits.
        for (int i = 0; i < s.width * s.height * s.samples; ++i)
            s.values.push_back(((seed = seed * 1664525u + 1013904223u) >> 8) & top);
        // The map holds 3 * 2^bits entries, 48 at 4 bits and 768 at 8. Products wrap at 16 bits:
        // entry 17 is 65535, entry 18 is 3854.
        if (s.photometric == PHOTOMETRIC_PALETTE)
            for (std::uint32_t i = 0; i < (3u << s.bits); ++i)
                s.map.push_back(static_cast<std::uint16_t>(i * 0x0F0Fu));
        out.emplace_back(name, tiff_file::Make(s));
    };
    constexpr auto Grey = PHOTOMETRIC_MINISBLACK;
    constexpr auto Planar = PLANARCONFIG_SEPARATE;
    add("rgb8", {.width = 11, .height = 7});
    add("rgb8_deflate_strips",
        {.width = 11, .height = 9, .compression = COMPRESSION_ADOBE_DEFLATE, .rowsPerStrip = 2});
    // Seven rows at three per strip give each plane three strips, the last with a single row.
    add("rgb16_planar_lzw", {.width = 9,
                             .height = 7,
                             .bits = 16,
                             .planar = Planar,
                             .compression = COMPRESSION_LZW,
                             .rowsPerStrip = 3});
    // Neither side is a multiple of 16, so the image takes 2 by 2 tiles, padded at the right and
    // bottom.
    add("rgba8_tiled", {.width = 20,
                        .height = 18,
                        .samples = 4,
                        .extras = {EXTRASAMPLE_UNASSALPHA},
                        .tileWidth = 16,
                        .tileHeight = 16});
    add("grey16_big_endian",
        {.width = 9, .height = 7, .bits = 16, .samples = 1, .photometric = Grey, .bigEndian = true});
    add("grey8_packbits",
        {.width = 13, .height = 5, .samples = 1, .photometric = Grey, .compression = COMPRESSION_PACKBITS});
    add("grey4_tiled", {.width = 20,
                        .height = 17,
                        .bits = 4,
                        .samples = 1,
                        .photometric = Grey,
                        .tileWidth = 16,
                        .tileHeight = 16});
    add("white1_fax4", {.width = 30,
                        .height = 9,
                        .bits = 1,
                        .samples = 1,
                        .photometric = PHOTOMETRIC_MINISWHITE,
                        .compression = COMPRESSION_CCITTFAX4});
    add("palette8", {.width = 9, .height = 7, .samples = 1, .photometric = PHOTOMETRIC_PALETTE});
    // Nine 4-bit pixels take 36 bits, so each row ends in a half-used byte.
    add("palette4", {.width = 9, .height = 7, .bits = 4, .samples = 1, .photometric = PHOTOMETRIC_PALETTE});
    add("ycbcr_jpeg", {.width = 17,
                       .height = 16,
                       .photometric = PHOTOMETRIC_YCBCR,
                       .compression = COMPRESSION_JPEG,
                       .rowsPerStrip = 16,
                       .jpegRgb = true});
    add("cmyk8", {.width = 9, .height = 7, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED});
    add("lab8", {.width = 9, .height = 7, .photometric = PHOTOMETRIC_CIELAB});
    add("rgb8_bigtiff", {.width = 9, .height = 7, .bigTiff = true});
    return out;
}

}  // namespace seeds
