/*
 * Turns 32-bit B, G, R, 0 rows, top row first, into a strip-based RGB TIFF written through libtiff
 * onto a descriptor the caller has opened. The sink gathers rows into one strip buffer, hands each
 * full strip to libtiff to compress, and writes the directory at the end. libtiff reaches the
 * descriptor through callbacks that share one Output record, so a system error met there is
 * reported ahead of libtiff's own words. Rows must add up to the exact height before Finish; a
 * sink dropped earlier leaves an incomplete file. CopyOut stands apart and copies one descriptor's
 * whole content to another.
 */
#include "tiff_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "pixel_memory.h"
#include "tiff_support.h"

namespace {

// About this much RGB a strip: each is compressed on its own, and much
// smaller strips cost deflate its history; a row at least.
constexpr std::uint64_t kStripBytes = std::uint64_t{256} << 10;

// The width must be positive, as the row size is a divisor. At width 1000 a row takes 3000 bytes
// and 262144 / 3000 gives 87 rows; at width 100000 the quotient is 0 and is raised to 1.
std::uint32_t RowsPerStrip(int width) {
    const std::uint64_t row = 3 * static_cast<std::uint64_t>(width);
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kStripBytes / row));
}

// The descriptor under libtiff, the TIFF starting where it stood at the open.
struct Output {
    int fd;
    std::uint64_t base;
    int error = 0;           // the first failed write's errno
    bool abandoned = false;  // given up: libtiff's last words go nowhere
};

tmsize_t NoRead(thandle_t, void*, tmsize_t) { return -1; }
tmsize_t WriteProc(thandle_t h, void* from, tmsize_t size) {
    auto* out = static_cast<Output*>(h);
    // After one failure each later write is refused, so a strip is never placed after a gap and
    // the first errno stays the one reported.
    if (out->abandoned || out->error != 0) return -1;
    const auto* bytes = static_cast<const std::uint8_t*>(from);
    auto left = static_cast<std::size_t>(size);
    while (left > 0) {
        const ssize_t n = ::write(out->fd, bytes, left);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes no bytes counts as an I/O error; retrying it could loop forever.
        if (n <= 0) {
            out->error = n < 0 ? errno : EIO;
            return -1;
        }
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    return size;
}
// libtiff counts offsets from the TIFF's own start. With base 100, a SEEK_SET to 8 goes to 108 in
// the file and returns 8. Relative and end seeks need no shift going in, but the position returned
// still loses the base.
toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    auto* out = static_cast<Output*>(h);
    off_t to = 0;
    if (whence == SEEK_SET)
        to = ::lseek(out->fd, static_cast<off_t>(out->base + offset), SEEK_SET);
    else
        to = ::lseek(out->fd, static_cast<off_t>(offset), whence);
    if (to < 0) {
        if (out->error == 0) out->error = errno;
        return static_cast<toff_t>(-1);
    }
    return static_cast<toff_t>(to) - out->base;
}
// The descriptor stays open: closing it is left to the caller.
int NoClose(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) {
    auto* out = static_cast<Output*>(h);
    struct stat st {};
    if (::fstat(out->fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < out->base) return 0;
    return static_cast<toff_t>(st.st_size) - out->base;
}
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

// The open file, closed with the sink however it ends. Unfinished, it is
// given up: libtiff's clean-up (which would write the directory) writes
// nothing then.
struct OpenTiff {
    TIFF* tif = nullptr;
    Output* output;
    explicit OpenTiff(Output* out) : output(out) {}
    ~OpenTiff() {
        if (!tif) return;
        // This must be set before the clean-up, which would otherwise flush through WriteProc.
        output->abandoned = true;
        TIFFCleanup(tif);
    }
    OpenTiff(const OpenTiff&) = delete;
    OpenTiff& operator=(const OpenTiff&) = delete;
};

class TiffSink : public RowSink {
public:
    TiffSink(int fd, int width, int height, TiffCompression compression)
        : output_{fd, 0}, width_(width), height_(height), rowsPerStrip_(RowsPerStrip(width)) {
        const off_t base = ::lseek(fd, 0, SEEK_CUR);
        if (base < 0) throw WriteError(errno);
        output_.base = static_cast<std::uint64_t>(base);
        // An image shorter than one strip gets a smaller buffer: 1000 by 50 needs 50 * 3 * 1000 =
        // 150000 bytes, not room for 87 rows.
        const std::uint64_t stripBytes =
            std::min<std::uint64_t>(rowsPerStrip_, static_cast<std::uint64_t>(height)) * 3 *
            static_cast<std::uint64_t>(width);
        strip_ = PixelBuffer::Allocate(stripBytes);

        // Classic or BigTIFF has to be settled here, before any data exists, because the header
        // fixes the width of the file's offsets.
        const char* mode = TiffNeedsBigTiff(width, height, compression) ? "w8" : "w";
        library_.Clear();
        open_.tif = TIFFClientOpenExt("TIFF output", mode, &output_, NoRead, WriteProc, SeekProc, NoClose,
                                      SizeProc, NoMap, NoUnmap, library_.Options());
        if (!open_.tif) Fail();
        // The chain stops at the first tag libtiff refuses, so the words it leaves are about that
        // tag.
        const int ok = TIFFSetField(open_.tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)) &&
                       TIFFSetField(open_.tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height)) &&
                       TIFFSetField(open_.tif, TIFFTAG_BITSPERSAMPLE, 8) &&
                       TIFFSetField(open_.tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
                       TIFFSetField(open_.tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                       TIFFSetField(open_.tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                       TIFFSetField(open_.tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
                       TIFFSetField(open_.tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip_) &&
                       SetCompression(compression);
        if (!ok) Fail();
    }

    // Rows may arrive in batches of any size, as the strip's fill level carries over between
    // calls. The stride is signed and counts bytes between row starts. The count is checked before
    // a row is copied, so a refused batch leaves the sink unchanged.
    void WriteRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) override {
        if (count < 0 || count > height_ - written_)
            throw std::logic_error("TIFF rows past the image's last");
        for (int i = 0; i < count; ++i, rows += stride) {
            std::uint8_t* out =
                strip_.data() + static_cast<std::size_t>(inStrip_) * 3 * static_cast<std::size_t>(width_);
            const std::uint8_t* in = rows;
            for (int x = 0; x < width_; ++x, in += 4, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
            ++written_;
            // The image's last row also closes a strip, which may be short: 200 rows at 87 a strip
            // go out as 87, 87 and 26.
            if (++inStrip_ == rowsPerStrip_ || written_ == height_) WriteStrip();
        }
    }

    void Finish() override {
        if (written_ != height_) throw std::logic_error("TIFF finished before its last row");
        library_.Clear();
        // The flush writes the directory. If it fails, the handle is still held by open_, whose
        // destructor then cleans up with writes refused.
        if (!TIFFFlush(open_.tif)) Fail();
        TIFFCleanup(std::exchange(open_.tif, nullptr));  // nothing left to flush
        // Catches a failed write or seek that libtiff did not pass on through its return values.
        if (output_.error != 0) throw WriteError(output_.error);
    }

private:
    bool SetCompression(TiffCompression compression) {
        if (compression == TiffCompression::None)
            return TIFFSetField(open_.tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // Neighbouring pixels of an enlarged image differ little, so their
        // differences pack much tighter than the samples themselves.
        return TIFFSetField(
                   open_.tif, TIFFTAG_COMPRESSION,
                   compression == TiffCompression::Lzw ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE) &&
               TIFFSetField(open_.tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }

    void WriteStrip() {
        // The size follows the rows gathered, not the buffer, so a short last strip carries no
        // stale rows. The cast comes first to keep the product in tmsize_t.
        const auto bytes = static_cast<tmsize_t>(inStrip_) * 3 * width_;
        library_.Clear();
        if (TIFFWriteEncodedStrip(open_.tif, stripIndex_, strip_.data(), bytes) < 0) Fail();
        ++stripIndex_;
        inStrip_ = 0;
    }

    // The errno wins over libtiff's text, since it names the cause, such as a full disk.
    [[noreturn]] void Fail() {
        if (output_.error != 0) throw WriteError(output_.error);
        const std::string& words = library_.FirstError();
        if (words.empty()) throw BmxError(msg::StreamWrite);
        throw BmxError(msg::StreamWrite, std::string(msg::StreamWrite) + " (" + words + ")");
    }

    // Order matters here: members are destroyed in reverse, so open_ cleans up while the output
    // record and the error handlers it calls still exist.
    tiff_support::Library library_;
    Output output_;
    OpenTiff open_{&output_};
    int width_, height_;
    std::uint32_t rowsPerStrip_;
    PixelBuffer strip_;
    std::uint32_t inStrip_ = 0;
    std::uint32_t stripIndex_ = 0;
    int written_ = 0;
};

}  // namespace

// Judges by the worst case, before compression. At 40000 by 35000 the raw data is 4.2 billion
// bytes in 17500 strips, which fits classic TIFF's 32-bit offsets uncompressed or with deflate,
// but LZW's allowance lifts it to 6.3 billion and selects BigTIFF.
bool TiffNeedsBigTiff(int width, int height, TiffCompression compression) {
    if (width <= 0 || height <= 0) return false;
    const std::uint64_t raw = 3 * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t strips =
        (static_cast<std::uint64_t>(height) + RowsPerStrip(width) - 1) / RowsPerStrip(width);
    std::uint64_t data = raw;
    // The worst the coders do on data that does not compress: deflate adds
    // a few bytes a block and its wrapper a strip; LZW's 12-bit codes can
    // take 1.5 times the bytes they stand for.
    if (compression == TiffCompression::Deflate) data += raw / 2048 + 64 * strips;
    if (compression == TiffCompression::Lzw) data += raw / 2 + 64 * strips;
    // The header, the directory and its tags, and each strip's offset and
    // size, 4 bytes each.
    const std::uint64_t overhead = 4096 + 8 * strips;
    return data + overhead > std::numeric_limits<std::uint32_t>::max();
}

std::unique_ptr<RowSink> OpenTiffSink(int fd, int width, int height, TiffCompression compression) {
    // An empty image never reaches TiffSink, whose strip arithmetic divides by the row size.
    if (width <= 0 || height <= 0) return OpenEmptySink();
    return std::make_unique<TiffSink>(fd, width, height, compression);
}

// The source must be seekable, as it is rewound first; the target is written from its current
// position and is never sought.
void CopyOut(int from, int to) {
    if (::lseek(from, 0, SEEK_SET) < 0) throw ReadError(errno);
    std::vector<std::uint8_t> buffer;
    TranslateBadAlloc([&] { buffer.resize(std::size_t{1} << 20); });
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ReadError(errno);
        if (got == 0) return;
        const std::uint8_t* p = buffer.data();
        auto left = static_cast<std::size_t>(got);
        // One write may take only part of the block, so the rest is offered again before the next
        // read overwrites the buffer.
        while (left > 0) {
            const ssize_t n = ::write(to, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw WriteError(errno);
            if (n == 0) throw WriteError(EIO);
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
}
