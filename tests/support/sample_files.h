#pragma once
// Small valid files of every form the readers know, made in code: the fuzz
// targets' starting corpora, and the files the hardening tests cut short.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bmp_builder.h"
#include "jpeg_builder.h"
#include "png_builder.h"

namespace seeds {

using Bytes = std::vector<std::uint8_t>;
using Named = std::vector<std::pair<std::string, Bytes>>;

// Distinct colours; entry 0 is black, so zeros where a file ends early read
// the same through the table as pixels the file never gave.
inline std::vector<std::uint32_t> Palette(int n) {
    std::vector<std::uint32_t> p;
    for (int i = 0; i < n; ++i)
        p.push_back(i == 0 ? 0u : static_cast<std::uint32_t>((i * 0x3B1D7 + 0x102030) & 0xFFFFFF) | 0x010101);
    return p;
}

inline std::vector<std::uint32_t> Values(int w, int h, std::uint32_t modulo, std::uint32_t salt = 0) {
    std::vector<std::uint32_t> v;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v.push_back((static_cast<std::uint32_t>(x * 7 + y * 13) * 2654435761u + salt) % modulo);
    return v;
}

inline bmp::Spec Indexed(int bits, int w, int h, bool topDown = false) {
    bmp::Spec s;
    s.width = w;
    s.height = topDown ? -h : h;
    s.bitCount = static_cast<std::uint16_t>(bits);
    s.palette = Palette(1 << bits);
    s.pixels = bmp::PackRows(w, h, bits, Values(w, h, 1u << bits), topDown);
    return s;
}

inline bmp::Spec Direct(int bits, int w, int h, std::vector<std::uint32_t> masks = {},
                        std::uint32_t infoSize = 40) {
    bmp::Spec s;
    s.infoSize = infoSize;
    s.width = w;
    s.height = h;
    s.bitCount = static_cast<std::uint16_t>(bits);
    if (!masks.empty()) {
        s.compression = 3;
        s.masks = std::move(masks);
    }
    const std::uint32_t modulo = bits == 16 ? 0x10000u : bits == 24 ? 0x1000000u : 0xFFFFFFFFu;
    s.pixels = bmp::PackRows(w, h, bits, Values(w, h, modulo, 0x9E37), false);
    return s;
}

// Run-length streams that use every command: runs, odd and even literals,
// end of line, delta and end of bitmap.
inline bmp::Spec Rle8() {
    bmp::Spec s;
    s.width = 7;
    s.height = 4;
    s.bitCount = 8;
    s.compression = 1;
    s.palette = Palette(256);
    // clang-format off
    s.pixels = {3, 9,  0, 3, 1, 2, 3, 0,  1, 4,  0, 0,          // row 0: run, odd literal
                0, 4, 5, 6, 7, 8, 2, 200, 0, 0,                  // row 1: even literal, run clipped
                0, 2, 2, 1, 4, 17,                               // delta, then a run
                0, 0, 7, 33, 0, 1};                              // row 3, end of bitmap
    // clang-format on
    return s;
}

inline bmp::Spec Rle4() {
    bmp::Spec s;
    s.width = 9;
    s.height = 3;
    s.bitCount = 4;
    s.compression = 2;
    s.palette = Palette(16);
    // clang-format off
    s.pixels = {5, 0x12,  0, 3, 0x34, 0x50,  0, 0,     // row 0: run, odd literal
                0, 2, 1, 1, 3, 0xAB, 0, 0,             // delta, run
                0, 4, 0xCD, 0xEF, 9, 0x77, 0, 1};      // row 2, clipped run, end
    // clang-format on
    return s;
}

inline Named Bmp() {
    Named out;
    auto add = [&](std::string name, const bmp::Spec& s) {
        out.emplace_back(std::move(name), bmp::Build(s));
    };
    add("bits1", Indexed(1, 13, 3));
    add("bits4", Indexed(4, 7, 3));
    add("bits8", Indexed(8, 5, 3));
    add("bits8_topdown", Indexed(8, 5, 3, true));
    bmp::Spec fewColours = Indexed(8, 5, 2);
    fewColours.colorsUsed = 5;
    fewColours.palette.resize(5);
    fewColours.pixels = bmp::PackRows(5, 2, 8, Values(5, 2, 5));
    add("bits8_five_colours", fewColours);
    bmp::Spec core = Indexed(8, 4, 3);
    core.infoSize = 12;
    add("core_bits8", core);
    add("core_bits24", Direct(24, 3, 2, {}, 12));
    add("bits16", Direct(16, 5, 3));
    add("bits16_565", Direct(16, 5, 3, {0xF800, 0x07E0, 0x001F}));
    add("bits16_v4", Direct(16, 4, 2, {0x0F00, 0x00F0, 0x000F, 0xF000}, 108));
    add("bits24", Direct(24, 5, 3));
    add("bits32", Direct(32, 3, 3));
    add("bits32_masks", Direct(32, 3, 2, {0x00FF0000, 0x0000FF00, 0x000000FF}));
    add("bits32_v5", Direct(32, 3, 2, {0x3FF00000, 0x000FFC00, 0x000003FF, 0}, 124));
    add("bits32_52", Direct(32, 2, 2, {0xFF000000, 0x00FF0000, 0x0000FF00}, 52));
    bmp::Spec gap = Direct(24, 2, 2);
    gap.gap = bmp::Bytes(6, 0xEE);
    add("bits24_gap", gap);
    add("rle8", Rle8());
    add("rle4", Rle4());
    return out;
}

// JPEG files with the options the decoder paths depend on; the first
// component is sampled 2 by 2 unless said otherwise.
inline Bytes SeedJpeg(JpegSpec spec) {
    if (spec.hSample == 0) spec.hSample = 2;
    if (spec.vSample == 0) spec.vSample = 2;
    if (spec.width == 0) spec.width = 16;
    if (spec.height == 0) spec.height = 16;
    spec.quality = 75;
    return MakeJpeg(spec);
}

inline Named Jpeg() {
    Named out;
    auto add = [&](std::string name, const JpegSpec& spec) {
        out.emplace_back(std::move(name), SeedJpeg(spec));
    };
    add("rgb_420", {});
    add("rgb_444", {.width = 13, .height = 9, .hSample = 1, .vSample = 1});
    add("rgb_422_restarts", {.width = 24, .height = 17, .restartRows = 1, .hSample = 2, .vSample = 1});
    add("grey", {.width = 11, .height = 10, .components = 1});
    add("progressive", {.width = 17, .height = 15, .progressive = true});
    add("progressive_grey", {.width = 9, .height = 9, .components = 1, .progressive = true});
    add("arithmetic", {.width = 12, .height = 12, .arithmetic = true});
    add("optimized", {.width = 10, .height = 20, .optimize = true});
    add("cmyk", {.width = 8, .height = 8, .components = 4});
    add("ycck", {.width = 8, .height = 8, .components = 4, .ycck = true});
    add("rgb_stored_as_rgb", {.width = 8, .height = 8, .storedAsRgb = true});
    return out;
}

// One PNG of every colour type and bit depth (some interlaced), with a
// transparency chunk and image data in several chunks among them.
inline Named Png() {
    Named out;
    const std::pair<png::ColourType, int> forms[] = {
        {png::Grey, 1},    {png::Grey, 2},      {png::Grey, 4},       {png::Grey, 8},    {png::Grey, 16},
        {png::Rgb, 8},     {png::Rgb, 16},      {png::Palette, 1},    {png::Palette, 2}, {png::Palette, 4},
        {png::Palette, 8}, {png::GreyAlpha, 8}, {png::GreyAlpha, 16}, {png::Rgba, 8},    {png::Rgba, 16}};
    std::uint32_t seed = 1;
    int n = 0;
    for (const auto& [type, depth] : forms) {
        png::Spec s{.width = 9, .height = 7, .type = type, .depth = depth, .interlaced = n % 3 == 1};
        const unsigned top = (1u << depth) - 1;
        for (int i = 0; i < 9 * 7 * png::Channels(type); ++i)
            s.samples.push_back(
                static_cast<std::uint16_t>((seed = seed * 1664525u + 1013904223u) >> 8 & top));
        if (type == png::Palette)
            for (unsigned e = 0; e <= top; ++e) s.palette.push_back(e * 0x010203u);
        if (n % 4 == 2 && type == png::Grey) s.trns = {0, 1};
        if (n % 4 == 3 && type == png::Palette) s.trns = {0, 128};
        if (n % 5 == 0) s.idatSize = 40;
        std::string name = (type == png::Rgb       ? "rgb"
                            : type == png::Rgba    ? "rgba"
                            : type == png::Palette ? "palette"
                            : type == png::Grey    ? "grey"
                                                   : "grey_alpha") +
                           std::to_string(depth);
        if (s.interlaced) name += "_interlaced";
        out.emplace_back(std::move(name), png::Build(s));
        ++n;
    }
    return out;
}

}  // namespace seeds
