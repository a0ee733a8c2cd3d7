#pragma once
// What each fuzz target does with one input. The libFuzzer entry points and
// the regression test that replays kept crashers share these bodies, so a
// fixed crasher stays fixed in the normal build too.
//
// The readers take paths, so every input goes through a scratch file (in
// /dev/shm where it exists, to keep the runs fast). Refusals are BmxError
// and end the input quietly; anything else that escapes is a finding.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imagefiles.h"
#include "jpegimage.h"
#include "load_image.h"
#include "load_warnings.h"
#include "png_reader.h"
#include "regular_file.h"
#include "row_source.h"

namespace fuzz {

// Rasters the targets may allocate: 256 KiB, 65 536 pixels. Enough for
// every form and decoder path, small enough that a header claiming a huge
// image is refused at once instead of filling the machine.
inline constexpr std::uint64_t RasterLimit = std::uint64_t{256} << 10;

class ScratchFile {
public:
    explicit ScratchFile(const char* stem) {
        std::error_code error;
        std::filesystem::path folder = "/dev/shm";
        if (!std::filesystem::is_directory(folder, error) || ::access(folder.c_str(), W_OK) != 0)
            folder = std::filesystem::temp_directory_path();
        path_ = (folder / (std::string(stem) + "-" + std::to_string(::getpid()))).string();
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& Hold(const std::uint8_t* data, std::size_t size) {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
        return path_;
    }

private:
    std::string path_;
};

// Reads every pixel word, so a row that is not really there shows.
inline std::uint32_t SumRows(TBitmap& raster) {
    std::uint32_t sum = 0;
    for (int y = 0; y < raster.Height(); ++y) {
        const auto* row = static_cast<const std::uint32_t*>(raster.ScanLine(y));
        for (int x = 0; x < raster.Width(); ++x) sum = sum * 31 + row[x];
    }
    return sum;
}

// The rows through the format's row source in bands of 1 to 4 rows, as the
// tool asks for them. A row source holds no whole image, so the raster
// limit would not stop a header that claims a huge one: such images are
// left at their header.
inline std::uint32_t SumInBands(const std::uint8_t* data, std::size_t size, ImageFormat format) {
    const MemoryBytes bytes(data, size);
    const auto rows = OpenRowSource(bytes, format);
    const auto width = static_cast<std::size_t>(rows->Width());
    if (width * static_cast<std::size_t>(rows->Height()) > RasterLimit / 4) return 0;
    std::vector<std::uint32_t> band(4 * width);
    std::uint32_t sum = 0;
    for (int n = 1; rows->NextRow() < rows->Height(); n = n % 4 + 1) {
        const int count = std::min(n, rows->Height() - rows->NextRow());
        rows->ReadRows(reinterpret_cast<std::uint8_t*>(band.data()), static_cast<std::ptrdiff_t>(4 * width),
                       count);
        for (std::size_t i = 0; i < width * static_cast<std::size_t>(count); ++i) sum = sum * 31 + band[i];
    }
    return sum + static_cast<std::uint32_t>(rows->Warnings().Text().size());
}

// BMP: read into a raster, then both ways into the 32-bit form (converting
// in place, and resizing an unconverted raster, which converts the pixels
// it keeps); then as rows.
inline void RunBmp(const std::uint8_t* data, std::size_t size) {
    static ScratchFile file("bmx-fuzz-bmp");
    const std::string& path = file.Hold(data, size);
    SetRasterAllocationLimit(RasterLimit);
    volatile std::uint32_t sink = 0;
    try {
        TBitmap converted;
        converted.LoadFromFile(path);
        converted.SetPixelFormat(TPixelFormat::pf32bit);
        sink = sink + SumRows(converted);

        TBitmap resized;
        resized.LoadFromFile(path);
        resized.SetWidth(resized.Width() + 1);
        resized.SetHeight(resized.Height() > 1 ? resized.Height() - 1 : 2);
        sink = sink + SumRows(resized);
    } catch (const BmxError&) {
    }
    try {
        sink = sink + SumInBands(data, size, ImageFormat::Bmp);
    } catch (const BmxError&) {
    }
}

// JPEG: read the file and its header, size a raster to it as the load
// command does, and decode into it; then once more into a raster smaller
// than the image, which must take only what fits; then as rows.
inline void RunJpeg(const std::uint8_t* data, std::size_t size) {
    static ScratchFile file("bmx-fuzz-jpeg");
    const std::string& path = file.Hold(data, size);
    SetRasterAllocationLimit(RasterLimit);
    volatile std::uint32_t sink = 0;
    try {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(path);
        TBitmap raster;
        raster.SetWidth(jpeg.Width());
        raster.SetHeight(jpeg.Height());
        jpeg.DrawTo(raster);
        sink = sink + SumRows(raster);
        TBitmap clipped;
        clipped.SetWidth(3);
        clipped.SetHeight(2);
        jpeg.DrawTo(clipped);
        sink = sink + SumRows(clipped);
    } catch (const BmxError&) {
    }
    try {
        sink = sink + SumInBands(data, size, ImageFormat::Jpeg);
    } catch (const BmxError&) {
    }
}

// PNG: decoded from memory (as the tool holds a file or its standard input)
// into the 32-bit form, every pixel then read; then as rows.
inline void RunPng(const std::uint8_t* data, std::size_t size) {
    SetRasterAllocationLimit(RasterLimit);
    volatile std::uint32_t sink = 0;
    try {
        RasterData fresh;
        LoadWarnings warnings;
        ReadPng(data, size, fresh, &warnings);
        TBitmap raster;
        raster.TakePixels(std::move(fresh));
        sink = sink + SumRows(raster) + static_cast<std::uint32_t>(warnings.Text().size());
    } catch (const BmxError&) {
    }
    try {
        sink = sink + SumInBands(data, size, ImageFormat::Png);
    } catch (const BmxError&) {
    }
}

}  // namespace fuzz
