// BMP reading: every form, checked pixel for pixel after conversion to the
// 32-bit form, and every malformed file with its message.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bmp_builder.h"
#include "imagefiles.h"
#include "raster_pixels.h"
#include "sample_files.h"
#include "temp_dir.h"

namespace {

using bmp::Bytes;
using Words = std::vector<std::uint32_t>;

// The channels are shifted but not masked, so each argument must stay within 0 to 255; a larger
// one would spill into its neighbour. The top byte is then 0, as in a converted pixel that has no
// fourth byte.
std::uint32_t Rgb(unsigned r, unsigned g, unsigned b) { return r << 16 | g << 8 | b; }

// A colour table whose entries are all different and none black.
Words Palette(int n) {
    // Having no black entry lets an expected 0 mean "no colour here" and never "colour 0". Entry
    // 255 has red 0 but green (255 * 53 + 17) & 255 = 220. Past entry 255 the red term goes
    // negative and fills the top byte, so those entries suit only tests that expect them to be
    // skipped.
    Words p;
    for (int i = 0; i < n; ++i) p.push_back(Rgb(255 - i, (i * 53 + 17) & 255, (i * 91 + 200) & 255));
    return p;
}

// Values of a w x h image, top row first.
Words Values(int w, int h, const std::function<std::uint32_t(int, int)>& f) {
    Words v;
    // Pixel (x, y) lands at index y * w + x, the order that expected values and Pixels() are
    // compared in. Calling f exactly once per pixel matters when f draws random numbers.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v.push_back(f(x, y));
    return v;
}

Words Lookup(const Words& indexes, const Words& palette) {
    Words out;
    // An index past the end of the table gives 0, black, which is what the reader is expected to
    // produce for it.
    for (auto i : indexes) out.push_back(i < palette.size() ? palette[i] : 0);
    return out;
}

// One valid file with what reading it must give. The expected words run top row first whatever the
// row order in the file, and the comparison covers all 32 bits, fourth byte included.
struct FormCase {
    std::string name;
    Bytes file;
    TPixelFormat form;  // as read, before conversion
    int width, height;
    Words expected;  // after conversion
};

// GoogleTest finds this overload by argument lookup and prints the name where it would otherwise
// dump the object's bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// colorsUsed goes into the header field, where 0 stands for the full table of the bit depth, while
// tableSize is the number of entries really stored. The two are separate so that a case can state
// one and leave the other to its default meaning.
FormCase Indexed(std::string name, int bits, int w, int h, int colorsUsed, int tableSize,
                 bool topDown = false) {
    const Words palette = Palette(tableSize);
    // The modulo keeps indexes inside the bit depth: at 4 bits, pixel (4, 2) is (28 + 6) % 16 = 2.
    // At 1 bit the pattern is a checkerboard.
    const Words idx =
        Values(w, h, [&](int x, int y) { return static_cast<std::uint32_t>(x * 7 + y * 3) % (1u << bits); });
    bmp::Spec s;
    s.width = w;
    // A negative height marks rows stored top first. PackRows must get the same flag, or header
    // and data would disagree; the expected pixels are the same either way.
    s.height = topDown ? -h : h;
    s.bitCount = static_cast<std::uint16_t>(bits);
    s.colorsUsed = static_cast<std::uint32_t>(colorsUsed);
    s.palette = palette;
    s.pixels = bmp::PackRows(w, h, bits, idx, topDown);
    const TPixelFormat form = bits == 1   ? TPixelFormat::pf1bit
                              : bits == 4 ? TPixelFormat::pf4bit
                                          : TPixelFormat::pf8bit;
    return {name, bmp::Build(s), form, w, h, Lookup(idx, palette)};
}

// A bottom-up 24-bit file of the colours f gives.
FormCase Rgb24(std::string name, int w, int h, const std::function<std::uint32_t(int, int)>& f) {
    // The same words serve as file content and as expected result, so f may be random. The bit
    // count stays at the default of the Spec, which has to be 24 for this form.
    const Words rgb = Values(w, h, f);
    bmp::Spec s;
    s.width = w;
    s.height = h;
    s.pixels = bmp::PackRows(w, h, 24, rgb);
    return {std::move(name), bmp::Build(s), TPixelFormat::pf24bit, w, h, rgb};
}

// Widening by bit replication, written out per width.
unsigned Wide5(unsigned v) { return v << 3 | v >> 2; }
// The top bits are repeated in the gap at the bottom, so that full scale stays full scale: 63
// gives 252 | 3 = 255, and 41 gives 164 | 2 = 166.
unsigned Wide6(unsigned v) { return v << 2 | v >> 4; }
// Equal to multiplying by 17: 15 gives 255 and 5 gives 0x55.
unsigned Wide4(unsigned v) { return v << 4 | v; }

// Names become part of the test names, so they must be unique and consist of letters, digits and
// underscores. Several blocks change one Spec step by step, so a case inherits the fields set
// before it; reordering cases changes the files they build.
std::vector<FormCase> FormCases() {
    std::vector<FormCase> cases;
    cases.push_back(Indexed("bpp1", 1, 9, 2, 0, 2));
    cases.push_back(Indexed("bpp4", 4, 5, 3, 0, 16));
    cases.push_back(Indexed("bpp8", 8, 5, 3, 0, 256));
    cases.push_back(Indexed("bpp8_topdown", 8, 5, 3, 0, 256, true));
    // Indexes 3 and more fall beyond a 3-entry table and read as black.
    cases.push_back(Indexed("bpp4_index_beyond_table_black", 4, 7, 2, 3, 3));
    {  // 300 entries: the 44 beyond 256 are skipped, the pixels still found
        // The pixels begin after 300 entries; a reader that took them right after entry 255 would
        // start 44 * 4 = 176 bytes early. The largest index used is 3 * 7 + 3 = 24, well inside
        // the part of the table that is kept.
        FormCase c = Indexed("bpp8_table_of_300", 8, 4, 2, 300, 300);
        cases.push_back(c);
    }

    const int w = 5, h = 3;  // 5 pixels: every row of 16 and 24 bits needs padding
    const Words rgb =
        Values(w, h, [](int x, int y) { return Rgb(x * 50 + 3, y * 80 + 7, x * 20 + y * 30 + 1); });
    {
        bmp::Spec s;
        s.width = w;
        s.height = h;
        s.pixels = bmp::PackRows(w, h, 24, rgb);
        cases.push_back({"bpp24", bmp::Build(s), TPixelFormat::pf24bit, w, h, rgb});
        s.height = -h;
        s.pixels = bmp::PackRows(w, h, 24, rgb, true);
        cases.push_back({"bpp24_topdown", bmp::Build(s), TPixelFormat::pf24bit, w, h, rgb});
        // Height and rows return to bottom-up here, so that the two stored colours are the only
        // difference from the first case. They take 8 bytes ahead of the pixels and have to be
        // stepped over.
        s.height = h;
        s.pixels = bmp::PackRows(w, h, 24, rgb);
        s.colorsUsed = 2;
        s.palette = {0x123456, 0x654321};
        cases.push_back({"bpp24_colour_table_ignored", bmp::Build(s), TPixelFormat::pf24bit, w, h, rgb});
        // The 12-byte header has no colours-used field, so the count and the table are cleared and
        // the pixels follow the header directly.
        s.infoSize = 12;
        s.colorsUsed = 0;
        s.palette = {};
        cases.push_back({"core_bpp24", bmp::Build(s), TPixelFormat::pf24bit, w, h, rgb});
    }
    {  // core header: 3-byte colour entries
        // Indexed supplies the name, form and expected pixels; its file, which has a longer
        // header, is replaced below. The new Spec must repeat the same palette and index formula
        // for the expectation to hold. No modulo is needed, as the largest index is 4 * 7 + 2 * 3
        // = 34.
        FormCase c = Indexed("core_bpp8", 8, 5, 3, 0, 256);
        bmp::Spec s;
        s.infoSize = 12;
        s.width = 5;
        s.height = 3;
        s.bitCount = 8;
        s.palette = Palette(256);
        s.pixels = bmp::PackRows(
            5, 3, 8, Values(5, 3, [](int x, int y) { return static_cast<std::uint32_t>(x * 7 + y * 3); }));
        c.file = bmp::Build(s);
        cases.push_back(c);
    }
    {  // 32 bits without masks: the fourth bytes stay as stored
        // The fourth byte runs from 0x11 to 0x57 and is never 0, so a reader that clears it is
        // caught. Pixel (0, 0) is stored, and expected, as 0x11030701.
        const Words words =
            Values(w, h, [&](int x, int y) { return rgb[y * w + x] | (0x11u * (x + 1) + y) << 24; });
        bmp::Spec s;
        s.width = w;
        s.height = h;
        s.bitCount = 32;
        s.pixels = bmp::PackRows(w, h, 32, words);
        cases.push_back({"bpp32_fourth_byte_kept", bmp::Build(s), TPixelFormat::pf32bit, w, h, words});
        // These masks name red and blue the other way round, so applying them by mistake would
        // swap the two channels and show.
        s.infoSize = 124;
        s.masks = {0xFF, 0xFF00, 0xFF0000, 0};  // unused without bit-field compression
        cases.push_back({"v5_bpp32_plain", bmp::Build(s), TPixelFormat::pf32bit, w, h, words});
    }
    {  // 16 bits, 5-5-5 without masks and 5-6-5 with them, through every header
        // Each field stays within its five bits (at most 25, 22 and 31), so no channel leaks into
        // the next one and bit 15 stays 0.
        const Words v555 = Values(w, h, [](int x, int y) {
            return static_cast<std::uint32_t>((x * 6 + 1) << 10 | (y * 9 + x) << 5 | (31 - x));
        });
        Words e555;
        // Pixel (1, 0) holds 7, 1 and 30, which widen to 57, 8 and 247.
        for (auto v : v555) e555.push_back(Rgb(Wide5(v >> 10 & 31), Wide5(v >> 5 & 31), Wide5(v & 31)));
        bmp::Spec s;
        s.width = w;
        s.height = h;
        s.bitCount = 16;
        s.pixels = bmp::PackRows(w, h, 16, v555);
        cases.push_back({"bpp16_555", bmp::Build(s), TPixelFormat::pf16bit, w, h, e555});

        // Green reaches 45, which needs its sixth bit; a reader treating the word as 5-5-5 would
        // get other colours.
        const Words v565 = Values(w, h, [](int x, int y) {
            return static_cast<std::uint32_t>((x * 7) << 11 | (y * 20 + x + 1) << 5 | (x * 3 + y));
        });
        Words e565;
        for (auto v : v565) e565.push_back(Rgb(Wide5(v >> 11 & 31), Wide6(v >> 5 & 63), Wide5(v & 31)));
        s.compression = 3;
        s.masks = {0xF800, 0x07E0, 0x001F};
        s.pixels = bmp::PackRows(w, h, 16, v565);
        cases.push_back({"bpp16_565_bitfields", bmp::Build(s), TPixelFormat::pf16bit, w, h, e565});
        // The pixels and expected colours stay the same while the header grows, so a wrong place
        // for the masks or the pixel array shows as wrong colours.
        for (std::uint32_t size : {52u, 56u, 108u, 124u}) {
            s.infoSize = size;
            cases.push_back({"header" + std::to_string(size) + "_bpp16_565", bmp::Build(s),
                             TPixelFormat::pf16bit, w, h, e565});
        }

        const Words v444 = Values(
            w, h, [](int x, int y) { return static_cast<std::uint32_t>(x << 8 | (x + y) << 4 | y * 5); });
        Words e444;
        for (auto v : v444) e444.push_back(Rgb(Wide4(v >> 8 & 15), Wide4(v >> 4 & 15), Wide4(v & 15)));
        // The loop above left the header size at 124. The fourth mask covers the top four bits,
        // which are 0 in these pixels, so the expected fourth byte is 0. Pixel (3, 2) holds 3, 5
        // and 10 and becomes 0x33, 0x55, 0xAA.
        s.infoSize = 56;
        s.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
        s.pixels = bmp::PackRows(w, h, 16, v444);
        cases.push_back({"header56_bpp16_4444", bmp::Build(s), TPixelFormat::pf16bit, w, h, e444});
    }
    {  // 32-bit bit fields: channels anywhere, wider than 8 bits, fourth byte 0
        // Red moves to bits 8-15, green to 16-23 and blue to 24-31. The low byte 0x77 belongs to
        // no mask and must not reach the result: pixel (0, 0) is stored as 0x01070377 and read as
        // 0x00030701.
        const Words vRev = Values(w, h, [&](int x, int y) {
            const std::uint32_t c = rgb[y * w + x];
            return (c >> 16 & 255) << 8 | (c >> 8 & 255) << 16 | (c & 255) << 24 | 0x77u;
        });
        bmp::Spec s;
        s.width = w;
        s.height = h;
        s.bitCount = 32;
        s.compression = 3;
        s.masks = {0x0000FF00, 0x00FF0000, 0xFF000000};
        s.pixels = bmp::PackRows(w, h, 32, vRev);
        cases.push_back({"bpp32_bitfields_reordered", bmp::Build(s), TPixelFormat::pf32bit, w, h, rgb});

        const Words v10 = Values(w, h, [](int x, int y) {
            return static_cast<std::uint32_t>((x * 200 + 3) << 20 | (y * 300 + 5) << 10 | (1023 - x));
        });
        Words e10;
        // Ten-bit channels keep their upper eight bits, cut off and not rounded: pixel (1, 0)
        // holds 203, 5 and 1022 and becomes 50, 1 and 255.
        for (auto v : v10) e10.push_back(Rgb(v >> 22 & 255, v >> 12 & 255, (v & 1023) >> 2));
        s.infoSize = 108;
        s.masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0};
        s.pixels = bmp::PackRows(w, h, 32, v10);
        cases.push_back({"v4_bpp32_10bit_channels", bmp::Build(s), TPixelFormat::pf32bit, w, h, e10});
    }
    {  // the offset field places the pixels behind a gap ...
        bmp::Spec s;
        s.width = w;
        s.height = h;
        s.pixels = bmp::PackRows(w, h, 24, rgb);
        // Pixels taken straight after the header would start with this filler and come out as
        // 0xEEEEEE.
        s.gap = Bytes(10, 0xEE);
        cases.push_back({"offset_behind_gap_honoured", bmp::Build(s), TPixelFormat::pf24bit, w, h, rgb});
        // ... but one pointing back into the headers is not followed
        s.gap = {};
        // Offset 20 lies inside the 14 + 40 header bytes. The pixels, with no gap now, are
        // expected right behind the header.
        s.pixelOffset = 20;
        cases.push_back({"offset_into_header_ignored", bmp::Build(s), TPixelFormat::pf24bit, w, h, rgb});
    }
    {  // a file ending inside the pixel array: what is there, then black
        // (not colour 0). Rows of 8 bytes, bottom-up: the bottom row and 4
        // bytes of the middle row remain.
        FormCase c = Indexed("bpp8_truncated", 8, 5, 3, 0, 256);
        c.file.resize(c.file.size() - 12);
        // The file loses its end, which is the top of the image, while the expected words start
        // with the top row; hence the first five entries turn black. In the middle row, entries 5
        // to 9, only the fifth pixel is lost.
        for (int x = 0; x < 5; ++x) c.expected[x] = 0;
        c.expected[5 + 4] = 0;
        cases.push_back(c);

        // 41 pixels a row: the no-data marks cross byte boundaries.
        FormCase one = Indexed("bpp1_truncated", 1, 41, 3, 0, 2);
        // 41 bits take 6 bytes, padded to 8, so the array has 24 bytes. Ten remain: the whole
        // bottom row and two bytes, or 16 pixels, of the middle one.
        one.file.resize(one.file.size() - 14);  // bottom row and 16 pixels of the next
        for (int x = 0; x < 41; ++x) one.expected[x] = 0;
        for (int x = 16; x < 41; ++x) one.expected[41 + x] = 0;
        cases.push_back(one);

        FormCase d = Indexed("bpp8_image_size_short", 8, 5, 3, 0, 256);
        // Byte 34 is the low byte of the image size field, 20 bytes into the info header. Of the
        // 15 bytes, 8 are the bottom row and 7 cover the middle row's five pixels. The top row's
        // bytes are still in the file but must not be used.
        d.file[34] = 15;  // image size: the array ends in the middle row's padding
        for (int x = 0; x < 5; ++x) d.expected[x] = 0;
        cases.push_back(d);
    }
    {  // RLE8: run, odd literal (padded), end of line, delta, clipped run,
        // end of bitmap. Skipped pixels are black. Rows bottom-up.
        const Words palette = Palette(256);
        bmp::Spec s;
        s.width = 6;
        s.height = 3;
        s.bitCount = 8;
        s.compression = 1;
        s.palette = palette;
        s.pixels = {3, 1, 0, 3, 2, 3, 4, 0, 0, 0,  // bottom: 1 1 1 2 3 4
                    0, 2, 2, 0, 2, 5, 0, 0,        // middle: . . 5 5 . .
                    8, 7, 0, 1};                   // top: run of 8 clipped to 6
        // The zeros in the middle row only hold the places of skipped pixels. Lookup turns them
        // into colour 0, which is not black, so they are overwritten below.
        const Words idx = {7, 7, 7, 7, 7, 7, 0, 0, 5, 5, 0, 0, 1, 1, 1, 2, 3, 4};
        Words e = Lookup(idx, palette);
        e[6] = e[7] = e[10] = e[11] = 0;
        cases.push_back({"rle8", bmp::Build(s), TPixelFormat::pf8bit, 6, 3, e});

        // A delta up a row, then the stream ends without end of bitmap.
        s.pixels = {0, 2, 1, 1, 2, 9};
        e = Words(18, 0);
        e[6 + 1] = e[6 + 2] = palette[9];
        cases.push_back({"rle8_delta_then_stream_ends", bmp::Build(s), TPixelFormat::pf8bit, 6, 3, e});

        s.height = -3;  // top-down: the same stream fills rows from the top
        s.pixels = {3, 1, 0, 1};
        // The run of three starts at the top left, because a top-down stream begins with row 0;
        // the end mark leaves the rest black.
        e = Words(18, 0);
        e[0] = e[1] = e[2] = palette[1];
        cases.push_back({"rle8_topdown", bmp::Build(s), TPixelFormat::pf8bit, 6, 3, e});
    }
    {  // RLE4: alternating run, then a literal of 5 nibbles (3 bytes, padded)
        const Words palette = Palette(16);
        bmp::Spec s;
        s.width = 5;
        s.height = 2;
        s.bitCount = 4;
        s.compression = 2;
        s.palette = palette;
        // The run repeats the nibbles 1 and 2 until five pixels are filled: 1 2 1 2 1. The literal
        // uses 0x34, 0x56 and the high nibble of 0x70; the 0 after it pads three bytes to an even
        // count. The first row of the stream is the bottom one, so it comes second in the expected
        // pixels.
        s.pixels = {5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 1};
        cases.push_back({"rle4", bmp::Build(s), TPixelFormat::pf4bit, 5, 2,
                         Lookup({3, 4, 5, 6, 7, 1, 2, 1, 2, 1}, palette)});
    }
    // 24-bit rows are converted in groups of sixteen pixels (where the
    // processor can), then four, then one: every width around the groups,
    // random bytes. A byte taken from the wrong place, or a group overlapping
    // the row's end, shows.
    std::mt19937 random(24);
    // The seed is fixed, so the bytes are the same on each run. Width 37 passes through every
    // step: two groups of sixteen, one of four and a single pixel.
    for (int width = 1; width <= 40; ++width)
        cases.push_back(Rgb24("bpp24_width" + std::to_string(width), width, 3,
                              [&](int, int) { return static_cast<std::uint32_t>(random()) & 0xFFFFFF; }));
    // A pixel array that arrives in one read.
    cases.push_back(
        Rgb24("bpp24_640x480", 640, 480, [](int x, int y) { return Rgb(x & 255, y & 255, (x ^ y) & 255); }));
    return cases;
}

class FormTable : public testing::TestWithParam<FormCase> {};

// The form is checked before the conversion, because afterwards it is 32-bit for every case. The
// one-step load is then held against the result that was already compared with the expected
// pixels.
TEST_P(FormTable, ReadsAndConvertsEveryPixel) {
    const FormCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("image.bmp");
    bmp::WriteFile(path, c.file);
    TBitmap b;
    b.LoadFromFile(path);
    EXPECT_EQ(b.PixelFormat(), c.form);
    // The size checks end the test on failure, since the loop below indexes the expected words by
    // the number of pixels read.
    ASSERT_EQ(b.Width(), c.width);
    ASSERT_EQ(b.Height(), c.height);
    b.SetPixelFormat(TPixelFormat::pf32bit);
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf32bit);
    const Words got = Pixels(b);
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], c.expected[i]) << "pixel (" << i % c.width << ", " << i / c.width << ")";
    TBitmap direct;
    direct.LoadFromFileAs32(path);
    EXPECT_EQ(direct.PixelFormat(), TPixelFormat::pf32bit);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two long pixel lists.
    EXPECT_TRUE(Pixels(direct) == got);
}

// Converting while reading gives what reading and converting afterwards
// gives, for every form and wherever a file ends (rows, padding, pixels).
TEST(BmpRead, ConvertingWhileReadingMatchesConvertingAfterwards) {
    TempDir dir;
    const std::string path = dir.File("cut.bmp");
    for (const auto& [name, file] : seeds::Bmp()) {
        // Sizes start at 54, a 14-byte file header plus a 40-byte info header, and go up to and
        // including the whole file, so the uncut form is compared too.
        for (std::size_t size = 54; size <= file.size(); ++size) {
            SCOPED_TRACE(name + " cut to " + std::to_string(size));
            bmp::WriteFile(path, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
            TBitmap after, direct;
            // An empty text means success, so comparing the two texts also checks that both ways
            // fail on the same files. After a failure the states are compared as well.
            std::string afterError, directError;
            try {
                after.LoadFromFile(path);
                // The conversion shares the try block with the load: it is skipped when the load
                // fails, and an error of its own would count too.
                after.SetPixelFormat(TPixelFormat::pf32bit);
            } catch (const BmxError& e) {
                afterError = e.what();
            }
            try {
                direct.LoadFromFileAs32(path);
            } catch (const BmxError& e) {
                directError = e.what();
            }
            ASSERT_EQ(directError, afterError);
            ASSERT_TRUE(StateOf(direct) == StateOf(after));
        }
    }
}

// The lambda names each test after its case; without it GoogleTest would number them.
INSTANTIATE_TEST_SUITE_P(Forms, FormTable, testing::ValuesIn(FormCases()),
                         [](const testing::TestParamInfo<FormCase>& p) { return p.param.name; });

// ---- malformed files ---------------------------------------------------------

struct ErrorCase {
    std::string name;
    Bytes file;
    // The complete error text, compared for equality.
    std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Two pixels of 3 bytes pad to a row of 8, so two rows make 16 bytes. This file is valid and
// serves as the start for the broken ones.
bmp::Spec Base24() {
    bmp::Spec s;
    s.width = 2;
    s.height = 2;
    s.pixels = Bytes(16, 0x40);
    return s;
}

// Changes a fresh copy of the valid file's description, so the resulting error can be put down to
// that one change.
Bytes With(const std::function<void(bmp::Spec&)>& change) {
    bmp::Spec s = Base24();
    change(s);
    return bmp::Build(s);
}

// Works on its own copy, so the caller's bytes stay whole. The size must not exceed the length, or
// zeros would be appended.
Bytes Cut(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}

std::vector<ErrorCase> ErrorCases() {
    const std::string invalid = "Bitmap image is not valid", read = "Stream read error",
                      memory = "Out of system resources";
    const Bytes good = bmp::Build(Base24());
    Bytes notBm = good;
    notBm[1] = 'A';
    const Bytes bitFields16 = With([](bmp::Spec& s) {
        s.bitCount = 16;
        s.compression = 3;
        s.masks = {0xF800, 0x07E0, 0x001F};
        s.pixels = Bytes(8, 0);
    });
    const Bytes indexed8 = With([](bmp::Spec& s) {
        s.bitCount = 8;
        s.palette = Palette(256);
        s.pixels = Bytes(8, 1);
    });
    // The cuts fall inside one structure each: 9 in the 14-byte file header, 16 half-way through
    // the 4-byte header size, 30 in the info header, 60 in the 12 bytes of masks and 554 in the
    // 1024-byte colour table. Fields with bad values give the "not valid" message, data that ends
    // early gives the read error.
    return {
        {"signature_not_BM", notBm, invalid},
        {"ends_in_file_header", Cut(good, 9), read},
        {"ends_before_header_size", Cut(good, 16), read},
        {"ends_in_info_header", Cut(good, 30), read},
        {"header_size_64", With([](bmp::Spec& s) { s.infoSize = 64; }), invalid},
        {"header_size_0", With([](bmp::Spec& s) { s.infoSize = 0; }), invalid},
        {"planes_0", With([](bmp::Spec& s) { s.planes = 0; }), invalid},
        {"planes_2", With([](bmp::Spec& s) { s.planes = 2; }), invalid},
        {"bits_0", With([](bmp::Spec& s) { s.bitCount = 0; }), invalid},
        {"bits_2", With([](bmp::Spec& s) { s.bitCount = 2; }), invalid},
        {"bits_64", With([](bmp::Spec& s) { s.bitCount = 64; }), invalid},
        {"compression_4", With([](bmp::Spec& s) { s.compression = 4; }), invalid},
        {"rle8_at_24_bits", With([](bmp::Spec& s) { s.compression = 1; }), invalid},
        {"rle4_at_8_bits", With([](bmp::Spec& s) {
             s.compression = 2;
             s.bitCount = 8;
         }),
         invalid},
        {"bitfields_at_24_bits", With([](bmp::Spec& s) {
             s.compression = 3;
             s.masks = {0xFF0000, 0xFF00, 0xFF};
         }),
         invalid},
        {"width_0", With([](bmp::Spec& s) { s.width = 0; }), invalid},
        {"width_negative", With([](bmp::Spec& s) { s.width = -2; }), invalid},
        {"height_0", With([](bmp::Spec& s) { s.height = 0; }), invalid},
        {"height_int32_min", With([](bmp::Spec& s) { s.height = INT32_MIN; }), invalid},
        {"core_width_0", With([](bmp::Spec& s) {
             s.infoSize = 12;
             s.width = 0;
         }),
         invalid},
        {"ends_in_masks", Cut(bitFields16, 14 + 40 + 6), read},
        {"mask_with_hole", With([](bmp::Spec& s) {
             s.bitCount = 16;
             s.compression = 3;
             // 0xF00F has two separate runs of ones, so it does not describe one channel.
             s.masks = {0xF00F, 0x07E0, 0x001F};
         }),
         invalid},
        {"ends_in_colour_table", Cut(indexed8, 14 + 40 + 500), read},
        {"colours_used_beyond_file", With([](bmp::Spec& s) { s.colorsUsed = 0x40000000; }), read},
        // Far more pixels than any machine holds; the file itself is tiny.
        {"huge_image", With([](bmp::Spec& s) {
             // This comes to nearly 2^64 bytes of pixels. The memory message is expected, not the
             // read error that the missing data would give.
             s.width = INT32_MAX;
             s.height = INT32_MAX;
             s.bitCount = 32;
         }),
         memory},
        {"huge_rle_image", With([](bmp::Spec& s) {
             s.width = INT32_MAX;
             // Unlike INT32_MIN, this height can be negated, so it is a legal top-down height and
             // the case fails on memory, at about 2^62 bytes, not on the header.
             s.height = -INT32_MAX;
             s.bitCount = 8;
             s.compression = 1;
             s.palette = Palette(256);
         }),
         memory},
    };
}

class ErrorTable : public testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorTable, FailsWithItsMessageAndKeepsTheRaster) {
    const ErrorCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("bad.bmp");
    bmp::WriteFile(path, c.file);
    TBitmap b;
    // The raster starts with a picture, so a load that clears or resizes it before failing is
    // noticed.
    MakeSample(b, 3, 2);
    const RasterState before = StateOf(b);
    try {
        b.LoadFromFile(path);
        // FAIL leaves the test at once, so a file that loads is reported without the state
        // comparison.
        FAIL() << "no error";
    } catch (const BmxError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(StateOf(b) == before);
}

INSTANTIATE_TEST_SUITE_P(Malformed, ErrorTable, testing::ValuesIn(ErrorCases()),
                         [](const testing::TestParamInfo<ErrorCase>& p) { return p.param.name; });

TEST(BmpOpen, FailuresNameThePathAndTheCause) {
    TempDir dir;
    TBitmap b;
    MakeSample(b, 2, 2);
    const RasterState before = StateOf(b);
    const std::string missing = dir.File("missing.bmp");
    // The causes are the system's own error texts for a missing file and for a folder.
    for (const auto& [path, cause] : {std::pair{missing, std::string("No such file or directory")},
                                      std::pair{dir.Path().string(), std::string("Is a directory")}}) {
        try {
            b.LoadFromFile(path);
            // ADD_FAILURE records the error and goes on, so the second path is tried even if the
            // first one loads.
            ADD_FAILURE() << "no error for " << path;
        } catch (const BmxError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". " + cause);
        }
    }
    EXPECT_TRUE(StateOf(b) == before);
}

TEST(BmpRead, EmptyFileGivesRasterWithoutPixels) {
    TempDir dir;
    const std::string path = dir.File("empty.bmp");
    bmp::WriteFile(path, {});
    TBitmap b;
    // Unlike a malformed file, an empty one is accepted and replaces the existing 3 x 3 picture
    // with nothing.
    MakeSample(b, 3, 3);
    b.LoadFromFile(path);
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(b.Bits(), nullptr);
    // Converting a raster without pixels must pass quietly, while asking for its row 0 is an
    // error, as no row exists.
    b.SetPixelFormat(TPixelFormat::pf32bit);
    EXPECT_THROW(b.ScanLine(0), BmxError);
}

}  // namespace
