#pragma once
// JPEG decoding over libjpeg (API 62) with the program's fixed settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles.h"

// A fatal decoder error. Its message is "JPEG error #<code>", the text the
// window shows; the library's own wording of the code rides along for the
// command-line tool.
class JpegDecodeError : public BmxError {
public:
    JpegDecodeError(int code, std::string libraryText);
    int Code() const { return code_; }
    const std::string& LibraryText() const { return libraryText_; }

private:
    int code_;
    std::string libraryText_;
};

class TJPEGImage {
public:
    TJPEGImage();
    ~TJPEGImage();
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;

    // Reads the whole file into memory and its header (an empty file has no
    // header and reports 0 by 0). Fatal decoder errors: JpegDecodeError.
    void LoadFromFile(const std::string& path);
    // The same from the bytes of a file already read (`size` of them).
    void LoadFromBytes(PixelBuffer data, std::size_t size);
    int Width() const;
    int Height() const;

    // Decodes with the fixed settings and writes every decoded pixel to the
    // same place of the target (the caller sized it to Width() by Height()).
    // The decoder's warnings (data that ends early, corrupt data) go to
    // `warnings` if given; the image is still drawn as far as it decoded.
    void DrawTo(TBitmap& target, LoadWarnings* warnings = nullptr) const;

private:
    PixelBuffer data_;  // the whole file; huge pages make its first touch cheap
    std::size_t size_ = 0;
    int width_ = 0;
    int height_ = 0;
};
