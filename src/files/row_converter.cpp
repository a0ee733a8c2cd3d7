#include "row_converter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace {

std::uint32_t Word(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return red << 16 | green << 8 | blue;
}

// An n-bit channel widened to 8 bits by repeating its bits from the top, so
// that 0 stays 0 and the largest value becomes 255.
std::uint8_t Replicate(std::uint32_t value, int bits) {
    std::uint32_t wide = 0;
    int filled = 0;
    while (filled < 8) {
        wide = wide << bits | value;
        filled += bits;
    }
    return static_cast<std::uint8_t>(wide >> (filled - 8));
}

// 24-bit pixels (blue, green, red) to pixel words, reserved byte 0, sixteen
// at a time with byte shuffles; returns how many pixels it did. A load
// takes sixteen bytes for four pixels' twelve, so a group is done only where
// the row holds four bytes more after it.
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("ssse3")]] int SpreadBgr(const std::uint8_t* in, std::uint32_t* out, int width) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    int x = 0;
    for (; 3 * (x + 16) + 4 <= 3 * width; x += 16)
        for (int i = 0; i < 16; i += 4)
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(out + x + i),
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * (x + i))),
                                 spread));
    return x;
}
// Asked once: nearly every x86-64 processor in use has it.
bool SpreadsBgr() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}
#elif defined(__aarch64__)
int SpreadBgr(const std::uint8_t* in, std::uint32_t* out, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8x16x3_t bgr = vld3q_u8(in + 3 * x);
        vst4q_u8(reinterpret_cast<std::uint8_t*>(out + x),
                 uint8x16x4_t{{bgr.val[0], bgr.val[1], bgr.val[2], vdupq_n_u8(0)}});
    }
    return x;
}
constexpr bool SpreadsBgr() { return std::endian::native == std::endian::little; }
#else
int SpreadBgr(const std::uint8_t*, std::uint32_t*, int) { return 0; }
constexpr bool SpreadsBgr() { return false; }
#endif

}  // namespace

std::uint32_t RowConverter::Channel::Value(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel & mask) >> shift;
    return bits <= 8 ? widen[v] : v >> (bits - 8);
}

RowConverter::RowConverter(const RasterData& raster) : r_(raster) {
    const int bpp = raster.BitsPerPixel();
    static constexpr std::uint32_t Mask555[3] = {0x7C00, 0x03E0, 0x001F};
    const std::uint32_t* masks = raster.hasMasks ? raster.masks : Mask555;
    for (int c = 0; c < 3; ++c) {
        Channel& ch = channels_[c];
        ch.mask = masks[c];
        if (ch.mask == 0) continue;  // a channel without bits reads 0
        ch.shift = std::countr_zero(ch.mask);
        // The span from the lowest to the highest bit, so even a mask with
        // holes can never index outside the table.
        ch.bits = std::bit_width(ch.mask >> ch.shift);
        if (ch.bits <= 8)
            for (std::uint32_t v = 0; v < (1u << ch.bits); ++v) ch.widen[v] = Replicate(v, ch.bits);
    }
    TranslateBadAlloc([&] {
        if (bpp <= 8) {
            lut_.assign(256, 0);  // indexes beyond the colour table are black
            std::copy_n(raster.palette.begin(), std::min<std::size_t>(raster.palette.size(), 256),
                        lut_.begin());
        } else if (bpp == 16) {
            lut_.resize(65536);
            for (std::uint32_t p = 0; p < 65536; ++p)
                lut_[p] = Word(channels_[0].Value(p), channels_[1].Value(p), channels_[2].Value(p));
        }
    });
}

void RowConverter::ConvertStored(const std::uint8_t* row, std::uint32_t* out) const {
    const int w = r_.width;
    switch (r_.BitsPerPixel()) {
        case 1:
            for (int x = 0; x < w; ++x) out[x] = lut_[(row[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case 4:
            for (int x = 0; x < w; ++x) out[x] = lut_[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
            break;
        case 8:
            for (int x = 0; x < w; ++x) out[x] = lut_[row[x]];
            break;
        case 16:
            for (int x = 0; x < w; ++x) out[x] = lut_[row[2 * x] | row[2 * x + 1] << 8];
            break;
        case 24: {
            int x = SpreadsBgr() ? SpreadBgr(row, out, w) : 0;
            // Four pixels are twelve bytes, three little-endian words; the
            // pixel words are cut out of those and stored two at a time.
            // A large file loads a fifth faster than byte by byte.
            if constexpr (std::endian::native == std::endian::little)
                for (; x + 4 <= w; x += 4) {
                    std::uint32_t a, b, c;
                    const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
                    std::memcpy(&a, p, 4);
                    std::memcpy(&b, p + 4, 4);
                    std::memcpy(&c, p + 8, 4);
                    const std::uint64_t p0 = a & 0xFFFFFF, p1 = (a >> 24 | b << 8) & 0xFFFFFF,
                                        p2 = (b >> 16 | c << 16) & 0xFFFFFF, p3 = c >> 8;
                    const std::uint64_t first = p0 | p1 << 32, second = p2 | p3 << 32;
                    std::memcpy(out + x, &first, 8);
                    std::memcpy(out + x + 2, &second, 8);
                }
            for (; x < w; ++x) {
                const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
                out[x] = Word(p[2], p[1], p[0]);
            }
            break;
        }
        default:
            if (!r_.hasMasks) {
                std::memcpy(out, row, 4 * static_cast<std::size_t>(w));
                break;
            }
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
                const std::uint32_t pixel =
                    p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
                out[x] =
                    Word(channels_[0].Value(pixel), channels_[1].Value(pixel), channels_[2].Value(pixel));
            }
            break;
    }
}

void RowConverter::Convert(int y, std::uint32_t* out) const {
    ConvertStored(r_.Row(y), out);
    if (r_.noData.empty()) return;
    const int w = r_.width;
    const std::uint64_t first = static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(w);
    for (int x = 0; x < w; ++x) {
        const std::uint64_t bit = first + static_cast<std::uint64_t>(x);
        if (r_.noData.data()[bit >> 3] & (1u << (bit & 7))) out[x] = 0;
    }
}
