/*
 * Encodes a raster as a PNG on an open descriptor. The sink writes the signature and the IHDR
 * chunk when it is made, passes rows to the encoder, whose finished chunks come back through a
 * callback into the same descriptor, and adds IEND when finished. Rows must therefore come in
 * order, and finishing comes after the last of them. The whole-raster functions drive the same
 * sink with a single call for all rows.
 */
#include "png_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "atomic_replace.h"
#include "errors.h"
#include "png_deflate.h"

namespace {

// Most significant byte first, whatever the machine's own order, as PNG stores its integers: 640
// becomes 00 00 02 80.
void PutBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// All of the bytes into the descriptor; a failure is the system's reason.
void WriteOut(int fd, const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        // A write of nothing sets no errno, so it is reported as EIO; going round again could loop
        // forever.
        if (n <= 0) throw WriteError(n < 0 ? errno : EIO);
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

// A chunk without data, or with the 13 bytes of IHDR at most.
void WriteSmallChunk(int fd, const char* type, const std::uint8_t* data, std::size_t length) {
    // Length, type, data and CRC; IHDR fills all 25 bytes, IEND uses 12.
    std::uint8_t chunk[8 + 13 + 4];
    PutBe32(chunk, static_cast<std::uint32_t>(length));
    std::memcpy(chunk + 4, type, 4);
    if (length > 0) std::memcpy(chunk + 8, data, length);
    // The CRC covers the type and the data but not the length field, hence the start at byte 4.
    PutBe32(chunk + 8 + length,
            static_cast<std::uint32_t>(crc32(0, chunk + 4, static_cast<uInt>(4 + length))));
    WriteOut(fd, chunk, 8 + length + 4);
}

// The signature and the header: 8-bit RGB, not interlaced.
void WriteStart(int fd, int width, int height) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    WriteOut(fd, kSignature, sizeof kSignature);
    // Bytes 10 to 12 stay zero: compression method, filter method and no interlacing.
    std::uint8_t ihdr[13] = {};
    PutBe32(ihdr, static_cast<std::uint32_t>(width));
    PutBe32(ihdr + 4, static_cast<std::uint32_t>(height));
    ihdr[8] = 8;  // bits per sample
    ihdr[9] = 2;  // colour type: RGB
    WriteSmallChunk(fd, "IHDR", ihdr, sizeof ihdr);
}

class PngSink : public RowSink {
public:
    // The callback holds its own copy of the descriptor, not a pointer to the sink. Chunks come
    // only out of AddRows, so the signature and header written here precede them.
    PngSink(int fd, int width, int height, const PngDataOptions& options)
        : fd_(fd), data_(width, height, options, [fd](const std::uint8_t* bytes, std::size_t size) {
              WriteOut(fd, bytes, size);
          }) {
        WriteStart(fd, width, height);
    }

    void WriteRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) override {
        data_.AddRows(rows, stride, count);
    }
    void Finish() override {
        if (!data_.Complete()) throw std::logic_error("PNG finished before its last row");
        WriteSmallChunk(fd_, "IEND", nullptr, 0);
    }

private:
    // Borrowed: the sink never closes it.
    int fd_;
    PngImageData data_;
};

}  // namespace

std::unique_ptr<RowSink> OpenPngSink(int fd, int width, int height, const PngDataOptions& options) {
    return std::make_unique<PngSink>(fd, width, height, options);
}

std::unique_ptr<RowSink> OpenPngSink(int fd, int width, int height, int level, unsigned threads) {
    return OpenPngSink(fd, width, height, {.level = level, .threads = threads});
}

void WritePng(int fd, const TBitmap& raster, int level, unsigned threads) {
    const int width = raster.Width(), height = raster.Height();
    if (width <= 0 || height <= 0) return;  // as BMP: no pixels, no bytes
    // The step to the next row is measured from the raster itself; a single row has no second one
    // to ask for, and its stride is never needed.
    const auto* top = static_cast<const std::uint8_t*>(raster.ScanLine(0));
    // All rows in one call, so that they are filtered on all the threads.
    const std::ptrdiff_t stride = height > 1 ? static_cast<const std::uint8_t*>(raster.ScanLine(1)) - top : 0;
    const auto sink = OpenPngSink(fd, width, height, level, threads);
    sink->WriteRows(top, stride, height);
    sink->Finish();
}

void SavePngFile(const std::string& path, const TBitmap& raster, int level, unsigned threads) {
    ReplaceFile(path, [&](int fd, bool) { WritePng(fd, raster, level, threads); });
}
