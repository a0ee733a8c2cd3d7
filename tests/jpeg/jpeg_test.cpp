// TJPEGImage against an independent decode of the same file by djpeg with the
// same settings (floating-point DCT, fancy upsampling and block smoothing are
// djpeg's defaults; greyscale adds 236 levels with Floyd-Steinberg dithering).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "errors.h"
#include "imagefiles.h"
#include "jpeg_builder.h"
#include "jpegimage.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using bmp::WriteFile;

// Loads as the load command does: header, sizing, drawing.
std::unique_ptr<TBitmap> Decode(const std::string& path) {
    auto bitmap = std::make_unique<TBitmap>();
    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    bitmap->SetWidth(jpeg.Width());
    bitmap->SetHeight(jpeg.Height());
    jpeg.DrawTo(*bitmap);
    return bitmap;
}

struct Pnm {
    int width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> samples;
};

Pnm ReadPnm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    Pnm pnm;
    in >> magic >> pnm.width >> pnm.height >> maxval;
    in.get();
    pnm.channels = magic == "P6" ? 3 : 1;
    pnm.samples.resize(static_cast<std::size_t>(pnm.width) * pnm.height * pnm.channels);
    in.read(reinterpret_cast<char*>(pnm.samples.data()), static_cast<std::streamsize>(pnm.samples.size()));
    if (magic != "P5" && magic != "P6") pnm.width = pnm.height = -1;
    return pnm;
}

// djpeg exits with 2 after warnings (a truncated file), which still decodes.
Pnm DecodeWithDjpeg(const std::string& jpegPath, const std::string& extraOptions) {
    const std::string out = jpegPath + ".pnm";
    const std::string command = std::string(DJPEG_PROGRAM) + " -dct float " + extraOptions +
                                " -pnm -outfile '" + out + "' '" + jpegPath + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2)) << command;
    return ReadPnm(out);
}

// Compares every pixel word with djpeg's samples; the fourth byte must be 0.
void ExpectSamePixels(const TBitmap& bitmap, const Pnm& expected) {
    ASSERT_EQ(bitmap.Width(), expected.width);
    ASSERT_EQ(bitmap.Height(), expected.height);
    int mismatches = 0;
    for (int y = 0; y < expected.height; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(bitmap.ScanLine(y));
        for (int x = 0; x < expected.width; ++x) {
            const std::uint8_t* s =
                &expected.samples[(static_cast<std::size_t>(y) * expected.width + x) * expected.channels];
            const std::uint8_t r = s[0], g = s[expected.channels == 3 ? 1 : 0],
                               b = s[expected.channels == 3 ? 2 : 0];
            const std::uint8_t* p = row + 4 * x;
            if (p[0] != b || p[1] != g || p[2] != r || p[3] != 0) {
                if (++mismatches <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << int(p[2]) << "," << int(p[1])
                                  << "," << int(p[0]) << "," << int(p[3]) << " want " << int(r) << ","
                                  << int(g) << "," << int(b) << ",0";
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

struct DecodeCase {
    const char* name;
    int components;
    bool progressive;
    double keep;  // fraction of the file kept; below 1 the file ends early
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class JpegDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(JpegDecode, MatchesDjpeg) {
    const DecodeCase& c = GetParam();
    // Odd sizes leave partial blocks at the right and bottom edges.
    JpegSpec spec{.width = 61, .height = 47, .components = c.components, .progressive = c.progressive};
    spec.samples = TestSamples(spec.width, spec.height, spec.components);
    std::vector<std::uint8_t> file = MakeJpeg(spec);
    file.resize(static_cast<std::size_t>(static_cast<double>(file.size()) * c.keep));

    TempDir dir;
    const std::string path = dir.File("image.jpg");
    WriteFile(path, file);

    const auto bitmap = Decode(path);
    ASSERT_EQ(bitmap->PixelFormat(), TPixelFormat::pf32bit);
    const bool grey = c.components == 1;
    ExpectSamePixels(*bitmap, DecodeWithDjpeg(path, grey ? "-colors 236 -dither fs" : ""));

    if (grey) {
        std::set<int> levels;
        for (int y = 0; y < bitmap->Height(); ++y) {
            const auto* row = static_cast<const std::uint8_t*>(bitmap->ScanLine(y));
            for (int x = 0; x < bitmap->Width(); ++x) {
                ASSERT_EQ(row[4 * x], row[4 * x + 1]);
                ASSERT_EQ(row[4 * x], row[4 * x + 2]);
                levels.insert(row[4 * x]);
            }
        }
        EXPECT_LE(levels.size(), 236u);
        EXPECT_GT(levels.size(), 50u);  // the ramps really were dithered, not flattened
    }
}

INSTANTIATE_TEST_SUITE_P(Files, JpegDecode,
                         testing::Values(DecodeCase{"colour", 3, false, 1.0},
                                         DecodeCase{"colour_progressive", 3, true, 1.0},
                                         DecodeCase{"grey", 1, false, 1.0},
                                         DecodeCase{"grey_progressive", 1, true, 1.0},
                                         DecodeCase{"colour_truncated", 3, false, 0.6},
                                         // Incomplete scans are where block smoothing acts.
                                         DecodeCase{"colour_progressive_truncated", 3, true, 0.5},
                                         DecodeCase{"grey_truncated", 1, false, 0.6}),
                         [](const testing::TestParamInfo<DecodeCase>& p) { return p.param.name; });

// A complete progressive file holds the same coefficients as its baseline
// twin; decoded once, fully, it must give the same pixels.
TEST(JpegDecodeProgressive, DeliversTheCompleteImage) {
    JpegSpec spec{.width = 64, .height = 40, .components = 3};
    spec.samples = TestSamples(spec.width, spec.height, 3, 7);
    TempDir dir;
    WriteFile(dir.File("baseline.jpg"), MakeJpeg(spec));
    spec.progressive = true;
    WriteFile(dir.File("progressive.jpg"), MakeJpeg(spec));

    const auto baseline = Decode(dir.File("baseline.jpg"));
    const auto progressive = Decode(dir.File("progressive.jpg"));
    ASSERT_EQ(progressive->Width(), 64);
    ASSERT_EQ(progressive->Height(), 40);
    for (int y = 0; y < 40; ++y)
        ASSERT_EQ(0, std::memcmp(baseline->ScanLine(y), progressive->ScanLine(y), 64 * 4)) << "row " << y;
}

// Drawing is unscaled at (0, 0): the target keeps its size and its pixels
// outside the image, and one in another pixel form is made 32-bit first.
TEST(JpegDraw, CoversTheTargetFromItsTopLeftCorner) {
    JpegSpec spec{.width = 20, .height = 12, .components = 3};
    spec.samples = TestSamples(20, 12, 3);
    TempDir dir;
    WriteFile(dir.File("image.jpg"), MakeJpeg(spec));
    const auto full = Decode(dir.File("image.jpg"));
    TJPEGImage jpeg;
    jpeg.LoadFromFile(dir.File("image.jpg"));

    // An 8-bit file of the image's size, all index 0 (black).
    bmp::Spec eightBit;
    eightBit.width = 20;
    eightBit.height = 12;
    eightBit.bitCount = 8;
    eightBit.palette = {0x000000};
    eightBit.colorsUsed = 1;
    eightBit.pixels.assign(20 * 12, 0);
    bmp::WriteFile(dir.File("indexed.bmp"), bmp::Build(eightBit));

    struct Target {
        int width, height;
        bool indexed;
    };
    for (const Target t : {Target{20, 12, true}, Target{7, 5, false}, Target{33, 17, false}}) {
        SCOPED_TRACE(testing::Message() << t.width << " by " << t.height);
        TBitmap target;
        if (t.indexed) {
            target.LoadFromFile(dir.File("indexed.bmp"));
            ASSERT_EQ(target.PixelFormat(), TPixelFormat::pf8bit);
        } else {
            target.SetWidth(t.width);
            target.SetHeight(t.height);
        }
        jpeg.DrawTo(target);
        ASSERT_EQ(target.PixelFormat(), TPixelFormat::pf32bit);
        ASSERT_EQ(target.Width(), t.width);
        ASSERT_EQ(target.Height(), t.height);
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x) {
                std::uint32_t got, want = 0x00FFFFFF;  // white from the sizing rule
                std::memcpy(&got, static_cast<const std::uint8_t*>(target.ScanLine(y)) + 4 * x, 4);
                if (x < 20 && y < 12)
                    std::memcpy(&want, static_cast<const std::uint8_t*>(full->ScanLine(y)) + 4 * x, 4);
                ASSERT_EQ(got, want) << "pixel (" << x << ", " << y << ")";
            }
    }
}

// Four-component files are read as inverted (Adobe-style) CMYK: each colour
// is the ink-free sample scaled by the key sample.
TEST(JpegDecodeCmyk, ConvertsInvertedCmykAndYcckToRgb) {
    struct Patch {
        std::uint8_t c, m, y, k;
        int r, g, b;
    };
    const Patch patches[] = {
        {255, 255, 255, 255, 255, 255, 255},  // no ink
        {255, 0, 255, 255, 255, 0, 255},      // full magenta
        {200, 100, 50, 128, 100, 50, 25},
        {255, 255, 255, 0, 0, 0, 0},  // full black
    };
    const int side = 16, count = 4;
    for (bool ycck : {false, true}) {
        SCOPED_TRACE(ycck ? "YCCK" : "CMYK");
        JpegSpec spec{.width = side * count, .height = side, .components = 4, .ycck = ycck, .quality = 100};
        for (int y = 0; y < side; ++y)
            for (const Patch& p : patches)
                for (int x = 0; x < side; ++x) spec.samples.insert(spec.samples.end(), {p.c, p.m, p.y, p.k});
        TempDir dir;
        WriteFile(dir.File("cmyk.jpg"), MakeJpeg(spec));
        const auto bitmap = Decode(dir.File("cmyk.jpg"));
        ASSERT_EQ(bitmap->Width(), side * count);
        for (int i = 0; i < count; ++i) {
            // The middle of each patch, away from the ringing at its edges.
            const auto* px =
                static_cast<const std::uint8_t*>(bitmap->ScanLine(side / 2)) + 4 * (i * side + side / 2);
            EXPECT_NEAR(px[2], patches[i].r, 3) << "patch " << i;
            EXPECT_NEAR(px[1], patches[i].g, 3) << "patch " << i;
            EXPECT_NEAR(px[0], patches[i].b, 3) << "patch " << i;
            EXPECT_EQ(px[3], 0);
        }
    }
}

// Sets the library's own memory limit for one test.
class ScopedJpegMem {
public:
    explicit ScopedJpegMem(const char* value) { setenv("JPEGMEM", value, 1); }
    ~ScopedJpegMem() { unsetenv("JPEGMEM"); }
};

// A progressive file of a few hundred bytes that claims 65500 by 65500
// pixels needs gigabytes of coefficients before the first row comes out.
// Beyond the memory limit (the machine's available memory, or a smaller
// JPEGMEM) the library stops with its own error instead of allocating.
TEST(JpegDecodeProgressive, HugeClaimBeyondTheMemoryLimitIsAnError) {
    JpegSpec spec{.width = 16, .height = 16, .components = 3, .progressive = true};
    spec.samples = TestSamples(16, 16, 3);
    std::vector<std::uint8_t> file = MakeJpeg(spec);
    bool patched = false;
    for (std::size_t i = 0; i + 8 < file.size() && !patched; ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC2) {  // SOF2: length, precision, height, width
            file[i + 5] = 0xFF, file[i + 6] = 0xDC, file[i + 7] = 0xFF, file[i + 8] = 0xDC;
            patched = true;
        }
    ASSERT_TRUE(patched);
    TempDir dir;
    WriteFile(dir.File("huge.jpg"), file);

    ScopedJpegMem limit("64m");
    TJPEGImage jpeg;
    jpeg.LoadFromFile(dir.File("huge.jpg"));
    EXPECT_EQ(jpeg.Width(), 65500);
    EXPECT_EQ(jpeg.Height(), 65500);
    TBitmap small;  // the raster itself is not what this is about
    small.SetWidth(16);
    small.SetHeight(16);
    try {
        jpeg.DrawTo(small);
        FAIL() << "no error";
    } catch (const BmxError& e) {
        EXPECT_STREQ(e.what(), "JPEG error #49");  // no backing store for what does not fit
    }
}

struct ErrorCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
    std::string libraryText;  // the library's wording of the code
};

std::vector<std::uint8_t> TwoComponentJpeg() {
    JpegSpec spec{.width = 16, .height = 16, .components = 2};
    spec.samples = TestSamples(16, 16, 2);
    return MakeJpeg(spec);
}

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class JpegErrors : public testing::TestWithParam<ErrorCase> {};

// Fatal library errors carry the library's message code and its wording,
// whether they come while the header is read or while the image is decoded.
TEST_P(JpegErrors, FailWithTheLibraryCode) {
    TempDir dir;
    const std::string path = dir.File("bad.jpg");
    WriteFile(path, GetParam().bytes);
    try {
        Decode(path);
        FAIL() << "no error";
    } catch (const JpegDecodeError& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
        EXPECT_EQ(e.LibraryText(), GetParam().libraryText);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, JpegErrors,
                         testing::Values(ErrorCase{"empty", {}, "JPEG error #42", "Empty input file"},
                                         ErrorCase{"bmp_bytes",
                                                   {'B', 'M', 0x46, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0},
                                                   "JPEG error #53",
                                                   "Not a JPEG file: starts with 0x42 0x4d"},
                                         ErrorCase{"soi_then_end",
                                                   {0xFF, 0xD8, 0xFF, 0xD9},
                                                   "JPEG error #51",
                                                   "JPEG datastream contains no image"},
                                         ErrorCase{"two_components", TwoComponentJpeg(), "JPEG error #27",
                                                   "Unsupported color conversion request"}),
                         [](const testing::TestParamInfo<ErrorCase>& p) { return p.param.name; });

TEST(JpegErrors, EmptyFileHasNoSizeUntilDrawn) {
    TempDir dir;
    WriteFile(dir.File("empty.jpg"), {});
    TJPEGImage jpeg;
    jpeg.LoadFromFile(dir.File("empty.jpg"));
    EXPECT_EQ(jpeg.Width(), 0);
    EXPECT_EQ(jpeg.Height(), 0);
}

TEST(JpegErrors, UnopenableFileGivesTheOpenError) {
    TempDir dir;
    const std::string missing = dir.File("missing.jpg");
    const std::string folder = dir.File("folder.jpg");
    const std::string fifo = dir.File("fifo.jpg");
    fs::create_directory(folder);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opening it must not wait for a writer
    for (const auto& [path, cause] :
         {std::pair{missing, "No such file or directory"}, std::pair{folder, "Is a directory"},
          std::pair{fifo, "Invalid argument"}}) {
        TJPEGImage jpeg;
        try {
            jpeg.LoadFromFile(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const BmxError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". " + cause);
        }
    }
}

}  // namespace
