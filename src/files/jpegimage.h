#pragma once
// JPEG decoding over libjpeg (API 62) with the program's fixed settings.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imagefiles.h"

class ByteSource;
class RowSource;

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

// The file's rows (row_source.h), decoded with the fixed settings as they
// are asked for, the file read through the library's data source a piece at
// a time. Opening reads the header; decoding starts with the first rows
// asked for and ends with the last. The decoder's warnings (data that ends
// early, corrupt data) are the source's warnings; the rows the data lacks
// are the library's fill. Fatal errors, an empty file's included:
// JpegDecodeError, or the file's own read error.
std::unique_ptr<RowSource> OpenJpegRows(const ByteSource& bytes);

// The image as the window's JPEG class holds it: the whole file and its
// size, decoded through OpenJpegRows when drawn.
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
