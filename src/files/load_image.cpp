#include "load_image.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "bmp_reader.h"
#include "filenames.h"
#include "jpegimage.h"
#include "png_reader.h"
#include "regular_file.h"
#include "row_source.h"

namespace {

// The whole file, and how much of it there was (it may shrink meanwhile).
std::size_t ReadWholeFile(const std::string& path, PixelBuffer& data) {
    const RegularFile file(path);
    data = PixelBuffer::Allocate(file.Size());
    return data.empty() ? 0 : file.ReadAt(data.data(), data.size(), 0);
}

void DrawJpeg(const TJPEGImage& jpeg, TBitmap& raster, LoadWarnings* warnings) {
    raster.SetSize(jpeg.Width(), jpeg.Height());
    jpeg.DrawTo(raster, warnings);
}

// Every row of the image into a fresh raster, which the target takes once
// all are read: a failure leaves the target as it was.
void FillRaster(RowSource& rows, TBitmap& raster, LoadWarnings* warnings) {
    RasterData fresh = Plain32(rows.Width(), rows.Height());
    if (fresh.HasPixels())
        rows.ReadRows(fresh.pixels.data(), static_cast<std::ptrdiff_t>(fresh.stride), fresh.height);
    raster.TakePixels(std::move(fresh));
    if (warnings) warnings->Add(rows.Warnings());
}

}  // namespace

bool LoadImageFile(const std::string& path, TBitmap& raster) {
    const std::string extension = LowerCaseAscii(ExtractFileExt(path));
    if (extension == ".jpg")
        LoadImage(path, ImageFormat::Jpeg, raster);
    else if (extension == ".bmp")
        LoadImage(path, ImageFormat::Bmp, raster);
    else
        return false;
    return true;
}

ImageFormat FormatOfName(const std::string& path) {
    const std::string extension = LowerCaseAscii(ExtractFileExt(path));
    if (extension == ".bmp") return ImageFormat::Bmp;
    if (extension == ".jpg" || extension == ".jpeg" || extension == ".jpe") return ImageFormat::Jpeg;
    if (extension == ".png") return ImageFormat::Png;
    return ImageFormat::None;
}

ImageFormat FormatOfContent(const std::uint8_t* data, std::size_t size) {
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return ImageFormat::Bmp;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFormat::Jpeg;
    if (LooksLikePng(data, size)) return ImageFormat::Png;
    return ImageFormat::None;
}

void LoadImage(const std::string& path, ImageFormat format, TBitmap& raster, LoadWarnings* warnings) {
    switch (format) {
        case ImageFormat::Bmp: {
            // Rows are read where they lie in the file.
            const RegularFile file(path);
            FillRaster(*OpenRowSource(file, format), raster, warnings);
            return;
        }
        case ImageFormat::Jpeg: {
            TJPEGImage jpeg;
            jpeg.LoadFromFile(path);
            DrawJpeg(jpeg, raster, warnings);
            return;
        }
        case ImageFormat::Png: {
            PixelBuffer data;
            const std::size_t size = ReadWholeFile(path, data);
            LoadImage(std::move(data), size, format, raster, warnings);
            return;
        }
        case ImageFormat::None: break;
    }
    throw BmxError(msg::BitmapNotValid);
}

void LoadImage(PixelBuffer data, std::size_t size, ImageFormat format, TBitmap& raster,
               LoadWarnings* warnings) {
    switch (format) {
        case ImageFormat::Bmp: {
            const MemoryBytes bytes(data.data(), size);
            FillRaster(*OpenRowSource(bytes, format), raster, warnings);
            return;
        }
        case ImageFormat::Jpeg: {
            TJPEGImage jpeg;
            jpeg.LoadFromBytes(std::move(data), size);
            DrawJpeg(jpeg, raster, warnings);
            return;
        }
        case ImageFormat::Png: {
            const MemoryBytes bytes(data.data(), size);
            FillRaster(*OpenRowSource(bytes, format), raster, warnings);
            return;
        }
        case ImageFormat::None: break;
    }
    throw BmxError(msg::BitmapNotValid);
}

std::size_t ReadAll(int fd, PixelBuffer& data) {
    std::size_t size = 0;
    PixelBuffer buffer = PixelBuffer::Allocate(std::size_t{1} << 20);
    for (;;) {
        if (size == buffer.size()) {
            PixelBuffer larger = PixelBuffer::Allocate(CheckedProduct(buffer.size(), 2));
            std::memcpy(larger.data(), buffer.data(), size);
            buffer = std::move(larger);
        }
        const ssize_t n = ::read(fd, buffer.data() + size, buffer.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ReadError(errno);
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    data = std::move(buffer);
    return size;
}
