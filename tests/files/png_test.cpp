// PNG reading and writing: every colour type and bit depth, interlaced or
// not, into the raster's B, G, R, 0 words; transparency, short files and
// damage; what the writer stores reads back as the same pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "png_builder.h"
#include "png_reader.h"
#include "png_writer.h"
#include "raster_pixels.h"
#include "regular_file.h"
#include "temp_dir.h"

namespace {

struct Form {
    png::ColourType type;
    int depth;
};

std::string FormName(const Form& f, bool interlaced) {
    static const char* const kNames[] = {"grey", "", "rgb", "palette", "grey_alpha", "", "rgba"};
    return std::string(kNames[f.type]) + std::to_string(f.depth) + (interlaced ? "_interlaced" : "");
}

// Samples below 2^depth; alpha (where there is one) at its maximum, so the
// image is opaque.
png::Spec RandomImage(Form form, bool interlaced, int width, int height, std::uint32_t seed) {
    png::Spec s{
        .width = width, .height = height, .type = form.type, .depth = form.depth, .interlaced = interlaced};
    const int channels = png::Channels(form.type);
    const unsigned top = (1u << form.depth) - 1;
    const bool alpha = form.type == png::GreyAlpha || form.type == png::Rgba;
    for (int i = 0; i < width * height; ++i)
        for (int c = 0; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            s.samples.push_back(
                static_cast<std::uint16_t>(alpha && c == channels - 1 ? top : (seed >> 8) & top));
        }
    if (form.type == png::Palette)
        for (unsigned e = 0; e <= top; ++e) s.palette.push_back((e * 0x9E3779B1u) & 0xFFFFFF);
    return s;
}

// An n-bit sample as 8 bits: low depths scaled up (1 bit: 0 or 255), 16
// bits by their high byte.
unsigned To8(unsigned v, int depth) {
    if (depth == 16) return v >> 8;
    return v * 255 / ((1u << depth) - 1);
}

// The pixel words the raster must hold: B, G, R, 0.
std::vector<std::uint32_t> ExpectedWords(const png::Spec& s) {
    std::vector<std::uint32_t> words;
    const int channels = png::Channels(s.type);
    for (int i = 0; i < s.width * s.height; ++i) {
        const std::uint16_t* p = &s.samples[static_cast<std::size_t>(i) * channels];
        unsigned r, g, b;
        if (s.type == png::Palette) {
            const std::uint32_t e = s.palette[p[0]];
            r = e >> 16 & 255, g = e >> 8 & 255, b = e & 255;
        } else if (s.type == png::Grey || s.type == png::GreyAlpha) {
            r = g = b = To8(p[0], s.depth);
        } else {
            r = To8(p[0], s.depth), g = To8(p[1], s.depth), b = To8(p[2], s.depth);
        }
        words.push_back(r << 16 | g << 8 | b);
    }
    return words;
}

std::vector<std::uint32_t> Words(const RasterData& r) {
    std::vector<std::uint32_t> words;
    for (int y = 0; y < r.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(r.Row(y));
        words.insert(words.end(), row, row + r.width);
    }
    return words;
}

RasterData Read(const png::Bytes& file, LoadWarnings& warnings) {
    RasterData r;
    ReadPng(file.data(), file.size(), r, &warnings);
    return r;
}

class PngForms : public testing::TestWithParam<std::tuple<Form, bool>> {};

// 13 by 11 reaches every Adam7 pass with a partial last block.
TEST_P(PngForms, ReadAsTheSamplesSay) {
    const auto [form, interlaced] = GetParam();
    const png::Spec spec = RandomImage(form, interlaced, 13, 11, 5);
    LoadWarnings warnings;
    const RasterData r = Read(png::Build(spec), warnings);
    ASSERT_EQ(r.width, 13);
    ASSERT_EQ(r.height, 11);
    EXPECT_TRUE(r.IsPlain32());
    EXPECT_EQ(Words(r), ExpectedWords(spec));
    EXPECT_FALSE(warnings.Any()) << warnings.Text();  // an opaque alpha channel says nothing
}

INSTANTIATE_TEST_SUITE_P(
    AllForms, PngForms,
    testing::Combine(testing::Values(Form{png::Grey, 1}, Form{png::Grey, 2}, Form{png::Grey, 4},
                                     Form{png::Grey, 8}, Form{png::Grey, 16}, Form{png::Rgb, 8},
                                     Form{png::Rgb, 16}, Form{png::Palette, 1}, Form{png::Palette, 2},
                                     Form{png::Palette, 4}, Form{png::Palette, 8}, Form{png::GreyAlpha, 8},
                                     Form{png::GreyAlpha, 16}, Form{png::Rgba, 8}, Form{png::Rgba, 16}),
                     testing::Bool()),
    [](const auto& p) { return FormName(std::get<0>(p.param), std::get<1>(p.param)); });

// 16-bit samples keep their high byte: 0x80FF becomes 0x80, not 0x81 (as
// rounding would give), 0x017F becomes 0x01.
TEST(PngRead, SixteenBitSamplesKeepTheirHighByte) {
    png::Spec s{.width = 2, .height = 1, .type = png::Rgb, .depth = 16};
    s.samples = {0x80FF, 0x017F, 0xFFFF, 0x0000, 0x7F80, 0xFE01};
    LoadWarnings warnings;
    const RasterData r = Read(png::Build(s), warnings);
    EXPECT_EQ(Words(r), (std::vector<std::uint32_t>{0x8001FF, 0x007FFE}));
}

// Alpha has no place in the enlargement: where it makes a pixel less than
// opaque it is dropped with a warning, the colours kept as stored.
TEST(PngRead, TransparencyIsDroppedWithAWarning) {
    struct Case {
        const char* name;
        png::Spec spec;
        std::vector<std::uint32_t> words;
    };
    const Case cases[] = {
        {"rgba_half",
         {.width = 2, .type = png::Rgba, .samples = {10, 20, 30, 255, 40, 50, 60, 128}},
         {0x0A141E, 0x28323C}},
        {"grey_alpha_clear", {.width = 1, .type = png::GreyAlpha, .samples = {200, 0}}, {0xC8C8C8}},
        {"grey_key",
         {.width = 2, .type = png::Grey, .samples = {7, 8}, .trns = {0, 8}},
         {0x070707, 0x080808}},
        {"rgb_key",
         {.width = 1, .type = png::Rgb, .samples = {1, 2, 3}, .trns = {0, 1, 0, 2, 0, 3}},
         {0x010203}},
        {"palette_entry",
         {.width = 2,
          .type = png::Palette,
          .samples = {0, 1},
          .palette = {0x112233, 0x445566},
          .trns = {255, 0}},
         {0x112233, 0x445566}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadWarnings warnings;
        const RasterData r = Read(png::Build(c.spec), warnings);
        EXPECT_EQ(Words(r), c.words);
        EXPECT_EQ(warnings.Text(), "transparency dropped");
    }
    // A key that no pixel matches, or palette entries all opaque: no warning.
    LoadWarnings none;
    Read(png::Build({.width = 1, .type = png::Grey, .samples = {7}, .trns = {0, 8}}), none);
    Read(png::Build({.width = 1, .type = png::Palette, .samples = {0}, .palette = {1}, .trns = {255}}), none);
    EXPECT_FALSE(none.Any()) << none.Text();
}

// A file that ends inside its image data keeps the rows of the chunks it
// has, black below, and says so.
TEST(PngRead, AShortFileKeepsItsRowsWithAWarning) {
    png::Spec s = RandomImage({png::Rgb, 8}, false, 40, 30, 9);
    s.idatSize = 256;  // the rows arrive in many chunks
    const png::Bytes whole = png::Build(s);
    const png::Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    LoadWarnings warnings;
    const RasterData r = Read(cut, warnings);
    EXPECT_EQ(warnings.Text(), "the file ends early");
    const auto expected = ExpectedWords(s);
    const auto got = Words(r);
    ASSERT_EQ(got.size(), expected.size());
    // Some rows came through, the last is black.
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 40, expected.begin()));
    EXPECT_EQ(std::vector<std::uint32_t>(got.end() - 40, got.end()), std::vector<std::uint32_t>(40, 0));
    int rowsKept = 0;
    while (rowsKept < 30 && std::equal(got.begin() + 40 * rowsKept, got.begin() + 40 * (rowsKept + 1),
                                       expected.begin() + 40 * rowsKept))
        ++rowsKept;
    EXPECT_GT(rowsKept, 5);
    for (std::size_t i = 40 * static_cast<std::size_t>(rowsKept) + 40; i < got.size(); ++i)
        ASSERT_EQ(got[i], 0u) << "pixel " << i;

    // Without its end chunk the image is complete: nothing to say.
    const png::Bytes noEnd(whole.begin(), whole.end() - 12);
    LoadWarnings none;
    EXPECT_EQ(Words(Read(noEnd, none)), expected);
    EXPECT_FALSE(none.Any());
}

TEST(PngRead, DamageIsAnErrorWithLibspngsWords) {
    const png::Bytes good = png::Build(RandomImage({png::Rgb, 8}, false, 4, 4, 1));
    struct Case {
        const char* name;
        png::Bytes file;
        const char* tool;
    };
    png::Bytes badCrc = good;
    badCrc[29] ^= 1;  // IHDR's CRC
    png::Bytes badSignature = good;
    badSignature[1] = 'Q';
    const Case cases[] = {
        {"signature", badSignature, "(invalid signature)"},
        {"ihdr_crc", badCrc, "(invalid chunk checksum)"},
        {"header_only", png::Bytes(good.begin(), good.begin() + 20), "(end of stream)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadWarnings warnings;
        RasterData r;
        try {
            ReadPng(c.file.data(), c.file.size(), r, &warnings);
            ADD_FAILURE() << "read";
        } catch (const BmxError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("PNG error #", 0), 0u) << e.what();
            EXPECT_NE(e.ToolText().find(c.tool), std::string::npos) << e.ToolText();
        }
        EXPECT_FALSE(r.HasPixels());
    }
}

// What the writer stores reads back as the raster's pixels, at every level.
TEST(PngWrite, ReadsBackAsTheSamePixels) {
    TempDir dir;
    TBitmap raster;
    raster.SetSize(37, 19);
    std::uint32_t seed = 3;
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 37; ++x)
            static_cast<std::uint32_t*>(raster.ScanLine(y))[x] = (seed = seed * 1664525u + 1013904223u) >> 8;
    for (int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        SavePngFile(dir.File("out.png"), raster, level);
        const png::Bytes file = bmp::ReadFile(dir.File("out.png"));
        LoadWarnings warnings;
        const RasterData r = Read(file, warnings);
        ASSERT_EQ(r.width, 37);
        ASSERT_EQ(r.height, 19);
        for (int y = 0; y < 19; ++y)
            ASSERT_EQ(std::memcmp(r.Row(y), raster.ScanLine(y), 4 * 37), 0) << "row " << y;
        EXPECT_FALSE(warnings.Any());
        EXPECT_EQ(file[25], png::Rgb);  // 8-bit RGB: no alpha stored
        EXPECT_EQ(file[24], 8);
    }
}

}  // namespace
