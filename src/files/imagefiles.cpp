#include "imagefiles.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "bmp_raster.h"

// ---- pixel memory ----------------------------------------------------------

namespace {

bool failNextAllocation = false;
std::uint64_t allocationLimit = 0;

constexpr std::uint64_t SmallAllocation = std::uint64_t{64} << 20;

}  // namespace

// Linux overcommits: a huge array is granted and the white fill or the file
// read then touches every page until the OOM killer strikes. So refuse what
// the machine cannot hold now. Small arrays skip the look-up.
std::uint64_t AvailableMemory() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return std::numeric_limits<std::uint64_t>::max();
    char line[256];
    unsigned long long kib = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
            found = true;
            break;
        }
    std::fclose(f);
    return found ? static_cast<std::uint64_t>(kib) * 1024 : std::numeric_limits<std::uint64_t>::max();
}

void FailNextRasterAllocation() { failNextAllocation = true; }
void SetRasterAllocationLimit(std::uint64_t bytes) { allocationLimit = bytes; }

std::uint64_t CheckedProduct(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) throw BmxError(msg::OutOfResources);
    return product;
}

PixelBuffer PixelBuffer::Allocate(std::uint64_t bytes) {
    PixelBuffer buffer;
    if (bytes == 0) return buffer;
    if (failNextAllocation) {
        failNextAllocation = false;
        throw BmxError(msg::OutOfResources);
    }
    if ((allocationLimit != 0 && bytes > allocationLimit) ||
        bytes > std::numeric_limits<std::size_t>::max() / 2 ||
        (bytes > SmallAllocation && bytes > AvailableMemory()))
        throw BmxError(msg::OutOfResources);
    buffer.data_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)]);
    if (!buffer.data_) throw BmxError(msg::OutOfResources);
    buffer.size_ = static_cast<std::size_t>(bytes);
    return buffer;
}

std::uint64_t StoredRowBytes(std::uint64_t width, int bitsPerPixel) {
    return (width * static_cast<std::uint64_t>(bitsPerPixel) + 31) / 32 * 4;
}

int TBitmap::Impl::BitsPerPixel() const {
    switch (format) {
        case TPixelFormat::pf1bit: return 1;
        case TPixelFormat::pf4bit: return 4;
        case TPixelFormat::pf8bit: return 8;
        case TPixelFormat::pf16bit: return 16;
        case TPixelFormat::pf24bit: return 24;
        case TPixelFormat::pf32bit: return 32;
    }
    return 32;
}

// ---- conversion to pixel words ---------------------------------------------

namespace {

constexpr std::uint32_t White = 0x00FFFFFFu;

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

}  // namespace

std::uint32_t RowConverter::Channel::Value(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel & mask) >> shift;
    return bits <= 8 ? widen[v] : v >> (bits - 8);
}

RowConverter::RowConverter(const TBitmap::Impl& raster) : r_(raster) {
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
    try {
        if (bpp <= 8) {
            lut_.assign(256, 0);  // indexes beyond the colour table are black
            std::copy_n(raster.palette.begin(), std::min<std::size_t>(raster.palette.size(), 256),
                        lut_.begin());
        } else if (bpp == 16) {
            lut_.resize(65536);
            for (std::uint32_t p = 0; p < 65536; ++p)
                lut_[p] = Word(channels_[0].Value(p), channels_[1].Value(p), channels_[2].Value(p));
        }
    } catch (const std::bad_alloc&) {
        throw BmxError(msg::OutOfResources);
    }
}

void RowConverter::Convert(int y, std::uint32_t* out) const {
    const std::uint8_t* row = r_.Row(y);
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
        case 24:
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
                out[x] = Word(p[2], p[1], p[0]);
            }
            break;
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
    if (!r_.noData.empty()) {
        const std::uint64_t first = static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(w);
        for (int x = 0; x < w; ++x) {
            const std::uint64_t bit = first + static_cast<std::uint64_t>(x);
            if (r_.noData.data()[bit >> 3] & (1u << (bit & 7))) out[x] = 0;
        }
    }
}

// ---- the raster ------------------------------------------------------------

namespace {

using Impl = TBitmap::Impl;

// A new 32-bit pixel array of the given size that keeps the shared top-left
// region of the old one and is white elsewhere. Builds everything aside, so
// a failure leaves the raster as it was.
void Resize(Impl& d, int width, int height) {
    Impl fresh;
    fresh.width = width;
    fresh.height = height;
    fresh.stride = 4 * static_cast<std::size_t>(width);
    if (fresh.HasPixels())
        fresh.pixels =
            PixelBuffer::Allocate(CheckedProduct(fresh.stride, static_cast<std::uint64_t>(height)));
    const int keepW = d.HasPixels() ? std::min(width, d.width) : 0;
    const int keepH = d.HasPixels() ? std::min(height, d.height) : 0;
    try {
        std::vector<std::uint32_t> converted;
        std::unique_ptr<RowConverter> converter;
        if (!d.IsPlain32() && keepW > 0 && keepH > 0) {
            converter = std::make_unique<RowConverter>(d);
            converted.resize(static_cast<std::size_t>(d.width));
        }
        for (int y = 0; y < height && fresh.HasPixels(); ++y) {
            auto* dst = reinterpret_cast<std::uint32_t*>(fresh.Row(y));
            int kept = 0;
            if (y < keepH) {
                kept = keepW;
                if (converter) {
                    converter->Convert(y, converted.data());
                    std::copy_n(converted.data(), kept, dst);
                } else {
                    std::memcpy(dst, d.Row(y), 4 * static_cast<std::size_t>(kept));
                }
            }
            std::fill(dst + kept, dst + width, White);
        }
    } catch (const std::bad_alloc&) {
        throw BmxError(msg::OutOfResources);
    }
    d = std::move(fresh);
}

}  // namespace

TBitmap::TBitmap() : d(std::make_unique<Impl>()) {}
TBitmap::~TBitmap() = default;

int TBitmap::Width() const { return d->width; }
int TBitmap::Height() const { return d->height; }
TPixelFormat TBitmap::PixelFormat() const { return d->format; }

void TBitmap::SetWidth(int width) {
    width = std::max(width, 0);
    if (width != d->width) Resize(*d, width, d->height);
}

void TBitmap::SetHeight(int height) {
    height = std::max(height, 0);
    if (height != d->height) Resize(*d, d->width, height);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format != TPixelFormat::pf32bit) {
        if (format == d->format) return;
        throw BmxError(msg::BitmapNotValid);
    }
    if (d->IsPlain32()) return;
    Impl fresh;
    fresh.width = d->width;
    fresh.height = d->height;
    fresh.stride = 4 * static_cast<std::size_t>(d->width);
    if (fresh.HasPixels()) {
        fresh.pixels =
            PixelBuffer::Allocate(CheckedProduct(fresh.stride, static_cast<std::uint64_t>(fresh.height)));
        const RowConverter converter(*d);
        for (int y = 0; y < fresh.height; ++y)
            converter.Convert(y, reinterpret_cast<std::uint32_t*>(fresh.Row(y)));
    }
    *d = std::move(fresh);
}

void* TBitmap::ScanLine(int y) {
    if (y < 0 || y >= d->height) throw BmxError(msg::ScanLineOutOfRange);
    return d->Row(y);
}
const void* TBitmap::ScanLine(int y) const { return const_cast<TBitmap*>(this)->ScanLine(y); }

const std::uint8_t* TBitmap::Bits() const { return d->pixels.data(); }
std::ptrdiff_t TBitmap::BytesPerLine() const { return static_cast<std::ptrdiff_t>(d->stride); }

void TBitmap::LoadFromFile(const std::string& path) {
    Impl fresh;
    ReadBmpFile(path, fresh);
    *d = std::move(fresh);
}

void TBitmap::SaveToFile(const std::string& path) const { WriteBmpFile(path, *d); }
