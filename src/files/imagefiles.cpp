#include "imagefiles.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "bmp_reader.h"
#include "bmp_writer.h"
#include "engine.h"
#include "load_image.h"
#include "row_converter.h"

namespace {

constexpr std::uint32_t White = 0x00FFFFFFu;
// Fills of fresh pixels at least this large are spread over threads.
constexpr std::size_t kThreadedFillBytes = std::size_t{8} << 20;

// A new 32-bit pixel array of the given size that keeps the shared top-left
// region of the old one and is white elsewhere. Builds everything aside, so
// a failure leaves the raster as it was.
void Resize(RasterData& d, int width, int height) {
    RasterData fresh = Plain32(width, height);
    const int keepW = d.HasPixels() ? std::min(width, d.width) : 0;
    const int keepH = d.HasPixels() ? std::min(height, d.height) : 0;
    TranslateBadAlloc([&] {
        std::vector<std::uint32_t> converted;
        std::unique_ptr<RowConverter> converter;
        if (!d.IsPlain32() && keepW > 0 && keepH > 0) {
            converter = std::make_unique<RowConverter>(d);
            converted.resize(static_cast<std::size_t>(d.width));
        }
        const auto fillRows = [&](int first, int end) {
            for (int y = first; y < end; ++y) {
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
        };
        if (!fresh.HasPixels()) return;
        // A large fill of fresh memory is spread over the engine's threads,
        // so that the system's zeroing of its pages runs on every core. The
        // converter keeps one row aside, so a conversion stays on one thread.
        const std::size_t bytes = 4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        const std::size_t bands =
            converter || bytes < kThreadedFillBytes ? 1 : std::min<std::size_t>(EngineThreads(), height);
        RunOnWorkers(bands, [&](std::size_t i) {
            fillRows(static_cast<int>(height * i / bands), static_cast<int>(height * (i + 1) / bands));
        });
    });
    d = std::move(fresh);
}

// Every pixel into the 32-bit form; a failure leaves the raster as it was.
void ConvertTo32(RasterData& d) {
    if (d.IsPlain32()) return;
    RasterData fresh = Plain32(d.width, d.height);
    if (fresh.HasPixels()) {
        const RowConverter converter(d);
        for (int y = 0; y < fresh.height; ++y)
            converter.Convert(y, reinterpret_cast<std::uint32_t*>(fresh.Row(y)));
    }
    d = std::move(fresh);
}

}  // namespace

TBitmap::TBitmap() : d(std::make_unique<RasterData>()) {}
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

void TBitmap::SetSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width != d->width || height != d->height) Resize(*d, width, height);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format != TPixelFormat::pf32bit) {
        if (format == d->format) return;
        throw BmxError(msg::BitmapNotValid);
    }
    ConvertTo32(*d);
}

void* TBitmap::ScanLine(int y) {
    if (y < 0 || y >= d->height) throw BmxError(msg::ScanLineOutOfRange);
    return d->Row(y);
}
const void* TBitmap::ScanLine(int y) const { return const_cast<TBitmap*>(this)->ScanLine(y); }

const std::uint8_t* TBitmap::Bits() const { return d->pixels.data(); }
std::ptrdiff_t TBitmap::BytesPerLine() const { return static_cast<std::ptrdiff_t>(d->stride); }

void TBitmap::LoadFromFile(const std::string& path) {
    RasterData fresh;
    ReadBmpFile(path, fresh);
    *d = std::move(fresh);
}

void TBitmap::LoadFromFileAs32(const std::string& path, LoadWarnings* warnings) {
    LoadImage(path, ImageFormat::Bmp, *this, warnings);
}

void TBitmap::TakePixels(RasterData&& fresh) {
    ConvertTo32(fresh);
    *d = std::move(fresh);
}

void TBitmap::SaveToFile(const std::string& path) const { WriteBmpFile(path, *d); }
void TBitmap::SaveToDescriptor(int fd) const { WriteBmp(fd, *d); }
