#pragma once
// Builds TIFF files in memory through libtiff itself, sample by sample, in
// any form libtiff writes: grey, RGB, palette, CMYK, YCbCr, L*a*b*; any bit
// depth; strips or tiles; contiguous or planar; extra samples; any of
// libtiff's compressions. DirectoryFirst moves the directory ahead of the
// image data, as most writers place it, so that a file cut short keeps it.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tiff_file {

using Bytes = std::vector<std::uint8_t>;

struct Spec {
    int width = 1, height = 1;
    std::uint16_t bits = 8;
    std::uint16_t samples = 3;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::vector<std::uint16_t> extras = {};       // ExtraSamples kinds, if any
    std::uint32_t rowsPerStrip = 0;               // 0: libtiff's choice
    std::uint32_t tileWidth = 0, tileHeight = 0;  // tiled when both are set
    bool bigEndian = false;
    bool bigTiff = false;
    std::uint16_t inkSet = 0;  // 0: not written
    // YCbCr with JPEG compression: the samples are RGB and libtiff converts.
    bool jpegRgb = false;
    // width * height * samples values, row-major, each below 2^bits.
    std::vector<std::uint32_t> values = {};
    // Palette: red, then green, then blue, 2^bits entries each.
    std::vector<std::uint16_t> map = {};
};

namespace detail {

struct Memory {
    Bytes data;
    std::uint64_t position = 0;
};

inline tmsize_t Read(thandle_t h, void* to, tmsize_t n) {
    auto* m = static_cast<Memory*>(h);
    const std::uint64_t left = m->position < m->data.size() ? m->data.size() - m->position : 0;
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(n)));
    if (k) std::memcpy(to, m->data.data() + m->position, k);
    m->position += k;
    return static_cast<tmsize_t>(k);
}
inline tmsize_t Write(thandle_t h, void* from, tmsize_t n) {
    auto* m = static_cast<Memory*>(h);
    const auto end = static_cast<std::size_t>(m->position) + static_cast<std::size_t>(n);
    if (m->data.size() < end) m->data.resize(end);
    std::memcpy(m->data.data() + m->position, from, static_cast<std::size_t>(n));
    m->position = end;
    return n;
}
inline toff_t Seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<Memory*>(h);
    if (whence == SEEK_SET) m->position = off;
    if (whence == SEEK_CUR) m->position += off;
    if (whence == SEEK_END) m->position = m->data.size() + off;
    return m->position;
}
inline int Close(thandle_t) { return 0; }
inline toff_t Size(thandle_t h) { return static_cast<Memory*>(h)->data.size(); }
inline int Map(thandle_t, void**, toff_t*) { return 0; }
inline void Unmap(thandle_t, void*, toff_t) {}

// Samples [x0, x0 + n) of row y (all of a pixel's samples, or plane p's),
// packed as the file stores them: most significant bits first, the row
// padded to a byte; 16 and 32 bits in the machine's order (libtiff swaps).
inline Bytes Pack(const Spec& s, int y, int x0, int n, int plane) {
    const bool planar = s.planar == PLANARCONFIG_SEPARATE;
    const int per = planar ? 1 : s.samples;
    Bytes out;
    auto value = [&](int x, int k) -> std::uint32_t {
        if (x >= s.width || y >= s.height) return 0;
        const int sample = planar ? plane : k;
        const std::size_t i = (static_cast<std::size_t>(y) * s.width + x) * s.samples + sample;
        return i < s.values.size() ? s.values[i] : 0;
    };
    if (s.bits == 8 || s.bits == 16 || s.bits == 32) {
        for (int x = x0; x < x0 + n; ++x)
            for (int k = 0; k < per; ++k) {
                const std::uint32_t v = value(x, k);
                if (s.bits == 8) {
                    out.push_back(static_cast<std::uint8_t>(v));
                } else if (s.bits == 16) {
                    const auto w = static_cast<std::uint16_t>(v);
                    out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&w),
                               reinterpret_cast<const std::uint8_t*>(&w) + 2);
                } else {
                    out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&v),
                               reinterpret_cast<const std::uint8_t*>(&v) + 4);
                }
            }
        return out;
    }
    std::uint32_t acc = 0;
    int held = 0;
    for (int x = x0; x < x0 + n; ++x)
        for (int k = 0; k < per; ++k) {
            acc = (acc << s.bits) | (value(x, k) & ((1u << s.bits) - 1));
            held += s.bits;
            while (held >= 8) {
                out.push_back(static_cast<std::uint8_t>(acc >> (held - 8)));
                held -= 8;
            }
        }
    if (held > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - held)));
    return out;
}

}  // namespace detail

inline Bytes Make(const Spec& s) {
    detail::Memory memory;
    std::string mode = "w";
    if (s.bigEndian) mode += "b";
    if (s.bigTiff) mode += "8";
    TIFF* tif = TIFFClientOpen("test", mode.c_str(), &memory, detail::Read, detail::Write, detail::Seek,
                               detail::Close, detail::Size, detail::Map, detail::Unmap);
    if (!tif) std::abort();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(s.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(s.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    if (!s.extras.empty())
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(s.extras.size()), s.extras.data());
    if (s.inkSet) TIFFSetField(tif, TIFFTAG_INKSET, s.inkSet);
    if (!s.map.empty()) {
        const std::size_t n = s.map.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, s.map.data(), s.map.data() + n, s.map.data() + 2 * n);
    }
    if (s.jpegRgb) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const bool tiled = s.tileWidth && s.tileHeight;
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tileHeight);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                     s.rowsPerStrip ? s.rowsPerStrip : TIFFDefaultStripSize(tif, 0));
    }
    const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.samples : 1;
    // Whole strips or tiles, so every codec gets its data at once.
    if (tiled) {
        for (int p = 0; p < planes; ++p)
            for (std::uint32_t ty = 0; ty < static_cast<std::uint32_t>(s.height); ty += s.tileHeight)
                for (std::uint32_t tx = 0; tx < static_cast<std::uint32_t>(s.width); tx += s.tileWidth) {
                    Bytes tile;
                    for (std::uint32_t r = 0; r < s.tileHeight; ++r) {
                        const Bytes row = detail::Pack(s, static_cast<int>(ty + r), static_cast<int>(tx),
                                                       static_cast<int>(s.tileWidth), p);
                        tile.insert(tile.end(), row.begin(), row.end());
                    }
                    const std::uint32_t t = TIFFComputeTile(tif, tx, ty, 0, static_cast<std::uint16_t>(p));
                    if (TIFFWriteEncodedTile(tif, t, tile.data(), static_cast<tmsize_t>(tile.size())) < 0)
                        std::abort();
                }
    } else {
        std::uint32_t rows = 0;
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        rows = std::min<std::uint32_t>(rows, static_cast<std::uint32_t>(s.height));
        std::uint32_t strip = 0;
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < s.height; y += static_cast<int>(rows), ++strip) {
                Bytes data;
                for (int r = y; r < std::min(s.height, y + static_cast<int>(rows)); ++r) {
                    const Bytes row = detail::Pack(s, r, 0, s.width, p);
                    data.insert(data.end(), row.begin(), row.end());
                }
                if (TIFFWriteEncodedStrip(tif, strip, data.data(), static_cast<tmsize_t>(data.size())) < 0)
                    std::abort();
            }
    }
    TIFFClose(tif);
    return memory.data;
}

// The same little-endian classic file with its directory (and the values
// it points at, which libtiff writes right behind it, at the end) moved to
// just after the header, and every offset moved with it.
inline Bytes DirectoryFirst(const Bytes& file) {
    auto get16 = [&](std::size_t at) { return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8); };
    auto get32 = [&](const Bytes& b, std::size_t at) {
        return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                          static_cast<std::uint32_t>(b[at + 3]) << 24);
    };
    auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    if (file.size() < 8 || file[0] != 'I' || file[2] != 42) std::abort();
    const std::uint32_t dir = get32(file, 4);
    const std::uint32_t tail = static_cast<std::uint32_t>(file.size()) - dir;  // directory and its values
    Bytes out(file.size());
    std::copy(file.begin(), file.begin() + 8, out.begin());
    std::copy(file.begin() + dir, file.end(), out.begin() + 8);
    std::copy(file.begin() + 8, file.begin() + dir, out.begin() + 8 + tail);
    put32(out, 4, 8);
    static const int kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    const std::uint32_t entries = get16(dir);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t e = dir + 2 + 12 * i, o = 8 + 2 + 12 * i;
        const std::uint32_t tag = get16(e), type = get16(e + 2), count = get32(file, e + 4);
        const std::uint64_t bytes = static_cast<std::uint64_t>(count) * (type < 14 ? kTypeSize[type] : 1);
        std::size_t values = o + 8;
        if (bytes > 4) {
            values = get32(file, e + 8) - dir + 8;
            put32(out, o + 8, static_cast<std::uint32_t>(values));
        }
        // Strip and tile offsets point into the image data, now behind the
        // directory.
        if (tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS) {
            if (type != TIFF_LONG) std::abort();
            for (std::uint32_t k = 0; k < count; ++k)
                put32(out, values + 4 * k, get32(out, values + 4 * k) + tail);
        }
    }
    return out;
}

}  // namespace tiff_file
