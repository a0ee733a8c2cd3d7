// Hostile JPEG files, read the way the load command reads them: the file and
// its header, a raster sized to it, then the decoding into it. What the
// library refuses comes back as "JPEG error #<its code>"; what it can recover
// from loads. Either way the next load works as if nothing had happened.
#include <gtest/gtest.h>
#include <jerror.h>
#include <jpeglib.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "imagefiles.h"
#include "jpegimage.h"
#include "sample_files.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string JpegError(int code) { return "JPEG error #" + std::to_string(code); }

struct Loaded {
    std::optional<std::string> error;
    bool failedInHeader = false;
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

// The load command's steps. The raster starts as a 3 x 1 marker image, so a
// failure in the header can show that it was left alone.
Loaded Load(const std::string& path, const Bytes& file) {
    bmp::WriteFile(path, file);
    Loaded out;
    TBitmap raster;
    raster.SetWidth(3);
    raster.SetHeight(1);
    static_cast<std::uint32_t*>(raster.ScanLine(0))[2] = 0xC0FFEE;
    TJPEGImage jpeg;
    try {
        jpeg.LoadFromFile(path);
    } catch (const BmxError& e) {
        out.error = e.what();
        out.failedInHeader = true;
        EXPECT_EQ(raster.Width(), 3);
        EXPECT_EQ(static_cast<const std::uint32_t*>(raster.ScanLine(0))[2], 0xC0FFEEu);
        return out;
    }
    try {
        raster.SetWidth(jpeg.Width());
        raster.SetHeight(jpeg.Height());
        jpeg.DrawTo(raster);
    } catch (const BmxError& e) {
        out.error = e.what();
        return out;
    }
    out.width = raster.Width();
    out.height = raster.Height();
    for (int y = 0; y < raster.Height(); ++y)
        for (int x = 0; x < raster.Width(); ++x)
            out.pixels.push_back(static_cast<const std::uint32_t*>(raster.ScanLine(y))[x]);
    return out;
}

// "JPEG error #n" with n one of the library's message codes.
::testing::AssertionResult IsLibraryError(const std::optional<std::string>& error) {
    if (!error) return ::testing::AssertionFailure() << "loaded";
    int code = -1;
    char rest = 0;
    if (std::sscanf(error->c_str(), "JPEG error #%d%c", &code, &rest) != 1 || code <= 0 ||
        code >= JMSG_LASTMSGCODE || *error != JpegError(code))
        return ::testing::AssertionFailure() << *error;
    return ::testing::AssertionSuccess();
}

// Where a file's parts lie: the frame header, the first Huffman table, the
// first scan header, and the entropy-coded data of every scan.
struct Layout {
    std::size_t frame = 0;     // the SOFn marker
    std::size_t firstDht = 0;  // 0 if none
    std::size_t firstSos = 0;
    std::vector<std::pair<std::size_t, std::size_t>> scans;  // entropy data, [begin, end)
};

Layout LayoutOf(const Bytes& f) {
    Layout l;
    std::size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        const int marker = f[i + 1];
        if (marker == 0xD9) break;
        const std::size_t length = static_cast<std::size_t>(f[i + 2] << 8 | f[i + 3]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
            !l.frame)
            l.frame = i;
        if (marker == 0xC4 && !l.firstDht) l.firstDht = i;
        i += 2 + length;
        if (marker == 0xDA) {
            if (!l.firstSos) l.firstSos = i - 2 - length;
            std::size_t end = i;  // up to the next marker that is not a restart
            while (end + 1 < f.size() && !(f[end] == 0xFF && f[end + 1] != 0 && (f[end + 1] & 0xF8) != 0xD0))
                ++end;
            l.scans.emplace_back(i, end);
            i = end;
        }
    }
    return l;
}

Bytes Seed(const std::string& name) {
    for (const auto& [n, bytes] : seeds::Jpeg())
        if (n == name) return bytes;
    ADD_FAILURE() << "no seed " << name;
    return {};
}

Bytes Patched(Bytes f, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) f.at(at++) = b;
    return f;
}

class HostileJpeg : public ::testing::Test {
protected:
    // After every failure the next load must give exactly what a fresh
    // program would.
    void ExpectCleanState() {
        const Loaded again = Load(dir.File("good.jpg"), good);
        ASSERT_FALSE(again.error) << *again.error;
        EXPECT_EQ(again.pixels, reference.pixels);
    }

    void SetUp() override {
        good = Seed("rgb_420");
        reference = Load(dir.File("good.jpg"), good);
        ASSERT_FALSE(reference.error);
    }

    TempDir dir;
    Bytes good;
    Loaded reference;
};

struct Refusal {
    std::string name;
    Bytes file;
    int code;
};

TEST_F(HostileJpeg, RefusalsCarryTheLibraryCode) {
    const Bytes rgb = Seed("rgb_420"), progressive = Seed("progressive");
    const std::size_t sof = LayoutOf(rgb).frame;  // FF C0, length(2), precision, height(2), width(2), count
    const std::size_t dht = LayoutOf(rgb).firstDht;
    Bytes notJpeg(100);
    for (std::size_t i = 0; i < notJpeg.size(); ++i) notJpeg[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const Refusal cases[] = {
        {"empty", {}, JERR_INPUT_EMPTY},
        {"one_byte", {0xFF}, JERR_NO_SOI},
        {"not_a_jpeg", notJpeg, JERR_NO_SOI},
        {"soi_then_eoi", {0xFF, 0xD8, 0xFF, 0xD9}, JERR_NO_IMAGE},
        {"precision_12", Patched(rgb, sof + 4, {12}), JERR_BAD_PRECISION},
        {"precision_16", Patched(progressive, LayoutOf(progressive).frame + 4, {16}), JERR_BAD_PRECISION},
        {"lossless", Patched(rgb, sof + 1, {0xC3}), JERR_SOF_UNSUPPORTED},
        {"hierarchical", Patched(rgb, sof + 1, {0xC5}), JERR_SOF_UNSUPPORTED},
        {"height_0", Patched(rgb, sof + 5, {0, 0}), JERR_EMPTY_IMAGE},
        {"width_0", Patched(rgb, sof + 7, {0, 0}), JERR_EMPTY_IMAGE},
        {"width_65535", Patched(rgb, sof + 7, {0xFF, 0xFF}), JERR_IMAGE_TOO_BIG},
        {"no_components", Patched(rgb, sof + 9, {0}), JERR_EMPTY_IMAGE},
        {"component_count_against_length", Patched(rgb, sof + 9, {11}), JERR_BAD_LENGTH},
        {"sampling_0", Patched(rgb, sof + 11, {0x00}), JERR_BAD_SAMPLING},
        {"sampling_5", Patched(rgb, sof + 11, {0x55}), JERR_BAD_SAMPLING},
        {"missing_quant_table", Patched(rgb, sof + 12, {3}), JERR_NO_QUANT_TABLE},
        {"huffman_counts_overflow", Patched(rgb, dht + 5, {0xFF, 0xFF}), JERR_BAD_HUFF_TABLE},
        {"huffman_table_class_2", Patched(rgb, dht + 4, {0x20}), JERR_DHT_INDEX},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded got = Load(dir.File("bad.jpg"), c.file);
        EXPECT_EQ(got.error.value_or("loaded"), JpegError(c.code));
        ExpectCleanState();
    }
}

// What the library can decode loads, with the header's size.
TEST_F(HostileJpeg, RecoverableFilesLoad) {
    const Bytes rgb = Seed("rgb_420");
    const Layout l = LayoutOf(rgb);
    // Arithmetic coding carries the same coefficients, so the same pixels.
    JpegSpec o;
    const Loaded huffman = Load(dir.File("h.jpg"), seeds::SeedJpeg(o));
    o.arithmetic = true;
    const Loaded arithmetic = Load(dir.File("a.jpg"), seeds::SeedJpeg(o));
    ASSERT_FALSE(arithmetic.error) << *arithmetic.error;
    EXPECT_EQ(arithmetic.pixels, huffman.pixels);

    // Four components load as colour; a bogus colour transform flag in the
    // Adobe segment is the library's to judge.
    for (const char* name : {"cmyk", "ycck"}) {
        const Loaded got = Load(dir.File("four.jpg"), Seed(name));
        ASSERT_FALSE(got.error) << name << ": " << *got.error;
        EXPECT_EQ(got.width, 8);
    }

    // A header that claims far more rows than the data holds: the rows the
    // data lacks are the library's fill-in.
    const Loaded tall = Load(dir.File("tall.jpg"), Patched(rgb, l.frame + 5, {0x10, 0x00}));
    ASSERT_FALSE(tall.error) << *tall.error;
    EXPECT_EQ(tall.width, 16);
    EXPECT_EQ(tall.height, 4096);
    ExpectCleanState();
}

// A declared size no memory can take is refused before decoding, and the
// same size within memory decodes as far as the data goes.
TEST_F(HostileJpeg, HugeDeclaredSizeIsOutOfMemoryNotACrash) {
    const Bytes huge = Patched(good, LayoutOf(good).frame + 5, {0xFF, 0xDC, 0xFF, 0xDC});  // 65500 x 65500
    SetRasterAllocationLimit(std::uint64_t{64} << 20);
    const Loaded got = Load(dir.File("huge.jpg"), huge);
    SetRasterAllocationLimit(0);
    EXPECT_EQ(got.error.value_or("loaded"), "Out of system resources");
    ExpectCleanState();
}

// Every cut of every kind of file: before the first scan the library
// refuses (there is no image yet); a cut inside any scan's data loads, the
// missing part as the library fills it in; a cut inside a marker segment
// between them is the library's to judge, but never anything else.
TEST_F(HostileJpeg, EveryTruncationPoint) {
    for (const char* name : {"rgb_420", "grey", "progressive", "arithmetic", "cmyk", "rgb_422_restarts"}) {
        SCOPED_TRACE(name);
        const Bytes file = Seed(name);
        const Loaded whole = Load(dir.File("whole.jpg"), file);
        ASSERT_FALSE(whole.error);
        const Layout l = LayoutOf(file);
        ASSERT_FALSE(l.scans.empty());
        for (std::size_t cut = 0; cut < file.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const Loaded got =
                Load(dir.File("cut.jpg"), Bytes(file.begin(), file.begin() + static_cast<long>(cut)));
            bool inScan = false;
            for (const auto& [begin, end] : l.scans) inScan = inScan || (cut >= begin && cut <= end);
            if (cut < l.firstSos) {
                EXPECT_TRUE(IsLibraryError(got.error));
            } else if (inScan) {
                EXPECT_FALSE(got.error) << *got.error;
            } else if (got.error) {
                EXPECT_TRUE(IsLibraryError(got.error));
            }
            if (!got.error) {
                EXPECT_EQ(got.width, whole.width);
                EXPECT_EQ(got.height, whole.height);
            }
        }
        ExpectCleanState();
    }
}

// Damaged entropy data of the first scan (no byte turned into a marker) is
// decoded with the library's recovery: it loads with its size.
TEST_F(HostileJpeg, CorruptEntropyDataLoads) {
    for (const char* name : {"rgb_420", "grey", "progressive", "arithmetic", "optimized"}) {
        SCOPED_TRACE(name);
        const Bytes file = Seed(name);
        const auto [begin, end] = LayoutOf(file).scans.at(0);
        for (std::size_t at = begin; at < end; ++at) {
            if (file[at] == 0xFF || file[at - 1] == 0xFF || (file[at] ^ 0x5A) == 0xFF) continue;
            Bytes damaged = file;
            damaged[at] ^= 0x5A;
            const Loaded got = Load(dir.File("damaged.jpg"), damaged);
            ASSERT_FALSE(got.error) << "byte " << at << ": " << *got.error;
            EXPECT_GT(got.width, 0);
        }
        ExpectCleanState();
    }
}

}  // namespace
