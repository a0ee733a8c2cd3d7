// The readers as streams of rows. Read in bands of random sizes, from a
// file and from memory, every reader gives what reading the whole image
// gives, byte for byte, warnings included; a file cut short keeps the rows
// it has.
#include "row_source.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "jpeg_builder.h"
#include "load_image.h"
#include "png_builder.h"
#include "raster_pixels.h"
#include "regular_file.h"
#include "sample_files.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

struct Image {
    int width = 0, height = 0;
    Words words;  // top row first
    std::string warnings;
};

// Words beside each row that no reader may touch.
constexpr int kGuardWords = 3;
constexpr std::uint32_t kGuard = 0xA5A5A5A5u;

// Every row, in bands of 1 to 3 rows or of any size left, into rows with
// guard words between them.
Image InBands(const ByteSource& bytes, ImageFormat format, std::mt19937& random) {
    const auto rows = OpenRowSource(bytes, format);
    Image image{rows->Width(), rows->Height(), {}, {}};
    const auto stride = static_cast<std::size_t>(image.width + kGuardWords);
    Words buffer(stride * static_cast<std::size_t>(image.height), kGuard);
    while (rows->NextRow() < image.height) {
        const int left = image.height - rows->NextRow();
        const int n = random() % 2 ? std::uniform_int_distribution<int>(1, left)(random)
                                   : std::min(left, static_cast<int>(random() % 3) + 1);
        rows->ReadRows(reinterpret_cast<std::uint8_t*>(buffer.data() + stride * rows->NextRow()),
                       static_cast<std::ptrdiff_t>(4 * stride), n);
    }
    for (int y = 0; y < image.height; ++y) {
        const std::uint32_t* row = buffer.data() + stride * y;
        image.words.insert(image.words.end(), row, row + image.width);
        for (int g = 0; g < kGuardWords; ++g) EXPECT_EQ(row[image.width + g], kGuard) << "row " << y;
    }
    image.warnings = rows->Warnings().Text();
    return image;
}

// The whole image in one request, rows back to back.
Image AtOnce(const ByteSource& bytes, ImageFormat format) {
    const auto rows = OpenRowSource(bytes, format);
    Image image{rows->Width(), rows->Height(), {}, {}};
    image.words.resize(static_cast<std::size_t>(image.width) * image.height);
    if (!image.words.empty())
        rows->ReadRows(reinterpret_cast<std::uint8_t*>(image.words.data()), 4 * image.width, image.height);
    image.warnings = rows->Warnings().Text();
    return image;
}

// The whole-image reads the readers are held to: BMP read whole in its own
// form, then converted; PNG decoded whole by libspng from memory (a cut
// leaves the rest of the image 0), a complete one saying whether it was
// transparent; JPEG asked for all its rows at once.
Image Whole(const std::string& path, ImageFormat format) {
    const Bytes file = bmp::ReadFile(path);
    Image image;
    if (format == ImageFormat::Bmp) {
        TBitmap raster;
        raster.LoadFromFile(path);
        raster.SetPixelFormat(TPixelFormat::pf32bit);
        return {raster.Width(), raster.Height(), Pixels(raster), {}};
    }
    if (format == ImageFormat::Png) {
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, file.data(), file.size());
        spng_ihdr ihdr{};
        spng_get_ihdr(ctx, &ihdr);
        std::size_t size = 0;
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
        Bytes rgba(size, 0);
        const bool complete =
            spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
        spng_ctx_free(ctx);
        image.width = static_cast<int>(ihdr.width);
        image.height = static_cast<int>(ihdr.height);
        bool transparent = false;
        for (std::size_t i = 0; i < size; i += 4) {
            image.words.push_back(static_cast<std::uint32_t>(rgba[i]) << 16 | rgba[i + 1] << 8 | rgba[i + 2]);
            transparent |= rgba[i + 3] != 255;
        }
        if (complete && transparent) image.warnings = warning_text::TransparencyDropped;
        return image;
    }
    return AtOnce(MemoryBytes(file.data(), file.size()), format);
}

// Whether libspng, decoding the whole file, finds every pixel opaque.
bool Opaque(const Bytes& png) {
    TempDir dir;
    bmp::WriteFile(dir.File("image.png"), png);
    const Image whole = Whole(dir.File("image.png"), ImageFormat::Png);
    return whole.warnings.empty();
}

struct Case {
    std::string name;
    ImageFormat format;
    Bytes file;
    std::string warnings;  // what the reader says first
    Bytes sameAs{};        // a file of the same pixels, if not this one
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Bytes Cut(Bytes b, double keep) {
    b.resize(static_cast<std::size_t>(static_cast<double>(b.size()) * keep));
    return b;
}

bmp::Spec Bmp(int bits, int w, int h, bool topDown) {
    bmp::Spec s = bits <= 8 ? seeds::Indexed(bits, w, h, topDown) : seeds::Direct(bits, w, h);
    if (topDown && bits > 8) {
        s.height = -h;
        const std::uint32_t modulo = bits == 16 ? 0x10000u : bits == 24 ? 0x1000000u : 0xFFFFFFFFu;
        s.pixels = bmp::PackRows(w, h, bits, seeds::Values(w, h, modulo, 0x9E37), true);
    }
    return s;
}

Bytes NoisyJpeg(int width, int height, bool progressive) {
    JpegSpec spec{.width = width, .height = height, .progressive = progressive, .quality = 95};
    std::mt19937 random(7);
    for (int i = 0; i < width * height * 3; ++i) spec.samples.push_back(static_cast<std::uint8_t>(random()));
    return MakeJpeg(spec);
}

// Application segments the decoder skips: two of the largest, so a skip
// crosses the data source's pieces.
Bytes WithLargeSegments(const Bytes& jpeg) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (int i = 0; i < 2; ++i) {
        out.insert(out.end(), {0xFF, 0xEF, 0xFF, 0xFF});
        out.insert(out.end(), 0xFFFF - 2, static_cast<std::uint8_t>(i));
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

std::vector<Case> Cases() {
    const std::string none, early = warning_text::EndsEarly;
    std::vector<Case> cases;
    for (const auto& [name, file] : seeds::Bmp())
        cases.push_back({"bmp_" + name, ImageFormat::Bmp, file, none});
    // Odd sizes, both row orders, and rows longer than a band's worth.
    for (const bool topDown : {false, true}) {
        const std::string order = topDown ? "_top_down" : "_bottom_up";
        for (const int bits : {1, 4, 8, 16, 24, 32})
            cases.push_back({"bmp_bits" + std::to_string(bits) + order, ImageFormat::Bmp,
                             bmp::Build(Bmp(bits, 37, 29, topDown)), none});
        // Cut inside the pixels: in a bottom-up file the top rows are missing.
        cases.push_back({"bmp_bits24_cut" + order, ImageFormat::Bmp,
                         Cut(bmp::Build(Bmp(24, 37, 29, topDown)), 0.6), early});
        cases.push_back({"bmp_bits8_cut" + order, ImageFormat::Bmp,
                         Cut(bmp::Build(Bmp(8, 37, 29, topDown)), 0.6), early});
        cases.push_back({"bmp_bits32_cut" + order, ImageFormat::Bmp,
                         Cut(bmp::Build(Bmp(32, 37, 29, topDown)), 0.6), early});
    }
    // More rows than one vector read takes, and more bytes than one band.
    cases.push_back({"bmp_bits32_2100_tall", ImageFormat::Bmp, bmp::Build(Bmp(32, 3, 2100, false)), none});
    cases.push_back({"bmp_bits24_1500_wide", ImageFormat::Bmp, bmp::Build(Bmp(24, 1500, 700, false)), none});
    Bytes rle = bmp::Build(seeds::Rle8());
    rle.erase(rle.end() - 10, rle.end());  // inside the stream's last row
    cases.push_back({"bmp_rle8_cut", ImageFormat::Bmp, rle, early});

    for (const auto& [name, file] : seeds::Png())
        cases.push_back(
            {"png_" + name, ImageFormat::Png, file, Opaque(file) ? none : warning_text::TransparencyDropped});
    png::Spec odd{.width = 61, .height = 47, .type = png::Rgb, .depth = 8};
    for (int i = 0; i < 61 * 47 * 3; ++i) odd.samples.push_back(static_cast<std::uint16_t>(i * 7 % 251));
    cases.push_back({"png_rgb8_61x47", ImageFormat::Png, png::Build(odd), none});
    odd.idatSize = 500;
    cases.push_back({"png_rgb8_cut", ImageFormat::Png, Cut(png::Build(odd), 0.5), early});
    odd.interlaced = true;
    cases.push_back({"png_rgb8_interlaced_cut", ImageFormat::Png, Cut(png::Build(odd), 0.5), early});
    png::Spec clear{.width = 3, .height = 2, .type = png::Rgba, .samples = {}};
    for (int i = 0; i < 6; ++i) clear.samples.insert(clear.samples.end(), {10, 20, 30, i == 4 ? 0 : 255});
    cases.push_back(
        {"png_transparent", ImageFormat::Png, png::Build(clear), warning_text::TransparencyDropped});

    for (const auto& [name, file] : seeds::Jpeg())
        cases.push_back({"jpeg_" + name, ImageFormat::Jpeg, file, none});
    const std::string jpegEarly = "Premature end of JPEG file";
    for (const bool progressive : {false, true}) {
        const std::string kind = progressive ? "_progressive" : "";
        // Larger than the data source's piece.
        const Bytes noisy = NoisyJpeg(301, 203, progressive);
        cases.push_back({"jpeg_noisy" + kind, ImageFormat::Jpeg, noisy, none});
        cases.push_back({"jpeg_noisy_cut" + kind, ImageFormat::Jpeg, Cut(noisy, 0.7), jpegEarly});
        cases.push_back(
            {"jpeg_noisy_large_segments" + kind, ImageFormat::Jpeg, WithLargeSegments(noisy), none, noisy});
    }
    return cases;
}

class ReadInBands : public testing::TestWithParam<Case> {};

TEST_P(ReadInBands, GiveTheWholeImage) {
    const Case& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("image"), reference = dir.File("reference");
    bmp::WriteFile(path, c.file);
    bmp::WriteFile(reference, c.sameAs.empty() ? c.file : c.sameAs);
    const Image whole = Whole(reference, c.format);
    ASSERT_GT(whole.width, 0);
    std::mt19937 random(11);
    const RegularFile file(path);
    const MemoryBytes memory(c.file.data(), c.file.size());
    for (const ByteSource* bytes :
         {static_cast<const ByteSource*>(&file), static_cast<const ByteSource*>(&memory)}) {
        SCOPED_TRACE(bytes == &file ? "from the file" : "from memory");
        const Image once = AtOnce(*bytes, c.format);
        EXPECT_EQ(once.warnings.substr(0, c.warnings.size()), c.warnings);
        EXPECT_EQ(once.warnings.empty(), c.warnings.empty()) << once.warnings;
        for (const Image& got : {InBands(*bytes, c.format, random), once}) {
            ASSERT_EQ(got.width, whole.width);
            ASSERT_EQ(got.height, whole.height);
            for (std::size_t i = 0; i < got.words.size(); ++i)
                ASSERT_EQ(got.words[i], whole.words[i])
                    << "pixel (" << i % got.width << ", " << i / got.width << ")";
            EXPECT_EQ(got.warnings, once.warnings);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, ReadInBands, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& p) { return p.param.name; });

// A PNG cut inside its only data chunk gives the rows before the cut, then
// black, from a file and from memory.
TEST(PngRows, ACutInsideTheOnlyDataChunkKeepsTheRowsBeforeIt) {
    png::Spec s{.width = 200, .height = 150, .type = png::Rgb, .depth = 8};
    for (int i = 0; i < 200 * 150 * 3; ++i) s.samples.push_back(static_cast<std::uint16_t>(i * 13 % 256));
    const Bytes whole = png::Build(s);
    TempDir dir;
    bmp::WriteFile(dir.File("whole.png"), whole);
    bmp::WriteFile(dir.File("cut.png"), Cut(whole, 0.5));
    const Image complete = Whole(dir.File("whole.png"), ImageFormat::Png);
    const Bytes cut = bmp::ReadFile(dir.File("cut.png"));
    const RegularFile file(dir.File("cut.png"));
    const MemoryBytes memory(cut.data(), cut.size());
    for (const ByteSource* bytes :
         {static_cast<const ByteSource*>(&file), static_cast<const ByteSource*>(&memory)}) {
        const Image got = AtOnce(*bytes, ImageFormat::Png);
        EXPECT_EQ(got.warnings, warning_text::EndsEarly);
        int kept = 0;
        while (kept < 150 && std::equal(got.words.begin() + 200 * kept, got.words.begin() + 200 * (kept + 1),
                                        complete.words.begin() + 200 * kept))
            ++kept;
        EXPECT_GT(kept, 150 / 3);  // half the file: about half the rows, less a read's worth
        EXPECT_TRUE(
            std::all_of(got.words.begin() + 200 * kept, got.words.end(), [](auto w) { return w == 0; }));
    }
}

}  // namespace
