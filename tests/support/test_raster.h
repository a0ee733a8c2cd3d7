#pragma once
// A raster over a buffer of its own, held bottom-up or top-down, optionally
// with padding after each row. Guard words around the pixel memory and in the
// padding show writes outside the image; ScanLine calls are logged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "errors.h"

enum class RowOrder { TopDown, BottomUp };

// Shared by the rasters of one test so the order of requests across them shows.
using RowRequestLog = std::vector<std::pair<std::string, int>>;

class TestRaster : public RasterRows {
public:
    static constexpr std::uint32_t Guard = 0xDEADBEEFu;
    static constexpr std::size_t GuardWords = 16;

    // leadWords: more guard words before the pixels, which moves the rows
    // within a cache line.
    TestRaster(int width, int height, RowOrder order = RowOrder::TopDown, int padWords = 0, int leadWords = 0)
        : width_(width),
          height_(height),
          order_(order),
          pitch_(static_cast<std::size_t>(width) + padWords),
          lead_(GuardWords + leadWords) {
        words_.assign(lead_ + GuardWords + pitch_ * static_cast<std::size_t>(height), Guard);
        Fill(0);
    }

    int Width() const override { return width_; }
    int Height() const override { return height_; }

    void* ScanLine(int y) override {
        if (log_) log_->emplace_back(name_, y);
        ++scanLineCalls_;
        if (y < 0 || y >= height_) throw BmxError(msg::ScanLineOutOfRange);
        return RowPtr(y);
    }

    std::uint32_t& At(int x, int y) { return RowPtr(y)[x]; }
    std::uint32_t At(int x, int y) const { return const_cast<TestRaster*>(this)->RowPtr(y)[x]; }

    void Fill(std::uint32_t v) {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) At(x, y) = v;
    }
    // Pixels row by row from the top, in the order of the image, not of memory.
    void SetPixels(const std::vector<std::uint32_t>& pixels) {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) At(x, y) = pixels[static_cast<std::size_t>(y) * width_ + x];
    }
    std::vector<std::uint32_t> Pixels() const {
        std::vector<std::uint32_t> out;
        out.reserve(static_cast<std::size_t>(width_) * height_);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) out.push_back(At(x, y));
        return out;
    }

    // True when nothing outside the pixels was written: the guard words before
    // and after, and the padding of every row.
    bool OutsideIntact() const {
        for (std::size_t i = 0; i < lead_; ++i)
            if (words_[i] != Guard) return false;
        for (std::size_t i = 0; i < GuardWords; ++i)
            if (words_[words_.size() - 1 - i] != Guard) return false;
        for (int y = 0; y < height_; ++y) {
            const std::uint32_t* row = const_cast<TestRaster*>(this)->RowPtr(y);
            for (std::size_t x = width_; x < pitch_; ++x)
                if (row[x] != Guard) return false;
        }
        return true;
    }

    void LogTo(RowRequestLog* log, std::string name) {
        log_ = log;
        name_ = std::move(name);
    }
    int ScanLineCalls() const { return scanLineCalls_; }

private:
    std::uint32_t* RowPtr(int y) {
        const std::size_t memRow = order_ == RowOrder::TopDown ? y : height_ - 1 - y;
        return words_.data() + lead_ + memRow * pitch_;
    }

    int width_, height_;
    RowOrder order_;
    std::size_t pitch_;
    std::size_t lead_;
    std::vector<std::uint32_t> words_;
    RowRequestLog* log_ = nullptr;
    std::string name_;
    int scanLineCalls_ = 0;
};
