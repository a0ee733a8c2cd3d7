#pragma once
// A PNG's image data made on several threads: each row filtered, and the
// filtered rows deflated as one zlib stream cut into strips of a fixed
// number of bytes. Each strip is raw deflate on a thread of its own, primed
// with the 32 KiB of the stream before it and ended by a sync flush (the
// last one ends the stream), so the strips join into one stream whose
// bytes never depend on the thread count. No Qt here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// The filtered bytes of one strip. Larger strips cost a little less in
// flushes and priming; smaller ones spread a band over the threads more
// evenly and hold less in flight (docs/measurements.md).
inline constexpr std::size_t kPngStripBytes = std::size_t{1} << 20;

// How each row's filter is chosen: one filter for every row, or, per row,
// the filter whose bytes taken as signed have the smallest sum of
// magnitudes.
enum class PngFilters { None, Sub, Up, Average, Paeth, SmallestSum };

inline constexpr PngFilters kPngFilters = PngFilters::SmallestSum;

struct PngDataOptions {
    int level = 4;         // zlib's level, 0 (stored) to 9
    unsigned threads = 0;  // 0: EngineThreads()
    std::size_t stripBytes = kPngStripBytes;
    PngFilters filters = kPngFilters;
};

// The IDAT chunks of an 8-bit RGB image, made from its rows of 32-bit pixel
// words (B, G, R, fourth byte ignored) as they come top to bottom. Each
// call compresses every strip its rows complete, on the engine's pool of
// threads, and hands the chunks to `emit` in order before it returns; a
// strip's rows that are not all there yet wait for the next call. What is
// held in flight is about two strips a thread, whatever the calls bring.
class PngImageData {
public:
    // Gets whole chunks (length, type, data, CRC), in the file's order, on
    // the thread that called AddRows. May throw: the call then ends with it.
    using Emit = std::function<void(const std::uint8_t* bytes, std::size_t size)>;

    // width and height at least 1.
    PngImageData(int width, int height, const PngDataOptions& options, Emit emit);
    ~PngImageData();
    PngImageData(const PngImageData&) = delete;
    PngImageData& operator=(const PngImageData&) = delete;

    // The next `count` rows, row i at rows + i * stride. The call that gives
    // the last row emits the last chunk, which ends the zlib stream.
    void AddRows(const std::uint8_t* rows, std::ptrdiff_t stride, int count);
    bool Complete() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};
