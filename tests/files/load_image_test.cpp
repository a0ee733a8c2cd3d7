// The "load" rule: the lower-cased extension picks the reader, and a loaded
// raster is always in the 32-bit form.
#include "load_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "bmp_builder.h"
#include "jpeg_builder.h"
#include "png_builder.h"
#include "raster_pixels.h"
#include "temp_dir.h"

namespace {

TEST(LoadImageFile, ExtensionPicksTheReader) {
    TempDir dir;
    bmp::Spec spec;
    spec.width = 3;
    spec.height = 2;
    spec.pixels = bmp::Bytes(2 * 12, 0x40);
    const bmp::Bytes bmpFile = bmp::Build(spec);
    const bmp::Bytes jpegFile = MakeJpeg({.width = 5, .height = 4, .samples = TestSamples(5, 4, 3)});

    struct Case {
        const char* name;
        const bmp::Bytes& bytes;
        bool read;
        int width, height;
    };
    const Case cases[] = {
        {"a.BMP", bmpFile, true, 3, 2},      {"b.Jpg", jpegFile, true, 5, 4},
        {"c.jpeg", jpegFile, false, 7, 7},   {"d", bmpFile, false, 7, 7},
        {"e.bmp.txt", bmpFile, false, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bmp::WriteFile(dir.File(c.name), c.bytes);
        TBitmap raster;
        raster.SetWidth(7);
        raster.SetHeight(7);
        EXPECT_EQ(LoadImageFile(dir.File(c.name), raster), c.read);
        EXPECT_EQ(raster.Width(), c.width);
        EXPECT_EQ(raster.Height(), c.height);
        EXPECT_EQ(raster.PixelFormat(), TPixelFormat::pf32bit);
    }
}

TEST(LoadImageFile, TheExtensionDecidesEvenForTheWrongContent) {
    TempDir dir;
    bmp::WriteFile(dir.File("x.jpg"), bmp::Build(bmp::Spec{}));
    TBitmap raster;
    try {
        LoadImageFile(dir.File("x.jpg"), raster);
        FAIL() << "a BMP named .jpg loaded";
    } catch (const BmxError& e) {
        EXPECT_STREQ(e.what(), "JPEG error #53");
    }
}

// What a failed load leaves in the raster: what it held, except where a
// JPEG fails after its header, when the raster has the image's size.
TEST(LoadImage, AFailureLeavesTheRasterAsItsReaderSays) {
    // A PNG whose fourth row has a filter type that does not exist: the rows
    // above it decode before the error.
    png::Spec spec{.width = 5, .height = 6, .type = png::Rgb, .depth = 8};
    spec.samples.assign(5 * 6 * 3, 90);
    bmp::Bytes badFilter = png::Build(spec);
    const auto idat = static_cast<std::size_t>(
        std::search(badFilter.begin(), badFilter.end(), std::begin("IDAT"), std::end("IDAT") - 1) -
        badFilter.begin());
    const std::size_t length = badFilter[idat - 1];     // small: one byte of the four
    badFilter[idat + 4 + 2 + 5 + 3 * (1 + 5 * 3)] = 9;  // past the zlib and stored-block headers
    const std::uint32_t crc = png::Crc(badFilter.data() + idat, 4 + length);
    for (int i = 0; i < 4; ++i)
        badFilter[idat + 4 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));

    struct Case {
        const char* name;
        ImageFormat format;
        bmp::Bytes bytes;
        const char* error;
        std::optional<std::pair<int, int>> size;  // none: the raster is as it was
    };
    const Case cases[] = {
        {"jpeg_header", ImageFormat::Jpeg, bmp::Build(bmp::Spec{}), "JPEG error #53", std::nullopt},
        {"jpeg_decoding", ImageFormat::Jpeg,
         MakeJpeg({.width = 16, .height = 8, .components = 2, .samples = TestSamples(16, 8, 2)}),
         "JPEG error #27", std::pair{16, 8}},
        {"jpeg_empty", ImageFormat::Jpeg, {}, "JPEG error #42", std::pair{0, 0}},
        {"png_data", ImageFormat::Png, badFilter, "PNG error #", std::nullopt},
        {"bmp_header", ImageFormat::Bmp, bmp::Bytes(40, 'B'), "Bitmap image is not valid", std::nullopt},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bmp::WriteFile(dir.File(c.name), c.bytes);
        TBitmap raster;
        MakeSample(raster, 3, 2);
        const RasterState before = StateOf(raster);
        try {
            LoadImage(dir.File(c.name), c.format, raster);
            ADD_FAILURE() << "loaded";
        } catch (const BmxError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
        if (c.size) {
            EXPECT_EQ(raster.Width(), c.size->first);
            EXPECT_EQ(raster.Height(), c.size->second);
        } else {
            EXPECT_TRUE(StateOf(raster) == before);
        }
    }
}

}  // namespace
