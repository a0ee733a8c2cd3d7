#include "imagefiles.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

// Minimal 32-bit raster; the BMP reader and the other pixel forms grow here.
struct TBitmap::Impl {
    int width = 0;
    int height = 0;
    TPixelFormat format = TPixelFormat::pf32bit;
    std::vector<std::uint8_t> pixels;  // top-down rows

    std::size_t rowBytes() const { return static_cast<std::size_t>(width) * 4; }
};

TBitmap::TBitmap() : d(std::make_unique<Impl>()) {}
TBitmap::~TBitmap() = default;

int TBitmap::Width() const { return d->width; }
int TBitmap::Height() const { return d->height; }
TPixelFormat TBitmap::PixelFormat() const { return d->format; }

static void resize32(TBitmap::Impl& d, int width, int height) {
    std::vector<std::uint8_t> fresh;
    try {
        fresh.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0xFF);
    } catch (const std::bad_alloc&) {
        throw BmxError(msg::OutOfResources);
    }
    const int keepW = std::min(width, d.width), keepH = std::min(height, d.height);
    for (int y = 0; y < keepH; ++y)
        std::memcpy(fresh.data() + static_cast<std::size_t>(y) * width * 4,
                    d.pixels.data() + static_cast<std::size_t>(y) * d.rowBytes(),
                    static_cast<std::size_t>(keepW) * 4);
    d.pixels.swap(fresh);
    d.width = width;
    d.height = height;
}

void TBitmap::SetWidth(int width) {
    if (width != d->width) resize32(*d, std::max(width, 0), d->height);
}
void TBitmap::SetHeight(int height) {
    if (height != d->height) resize32(*d, d->width, std::max(height, 0));
}

void TBitmap::SetPixelFormat(TPixelFormat format) { d->format = format; }

void* TBitmap::ScanLine(int y) {
    if (y < 0 || y >= d->height) throw BmxError(msg::ScanLineOutOfRange);
    return d->pixels.data() + static_cast<std::size_t>(y) * d->rowBytes();
}
const void* TBitmap::ScanLine(int y) const { return const_cast<TBitmap*>(this)->ScanLine(y); }

const std::uint8_t* TBitmap::Bits() const { return d->pixels.empty() ? nullptr : d->pixels.data(); }
std::ptrdiff_t TBitmap::BytesPerLine() const { return static_cast<std::ptrdiff_t>(d->rowBytes()); }

void TBitmap::LoadFromFile(const std::string&) { throw BmxError(msg::BitmapNotValid); }
void TBitmap::SaveToFile(const std::string&) const { throw BmxError(msg::StreamWrite); }
