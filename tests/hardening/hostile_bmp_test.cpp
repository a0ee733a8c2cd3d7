// Hostile BMP files: each case with its outcome, either the exact message
// (and the raster left as it was) or a load of what the file holds. The
// plain refusals of the reader's own tests are not repeated here.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "imagefiles.h"
#include "sample_files.h"
#include "temp_dir.h"

namespace {

using bmp::Bytes;
using Words = std::vector<std::uint32_t>;

// Both tests compare these texts with what() in full, so a reworded message fails them. In the
// cases below, Invalid answers header fields that make no sense, ReadError a file that ends inside
// its headers or table, NoMemory a well-formed size that cannot be allocated.
const std::string Invalid = "Bitmap image is not valid";
const std::string ReadError = "Stream read error";
const std::string NoMemory = "Out of system resources";

// Colour table entries that are never black, so pixels a file leaves
// without data (black) stand out.
std::uint32_t Entry(unsigned i) { return (i & 255) << 16 | (255 - (i & 255)) << 8 | 0x7F; }
// Entry() repeats after 256 indexes, so later entries are XORed to stay distinct: entry 3 is
// 0x03FC7F, entry 259 is 0x837CFF. In the 300-colour case a table read from the wrong place
// therefore shows up in the pixels.
Words Table(unsigned n) {
    Words t;
    for (unsigned i = 0; i < n; ++i) t.push_back(Entry(i) ^ (i >= 256 ? 0x808080u : 0u));
    return t;
}
// Lies outside the range of any 8-bit or 4-bit index, so it cannot collide with a real one.
constexpr std::uint32_t NoData = 0xFFFFFFFF;  // in index lists: a pixel left black
// Expects indexes top row first, like Outcome::pixels. It uses Entry() without the XOR of Table(),
// so it matches the table only for indexes below 256.
Words Lookup(const Words& indexes) {
    Words out;
    for (auto i : indexes) out.push_back(i == NoData ? 0u : Entry(i));
    return out;
}

// With a non-empty error the other fields go unread: the test then checks its own marker raster
// instead.
struct Outcome {
    std::string error;  // empty: the file loads
    int width = 0, height = 0;
    Words pixels;  // after conversion, top row first
};

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores only.
struct HostileCase {
    std::string name;
    Bytes file;
    Outcome outcome;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of the object's bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

HostileCase Fails(std::string name, Bytes file, const std::string& message) {
    return {std::move(name), std::move(file), {message, 0, 0, {}}};
}
HostileCase Loads(std::string name, Bytes file, int w, int h, Words pixels) {
    return {std::move(name), std::move(file), {"", w, h, std::move(pixels)}};
}

// 2 x 2 pixels at 24 bits: the base that most header cases bend.
const Words Base24Pixels = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
bmp::Spec Base24() {
    bmp::Spec s;
    s.width = 2;
    s.height = 2;
    // Rows are stored bottom first, blue byte first, and padded from 6 to 8 bytes, 16 in all. The
    // array thus begins 90 80 70 C0 B0 A0, which is why a load limited to one byte of it shows
    // just 0x000090 at the lower left.
    s.pixels = bmp::PackRows(2, 2, 24, Base24Pixels);
    return s;
}
// The change runs after the pixels were packed, so a case that alters the width, height or bit
// count still carries the same 16 pixel bytes. Only the header lies.
Bytes Base(const std::function<void(bmp::Spec&)>& change) {
    bmp::Spec s = Base24();
    change(s);
    return bmp::Build(s);
}

// Run-length images: RLE8 4 x 2 and RLE4 6 x 1, full colour tables.
Bytes Rle8(Bytes stream, int height = 2) {
    bmp::Spec s;
    s.width = 4;
    // A negative height marks a top-down image, so the first line of the stream becomes the top
    // row.
    s.height = height;
    s.bitCount = 8;
    s.compression = 1;
    s.palette = Table(256);
    // Lines run from the bottom up. In {6, 5, 0, 0, 2, 7, 0, 1} the run of six 5s fills the four
    // columns and loses two, 0 0 ends the line, two 7s start the row above, and 0 1 ends the
    // bitmap. Top row first that reads 7 7 - - and 5 5 5 5. Without the 0 0, the 7s stay past the
    // row's end and are dropped.
    s.pixels = std::move(stream);
    return bmp::Build(s);
}
Bytes Rle4(Bytes stream) {
    bmp::Spec s;
    s.width = 6;
    s.height = 1;
    s.bitCount = 4;
    s.compression = 2;
    s.palette = Table(16);
    // Each byte holds two pixels, high half first, and literals are padded to an even number of
    // bytes. Three pixels in 0x34 0x50 fill two bytes and need no padding; five in 0x12 0x34 0x50
    // fill three, so the 0xFF after them is skipped and not taken for a command.
    s.pixels = std::move(stream);
    return bmp::Build(s);
}

// Two 16- or 32-bit pixels with masks behind a 40-byte header.
Bytes Masked(int bits, Words masks, Words values) {
    bmp::Spec s;
    s.width = 2;
    s.height = 1;
    s.bitCount = static_cast<std::uint16_t>(bits);
    s.compression = 3;
    // Each channel is scaled to 0..255 whatever its mask's width: 0x1F in five bits gives 0xFF,
    // 0x200 in ten bits gives 0x80, and 0x7FFFFFFF under a 32-bit mask gives 0x7F. A mask of zero,
    // or one lying wholly above a 16-bit value, gives 0.
    s.masks = std::move(masks);
    s.pixels = bmp::PackRows(2, 1, bits, values);
    return bmp::Build(s);
}

// 8-bit pixels over a table of `tableSize` entries that claims `colorsUsed`.
Bytes Indexed8(unsigned colorsUsed, unsigned tableSize, Words indexes) {
    bmp::Spec s;
    s.width = static_cast<int>(indexes.size());
    s.height = 1;
    s.bitCount = 8;
    // Claim and table are set separately so that they can disagree. With 300 claimed and 256
    // present, the reader runs out of file inside the table and must report a read error.
    s.colorsUsed = colorsUsed;
    s.palette = Table(tableSize);
    s.pixels = bmp::PackRows(s.width, 1, 8, indexes);
    return bmp::Build(s);
}

// Pixel words of the base image read from its pixel bytes shifted by `skip`
// (zeros past the end), as a reader that starts `skip` bytes late sees them.
Words Base24ReadFrom(std::size_t skip) {
    // With zero padding, skipping 4 makes the bytes start B0 A0 00 00 30 20, so the lower left
    // pixel becomes 0x00A0B0 and the one beside it 0x203000.
    Bytes stored = Base24().pixels;
    Bytes read(stored.begin() + static_cast<long>(skip), stored.end());
    // Keeps the array at its full 16 bytes, so the lambda below stays in bounds for the last
    // pixel.
    read.resize(stored.size(), 0);
    auto at = [&](int x, int fileRow) {
        const std::uint8_t* p = read.data() + 8 * fileRow + 3 * x;
        return static_cast<std::uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
    };
    // File row 1 is the upper one, so it goes first to match the order of Outcome::pixels.
    return {at(0, 1), at(1, 1), at(0, 0), at(1, 0)};
}

// Rows that no machine's memory can hold: four times all of it.
int RowsBeyondThisMachine(int width) {
    // The fallback of 64 GiB, counted in KiB, applies where /proc/meminfo is absent or does not
    // start with the expected line.
    unsigned long long kib = 64ull << 20;
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        if (std::fscanf(f, "MemTotal: %llu kB", &kib) != 1) kib = 64ull << 20;
        std::fclose(f);
    }
    // A pixel takes four bytes. For 64 GiB and a width of 1 << 20 this gives 65536 + 1 rows, just
    // over 256 GiB of raster.
    const unsigned long long rows = kib * 1024 * 4 / (4ull * static_cast<unsigned>(width)) + 1;
    // The height field is a signed 32-bit number, so a larger count would wrap to a negative,
    // top-down height.
    return rows > INT_MAX ? INT_MAX : static_cast<int>(rows);
}

std::vector<HostileCase> Cases() {
    const Words base = Base24Pixels;
    // The same bytes under a negative height: the file's first row, the lower one of the base
    // image, now lands on top.
    const Words flipped = {base[2], base[3], base[0], base[1]};
    // A 14-byte file header and a 40-byte info header: 54, where the base image's pixels start.
    const std::size_t pixelStart = 14 + 40;
    return {
        // ---- sizes
        Fails("width_int32_min", Base([](bmp::Spec& s) { s.width = INT32_MIN; }), Invalid),
        Loads("height_negative_is_top_down", Base([](bmp::Spec& s) { s.height = -2; }), 2, 2, flipped),
        Fails("core_height_0", Base([](bmp::Spec& s) {
                  s.infoSize = 12;
                  s.height = 0;
              }),
              Invalid),
        Fails("huge_width_height_0", Base([](bmp::Spec& s) {
                  // A zero height is malformed whatever the width, so the answer must be the
                  // format message and not the one for memory.
                  s.width = INT32_MAX;
                  s.height = 0;
              }),
              Invalid),
        Fails("huge_top_down", Base([](bmp::Spec& s) {
                  s.width = INT32_MAX;
                  // Uses -INT32_MAX because its negation still fits in an int. At three or four
                  // bytes a pixel, the raster size exceeds a signed 64-bit number, so the size
                  // calculation itself is put to the test.
                  s.height = -INT32_MAX;
              }),
              NoMemory),
        Fails("huge_beyond_this_machine", Base([](bmp::Spec& s) {
                  s.width = 1 << 20;
                  // Unlike the case above, this byte count fits easily in 64 bits, so the refusal
                  // has to come from the amount of memory and not from overflow.
                  s.height = RowsBeyondThisMachine(1 << 20);
                  s.bitCount = 32;
              }),
              NoMemory),
        // ---- planes and bit counts
        Fails("core_planes_0", Base([](bmp::Spec& s) {
                  s.infoSize = 12;
                  s.planes = 0;
              }),
              Invalid),
        Fails("bits_3", Base([](bmp::Spec& s) { s.bitCount = 3; }), Invalid),
        Fails("bits_7", Base([](bmp::Spec& s) { s.bitCount = 7; }), Invalid),
        Fails("bits_48", Base([](bmp::Spec& s) { s.bitCount = 48; }), Invalid),
        Fails("core_bits_2", Base([](bmp::Spec& s) {
                  s.infoSize = 12;
                  s.bitCount = 2;
              }),
              Invalid),
        // ---- header sizes
        Fails("header_size_16", Base([](bmp::Spec& s) { s.infoSize = 16; }), Invalid),
        Fails("header_size_41", Base([](bmp::Spec& s) { s.infoSize = 41; }), Invalid),
        Fails(
            "header_size_max",
            [] {
                Bytes f = bmp::Build(Base24());
                // Overwrites the header size field, bytes 14 to 17, in the finished file, so
                // everything after it is still an ordinary 40-byte header and its pixels.
                std::fill_n(f.begin() + 14, 4, 0xFF);
                return f;
            }(),
            Invalid),
        // ---- compressions out of range and mismatched with the bit count
        Fails("compression_5", Base([](bmp::Spec& s) { s.compression = 5; }), Invalid),
        Fails("compression_6", Base([](bmp::Spec& s) { s.compression = 6; }), Invalid),
        Fails("compression_max", Base([](bmp::Spec& s) { s.compression = 0xFFFFFFFF; }), Invalid),
        Fails("rle8_at_4_bits", Base([](bmp::Spec& s) {
                  s.compression = 1;
                  s.bitCount = 4;
              }),
              Invalid),
        Fails("rle4_at_1_bit", Base([](bmp::Spec& s) {
                  s.compression = 2;
                  s.bitCount = 1;
              }),
              Invalid),
        Fails("bitfields_at_8_bits", Base([](bmp::Spec& s) {
                  s.compression = 3;
                  s.bitCount = 8;
                  // The masks are contiguous and do not overlap, which leaves the bit count as the
                  // only ground for refusal.
                  s.masks = {0xE0, 0x1C, 0x03};
              }),
              Invalid),
        // ---- colour tables
        Loads("colours_used_300_all_present", Indexed8(300, 300, {255, 3}), 2, 1, Lookup({255, 3})),
        Fails("colours_used_300_beyond_file", Indexed8(300, 256, {1, 2}), ReadError),
        Fails("colours_used_max", Indexed8(0xFFFFFFFF, 256, {1, 2}), ReadError),
        Loads("index_beyond_table_is_black", Indexed8(2, 2, {1, 200}), 2, 1, Lookup({1, NoData})),
        Loads("table_at_24_bits_is_skipped", Base([](bmp::Spec& s) {
                  s.colorsUsed = 3;
                  // Puts 12 bytes between header and pixels. A reader that ignored the count at 24
                  // bits would take table entries for pixels.
                  s.palette = Table(3);
              }),
              2, 2, base),
        // ---- bit-field masks
        Loads("masks_zero", Masked(16, {0, 0, 0}, {0x7FFF, 0x1234}), 2, 1, {0, 0}),
        Loads("masks_overlapping", Masked(16, {0x7C00, 0x7C00, 0x001F}, {0x7C1F, 0x001F}), 2, 1,
              {0xFFFFFF, 0x0000FF}),
        Fails("mask_red_non_contiguous", Masked(16, {0x7C01, 0x03E0, 0x001F}, {0, 0}), Invalid),
        Fails("mask_blue_non_contiguous", Masked(32, {0xFF0000, 0xFF00, 0x55}, {0, 0}), Invalid),
        Loads("masks_ten_bits", Masked(32, {0x3FF00000, 0x000FFC00, 0x000003FF}, {0x3FF00000, 0x00000200}), 2,
              1, {0xFF0000, 0x000080}),
        Loads("mask_all_32_bits", Masked(32, {0xFFFFFFFF, 0, 0}, {0x80000000, 0x7FFFFFFF}), 2, 1,
              {0x800000, 0x7F0000}),
        Loads("mask_above_16_bits", Masked(16, {0xFF0000, 0x07E0, 0x001F}, {0xFFFF, 0x0000}), 2, 1,
              {0x00FFFF, 0}),
        // ---- run-length data: runs and literals past the row, deltas and
        // line ends past the image, odd literals, streams that stop early
        Loads("rle8_run_past_row", Rle8({6, 5, 0, 0, 2, 7, 0, 1}), 4, 2,
              Lookup({7, 7, NoData, NoData, 5, 5, 5, 5})),
        Loads("rle8_run_past_row_does_not_wrap", Rle8({6, 5, 2, 7, 0, 1}), 4, 2,
              Lookup({NoData, NoData, NoData, NoData, 5, 5, 5, 5})),
        Loads("rle8_literal_past_row", Rle8({0, 5, 1, 2, 3, 4, 5, 0, 0, 1}), 4, 2,
              Lookup({NoData, NoData, NoData, NoData, 1, 2, 3, 4})),
        Loads("rle8_odd_literal_is_padded", Rle8({0, 3, 9, 8, 7, 0, 1, 6, 0, 1}), 4, 2,
              Lookup({NoData, NoData, NoData, NoData, 9, 8, 7, 6})),
        Loads("rle8_delta_past_row", Rle8({0, 2, 10, 0, 1, 3, 0, 0, 1, 4, 0, 1}), 4, 2,
              Lookup({4, NoData, NoData, NoData, NoData, NoData, NoData, NoData})),
        Loads("rle8_delta_past_image", Rle8({1, 3, 0, 2, 0, 5, 1, 4, 0, 1}), 4, 2,
              Lookup({NoData, NoData, NoData, NoData, 3, NoData, NoData, NoData})),
        Loads("rle8_line_ends_past_image", Rle8({1, 3, 0, 0, 1, 4, 0, 0, 1, 5, 0, 0, 1, 6}), 4, 2,
              Lookup({4, NoData, NoData, NoData, 3, NoData, NoData, NoData})),
        Loads("rle8_delta_cut_short", Rle8({1, 3, 0, 2, 1}), 4, 2,
              Lookup({NoData, NoData, NoData, NoData, 3, NoData, NoData, NoData})),
        Loads("rle8_literal_past_stream", Rle8({0, 6, 1, 2, 3}), 4, 2,
              Lookup({NoData, NoData, NoData, NoData, 1, 2, 3, NoData})),
        Loads("rle8_no_end_of_bitmap", Rle8({2, 9}), 4, 2,
              Lookup({NoData, NoData, NoData, NoData, 9, 9, NoData, NoData})),
        Loads("rle8_top_down", Rle8({1, 3, 0, 0, 1, 4, 0, 1}, -2), 4, 2,
              Lookup({3, NoData, NoData, NoData, 4, NoData, NoData, NoData})),
        Loads("rle8_empty_stream", Rle8({}), 4, 2, Words(8, 0)),
        Loads("rle4_run_past_row", Rle4({7, 0x12, 0, 1}), 6, 1, Lookup({1, 2, 1, 2, 1, 2})),
        Loads("rle4_odd_literal", Rle4({0, 3, 0x34, 0x50, 2, 0x66, 0, 1}), 6, 1,
              Lookup({3, 4, 5, 6, 6, NoData})),
        Loads("rle4_odd_byte_literal_is_padded", Rle4({0, 5, 0x12, 0x34, 0x50, 0xFF, 1, 0x70, 0, 1}), 6, 1,
              Lookup({1, 2, 3, 4, 5, 7})),
        Loads("rle4_literal_past_row", Rle4({0, 8, 0x12, 0x34, 0x56, 0x78, 0, 1}), 6, 1,
              Lookup({1, 2, 3, 4, 5, 6})),
        // ---- the pixel array's offset and size fields
        Loads("offset_past_the_file_is_ignored", Base([](bmp::Spec& s) { s.pixelOffset = 0xFFFFFFFF; }), 2, 2,
              base),
        Loads("offset_at_the_files_end_is_ignored", Base([](bmp::Spec& s) { s.pixelOffset = 14 + 40 + 16; }),
              2, 2, base),
        Loads("offset_into_the_header_is_ignored", Base([](bmp::Spec& s) { s.pixelOffset = 0; }), 2, 2, base),
        Loads("offset_into_the_table_is_ignored", Base([](bmp::Spec& s) {
                  s.palette = Table(4);
                  s.colorsUsed = 4;
                  // Four entries take 16 bytes, so the pixels start at 70, while this offset of 58
                  // points at the second entry. The load must still give the base image.
                  s.pixelOffset = 14 + 40 + 4;
              }),
              2, 2, base),
        Loads("offset_inside_the_pixels_is_honoured",
              Base([&](bmp::Spec& s) { s.pixelOffset = static_cast<std::uint32_t>(pixelStart + 4); }), 2, 2,
              Base24ReadFrom(4)),
        Loads("image_size_1", Base([](bmp::Spec& s) { s.imageSize = 1; }), 2, 2, {0, 0, 0x000090, 0}),
        Loads("image_size_max", Base([](bmp::Spec& s) { s.imageSize = 0xFFFFFFFF; }), 2, 2, base),
        Loads(
            "rle8_image_size_cuts_the_stream",
            [] {
                // Read whole, this stream would make the bottom row 9 9 8 8. Byte 34 is the low
                // byte of the size field; at 2 it admits only the first run, and the rest of the
                // row stays black.
                Bytes f = Rle8({2, 9, 2, 8, 0, 1});
                f[14 + 20] = 2;  // image size: the first command only
                return f;
            }(),
            4, 2, Lookup({NoData, NoData, NoData, NoData, 9, 9, NoData, NoData})),
    };
}

class HostileBmp : public testing::TestWithParam<HostileCase> {};

// Loads each case over a small marker raster, then follows one of two paths: a refusal must match
// the message and leave the marker intact, a load must match the size and every pixel.
TEST_P(HostileBmp, HasItsDefinedOutcome) {
    const HostileCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("hostile.bmp");
    bmp::WriteFile(path, c.file);
    TBitmap b;
    // No case expects a width of 3, so a load that silently did nothing would fail the size check
    // below.
    b.SetWidth(3);
    b.SetHeight(1);
    static_cast<std::uint32_t*>(b.ScanLine(0))[1] = 0x12345678;
    try {
        b.LoadFromFile(path);
    } catch (const BmxError& e) {
        // This also catches a case that should load: its expected error is empty, so the mismatch
        // prints the message that was thrown.
        EXPECT_EQ(e.what(), c.outcome.error);
        // A failed read leaves the raster as it was.
        EXPECT_EQ(b.Width(), 3);
        EXPECT_EQ(b.Height(), 1);
        EXPECT_EQ(static_cast<const std::uint32_t*>(b.ScanLine(0))[1], 0x12345678u);
        return;
    }
    // Stops here when a file that should be refused loads, as such a case has no size or pixels to
    // compare with.
    ASSERT_EQ(c.outcome.error, "") << "loaded";
    // Files load in various formats; converting to 32 bits lets each pixel be read as one word and
    // compared with the expected colours.
    b.SetPixelFormat(TPixelFormat::pf32bit);
    ASSERT_EQ(b.Width(), c.outcome.width);
    ASSERT_EQ(b.Height(), c.outcome.height);
    Words got;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            got.push_back(static_cast<const std::uint32_t*>(b.ScanLine(y))[x]);
    EXPECT_EQ(got, c.outcome.pixels);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileBmp, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<HostileCase>& p) { return p.param.name; });

// Every form, cut short at every byte. Inside the headers, masks or colour
// table the read fails with "Stream read error"; inside the pixel array the
// file loads as far as it goes: uncompressed pixels exactly as if the
// missing bytes were zero (black through the table, whose entry 0 is
// black), run-length pixels either as in the whole file or black.
struct Loaded {
    // Empty when the file loaded. After a refusal the size stays 0 x 0 and the pixels stay empty.
    std::optional<std::string> error;
    int width = 0, height = 0;
    Words pixels;
};

// Each call starts from a new bitmap, so nothing of an earlier cut can show through. The
// conversion sits inside the try, so an error it raises is reported like one from the load.
Loaded Load(const std::string& path, const Bytes& file) {
    bmp::WriteFile(path, file);
    Loaded out;
    TBitmap b;
    try {
        b.LoadFromFile(path);
        b.SetPixelFormat(TPixelFormat::pf32bit);
    } catch (const BmxError& e) {
        out.error = e.what();
        return out;
    }
    out.width = b.Width();
    out.height = b.Height();
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            out.pixels.push_back(static_cast<const std::uint32_t*>(b.ScanLine(y))[x]);
    return out;
}

TEST(HostileBmpTruncation, EveryCutOfEveryFormHasItsOutcome) {
    TempDir dir;
    const std::string path = dir.File("cut.bmp");
    for (const auto& [name, file] : seeds::Bmp()) {
        if (name == "bits24_gap") continue;  // its offset moves with the cut; offsets have their own cases
        SCOPED_TRACE(name);
        const Loaded whole = Load(path, file);
        ASSERT_FALSE(whole.error) << *whole.error;
        // Reads the low two bytes of the pixel offset field, enough for offsets below 65536.
        const std::size_t pixelStart = file[10] | file[11] << 8;
        // A 12-byte core header ends at byte 26 and has no compression field, so byte 30 would
        // belong to its table or pixels. The header size must be tested first.
        const bool rle = file[14] != 12 && (file[14 + 16] == 1 || file[14 + 16] == 2);
        for (std::size_t cut = 0; cut < file.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const Loaded got = Load(path, Bytes(file.begin(), file.begin() + static_cast<long>(cut)));
            if (cut == 0) {
                // An empty file is no error: it loads as an empty image, unlike a file of one
                // byte, which already fails as a cut header.
                EXPECT_FALSE(got.error);
                EXPECT_EQ(got.width, 0);
                EXPECT_EQ(got.height, 0);
            } else if (cut < pixelStart) {
                EXPECT_EQ(got.error.value_or("loaded"), ReadError);
            } else if (!rle) {
                // Same length as the whole file with zeros from the cut on, so the reader itself
                // supplies the expected pixels for each bit depth and table.
                Bytes zeroed = file;
                std::fill(zeroed.begin() + static_cast<long>(cut), zeroed.end(), 0);
                const Loaded expected = Load(path, zeroed);
                EXPECT_FALSE(got.error);
                EXPECT_EQ(got.pixels, expected.pixels);
            } else {
                ASSERT_FALSE(got.error);
                // Must hold before the loop, which indexes both lists with the same counter.
                ASSERT_EQ(got.pixels.size(), whole.pixels.size());
                for (std::size_t i = 0; i < got.pixels.size(); ++i) {
                    // A lost command may leave its pixels black, but a pixel with any other colour
                    // than in the whole file means the decoder went astray.
                    if (got.pixels[i] != whole.pixels[i]) {
                        EXPECT_EQ(got.pixels[i], 0u) << "pixel " << i;
                    }
                }
            }
            // The header is complete in these cases, so the size must be the full one however few
            // pixels remain. The empty file is left out because it has no size.
            if (!got.error && cut > 0) {
                EXPECT_EQ(got.width, whole.width);
                EXPECT_EQ(got.height, whole.height);
            }
        }
    }
}

}  // namespace
