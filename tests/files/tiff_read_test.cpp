// TIFF reading: every form read here against the pixels its rules give,
// the forms left to libtiff's RGBA interface against libtiff's own
// tiff2rgba, the refused forms with their messages, files cut short, and
// failures of the bytes underneath.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "errors.h"
#include "pixel_memory.h"
#include "regular_file.h"
#include "temp_dir.h"
#include "tiff_builder.h"
#include "tiff_reader.h"
#include "tiff_samples.h"

namespace {

using Words = std::vector<std::uint32_t>;

// Packs a pixel as 0x00RRGGBB, so Word(1, 2, 3) is 0x010203 and the top byte stays zero. The
// arguments must be at most 255, since nothing is masked and a larger value would run into the
// next channel.
std::uint32_t Word(unsigned r, unsigned g, unsigned b) { return b | g << 8 | r << 16; }

// A linear congruential step modulo 2^32 that advances the caller's seed in place. The low eight
// bits, the least random ones of such a generator, are shifted out, so a result has at most 24
// bits. The same starting seed gives the same run of values, which keeps the files of these tests
// repeatable.
std::uint32_t Next(std::uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// `samples` counts the extras too, and the extras follow the colours, so the result is also the
// index of a pixel's first extra sample: 4 - 1 = 3 for RGB with one extra.
int ColourSamples(const tiff_file::Spec& s) { return s.samples - static_cast<int>(s.extras.size()); }

// Looks at the first extra sample only. One marked unspecified is not alpha, so Filled gives it
// random values like a colour.
bool HasAlpha(const tiff_file::Spec& s) {
    return !s.extras.empty() &&
           (s.extras[0] == EXTRASAMPLE_ASSOCALPHA || s.extras[0] == EXTRASAMPLE_UNASSALPHA);
}

// Random samples; alpha opaque. A palette gets random 16-bit colours, or
// colours below 256 with `map8`. With `bright`, samples lie in the upper
// half of their range, so no pixel is black.
tiff_file::Spec Filled(tiff_file::Spec s, bool map8 = false, bool bright = false) {
    // The seed is fixed, so one spec gets the same samples on each run.
    std::uint32_t seed = 7;
    // The largest value a sample can hold, 255 for 8 bits. Depth 32 is set apart because shifting
    // a 32-bit one by 32 is undefined.
    const std::uint32_t top = s.bits >= 32 ? 0xFFFFFFFFu : (1u << s.bits) - 1;
    s.values.clear();
    // Samples are laid down pixel by pixel, also for planar specs. With `bright` a sample is top /
    // 2 + 1 plus at most top / 2: at 8 bits 128 to 255, at 4 bits 8 to 15. The alpha test comes
    // first, so alpha is opaque in bright images as well.
    for (int i = 0; i < s.width * s.height; ++i)
        for (int k = 0; k < s.samples; ++k)
            s.values.push_back(HasAlpha(s) && k == ColourSamples(s) ? top
                               : bright                             ? top / 2 + 1 + (Next(seed) & top) / 2
                                                                    : Next(seed) & top);
    // The table has 3 * 2^bits entries, 768 at 8 bits, so that no sample value can index past its
    // third of the table.
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        s.map.clear();
        for (std::size_t i = 0; i < 3u << s.bits; ++i)
            s.map.push_back(static_cast<std::uint16_t>(Next(seed) & (map8 ? 0xFF : 0xFFFF)));
    }
    // The filled spec serves twice: Make turns it into a file, and Expected works out from the
    // same samples what reading that file must give.
    return s;
}

// The words the rules give: 16-bit samples by their high byte, white-is-zero
// grey inverted, palette colours by their high byte (or whole where the
// table is of 8-bit colours), extra samples ignored.
Words Expected(const tiff_file::Spec& s) {
    // Covers 8-bit and 16-bit samples only: smaller depths would need scaling up to 255, which is
    // not done here. The forms with such depths are compared with tiff2rgba instead.
    Words out;
    // The table's width is judged as a whole: a single entry above 255 makes all of it 16-bit.
    // Judging entry by entry would mix the two scales within one image.
    bool map16 = false;
    for (std::uint16_t v : s.map) map16 |= v > 255;
    // The table holds all reds, then all greens, then all blues. With 768 entries this is 256, so
    // index 5 finds its colour at 5, 261 and 517.
    const std::size_t entries = s.map.size() / 3;
    for (int i = 0; i < s.width * s.height; ++i) {
        // The samples of pixel i lie together in the spec whatever the file's planar layout, so
        // one formula serves contiguous and planar cases alike.
        const std::uint32_t* p = &s.values[static_cast<std::size_t>(i) * s.samples];
        // Takes the high byte without rounding: 0xFEFF gives 0xFE, not 0xFF.
        auto high = [&](int k) { return s.bits == 16 ? p[k] >> 8 : p[k]; };
        switch (s.photometric) {
            case PHOTOMETRIC_MINISBLACK: out.push_back(Word(high(0), high(0), high(0))); break;
            // The inversion comes after the cut to the high byte: a 16-bit sample of 0xFEFF gives
            // 255 - 254 = 1.
            case PHOTOMETRIC_MINISWHITE:
                out.push_back(Word(255 - high(0), 255 - high(0), 255 - high(0)));
                break;
            case PHOTOMETRIC_RGB: out.push_back(Word(high(0), high(1), high(2))); break;
            // The sample is an index here, so it is used whole, even at 16 bits where the table
            // has 65536 entries per colour. Only the colours found are shifted: 0xABCD gives 0xAB
            // in a 16-bit table, while 0x00CD stays 0xCD in an 8-bit one.
            case PHOTOMETRIC_PALETTE: {
                const unsigned shift = map16 ? 8 : 0;
                out.push_back(Word(s.map[p[0]] >> shift, s.map[entries + p[0]] >> shift,
                                   s.map[2 * entries + p[0]] >> shift));
                break;
            }
            // No word is added for such a pixel, so the result comes out too short as well and
            // cannot match a full image by chance.
            default: ADD_FAILURE() << "no rule for photometric " << s.photometric;
        }
    }
    return out;
}

// Reads every row, in runs of 1, 2, 3, ... rows, so each run starts where
// the last one stopped.
Words ReadAll(const ByteSource& bytes, LoadWarnings* warnings = nullptr) {
    // The source is used together with `bytes` until the last row is read, so the caller must keep
    // `bytes` alive through this call.
    const auto source = OpenTiffRowSource(bytes);
    const int w = source->Width(), h = source->Height();
    // The filler's top byte is not zero, while the words made by Word have a zero there. A pixel
    // the reader leaves unwritten therefore cannot pass for a right one.
    Words out(static_cast<std::size_t>(w) * h, 0xDEADBEEF);
    // ReadRows is what moves NextRow on; the loop keeps no row count of its own. With 23 rows the
    // runs are 1, 2, 3, 4, 5, 6 and then the 2 that are left, so runs start and end inside strips
    // and tiles as well as on their edges.
    for (int run = 1; source->NextRow() < h; ++run) {
        const int n = std::min(run, h - source->NextRow());
        source->ReadRows(
            reinterpret_cast<std::uint8_t*>(out.data() + static_cast<std::size_t>(source->NextRow()) * w),
            4 * static_cast<std::ptrdiff_t>(w), n);
    }
    // Asked for only after the last row, because less than opaque pixels and missing data come to
    // light while the rows are read.
    if (warnings) *warnings = source->Warnings();
    return out;
}

// Wraps the file's bytes without going through the disk. Both `file` and the wrapper outlive the
// reading, which ends before this returns.
Words ReadAll(const tiff_file::Bytes& file, LoadWarnings* warnings = nullptr) {
    const MemoryBytes bytes(file.data(), file.size());
    return ReadAll(bytes, warnings);
}

// One form of file, shared by both parameterised suites. The name becomes the end of the test's
// name, so it may hold only letters, digits and underscores and must be unique within its suite.
// `map8` is passed on to Filled by OwnForms alone.
struct FormCase {
    const char* name;
    tiff_file::Spec spec;
    bool map8 = false;
};

// GoogleTest finds this by argument lookup and prints the name for a failing case; without it the
// parameter would be shown as raw bytes.
void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }

class OwnForms : public ::testing::TestWithParam<FormCase> {};

// The spec is filled once and used for both sides, so the file and the expected words come from
// the same samples. Alpha is opaque in these files, hence no warning may appear even where an
// alpha channel is dropped.
TEST_P(OwnForms, GiveThePixelsOfTheRules) {
    const tiff_file::Spec s = Filled(GetParam().spec, GetParam().map8);
    LoadWarnings warnings;
    const Words got = ReadAll(tiff_file::Make(s), &warnings);
    EXPECT_EQ(got, Expected(s));
    EXPECT_FALSE(warnings.Any()) << warnings.Text();
}

// Neither side is a multiple of the tile sizes or of most strip heights used below, so the last
// ones are partly filled. With 16 by 16 tiles there are 3 across and 2 down, and the last one
// holds just 5 columns and 7 rows of the image.
constexpr int W = 37, H = 23;
constexpr auto Grey = PHOTOMETRIC_MINISBLACK;
constexpr auto White = PHOTOMETRIC_MINISWHITE;
constexpr auto Rgb = PHOTOMETRIC_RGB;
constexpr auto Pal = PHOTOMETRIC_PALETTE;
constexpr auto Planar = PLANARCONFIG_SEPARATE;
constexpr auto Contig = PLANARCONFIG_CONTIG;

// The cases vary depth, byte order, planes, compression, and strips against tiles. Only forms that
// Expected has a rule for belong here. In the planar tiled case the tiles are 32 rows high, more
// than the image's 23, so a single row of tiles holds all of it.
INSTANTIATE_TEST_SUITE_P(
    Tiff, OwnForms,
    ::testing::Values(
        FormCase{"grey8", {.width = W, .height = H, .bits = 8, .samples = 1, .photometric = Grey}},
        FormCase{"grey16_big_endian",
                 {.width = W, .height = H, .bits = 16, .samples = 1, .photometric = Grey, .bigEndian = true}},
        FormCase{"white8", {.width = W, .height = H, .bits = 8, .samples = 1, .photometric = White}},
        FormCase{"white16_lzw",
                 {.width = W,
                  .height = H,
                  .bits = 16,
                  .samples = 1,
                  .photometric = White,
                  .compression = COMPRESSION_LZW}},
        FormCase{"grey_alpha8",
                 {.width = W,
                  .height = H,
                  .bits = 8,
                  .samples = 2,
                  .photometric = Grey,
                  .extras = {EXTRASAMPLE_UNASSALPHA}}},
        FormCase{"rgb8", {.width = W, .height = H, .bits = 8, .samples = 3, .photometric = Rgb}},
        FormCase{"rgb16", {.width = W, .height = H, .bits = 16, .samples = 3, .photometric = Rgb}},
        FormCase{"rgb8_planar",
                 {.width = W, .height = H, .bits = 8, .samples = 3, .photometric = Rgb, .planar = Planar}},
        FormCase{"rgb16_planar_lzw_big_endian",
                 {.width = W,
                  .height = H,
                  .bits = 16,
                  .samples = 3,
                  .photometric = Rgb,
                  .planar = Planar,
                  .compression = COMPRESSION_LZW,
                  .rowsPerStrip = 5,
                  .bigEndian = true}},
        FormCase{"rgba8_deflate_row_strips",
                 {.width = W,
                  .height = H,
                  .bits = 8,
                  .samples = 4,
                  .photometric = Rgb,
                  .compression = COMPRESSION_ADOBE_DEFLATE,
                  .extras = {EXTRASAMPLE_ASSOCALPHA},
                  .rowsPerStrip = 1}},
        FormCase{"rgba16_planar",
                 {.width = W,
                  .height = H,
                  .bits = 16,
                  .samples = 4,
                  .photometric = Rgb,
                  .planar = Planar,
                  .extras = {EXTRASAMPLE_UNASSALPHA},
                  .rowsPerStrip = 4}},
        FormCase{"rgb8_unspecified_extra",
                 {.width = W,
                  .height = H,
                  .bits = 8,
                  .samples = 4,
                  .photometric = Rgb,
                  .extras = {EXTRASAMPLE_UNSPECIFIED}}},
        FormCase{"rgb8_packbits",
                 {.width = W,
                  .height = H,
                  .bits = 8,
                  .samples = 3,
                  .photometric = Rgb,
                  .compression = COMPRESSION_PACKBITS,
                  .rowsPerStrip = 3}},
        FormCase{"rgb8_bigtiff",
                 {.width = W, .height = H, .bits = 8, .samples = 3, .photometric = Rgb, .bigTiff = true}},
        FormCase{"palette8", {.width = W, .height = H, .bits = 8, .samples = 1, .photometric = Pal}},
        FormCase{"palette8_of_8bit_colours",
                 {.width = W, .height = H, .bits = 8, .samples = 1, .photometric = Pal},
                 true},
        FormCase{"palette16", {.width = W, .height = H, .bits = 16, .samples = 1, .photometric = Pal}},
        FormCase{"rgb8_tiled",
                 {.width = W,
                  .height = H,
                  .bits = 8,
                  .samples = 3,
                  .photometric = Rgb,
                  .tileWidth = 16,
                  .tileHeight = 16}},
        FormCase{"rgba16_tiled_planar_deflate",
                 {.width = W,
                  .height = H,
                  .bits = 16,
                  .samples = 4,
                  .photometric = Rgb,
                  .planar = Planar,
                  .compression = COMPRESSION_ADOBE_DEFLATE,
                  .extras = {EXTRASAMPLE_ASSOCALPHA},
                  .tileWidth = 16,
                  .tileHeight = 32}},
        FormCase{"grey8_tiled_lzw",
                 {.width = W,
                  .height = H,
                  .bits = 8,
                  .samples = 1,
                  .photometric = Grey,
                  .compression = COMPRESSION_LZW,
                  .tileWidth = 32,
                  .tileHeight = 16}},
        FormCase{"palette8_tiled",
                 {.width = W,
                  .height = H,
                  .bits = 8,
                  .samples = 1,
                  .photometric = Pal,
                  .tileWidth = 16,
                  .tileHeight = 16}},
        FormCase{"one_pixel", {.width = 1, .height = 1, .bits = 8, .samples = 3, .photometric = Rgb}}),
    [](const auto& param) { return std::string(param.param.name); });

// Alpha is dropped; a pixel less than opaque (by its high byte, as 16-bit
// colour is read) is worth the warning, once.
TEST(TiffAlpha, LessThanOpaqueIsWarnedOnce) {
    struct Case {
        const char* name;
        tiff_file::Spec spec;
        std::uint32_t alpha;  // given to two pixels
        bool warned;
    };
    // The 16-bit pair marks the edge: 0xFF00 has a high byte of 255 and counts as opaque, though
    // it is below 0xFFFF, while 0xFEFF has 254 and does not.
    const Case cases[] = {
        {"rgba8",
         {.width = W,
          .height = H,
          .bits = 8,
          .samples = 4,
          .photometric = Rgb,
          .extras = {EXTRASAMPLE_UNASSALPHA}},
         254,
         true},
        {"rgba16_high_byte_full",
         {.width = W,
          .height = H,
          .bits = 16,
          .samples = 4,
          .photometric = Rgb,
          .extras = {EXTRASAMPLE_ASSOCALPHA}},
         0xFF00,
         false},
        {"rgba16",
         {.width = W,
          .height = H,
          .bits = 16,
          .samples = 4,
          .photometric = Rgb,
          .extras = {EXTRASAMPLE_ASSOCALPHA}},
         0xFEFF,
         true},
        {"grey_alpha8_planar",
         {.width = W,
          .height = H,
          .bits = 8,
          .samples = 2,
          .photometric = Grey,
          .planar = Planar,
          .extras = {EXTRASAMPLE_UNASSALPHA}},
         0,
         true},
        {"rgba8_tiled",
         {.width = W,
          .height = H,
          .bits = 8,
          .samples = 4,
          .photometric = Rgb,
          .extras = {EXTRASAMPLE_UNASSALPHA},
          .tileWidth = 16,
          .tileHeight = 16},
         3,
         true},
        // Not alpha: an extra sample of no stated kind says nothing of it.
        {"rgb8_unspecified_extra",
         {.width = W,
          .height = H,
          .bits = 8,
          .samples = 4,
          .photometric = Rgb,
          .extras = {EXTRASAMPLE_UNSPECIFIED}},
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tiff_file::Spec s = Filled(c.spec);
        // The index of the first extra sample within a pixel. In the unspecified case the same
        // place is written, but it must not be taken for alpha.
        const int a = ColourSamples(s);
        // Pixels in rows 5 and 20 are read by different calls: ReadAll's third run covers rows 3
        // to 5 and its sixth rows 15 to 20. They also lie in different rows of tiles. A warning
        // noted per call or per tile would show up twice in the text.
        s.values[static_cast<std::size_t>(5 * W + 3) * s.samples + a] = c.alpha;
        s.values[static_cast<std::size_t>(20 * W + 30) * s.samples + a] = c.alpha;
        LoadWarnings warnings;
        // Expected ignores alpha, so this also checks that the colours are not multiplied or
        // divided by it, whichever kind of alpha the file states.
        EXPECT_EQ(ReadAll(tiff_file::Make(s), &warnings), Expected(s));
        EXPECT_EQ(warnings.Text(), c.warned ? "transparency dropped" : "");
    }
}

// libtiff's own converter, run on the same file: RGB rows without alpha.
Words Tiff2Rgba(const TempDir& dir, const tiff_file::Bytes& file) {
    // The tool works on files, so the bytes go through the temporary directory. A failing step
    // gives an empty result rather than an error of its own; the caller's check of the size
    // reports it.
    const std::string in = dir.File("in.tif"), out = dir.File("out.tif");
    std::FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) return {};
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    // The options ask for uncompressed output with the alpha left out, so the rows read back below
    // are plain runs of three bytes a pixel.
    if (std::system(("tiff2rgba -c none -n " + in + " " + out).c_str()) != 0) return {};
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    if (!tif) return {};
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    Words words;
    for (std::uint32_t y = 0; y < h; ++y) {
        // Stopping at a bad row leaves fewer words than pixels, which the caller's size check
        // catches.
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) break;
        for (std::uint32_t x = 0; x < w; ++x)
            words.push_back(Word(line[3 * x], line[3 * x + 1], line[3 * x + 2]));
    }
    TIFFClose(tif);
    return words;
}

class RgbaForms : public ::testing::TestWithParam<FormCase> {};

// These forms are compared with libtiff's converter and not with Expected, which has no rules for
// YCbCr, CMYK, Lab or samples under 8 bits. JPEG also loses detail, so the samples put in are not
// exactly the pixels that come out.
TEST_P(RgbaForms, GiveThePixelsOfTiff2rgba) {
    // The shell's own lookup tells whether the tool can be found. A machine without it skips the
    // test instead of failing it.
    if (std::system("command -v tiff2rgba >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tiff2rgba (libtiff-tools) missing";
    const tiff_file::Spec s = Filled(GetParam().spec);
    const tiff_file::Bytes file = tiff_file::Make(s);
    const TempDir dir;
    const Words reference = Tiff2Rgba(dir, file);
    // Stops here if the conversion failed, so that a missing reference is not reported as a long
    // mismatch of pixels.
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(s.width) * s.height);
    LoadWarnings warnings;
    EXPECT_EQ(ReadAll(file, &warnings), reference);
    EXPECT_FALSE(warnings.Any()) << warnings.Text();
}

// With 37 pixels a row, the 1, 2 and 4-bit forms end in a partly used byte: at 1 bit a row takes 5
// bytes and the last 3 bits are padding that must not become pixels.
INSTANTIATE_TEST_SUITE_P(
    Tiff, RgbaForms,
    ::testing::Values(
        FormCase{"grey1", {.width = W, .height = H, .bits = 1, .samples = 1, .photometric = Grey}},
        FormCase{"white1_fax4",
                 {.width = W,
                  .height = H,
                  .bits = 1,
                  .samples = 1,
                  .photometric = White,
                  .compression = COMPRESSION_CCITTFAX4}},
        FormCase{"grey2", {.width = W, .height = H, .bits = 2, .samples = 1, .photometric = Grey}},
        FormCase{"white4", {.width = W, .height = H, .bits = 4, .samples = 1, .photometric = White}},
        FormCase{"grey4_tiled",
                 {.width = W,
                  .height = H,
                  .bits = 4,
                  .samples = 1,
                  .photometric = Grey,
                  .tileWidth = 16,
                  .tileHeight = 16}},
        FormCase{"palette1", {.width = W, .height = H, .bits = 1, .samples = 1, .photometric = Pal}},
        FormCase{"palette4_lzw",
                 {.width = W,
                  .height = H,
                  .bits = 4,
                  .samples = 1,
                  .photometric = Pal,
                  .compression = COMPRESSION_LZW}},
        FormCase{"ycbcr_jpeg",
                 {.width = W,
                  .height = H,
                  .bits = 8,
                  .samples = 3,
                  .photometric = PHOTOMETRIC_YCBCR,
                  .compression = COMPRESSION_JPEG,
                  .rowsPerStrip = 16,
                  .jpegRgb = true}},
        FormCase{"ycbcr_jpeg_tiled",
                 {.width = W,
                  .height = H,
                  .bits = 8,
                  .samples = 3,
                  .photometric = PHOTOMETRIC_YCBCR,
                  .compression = COMPRESSION_JPEG,
                  .tileWidth = 16,
                  .tileHeight = 16,
                  .jpegRgb = true}},
        FormCase{"cmyk8",
                 {.width = W, .height = H, .bits = 8, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED}},
        FormCase{"cmyk8_planar",
                 {.width = W,
                  .height = H,
                  .bits = 8,
                  .samples = 4,
                  .photometric = PHOTOMETRIC_SEPARATED,
                  .planar = Planar}},
        FormCase{"lab8",
                 {.width = W, .height = H, .bits = 8, .samples = 3, .photometric = PHOTOMETRIC_CIELAB}}),
    [](const auto& param) { return std::string(param.param.name); });

// The message names what is missing; nothing is read.
TEST(TiffRefused, NamesWhatIsMissing) {
    struct Case {
        tiff_file::Spec spec;
        const char* message;
    };
    // The texts beginning with "can not handle" follow the wording of libtiff's own check for its
    // RGBA interface, so a change of that wording in libtiff would show here. The others are
    // worded apart from it.
    const Case cases[] = {
        {{.bits = 12, .samples = 1, .photometric = Grey}, "TIFF not supported: 12-bit samples"},
        {{.bits = 32, .samples = 1, .photometric = Grey}, "TIFF not supported: 32-bit samples"},
        {{.bits = 32, .samples = 1, .photometric = Grey, .sampleFormat = SAMPLEFORMAT_IEEEFP},
         "TIFF not supported: floating-point samples"},
        {{.bits = 16, .samples = 3, .photometric = Rgb, .sampleFormat = SAMPLEFORMAT_INT},
         "TIFF not supported: signed samples"},
        {{.bits = 8, .samples = 5, .photometric = PHOTOMETRIC_SEPARATED, .extras = {EXTRASAMPLE_UNASSALPHA}},
         "TIFF not supported: CMYK with alpha"},
        {{.bits = 2, .samples = 2, .photometric = Grey, .planar = Planar, .extras = {EXTRASAMPLE_ASSOCALPHA}},
         "TIFF not supported: grey with alpha"},
        {{.bits = 16, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED}, "TIFF not supported: 16-bit CMYK"},
        {{.bits = 8, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED, .inkSet = INKSET_MULTIINK},
         "TIFF not supported: can not handle separated image with InkSet=2"},
        {{.bits = 8, .samples = 1, .photometric = PHOTOMETRIC_MASK},
         "TIFF not supported: can not handle image with PhotometricInterpretation=4"},
        {{.bits = 4, .samples = 2, .photometric = Grey, .extras = {EXTRASAMPLE_UNASSALPHA}},
         "TIFF not supported: can not handle contiguous data with PhotometricInterpretation=1, and "
         "Samples/pixel=2 and Bits/Sample=4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        tiff_file::Spec s = c.spec;
        // The specs above leave the size out; it is set here, before Filled, which makes width
        // times height pixels of samples.
        s.width = 5;
        s.height = 3;
        const tiff_file::Bytes file = tiff_file::Make(Filled(s));
        const MemoryBytes bytes(file.data(), file.size());
        try {
            // The refusal must come from opening. A source that opened and failed only at its
            // first row would land on the failure below.
            OpenTiffRowSource(bytes);
            ADD_FAILURE() << "opened";
        } catch (const BmxError& e) {
            EXPECT_STREQ(e.what(), c.message);
            // For a refusal the tool's text is the bare message, with no detail in brackets after
            // it, unlike the decoding and reading errors tested further down.
            EXPECT_EQ(e.ToolText(), c.message);
        }
    }
}

// The value of a SHORT tag in a little-endian classic file, set in place.
void SetShortTag(tiff_file::Bytes& file, std::uint16_t tag, std::uint16_t value) {
    // Bytes 4 to 7 of a classic TIFF hold the offset of its first directory, low byte first. The
    // last byte is widened before its shift, so a value of 128 or more does not overflow an int.
    const std::size_t dir = file[4] | file[5] << 8 | file[6] << 16 | static_cast<std::size_t>(file[7]) << 24;
    const int entries = file[dir] | file[dir + 1] << 8;
    for (int i = 0; i < entries; ++i) {
        // A directory is a 2-byte count and then entries of 12 bytes: tag, type, count, value.
        // With the directory at 8, entry 2 starts at 8 + 2 + 24 = 34 and its value at 42.
        const std::size_t e = dir + 2 + 12 * static_cast<std::size_t>(i);
        if ((file[e] | file[e + 1] << 8) == tag) {
            // Only the low two bytes of the four-byte value field are written, which is right for
            // a single SHORT stored in the entry itself. The file's length and its other entries
            // stay as they were.
            file[e + 8] = static_cast<std::uint8_t>(value);
            file[e + 9] = static_cast<std::uint8_t>(value >> 8);
            return;
        }
    }
    ADD_FAILURE() << "no tag " << tag;
}

TEST(TiffRefused, CompressionThisLibtiffLacks) {
    tiff_file::Bytes file = tiff_file::Make(Filled({.width = 5, .height = 3}));
    // Patched in after the file is made, since a scheme that libtiff lacks cannot be used to write
    // one. 60000 fits an unsigned 16-bit tag, and the message must show that same number.
    SetShortTag(file, TIFFTAG_COMPRESSION, 60000);
    const MemoryBytes bytes(file.data(), file.size());
    try {
        OpenTiffRowSource(bytes);
        ADD_FAILURE() << "opened";
    } catch (const BmxError& e) {
        EXPECT_STREQ(e.what(), "TIFF not supported: compression scheme 60000");
    }
}

// A file cut short gives the rows before the cut: each row is the whole
// image's row up to some column and black after it (tiles cut mid-row),
// that column never grows down the image, the first row is whole and the
// last black; the warning says so. The image has no black pixel of its own.
TEST(TiffCut, GivesTheRowsBeforeTheCutBlackBelow) {
    struct Case {
        const char* name;
        tiff_file::Spec spec;
        int percent = 60;  // of the file kept
    };
    // In the planar case each of the three planes takes about a third of the data, so 60 percent
    // would end inside the second plane; 90 percent ends inside the third.
    const Case cases[] = {
        {"rgb8_row_strips",
         {.width = W, .height = 40, .bits = 8, .samples = 3, .photometric = Rgb, .rowsPerStrip = 1}},
        {"rgb8_deflate",
         {.width = W,
          .height = 40,
          .bits = 8,
          .samples = 3,
          .photometric = Rgb,
          .compression = COMPRESSION_ADOBE_DEFLATE,
          .rowsPerStrip = 4}},
        {"grey8_lzw",
         {.width = 300,
          .height = 200,
          .bits = 8,
          .samples = 1,
          .photometric = Grey,
          .compression = COMPRESSION_LZW,
          .rowsPerStrip = 8}},
        // libtiff cuts one uncompressed strip into pieces of its own.
        {"grey8_one_strip",
         {.width = 300, .height = 200, .bits = 8, .samples = 1, .photometric = Grey, .rowsPerStrip = 200}},
        // The planes lie one after the other: the cut must fall in the last
        // for any row to be whole.
        {"rgb16_planar",
         {.width = W,
          .height = 40,
          .bits = 16,
          .samples = 3,
          .photometric = Rgb,
          .planar = Planar,
          .rowsPerStrip = 2},
         90},
        {"rgb8_tiled",
         {.width = 70,
          .height = 40,
          .bits = 8,
          .samples = 3,
          .photometric = Rgb,
          .tileWidth = 16,
          .tileHeight = 16}},
        {"ycbcr_jpeg",
         {.width = W,
          .height = 64,
          .bits = 8,
          .samples = 3,
          .photometric = PHOTOMETRIC_YCBCR,
          .compression = COMPRESSION_JPEG,
          .rowsPerStrip = 16,
          .jpegRgb = true}},
        {"grey4",
         {.width = W, .height = 40, .bits = 4, .samples = 1, .photometric = Grey, .rowsPerStrip = 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bright samples keep zero words out of the image. Otherwise a black pixel of its own
        // would look just like the fill below the cut, and the count of kept columns would be
        // wrong.
        const tiff_file::Spec s = Filled(c.spec, false, true);
        // The cut takes the end of the file, so the directory has to lie ahead of the pixels; a
        // file whose directory was lost could not be opened at all.
        const tiff_file::Bytes whole = tiff_file::DirectoryFirst(tiff_file::Make(s));
        // The reference is the same reader on the uncut file, not Expected, so the JPEG and 4-bit
        // cases can be checked in the same way.
        const Words full = ReadAll(whole);
        const tiff_file::Bytes cut(
            whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * c.percent / 100));
        LoadWarnings warnings;
        const Words got = ReadAll(cut, &warnings);
        EXPECT_EQ(warnings.Text(), "the file ends early");
        // Starts at the full width, so the first row may keep everything; after that it holds what
        // the row above kept.
        int last = s.width;
        for (int y = 0; y < s.height; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * s.width;
            // Counts the columns that match from the left, and the rest must be zero. In a row of
            // 16-wide tiles whose fourth tile is lost, x stops at 48 and columns 48 to 69 must be
            // black.
            int x = 0;
            while (x < s.width && got[row + x] == full[row + x]) ++x;
            const int kept = x;
            for (; x < s.width; ++x) ASSERT_EQ(got[row + x], 0u) << "row " << y << " column " << x;
            ASSERT_LE(kept, last) << "row " << y;
            if (y == 0) {
                EXPECT_EQ(kept, s.width);
            }
            last = kept;
        }
        // After the loop this is the count kept in the bottom row. Zero shows that the cut did
        // reach the pixels, so the case did not pass on a nearly whole image.
        EXPECT_EQ(last, 0) << "the last row is black";
    }
}

// Damage inside the file that is not its end is the file's error.
TEST(TiffDamage, CorruptDataIsAnError) {
    const tiff_file::Spec s = Filled({.width = W,
                                      .height = 40,
                                      .bits = 8,
                                      .samples = 3,
                                      .photometric = Rgb,
                                      .compression = COMPRESSION_ADOBE_DEFLATE});
    // With the directory in front, the middle of the file is compressed data. Damage to a tag
    // instead could be refused at opening for quite another reason.
    tiff_file::Bytes file = tiff_file::DirectoryFirst(tiff_file::Make(s));
    // The length stays the same, so the reads underneath succeed and only the decoding can fail.
    // That tells this error apart from the warning about a file that ends early.
    for (std::size_t i = file.size() / 2; i < file.size() / 2 + 64; ++i) file[i] = 0xFF;
    try {
        ReadAll(file);
        ADD_FAILURE() << "read";
    } catch (const BmxError& e) {
        // The plain message is fixed, while the tool's text adds detail in brackets. Only its
        // beginning is compared, by a search allowed to match at position 0 alone, because the
        // detail depends on the decoder.
        EXPECT_STREQ(e.what(), "TIFF error");
        EXPECT_EQ(e.ToolText().rfind("TIFF error (", 0), 0u) << e.ToolText();
    }
}

// Bytes whose reads fail from `offset` on, as a failing disk does.
class FailingBytes : public ByteSource {
public:
    // Keeps a reference, so the file's bytes must outlive this object.
    FailingBytes(const tiff_file::Bytes& file, std::uint64_t offset) : file_(file), offset_(offset) {}
    // Reports the full size, so the failure below cannot be taken for a file that is merely short.
    std::uint64_t Size() const override { return file_.size(); }
    std::size_t ReadAt(void* to, std::size_t n, std::uint64_t offset) const override {
        // A read that would pass the limit fails whole; no part of it is delivered. With a limit
        // of 500, 100 bytes at 400 are read, but 100 bytes at 401 throw.
        if (offset + n > offset_) throw ReadError(EIO);
        return MemoryBytes(file_.data(), file_.size()).ReadAt(to, n, offset);
    }
    // The scattered read fails whatever its offset, with the same error as the plain one.
    std::size_t ReadAt(iovec*, int, std::uint64_t) const override { throw ReadError(EIO); }

private:
    const tiff_file::Bytes& file_;
    std::uint64_t offset_;
};

TEST(TiffDamage, FailedReadsAreTheStreamsError) {
    const tiff_file::Bytes file =
        tiff_file::DirectoryFirst(tiff_file::Make(Filled({.width = W, .height = 40, .rowsPerStrip = 4})));
    // Offset 0 makes the very first read fail, during opening. Half the file lets the directory in
    // front be read, so the failure comes later, among the pixels. Both must end in the same text,
    // with the system's words for EIO, and not in a TIFF error or a warning.
    for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{file.size() / 2}}) {
        SCOPED_TRACE(offset);
        const FailingBytes bytes(file, offset);
        try {
            ReadAll(bytes);
            ADD_FAILURE() << "read";
        } catch (const BmxError& e) {
            EXPECT_EQ(e.ToolText(), "Stream read error (Input/output error)");
        }
    }
}

// A row of tiles is held whole: one the memory check cannot grant is
// refused before it is read.
TEST(TiffMemory, ARowOfTilesBeyondTheMemoryIsRefused) {
    // The single tile holds 64 * 64 * 3 samples of 2 bytes, 24576 bytes in all, which is above the
    // limit of 16384 set below. The file is made before the limit is set, so that building it is
    // not affected.
    const tiff_file::Bytes file = tiff_file::Make(Filled({.width = 64,
                                                          .height = 64,
                                                          .bits = 16,
                                                          .samples = 3,
                                                          .photometric = Rgb,
                                                          .tileWidth = 64,
                                                          .tileHeight = 64}));
    SetRasterAllocationLimit(16 << 10);
    const MemoryBytes bytes(file.data(), file.size());
    try {
        OpenTiffRowSource(bytes);
        ADD_FAILURE() << "opened";
    } catch (const BmxError& e) {
        EXPECT_STREQ(e.what(), msg::OutOfResources);
    }
    // Stands after the catch, so it runs whether the opening threw the expected error or not, and
    // the tests that follow do not inherit the small limit.
    SetRasterAllocationLimit(0);
}

// Reads every row of what opens, unless it claims more than a million
// pixels (a few bytes can claim billions, all past the file's end); only a
// BmxError may come out.
void ReadOrRefuse(const tiff_file::Bytes& file) {
    // Any other exception passes through and fails the calling test.
    try {
        const MemoryBytes bytes(file.data(), file.size());
        const auto source = OpenTiffRowSource(bytes);
        const int w = source->Width(), h = source->Height();
        // The product is taken in 64 bits, as damaged sizes such as 65536 by 65536 would overflow
        // an int. The bound is 1048576 pixels, and a file above it counts as opened without its
        // rows being read.
        if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > 1 << 20) return;
        // One row's buffer is used again for all rows. Each call reads a single row, so a stride
        // of 0 is enough.
        Words row(static_cast<std::size_t>(w));
        while (source->NextRow() < h) source->ReadRows(reinterpret_cast<std::uint8_t*>(row.data()), 0, 1);
    } catch (const BmxError&) {
    }
}

// Hostile input: each seed cut at many lengths, and with bytes changed,
// reads or is refused; the sanitizer build runs this too.
TEST(TiffHostile, CutAndDamagedFilesReadOrAreRefused) {
    // The lengths start at 0, the empty file, and stay below the full size. A seed of 9700 bytes
    // is cut in steps of 101, at 97 lengths, while one shorter than 97 bytes is cut at each
    // length.
    for (const auto& [name, file] : seeds::Tiff()) {
        SCOPED_TRACE(name);
        for (std::size_t n = 0; n < file.size(); n += 1 + file.size() / 97)
            ReadOrRefuse(tiff_file::Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
        // Restarted for each seed file, so its damage is the same on every run and does not depend
        // on the files before it.
        std::uint32_t seed = 5;
        for (int k = 0; k < 64; ++k) {
            // A fresh copy each round, so damage does not pile up and a failing round has at most
            // three changed bytes.
            tiff_file::Bytes damaged = file;
            // The mask is 1 to 255, never 0, so each step does change its byte. The right-hand
            // side of the assignment is evaluated first: the mask takes the first draw and the
            // position the second, in the same order on all compilers.
            for (int i = 0; i < 3; ++i)
                damaged[Next(seed) % damaged.size()] ^= static_cast<std::uint8_t>(1 + Next(seed) % 255);
            ReadOrRefuse(damaged);
        }
    }
}

TEST(TiffMarks, TiffAndBigTiffAreKnownByTheirFirstBytes) {
    // The lengths are given because the marks contain zero bytes, at which a plain string literal
    // would end. The refused ones are a mark one byte short, marks with the number in the other
    // byte order, a BMP's start and no bytes at all.
    const std::pair<std::string, bool> cases[] = {
        {std::string("II*\0", 4), true},  {std::string("MM\0*", 4), true},   {std::string("II+\0", 4), true},
        {std::string("MM\0+", 4), true},  {std::string("II*", 3), false},    {std::string("MM*\0", 4), false},
        {std::string("II\0*", 4), false}, {std::string("BM\0\0", 4), false}, {std::string(), false},
    };
    // The bytes are printed with escapes, so a failure shows the zero bytes too.
    for (const auto& [bytes, tiffLike] : cases)
        EXPECT_EQ(LooksLikeTiff(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), tiffLike)
            << testing::PrintToString(bytes);
}

}  // namespace
