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

// zlib's levels: 0 stores, 9 packs hardest. The default is where the file
// was smallest for its cost (docs/measurements.md).
inline constexpr int kDefaultPngLevel = 4;

// The filtered bytes of one strip. Smaller strips would spread a band over
// more threads and hold less in flight, but each costs its priming; the
// file hardly changes with the size (docs/measurements.md).
inline constexpr std::size_t kPngStripBytes = std::size_t{1} << 20;

// PNG's filter types as the bits of a set. Each row takes a filter of the
// set: of several, the one whose bytes taken as signed have the smallest
// sum of magnitudes (the first such in type order); the empty set, none.
struct PngFilter {
    static constexpr unsigned kNone = 1, kSub = 2, kUp = 4, kAverage = 8, kPaeth = 16, kAll = 31;
};

// Of up and average, the smaller sum: on an enlarged photo, a smaller file
// than all five at less cost (docs/measurements.md).
inline constexpr unsigned kPngFilters = PngFilter::kUp | PngFilter::kAverage;

struct PngDataOptions {
    int level = kDefaultPngLevel;  // 0 (stored) to 9
    unsigned threads = 0;          // 0: EngineThreads()
    std::size_t stripBytes = kPngStripBytes;
    unsigned filters = kPngFilters;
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
