/*
 * Checks and counts the rows a reader hands out, and supplies the source and sink for images
 * without pixels.
 */
#include "row_source.h"

#include <stdexcept>

void RowSource::ReadRows(std::uint8_t* out, std::ptrdiff_t stride, int count) {
    if (count < 0 || count > height_ - next_) throw std::out_of_range("rows past the image's last");
    if (count == 0) return;
    Read(out, stride, count);
    // Advanced only after Read returns: readers take NextRow() as the batch's first row, and a
    // throw leaves it unmoved.
    next_ += count;
}

namespace {

class Empty : public RowSource {
public:
    Empty() : RowSource(0, 0) {}

private:
    // Never reached through ReadRows: with height 0 it throws or returns first.
    void Read(std::uint8_t*, std::ptrdiff_t, int) override {}
};

}  // namespace

std::unique_ptr<RowSource> NoRows() { return std::make_unique<Empty>(); }

namespace {

class EmptySink : public RowSink {
public:
    void WriteRows(const std::uint8_t*, std::ptrdiff_t, int count) override {
        if (count != 0) throw std::logic_error("rows for an image without pixels");
    }
    void Finish() override {}
};

}  // namespace

std::unique_ptr<RowSink> OpenEmptySink() { return std::make_unique<EmptySink>(); }
