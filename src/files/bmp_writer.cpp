// BMP writing: the 32-bit file with its 54-byte header, rows bottom-up, into
// the file the replacement gives it.
#include "bmp_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "atomic_replace.h"
#include "regular_file.h"
#include "row_converter.h"

namespace {

void PutLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

constexpr std::size_t kHeaderBytes = 54;

// The 54-byte header of a 32-bit file, rows bottom-up.
void MakeHeader(std::uint8_t (&header)[kHeaderBytes], int width, int height, std::uint64_t pixelBytes) {
    std::fill(std::begin(header), std::end(header), 0);
    header[0] = 'B';
    header[1] = 'M';
    PutLe32(header + 2, static_cast<std::uint32_t>(kHeaderBytes + pixelBytes));
    PutLe32(header + 10, kHeaderBytes);
    PutLe32(header + 14, 40);
    PutLe32(header + 18, static_cast<std::uint32_t>(width));
    PutLe32(header + 22, static_cast<std::uint32_t>(height));
    PutLe16(header + 26, 1);
    PutLe16(header + 28, 32);
    PutLe32(header + 34, static_cast<std::uint32_t>(pixelBytes));
}

// Every byte of the pieces, or "Stream write error" with the system's
// reason. Short writes (a pipe, a signal) go on where they stopped.
void WriteAll(int fd, iovec* pieces, int count) {
    while (count > 0) {
        const ssize_t n = ::writev(fd, pieces, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw WriteError(errno);
        if (n == 0) throw WriteError(EIO);
        AdvancePieces(pieces, count, static_cast<std::size_t>(n));
    }
}

// The header, then the rows bottom-up, handed to the system many rows per
// call: row by row through a stream buffer it took 24,000 calls for a large
// result. Rows in another form are converted into a block of a few MB first.
// With `startWriteback` the disk is set to work on each block while the next
// one is copied; otherwise a large file waited whole in memory for the fsync.
void WriteImage(int fd, const RasterData& r, std::uint64_t pixelBytes, bool startWriteback) {
    if (!r.HasPixels()) return;
    std::uint8_t header[kHeaderBytes];
    MakeHeader(header, r.width, r.height, pixelBytes);

    constexpr std::size_t BlockBytes = std::size_t{4} << 20;
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(r.width);
    const int rowsPerCall = static_cast<int>(std::clamp<std::size_t>(BlockBytes / rowBytes, 1, IOV_MAX - 1));
    std::vector<iovec> pieces;
    std::vector<std::uint32_t> converted;
    std::unique_ptr<RowConverter> converter;
    TranslateBadAlloc([&] {
        pieces.reserve(static_cast<std::size_t>(rowsPerCall) + 1);
        if (!r.IsPlain32()) {
            converter = std::make_unique<RowConverter>(r);
            converted.resize(static_cast<std::size_t>(rowsPerCall) * static_cast<std::size_t>(r.width));
        }
    });
    pieces.push_back({header, sizeof header});
    std::uint64_t written = 0;
    for (int y = r.height - 1; y >= 0;) {
        for (int k = 0; k < rowsPerCall && y >= 0; ++k, --y) {
            void* row = r.Row(y);
            if (converter) {
                std::uint32_t* out = converted.data() + static_cast<std::size_t>(k) * r.width;
                converter->Convert(y, out);
                row = out;
            }
            pieces.push_back({row, rowBytes});
        }
        std::size_t bytes = 0;
        for (const iovec& piece : pieces) bytes += piece.iov_len;
        WriteAll(fd, pieces.data(), static_cast<int>(pieces.size()));
        pieces.clear();
        // Only a hint: the fsync that follows reports what went wrong.
        if (startWriteback)
            ::sync_file_range(fd, static_cast<off_t>(written), static_cast<off_t>(bytes),
                              SYNC_FILE_RANGE_WRITE);
        written += bytes;
    }
}

}  // namespace

namespace {

constexpr std::uint64_t kMostPixelBytes = std::numeric_limits<std::uint32_t>::max() - kHeaderBytes;

std::uint64_t CheckedPixelBytes(int width, int height) {
    const std::uint64_t pixelBytes =
        width > 0 && height > 0
            ? CheckedProduct(4 * static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))
            : 0;
    // The format's size fields have 32 bits; a larger file would carry false
    // sizes, so it is not written at all.
    if (pixelBytes > kMostPixelBytes) throw WriteError(EFBIG);
    return pixelBytes;
}

}  // namespace

void WriteBmpFile(const std::string& path, const RasterData& r) {
    const std::uint64_t pixelBytes = CheckedPixelBytes(r.width, r.height);
    ReplaceFile(path, [&](int fd, bool regular) { WriteImage(fd, r, pixelBytes, regular); });
}

void WriteBmp(int fd, const RasterData& r) { WriteImage(fd, r, CheckedPixelBytes(r.width, r.height), false); }

// ------------------------------------------------------------ as a sink

namespace {

// Into a file that can seek: the header first, then each band of rows at
// its place in the bottom-up file, in one call, its rows in reverse. The
// disk is set to work on each band as it is written.
class PlacedBmpSink : public RowSink {
public:
    PlacedBmpSink(int fd, int width, int height, std::uint64_t pixelBytes)
        : fd_(fd), height_(height), rowBytes_(4 * static_cast<std::size_t>(width)) {
        std::uint8_t header[kHeaderBytes];
        MakeHeader(header, width, height, pixelBytes);
        // The file's full length at once: the bands land anywhere in it.
        if (::ftruncate(fd, static_cast<off_t>(kHeaderBytes + pixelBytes)) != 0) throw WriteError(errno);
        WriteAt(header, sizeof header, 0);
    }

    void WriteRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) override {
        // Row y lies at 54 + (height - 1 - y) row lengths.
        const int last = next_ + count - 1;
        const off_t offset =
            static_cast<off_t>(kHeaderBytes + static_cast<std::uint64_t>(height_ - 1 - last) * rowBytes_);
        pieces_.clear();
        for (int i = count - 1; i >= 0; --i)
            pieces_.push_back({const_cast<std::uint8_t*>(rows + i * stride), rowBytes_});
        for (std::size_t at = 0; at < pieces_.size(); at += IOV_MAX - 1) {
            const int n = static_cast<int>(std::min<std::size_t>(IOV_MAX - 1, pieces_.size() - at));
            WriteAllAt(pieces_.data() + at, n, offset + static_cast<off_t>(at * rowBytes_));
        }
        // Only a hint: the fsync that follows reports what went wrong.
        ::sync_file_range(fd_, offset, static_cast<off_t>(count * rowBytes_), SYNC_FILE_RANGE_WRITE);
        next_ += count;
    }

    // The descriptor left at the file's end, as a sequential writer leaves it.
    void Finish() override {
        if (::lseek(fd_, 0, SEEK_END) < 0) throw WriteError(errno);
    }

private:
    void WriteAt(const void* bytes, std::size_t n, off_t offset) {
        iovec piece{const_cast<void*>(bytes), n};
        WriteAllAt(&piece, 1, offset);
    }
    void WriteAllAt(iovec* pieces, int count, off_t offset) {
        while (count > 0) {
            const ssize_t n = ::pwritev(fd_, pieces, count, offset);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw WriteError(errno);
            if (n == 0) throw WriteError(EIO);
            offset += n;
            AdvancePieces(pieces, count, static_cast<std::size_t>(n));
        }
    }

    int fd_, height_;
    std::size_t rowBytes_;
    int next_ = 0;
    std::vector<iovec> pieces_;
};

// Into a pipe or a device: its rows go out bottom first, so they are held
// until the last one has come, then written as the whole-image writer
// writes them.
class HeldBmpSink : public RowSink {
public:
    HeldBmpSink(int fd, int width, int height, std::uint64_t pixelBytes)
        : fd_(fd), pixelBytes_(pixelBytes), raster_(Plain32(width, height)) {}

    void WriteRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) override {
        for (int i = 0; i < count; ++i, ++next_)
            std::memcpy(raster_.Row(next_), rows + i * stride, 4 * static_cast<std::size_t>(raster_.width));
    }
    void Finish() override { WriteImage(fd_, raster_, pixelBytes_, false); }

private:
    int fd_;
    std::uint64_t pixelBytes_;
    RasterData raster_;
    int next_ = 0;
};

// The header, then each row as it comes, many rows a call.
class BottomFirstBmpSink : public RowSink {
public:
    BottomFirstBmpSink(int fd, int width, int height, std::uint64_t pixelBytes)
        : fd_(fd), rowBytes_(4 * static_cast<std::size_t>(width)) {
        MakeHeader(header_, width, height, pixelBytes);
    }
    void WriteRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) override {
        pieces_.clear();
        if (!headerWritten_) pieces_.push_back({header_, sizeof header_});
        headerWritten_ = true;
        for (int i = 0; i < count; ++i)
            pieces_.push_back({const_cast<std::uint8_t*>(rows + i * stride), rowBytes_});
        for (std::size_t at = 0; at < pieces_.size(); at += IOV_MAX - 1)
            WriteAll(fd_, pieces_.data() + at,
                     static_cast<int>(std::min<std::size_t>(IOV_MAX - 1, pieces_.size() - at)));
    }
    void Finish() override {}

private:
    int fd_;
    std::size_t rowBytes_;
    std::uint8_t header_[kHeaderBytes];
    bool headerWritten_ = false;
    std::vector<iovec> pieces_;
};

}  // namespace

bool WritesBmpBottomFirst(int fd) {
    // Rows are placed from the start of a regular file; one opened to append,
    // or already written into, takes the bytes as they come.
    struct stat file {};
    return ::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || (::fcntl(fd, F_GETFL) & O_APPEND) != 0 ||
           ::lseek(fd, 0, SEEK_CUR) != 0;
}

std::unique_ptr<RowSink> OpenBottomFirstBmpSink(int fd, int width, int height) {
    return std::make_unique<BottomFirstBmpSink>(fd, width, height, CheckedPixelBytes(width, height));
}

std::unique_ptr<RowSink> OpenBmpSink(int fd, int width, int height) {
    const std::uint64_t pixelBytes = CheckedPixelBytes(width, height);
    if (!WritesBmpBottomFirst(fd)) return std::make_unique<PlacedBmpSink>(fd, width, height, pixelBytes);
    return std::make_unique<HeldBmpSink>(fd, width, height, pixelBytes);
}

bool FitsBmp(std::uint64_t width, std::uint64_t height) {
    return width <= kMostPixelBytes / 4 && (width == 0 || height <= kMostPixelBytes / (4 * width));
}
