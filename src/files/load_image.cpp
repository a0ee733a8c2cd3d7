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
#include "tiff_reader.h"

namespace {

// Every row of the image into a fresh raster, which the target takes once
// all are read: a failure leaves the target as it was. A JPEG failure while
// decoding is the exception: the window's JPEG load has sized its raster to
// the image by then, so the raster takes the image's size, its pixels
// undefined (decoded, or black).
void FillRaster(RowSource& rows, TBitmap& raster, LoadWarnings* warnings) {
    RasterData fresh = Plain32(rows.Width(), rows.Height());
    try {
        if (fresh.HasPixels())
            rows.ReadRows(fresh.pixels.data(), static_cast<std::ptrdiff_t>(fresh.stride), fresh.height);
    } catch (const JpegDecodeError&) {
        // Fresh mapped memory reads 0 where nothing was written; small
        // arrays are cleared, so no later reader meets garbage.
        if (!fresh.pixels.Fresh() && fresh.HasPixels())
            std::memset(fresh.pixels.data(), 0, fresh.pixels.size());
        raster.TakePixels(std::move(fresh));
        throw;
    }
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
    if (extension == ".tif" || extension == ".tiff") return ImageFormat::Tiff;
    return ImageFormat::None;
}

ImageFormat FormatOfContent(const std::uint8_t* data, std::size_t size) {
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return ImageFormat::Bmp;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFormat::Jpeg;
    if (LooksLikePng(data, size)) return ImageFormat::Png;
    if (LooksLikeTiff(data, size)) return ImageFormat::Tiff;
    return ImageFormat::None;
}

void LoadImage(const std::string& path, ImageFormat format, TBitmap& raster, LoadWarnings* warnings) {
    // JPEG and PNG files are read whole first, as the window always has;
    // the other readers read their file where they need.
    if (format == ImageFormat::Jpeg || format == ImageFormat::Png) {
        PixelBuffer data;
        const std::size_t size = ReadWholeFile(path, data);
        LoadImage(std::move(data), size, format, raster, warnings);
        return;
    }
    const RegularFile file(path);
    FillRaster(*OpenRowSource(file, format), raster, warnings);
}

void LoadImage(PixelBuffer data, std::size_t size, ImageFormat format, TBitmap& raster,
               LoadWarnings* warnings) {
    // An empty JPEG file has no header to fail in: the load sizes the raster
    // to its size, 0 by 0, and the decoding then fails.
    if (format == ImageFormat::Jpeg && size == 0) raster.SetSize(0, 0);
    const MemoryBytes bytes(data.data(), size);
    FillRaster(*OpenRowSource(bytes, format), raster, warnings);
}

std::unique_ptr<RowSource> OpenRowSource(const ByteSource& bytes, ImageFormat format) {
    switch (format) {
        case ImageFormat::Bmp: return OpenBmpRows(bytes);
        case ImageFormat::Jpeg: return OpenJpegRows(bytes);
        case ImageFormat::Png: return OpenPngRows(bytes);
        case ImageFormat::Tiff: return OpenTiffRowSource(bytes);
        case ImageFormat::None: break;
    }
    throw BmxError(msg::BitmapNotValid);
}

std::size_t ReadWholeFile(const std::string& path, PixelBuffer& data) {
    const RegularFile file(path);
    data = PixelBuffer::Allocate(file.Size());
    return data.empty() ? 0 : file.ReadAt(data.data(), data.size(), 0);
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
