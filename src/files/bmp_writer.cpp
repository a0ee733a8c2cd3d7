// BMP writing: the 32-bit file with its 54-byte header, rows bottom-up, into
// the file the replacement gives it.
#include "bmp_writer.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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
    std::uint8_t header[54] = {'B', 'M'};
    PutLe32(header + 2, static_cast<std::uint32_t>(54 + pixelBytes));
    PutLe32(header + 10, 54);
    PutLe32(header + 14, 40);
    PutLe32(header + 18, static_cast<std::uint32_t>(r.width));
    PutLe32(header + 22, static_cast<std::uint32_t>(r.height));
    PutLe16(header + 26, 1);
    PutLe16(header + 28, 32);
    PutLe32(header + 34, static_cast<std::uint32_t>(pixelBytes));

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

std::uint64_t CheckedPixelBytes(const RasterData& r) {
    const std::uint64_t pixelBytes = r.HasPixels() ? CheckedProduct(4 * static_cast<std::uint64_t>(r.width),
                                                                    static_cast<std::uint64_t>(r.height))
                                                   : 0;
    // The format's size fields have 32 bits; a larger file would carry false
    // sizes, so it is not written at all.
    if (pixelBytes > std::numeric_limits<std::uint32_t>::max() - 54) throw WriteError(EFBIG);
    return pixelBytes;
}

}  // namespace

void WriteBmpFile(const std::string& path, const RasterData& r) {
    const std::uint64_t pixelBytes = CheckedPixelBytes(r);
    ReplaceFile(path, [&](int fd, bool regular) { WriteImage(fd, r, pixelBytes, regular); });
}

void WriteBmp(int fd, const RasterData& r) { WriteImage(fd, r, CheckedPixelBytes(r), false); }
