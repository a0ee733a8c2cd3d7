#pragma once
// JPEG decoding over libjpeg (API 62) with the program's fixed settings.
#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles.h"

class TJPEGImage {
public:
    TJPEGImage();
    ~TJPEGImage();
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;

    // Reads the whole file into memory and its header (an empty file has no
    // header and reports 0 by 0). Fatal decoder errors: "JPEG error #<code>".
    void LoadFromFile(const std::string& path);
    int Width() const;
    int Height() const;

    // Decodes with the fixed settings and writes every decoded pixel to the
    // same place of the target (the caller sized it to Width() by Height()).
    void DrawTo(TBitmap& target) const;

private:
    std::vector<std::uint8_t> data_;
    int width_ = 0;
    int height_ = 0;
};
