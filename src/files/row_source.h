#pragma once
// A reader as a stream of rows: opened, it has read the file's header and
// knows the image's size; then it gives the rows top to bottom, as 32-bit
// pixel words (B, G, R, fourth byte 0; a 32-bit BMP keeps its own), as
// many at a time as it is asked for. It holds only what its format needs to give the next rows. No Qt here.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "load_warnings.h"

class ByteSource;

class RowSource {
public:
    virtual ~RowSource() = default;
    int Width() const { return width_; }
    int Height() const { return height_; }
    // What the reader had to say about the file so far: a file cut short
    // says so once its rows run out.
    const LoadWarnings& Warnings() const { return warnings_; }
    // The rows given so far; the next call starts at this one.
    int NextRow() const { return next_; }

    // The next `count` rows (at most Height() - NextRow()), row i at
    // out + i * stride. Rows the file ends before read as the format fills
    // them, with the warning. Damage the format cannot read past is a
    // BmxError with the window's text.
    void ReadRows(std::uint8_t* out, std::ptrdiff_t stride, int count);

protected:
    RowSource(int width, int height) : width_(width), height_(height) {}
    virtual void Read(std::uint8_t* out, std::ptrdiff_t stride, int count) = 0;
    LoadWarnings warnings_;

private:
    int width_, height_;
    int next_ = 0;
};

// An image without pixels: what an empty file reads as.
std::unique_ptr<RowSource> NoRows();

// A sink of result rows: the writer of one output format, which takes the
// image's rows top to bottom and writes its file as they come.
class RowSink {
public:
    virtual ~RowSink() = default;
    // The next `count` rows, row i at rows + i * stride, 32-bit pixel words.
    virtual void WriteRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count) = 0;
    // After the last row: whatever the format writes at its end.
    virtual void Finish() = 0;
};

// The sink of an image without pixels: it takes no rows and writes nothing,
// a file of 0 bytes, as every writer makes it.
std::unique_ptr<RowSink> OpenEmptySink();
