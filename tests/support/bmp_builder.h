#pragma once
// Builds BMP files byte by byte, so that every form and every malformed file
// a test needs is made in code. Fields default to a consistent file; a test
// overrides what it is about.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace bmp {

using Bytes = std::vector<std::uint8_t>;

// Every member has an initializer, so a designated initializer may leave any out.
struct Spec {
    std::uint32_t infoSize = 40;  // 12 writes a core header
    std::int32_t width = 1;
    std::int32_t height = 1;  // negative: rows stored top-down
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::optional<std::uint32_t> imageSize{};  // default: the size of `pixels`
    std::uint32_t colorsUsed = 0;
    // Red, green, blue (and alpha): inside headers of 52 bytes and more,
    // behind a 40-byte header otherwise.
    std::vector<std::uint32_t> masks{};
    std::vector<std::uint32_t> palette{};        // 0x00RRGGBB; 3-byte entries after a core header
    Bytes gap{};                                 // between colour table and pixel array
    std::optional<std::uint32_t> pixelOffset{};  // default: where the pixels really start
    Bytes pixels{};                              // the stored pixel array
};

inline void PutLe(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline Bytes Build(const Spec& s) {
    Bytes info;
    if (s.infoSize == 12) {
        PutLe(info, 12, 4);
        PutLe(info, static_cast<std::uint16_t>(s.width), 2);
        PutLe(info, static_cast<std::uint16_t>(s.height), 2);
        PutLe(info, s.planes, 2);
        PutLe(info, s.bitCount, 2);
    } else {
        PutLe(info, s.infoSize, 4);
        PutLe(info, static_cast<std::uint32_t>(s.width), 4);
        PutLe(info, static_cast<std::uint32_t>(s.height), 4);
        PutLe(info, s.planes, 2);
        PutLe(info, s.bitCount, 2);
        PutLe(info, s.compression, 4);
        PutLe(info, s.imageSize.value_or(static_cast<std::uint32_t>(s.pixels.size())), 4);
        PutLe(info, 2835, 4);
        PutLe(info, 2835, 4);
        PutLe(info, s.colorsUsed, 4);
        PutLe(info, 0, 4);
        for (std::size_t i = 0; i < s.masks.size() && info.size() < s.infoSize; ++i)
            PutLe(info, s.masks[i], 4);
        info.resize(s.infoSize, 0);
        if (s.infoSize == 40)
            for (std::uint32_t m : s.masks) PutLe(info, m, 4);
    }
    for (std::uint32_t c : s.palette) PutLe(info, c, s.infoSize == 12 ? 3 : 4);
    info.insert(info.end(), s.gap.begin(), s.gap.end());

    const std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size());
    Bytes out = {'B', 'M'};
    PutLe(out, 14 + info.size() + s.pixels.size(), 4);
    PutLe(out, 0, 4);
    PutLe(out, s.pixelOffset.value_or(offset), 4);
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), s.pixels.begin(), s.pixels.end());
    return out;
}

// Stores pixel values (top row first, one value per pixel, its low `bits`
// bits) as rows padded to 4 bytes, bottom row first unless top-down.
inline Bytes PackRows(int width, int height, int bits, const std::vector<std::uint32_t>& values,
                      bool topDown = false) {
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    Bytes out(rowBytes * height, 0);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = out.data() + rowBytes * (topDown ? y : height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = values[static_cast<std::size_t>(y) * width + x];
            if (bits < 8) {
                const int shift = 8 - bits - (x * bits) % 8;
                row[x * bits / 8] |= static_cast<std::uint8_t>(v << shift);
            } else {
                for (int b = 0; b < bits / 8; ++b)
                    row[x * (bits / 8) + b] = static_cast<std::uint8_t>(v >> (8 * b));
            }
        }
    }
    return out;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace bmp
