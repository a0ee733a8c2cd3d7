// The "load" rule: the lower-cased extension picks the reader, and a loaded
// raster is always in the 32-bit form.
#include "load_image.h"

#include <gtest/gtest.h>

#include "bmp_builder.h"
#include "jpeg_builder.h"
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

}  // namespace
