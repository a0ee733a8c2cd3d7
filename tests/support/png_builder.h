#pragma once
// Builds PNG files sample by sample, in every colour type and bit depth,
// interlaced or not, with the compressed data in stored (uncompressed)
// deflate blocks, so a test controls every byte without a PNG library of
// its own.
#include <cstdint>
#include <vector>

#include "bmp_builder.h"

namespace png {

using bmp::Bytes;

enum ColourType : std::uint8_t { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

inline int Channels(ColourType type) {
    switch (type) {
        case Grey:
        case Palette: return 1;
        case GreyAlpha: return 2;
        case Rgb: return 3;
        case Rgba: return 4;
    }
    return 1;
}

// Every member has an initializer, so a designated initializer may leave any out.
struct Spec {
    int width = 1, height = 1;
    ColourType type = Rgb;
    int depth = 8;
    bool interlaced = false;
    // width * height * Channels(type) samples, row-major, each < 2^depth.
    std::vector<std::uint16_t> samples{};
    std::vector<std::uint32_t> palette{};  // 0xRRGGBB
    Bytes trns{};                          // the tRNS chunk's data, if any
    std::size_t idatSize = 1u << 30;       // the image data split into chunks of this size
};

inline void PutBe(Bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline std::uint32_t Crc(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

inline void Chunk(Bytes& out, const char* type, const Bytes& data) {
    PutBe(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBe(out, Crc(out.data() + start, out.size() - start));
}

// The filtered rows (filter 0) of one sub-image: the pixels at x0 + k*dx,
// y0 + k*dy, packed at the depth.
inline void AppendRows(Bytes& raw, const Spec& s, int x0, int y0, int dx, int dy) {
    const int channels = Channels(s.type);
    for (int y = y0; y < s.height; y += dy) {
        if (x0 >= s.width) return;
        raw.push_back(0);
        unsigned acc = 0;
        int bits = 0;
        for (int x = x0; x < s.width; x += dx)
            for (int c = 0; c < channels; ++c) {
                const unsigned v = s.samples[(static_cast<std::size_t>(y) * s.width + x) * channels + c];
                if (s.depth == 16) {
                    raw.push_back(static_cast<std::uint8_t>(v >> 8));
                    raw.push_back(static_cast<std::uint8_t>(v));
                } else {
                    acc = acc << s.depth | v;
                    bits += s.depth;
                    if (bits == 8) raw.push_back(static_cast<std::uint8_t>(acc)), acc = 0, bits = 0;
                }
            }
        if (bits > 0) raw.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
    }
}

inline Bytes Zlib(const Bytes& raw) {
    Bytes z = {0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n)), z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n)), z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
        at += n;
    } while (at < raw.size());
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
    PutBe(z, b << 16 | a);
    return z;
}

inline Bytes Build(const Spec& s) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    PutBe(ihdr, static_cast<std::uint32_t>(s.width));
    PutBe(ihdr, static_cast<std::uint32_t>(s.height));
    ihdr.push_back(static_cast<std::uint8_t>(s.depth));
    ihdr.push_back(s.type);
    ihdr.push_back(0), ihdr.push_back(0), ihdr.push_back(s.interlaced ? 1 : 0);
    Chunk(out, "IHDR", ihdr);
    if (!s.palette.empty()) {
        Bytes plte;
        for (std::uint32_t e : s.palette)
            plte.push_back(static_cast<std::uint8_t>(e >> 16)),
                plte.push_back(static_cast<std::uint8_t>(e >> 8)),
                plte.push_back(static_cast<std::uint8_t>(e));
        Chunk(out, "PLTE", plte);
    }
    if (!s.trns.empty()) Chunk(out, "tRNS", s.trns);
    Bytes raw;
    if (!s.interlaced) {
        AppendRows(raw, s, 0, 0, 1, 1);
    } else {
        static constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : kPasses) AppendRows(raw, s, p[0], p[1], p[2], p[3]);
    }
    const Bytes z = Zlib(raw);
    for (std::size_t at = 0; at < z.size(); at += s.idatSize)
        Chunk(out, "IDAT",
              Bytes(z.begin() + static_cast<long>(at),
                    z.begin() + static_cast<long>(std::min(z.size(), at + s.idatSize))));
    Chunk(out, "IEND", {});
    return out;
}

}  // namespace png
