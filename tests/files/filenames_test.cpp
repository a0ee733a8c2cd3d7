// The file-name rules that pick the reader and name the file in messages.
#include "filenames.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* path;
    const char* ext;
    const char* name;
};

TEST(FileNames, ExtensionAndName) {
    const NameCase cases[] = {
        {"/home/u/photo.JPG", ".JPG", "photo.JPG"},
        {"photo.tar.bmp", ".bmp", "photo.tar.bmp"},
        {"/data.d/photo", "", "photo"},  // a dot in a folder name is no extension
        {"/data/.hidden", ".hidden", ".hidden"},
        {"/data/photo.", ".", "photo."},
        {"/data/dir/", "", ""},
        {"", "", ""},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
        EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    }
}

TEST(FileNames, LowerCaseChangesOnlyAsciiLetters) {
    EXPECT_EQ(LowerCaseAscii(".JpG"), ".jpg");
    EXPECT_EQ(LowerCaseAscii("AZ@[`az09_"), "az@[`az09_");
    // Bytes of a UTF-8 capital (U+00C4) stay as they are.
    EXPECT_EQ(LowerCaseAscii("\xC3\x84.BMP"), "\xC3\x84.bmp");
}

}  // namespace
