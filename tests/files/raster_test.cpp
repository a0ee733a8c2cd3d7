// The raster: sizing rule, row access, memory exhaustion.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bmp_builder.h"
#include "imagefiles.h"
#include "pixel_memory.h"
#include "raster_pixels.h"
#include "temp_dir.h"

namespace {

constexpr std::uint32_t White = 0x00FFFFFF;

std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const BmxError& e) {
        return e.what();
    }
    return "no error";
}

TEST(Sizing, WidthKeepsSharedRegionAndWhitensTheRest) {
    TBitmap b;
    MakeSample(b, 4, 4);
    const auto original = Pixels(b);

    b.SetWidth(6);
    auto p = Pixels(b);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(p[y * 6 + x], x < 4 ? original[y * 4 + x] : White) << x << "," << y;

    // Scribble on the new columns: the same width again must keep them.
    for (int y = 0; y < 4; ++y) static_cast<std::uint32_t*>(b.ScanLine(y))[5] = 0x12345678;
    const std::uint8_t* memory = b.Bits();
    b.SetWidth(6);
    EXPECT_EQ(b.Bits(), memory);
    EXPECT_EQ(Pixels(b)[5], 0x12345678u);

    b.SetWidth(4);
    EXPECT_TRUE(Pixels(b) == original);
    b.SetWidth(6);
    p = Pixels(b);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(p[y * 6 + 4], White);
        EXPECT_EQ(p[y * 6 + 5], White);
    }
}

// Large fills are spread over threads, each a band of rows: every row of
// every band must be kept or whitened as on one thread.
TEST(Sizing, ALargeResizeKeepsAndWhitensEveryBand) {
    TBitmap b;
    MakeSample(b, 37, 29);
    const auto original = Pixels(b);
    constexpr int kW = 1500, kH = 1501;  // 9 MB: above the threaded fill's threshold
    b.SetSize(kW, kH);
    const auto p = Pixels(b);
    std::size_t wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            wrong +=
                p[static_cast<std::size_t>(y) * kW + x] != (x < 37 && y < 29 ? original[y * 37 + x] : White);
    EXPECT_EQ(wrong, 0u);
}

TEST(Sizing, HeightAndEmptyRasters) {
    TBitmap b;
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Bits(), nullptr);
    b.SetWidth(3);  // still no pixels: the height is 0
    EXPECT_EQ(b.Bits(), nullptr);
    b.SetHeight(2);
    EXPECT_EQ(Pixels(b), std::vector<std::uint32_t>(6, White));
    EXPECT_EQ(b.BytesPerLine(), 12);

    MakeSample(b, 3, 2);
    const auto original = Pixels(b);
    b.SetHeight(3);
    auto p = Pixels(b);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), p.begin()));
    EXPECT_EQ(p[6], White);
    b.SetHeight(0);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Bits(), nullptr);
    EXPECT_EQ(ErrorOf([&] { b.ScanLine(0); }), "Scan line index out of range");
}

TEST(Sizing, BothSidesAtOnceGiveWhatWidthThenHeightGive) {
    const struct {
        int width0, height0, width, height;
    } cases[] = {{4, 4, 6, 3}, {4, 4, 2, 7}, {4, 4, 4, 4},  {4, 4, 0, 5},
                 {0, 0, 3, 2}, {5, 3, 5, 6}, {3, 5, -1, 2}, {2, 3, 7, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width0 << "x" << c.height0 << " to " << c.width << "x" << c.height);
        TBitmap stepwise, once;
        MakeSample(stepwise, c.width0, c.height0);
        MakeSample(once, c.width0, c.height0);
        stepwise.SetWidth(c.width);
        stepwise.SetHeight(c.height);
        once.SetSize(c.width, c.height);
        EXPECT_TRUE(StateOf(once) == StateOf(stepwise));
    }
}

// A refused sizing keeps the raster whole, also where the width alone fits.
TEST(Sizing, ARefusedSizingKeepsTheRaster) {
    TBitmap b;
    MakeSample(b, 4, 4);
    const RasterState before = StateOf(b);
    SetRasterAllocationLimit(4 * 2 * 4);  // 2 x 4 would fit, 2 x 8 does not
    EXPECT_EQ(ErrorOf([&] { b.SetSize(2, 8); }), "Out of system resources");
    SetRasterAllocationLimit(0);
    EXPECT_TRUE(StateOf(b) == before);
}

TEST(RowAccess, RowsOutsideTheRasterAreRefused) {
    TBitmap b;
    MakeSample(b, 5, 1);
    EXPECT_NE(b.ScanLine(0), nullptr);
    for (int y : {-1, 1, 1 << 30}) EXPECT_EQ(ErrorOf([&] { b.ScanLine(y); }), "Scan line index out of range");
    // Rows are top-down and BytesPerLine apart, as the window's image view needs.
    MakeSample(b, 5, 3);
    EXPECT_EQ(static_cast<const std::uint8_t*>(b.ScanLine(2)) - b.Bits(), 2 * b.BytesPerLine());
}

// An indexed raster as read from a file, not yet converted.
void LoadIndexed(TBitmap& b, const TempDir& dir) {
    bmp::Spec s;
    s.width = 2;
    s.height = 2;
    s.bitCount = 8;
    s.palette = {0x112233, 0x445566};
    s.colorsUsed = 2;
    s.pixels = bmp::PackRows(2, 2, 8, {0, 1, 1, 0});
    const std::string path = dir.File("indexed.bmp");
    bmp::WriteFile(path, bmp::Build(s));
    b.LoadFromFile(path);
    ASSERT_EQ(b.PixelFormat(), TPixelFormat::pf8bit);
}

TEST(Sizing, AnUnconvertedRasterIsResizedIntoThe32BitForm) {
    TempDir dir;
    TBitmap b;
    LoadIndexed(b, dir);
    b.SetWidth(3);
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_EQ(Pixels(b), (std::vector<std::uint32_t>{0x112233, 0x445566, White, 0x445566, 0x112233, White}));
}

TEST(Memory, ExhaustionIsAnErrorThatChangesNothing) {
    TempDir dir;
    TBitmap b;
    MakeSample(b, 3, 2);
    RasterState before = StateOf(b);

    FailNextRasterAllocation();
    EXPECT_EQ(ErrorOf([&] { b.SetWidth(50); }), "Out of system resources");
    EXPECT_TRUE(StateOf(b) == before);
    b.SetWidth(50);  // the hook fails one allocation only
    EXPECT_EQ(b.Width(), 50);

    const std::string path = dir.File("sample.bmp");
    b.SaveToFile(path);
    before = StateOf(b);
    FailNextRasterAllocation();
    EXPECT_EQ(ErrorOf([&] { b.LoadFromFile(path); }), "Out of system resources");
    EXPECT_TRUE(StateOf(b) == before);

    LoadIndexed(b, dir);
    before = StateOf(b);
    SetRasterAllocationLimit(8);
    EXPECT_EQ(ErrorOf([&] { b.SetPixelFormat(TPixelFormat::pf32bit); }), "Out of system resources");
    EXPECT_EQ(ErrorOf([&] { b.SetHeight(7); }), "Out of system resources");
    SetRasterAllocationLimit(0);
    EXPECT_TRUE(StateOf(b) == before);
    b.SetPixelFormat(TPixelFormat::pf32bit);
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf32bit);
}

// A file of a few hundred bytes may claim a huge image; read in its own form
// it is converted right after, so both arrays must fit at once. Read
// straight into the 32-bit form it needs only that one.
TEST(Memory, AShortFileNeedsRoomForItsRasterAndItsConversionTogether) {
    bmp::Spec s;
    s.width = 100;
    s.height = 100;                    // 30 000 bytes as stored, 40 000 converted
    s.pixels = bmp::Bytes(300, 0x7F);  // the bottom row only
    TempDir dir;
    const std::string path = dir.File("short.bmp");
    bmp::WriteFile(path, bmp::Build(s));
    TBitmap b;
    MakeSample(b, 3, 2);
    const RasterState before = StateOf(b);

    SetRasterAllocationLimit(50000);
    EXPECT_EQ(ErrorOf([&] { b.LoadFromFile(path); }), "Out of system resources");
    EXPECT_TRUE(StateOf(b) == before);
    b.LoadFromFileAs32(path);
    SetRasterAllocationLimit(0);
    std::vector<std::uint32_t> expected(100 * 100, 0);
    std::fill(expected.end() - 100, expected.end(), 0x7F7F7Fu);
    EXPECT_EQ(Pixels(b), expected);
}

TEST(Memory, SizesBeyondTheMachineAreRefusedBeforeAllocating) {
    TBitmap b;
    b.SetWidth(1 << 20);  // no pixels yet: the height is 0
    const RasterState before = StateOf(b);
    EXPECT_EQ(ErrorOf([&] { b.SetHeight(1 << 20); }), "Out of system resources");  // 4 TiB
    EXPECT_TRUE(StateOf(b) == before);
}

}  // namespace
