// The PNG writer's encoder: the same file at every thread count and however
// the rows arrive; read back (by libspng) as the raster's pixels, within one
// strip and across many, at every level and with every filter; a failed
// write says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "errors.h"
#include "imagefiles.h"
#include "png_deflate.h"
#include "png_reader.h"
#include "png_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A photo-like raster: smooth shading with a little noise, a flat block and
// a strip of pure noise, so that rows take different filters. The fourth
// bytes are noise too: the file must leave them out.
void Paint(TBitmap& raster, int width, int height, std::uint32_t seed) {
    raster.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        auto* row = static_cast<std::uint8_t*>(raster.ScanLine(y));
        for (int x = 0; x < width; ++x, row += 4) {
            seed = seed * 1664525u + 1013904223u;
            const unsigned grain = seed >> 29;
            const bool flat = x < width / 4 && y < height / 4, noise = y % 50 >= 45;
            for (int c = 0; c < 3; ++c) {
                const double shade = 128 + 90 * std::sin(0.013 * (c + 1) * x + 0.021 * y + c);
                row[c] = flat    ? 200
                         : noise ? static_cast<std::uint8_t>(seed >> (8 * c))
                                 : static_cast<std::uint8_t>(shade + grain);
            }
            row[3] = static_cast<std::uint8_t>(seed >> 24);
        }
    }
}

// A file in memory, written through a descriptor as the tool writes one.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("png", 0)) { EXPECT_GE(fd_, 0); }
    ~MemoryFile() { ::close(fd_); }
    int fd() const { return fd_; }
    Bytes Contents() const {
        Bytes out(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END)));
        EXPECT_EQ(::pread(fd_, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
        return out;
    }

private:
    int fd_;
};

Bytes Written(const TBitmap& raster, int level, unsigned threads) {
    MemoryFile file;
    WritePng(file.fd(), raster, level, threads);
    return file.Contents();
}

// Through the sink, `band` rows a call.
Bytes WrittenInBands(const TBitmap& raster, const PngDataOptions& options, int band) {
    MemoryFile file;
    const auto sink = OpenPngSink(file.fd(), raster.Width(), raster.Height(), options);
    for (int y = 0; y < raster.Height(); y += band) {
        const auto* top = static_cast<const std::uint8_t*>(raster.ScanLine(y));
        const std::ptrdiff_t stride = raster.Height() > 1
                                          ? static_cast<const std::uint8_t*>(raster.ScanLine(1)) -
                                                static_cast<const std::uint8_t*>(raster.ScanLine(0))
                                          : 0;
        sink->WriteRows(top, stride, std::min(band, raster.Height() - y));
    }
    sink->Finish();
    return file.Contents();
}

// The chunks' image data as one zlib stream, inflated by zlib itself,
// which checks the header and the Adler-32 at its end.
std::size_t InflatedBytes(const Bytes& file) {
    Bytes data;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                   std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                        file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        at += 12 + length;
    }
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = data.data();
    z.avail_in = static_cast<uInt>(data.size());
    std::size_t total = 0;
    int code = Z_OK;
    while (code == Z_OK) {
        std::uint8_t out[1 << 16];
        z.next_out = out;
        z.avail_out = sizeof out;
        code = inflate(&z, Z_NO_FLUSH);
        total += sizeof out - z.avail_out;
    }
    EXPECT_EQ(code, Z_STREAM_END) << (z.msg ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream's end";
    inflateEnd(&z);
    return total;
}

// The file reads back, without a word from libspng, as the raster's B, G, R
// bytes with the fourth byte 0; zlib finds one whole stream of the
// filtered rows.
void ExpectReadsBack(const Bytes& file, const TBitmap& raster) {
    EXPECT_EQ(InflatedBytes(file), static_cast<std::size_t>(raster.Height()) * (1 + 3 * raster.Width()));
    RasterData r;
    LoadWarnings warnings;
    ReadPng(file.data(), file.size(), r, &warnings);
    EXPECT_FALSE(warnings.Any()) << warnings.Text();
    ASSERT_EQ(r.width, raster.Width());
    ASSERT_EQ(r.height, raster.Height());
    for (int y = 0; y < r.height; ++y) {
        const auto* want = static_cast<const std::uint32_t*>(raster.ScanLine(y));
        const auto* got = reinterpret_cast<const std::uint32_t*>(r.Row(y));
        for (int x = 0; x < r.width; ++x) ASSERT_EQ(got[x], want[x] & 0xFFFFFF) << "pixel " << x << ", " << y;
    }
}

struct Size {
    int width, height;
};

// Within a strip, across a strip's end, and over several strips (3 bytes a
// pixel and one a row).
TEST(PngWrite, TheSameFileAtEveryThreadCount) {
    static_assert(kPngStripBytes == std::size_t{1} << 20, "sizes below chosen for 1 MiB strips");
    for (const Size size :
         {Size{1, 1}, Size{1, 300}, Size{6, 5}, Size{37, 19}, Size{703, 600}, Size{1001, 1200}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        TBitmap raster;
        Paint(raster, size.width, size.height, 7);
        const Bytes one = Written(raster, kDefaultPngLevel, 1);
        ExpectReadsBack(one, raster);
        for (unsigned threads = 2; threads <= 8; ++threads)
            ASSERT_EQ(Written(raster, kDefaultPngLevel, threads), one) << threads << " threads";
    }
}

// Bands of any size, cut anywhere against the strips, give the file the
// whole raster gives in one call.
TEST(PngWrite, RowsInBandsGiveTheSameFile) {
    TBitmap raster;
    Paint(raster, 701, 600, 8);
    const Bytes whole = Written(raster, kDefaultPngLevel, 2);
    for (int band : {1, 7, 250, 599}) {
        SCOPED_TRACE(band);
        EXPECT_EQ(WrittenInBands(raster, {.level = kDefaultPngLevel, .threads = 2}, band), whole);
    }
}

// Every level reads back; level 0 stores (the file holds every filtered
// byte, a filter-type byte a row, and then some), the others pack.
TEST(PngWrite, EveryLevelReadsBack) {
    TBitmap raster;
    Paint(raster, 701, 600, 9);
    const std::size_t filtered = 600 * (1 + 3 * 701);
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(level);
        const Bytes file = Written(raster, level, 3);
        ExpectReadsBack(file, raster);
        if (level == 0) {
            EXPECT_GT(file.size(), filtered);
        } else {
            EXPECT_LT(file.size(), filtered * 3 / 4);
        }
    }
}

// Each filter alone and the per-row choice, with the strip the encoder
// uses and with strips so small that rows straddle them and a strip's
// priming reaches back over many strips.
TEST(PngWrite, EveryFilterReadsBack) {
    TBitmap raster;
    Paint(raster, 301, 97, 10);
    for (const unsigned filters : {PngFilter::kNone, PngFilter::kSub, PngFilter::kUp, PngFilter::kAverage,
                                   PngFilter::kPaeth, PngFilter::kAll, PngFilter::kUp | PngFilter::kPaeth})
        for (const std::size_t strip : {std::size_t{999}, kPngStripBytes}) {
            SCOPED_TRACE(testing::Message() << "filters " << filters << ", strip " << strip);
            const PngDataOptions options{.level = 6, .threads = 3, .stripBytes = strip, .filters = filters};
            const Bytes file = WrittenInBands(raster, options, 10);
            ExpectReadsBack(file, raster);
            PngDataOptions alone = options;
            alone.threads = 1;
            EXPECT_EQ(WrittenInBands(raster, alone, 97), file);
        }
}

// A full device, and a reader gone after the header: the write error names
// the system's reason, whether the header or a strip met it.
TEST(PngWrite, AFailedWriteSaysWhy) {
    TBitmap raster;
    Paint(raster, 5, 3, 11);
    const auto* rows = static_cast<const std::uint8_t*>(raster.ScanLine(0));
    const std::ptrdiff_t stride = static_cast<const std::uint8_t*>(raster.ScanLine(1)) - rows;
    const auto expectError = [](const std::string& cause, const auto& write) {
        try {
            write();
            ADD_FAILURE() << "written";
        } catch (const BmxError& e) {
            EXPECT_EQ(e.ToolText(), "Stream write error (" + cause + ")");
        }
    };

    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    expectError("No space left on device", [&] { WritePng(full, raster); });
    ::close(full);

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    const auto sink = OpenPngSink(pipe[1], 5, 3);  // the header waits in the pipe
    ::close(pipe[0]);
    expectError("Broken pipe", [&] {
        sink->WriteRows(rows, stride, 3);
        sink->Finish();
    });
    std::signal(SIGPIPE, previous);
    ::close(pipe[1]);
}

}  // namespace
