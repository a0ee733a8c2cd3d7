#include "streamed_job.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine.h"
#include "errors.h"
#include "pixel_memory.h"

namespace {

// A band's result of about this many bytes: past the engine's threshold for
// threads (so each band is spread over the pool), below the one for stores
// past the caches (so the writer finds the rows still cached), and small
// beside the images that need streaming.
constexpr std::size_t kBandResultBytes = std::size_t{8} << 20;

std::size_t BandBytes(const StreamHooks& hooks) {
    return hooks.bandResultBytes ? hooks.bandResultBytes : kBandResultBytes;
}
// Buffers of each kind in flight: one being filled while the other is used.
constexpr std::size_t kBuffers = 2;

// Indices of buffers handed between two stages. Stopping wakes every
// waiter: a pop then gives none, so each stage ends.
class Handover {
public:
    void Push(std::size_t band, std::size_t buffer) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back({band, buffer});
        }
        changed_.notify_all();
    }
    struct Item {
        std::size_t band, buffer;
    };
    std::optional<Item> Pop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !items_.empty() || closed_; });
        if (items_.empty()) return std::nullopt;
        const Item item = items_.front();
        items_.pop_front();
        return item;
    }
    // No more items after those pushed; or, stopping, none at all.
    void Close(bool drop = false) {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            if (drop) items_.clear();
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    bool closed_ = false;
};

// The first failure of any stage, and the stop it sends to all of them.
class Failure {
public:
    explicit Failure(std::vector<Handover*> handovers) : handovers_(std::move(handovers)) {}
    template <class Stage>
    void Run(Stage&& stage) {
        try {
            stage();
        } catch (...) {
            {
                std::lock_guard lock(mutex_);
                if (!first_) first_ = std::current_exception();
            }
            for (Handover* h : handovers_) h->Close(true);
        }
    }
    void Rethrow() const {
        if (first_) std::rethrow_exception(first_);
    }

private:
    std::vector<Handover*> handovers_;
    std::mutex mutex_;
    std::exception_ptr first_;
};

std::vector<std::uint8_t> Buffer(std::size_t bytes) {
    return TranslateBadAlloc([&] { return std::vector<std::uint8_t>(bytes); });
}

}  // namespace

void PassRows(RowSource& source, RowSink& sink, const StreamHooks& hooks) {
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(source.Width());
    const int band = static_cast<int>(std::clamp<std::size_t>(BandBytes(hooks) / rowBytes, 1, INT_MAX));
    std::vector<std::uint8_t> rows =
        Buffer(rowBytes * static_cast<std::size_t>(std::min(band, source.Height())));
    const auto stride = static_cast<std::ptrdiff_t>(rowBytes);
    for (int y = 0; y < source.Height(); y += band) {
        const int count = std::min(band, source.Height() - y);
        source.ReadRows(rows.data(), stride, count);
        if (hooks.read) hooks.read(source);
        sink.WriteRows(rows.data(), stride, count);
    }
    sink.Finish();
}

Enlargement StreamedEnlargement(const RowSource& source, int factor) {
    const Enlargement e = Enlargement::Of(static_cast<std::size_t>(std::max(source.Width(), 0)),
                                          static_cast<std::size_t>(std::max(source.Height(), 0)), factor);
    // As the whole-image job: the factor first, then a source without two
    // rows fails on the rows it lacks, then the engine's check.
    if (e.refusal() != Refusal::kFactor && source.Height() < 2) throw BmxError(msg::ScanLineOutOfRange);
    e.Require();
    if (e.W() > INT_MAX || e.H() > INT_MAX) throw BmxError(msg::OutOfResources);
    return e;
}

void StreamEnlargement(RowSource& source, const Enlargement& e, RowSink& sink, const StreamHooks& hooks,
                       unsigned threads) {
    const std::size_t h = e.h(), f = static_cast<std::size_t>(e.factor());
    const std::size_t sourceRowBytes = 4 * e.w(), resultRowBytes = 4 * e.W();
    const std::size_t blocksPerBand =
        std::clamp<std::size_t>(BandBytes(hooks) / (f * resultRowBytes), 1, h - 1);
    std::vector<BlockRows> bands;
    for (std::size_t y = 0; y + 1 < h; y += blocksPerBand)
        bands.push_back({y, std::min(h - 1, y + blocksPerBand)});

    // A band reads its block rows' source rows, the row below included; it
    // writes at most its block rows' results and the edge rows beside them.
    std::vector<std::uint8_t> sources[kBuffers], results[kBuffers];
    // A band is at least one block row, however wide: checked against the
    // memory there is, as a raster would be.
    CheckRoomFor(
        CheckedProduct(kBuffers, CheckedProduct(blocksPerBand + 1, sourceRowBytes + f * resultRowBytes)));
    for (std::size_t i = 0; i < kBuffers; ++i) {
        sources[i] = Buffer((blocksPerBand + 1) * sourceRowBytes);
        results[i] = Buffer((blocksPerBand + 1) * f * resultRowBytes);
    }

    Handover freeSources, readSources, freeResults, madeResults;
    for (std::size_t i = 0; i < kBuffers; ++i) {
        freeSources.Push(0, i);
        freeResults.Push(0, i);
    }
    Failure failure({&freeSources, &readSources, &freeResults, &madeResults});

    // Reads band after band; a band's first row is the last one's last row,
    // copied rather than read again.
    std::jthread reader([&] {
        failure.Run([&] {
            std::size_t previous = kBuffers;
            for (std::size_t k = 0; k < bands.size(); ++k) {
                const auto free = freeSources.Pop();
                if (!free) return;
                std::uint8_t* rows = sources[free->buffer].data();
                std::size_t have = 0;
                if (previous != kBuffers) {
                    const std::size_t lastRows = bands[k - 1].end - bands[k - 1].first;
                    std::memcpy(rows, sources[previous].data() + lastRows * sourceRowBytes, sourceRowBytes);
                    have = 1;
                }
                const std::size_t count = bands[k].end - bands[k].first + 1 - have;
                source.ReadRows(rows + have * sourceRowBytes, static_cast<std::ptrdiff_t>(sourceRowBytes),
                                static_cast<int>(count));
                if (hooks.read) hooks.read(source);
                readSources.Push(k, free->buffer);
                previous = free->buffer;
            }
            readSources.Close();
        });
    });

    // Writes each band's rows as they come, then ends the file.
    std::jthread writer([&] {
        failure.Run([&] {
            while (const auto made = madeResults.Pop()) {
                const ResultRows rows = ResultRowsOf(e, bands[made->band]);
                sink.WriteRows(results[made->buffer].data(), static_cast<std::ptrdiff_t>(resultRowBytes),
                               static_cast<int>(rows.end - rows.first));
                freeResults.Push(0, made->buffer);
            }
        });
    });

    // Enlarges each band read into a free result buffer, on the pool.
    failure.Run([&] {
        while (const auto read = readSources.Pop()) {
            const auto free = freeResults.Pop();
            if (!free) return;
            const BlockRows band = bands[read->band];
            const ResultRows rows = ResultRowsOf(e, band);
            // Top-down rows: row y + 1 one row length further on.
            const RasterFrame frame{results[free->buffer].data(),
                                    -static_cast<std::ptrdiff_t>(resultRowBytes),
                                    sources[read->buffer].data(),
                                    -static_cast<std::ptrdiff_t>(sourceRowBytes),
                                    rows.first,
                                    band.first};
            if (hooks.start) hooks.start();
            EnlargeBand(e, frame, band, EngineOptions::Threads(threads));
            if (hooks.stop) hooks.stop();
            freeSources.Push(0, read->buffer);
            madeResults.Push(read->band, free->buffer);
        }
        madeResults.Close();
    });
    reader.join();
    writer.join();
    failure.Rethrow();
    sink.Finish();
}

void StreamEnlargementBottomUp(RowSource& source, const Enlargement& e, RowSink& bottomFirst,
                               const StreamHooks& hooks, unsigned threads) {
    const std::size_t h = e.h(), f = static_cast<std::size_t>(e.factor());
    const std::size_t sourceRowBytes = 4 * e.w(), resultRowBytes = 4 * e.W();
    CheckRoomFor(CheckedProduct(h, sourceRowBytes));
    std::vector<std::uint8_t> rows = Buffer(h * sourceRowBytes);
    source.ReadRows(rows.data(), static_cast<std::ptrdiff_t>(sourceRowBytes), static_cast<int>(h));
    if (hooks.read) hooks.read(source);

    const std::size_t blocksPerBand =
        std::clamp<std::size_t>(BandBytes(hooks) / (f * resultRowBytes), 1, h - 1);
    std::vector<std::uint8_t> result = Buffer((blocksPerBand + 1) * f * resultRowBytes);
    // The last band is the one that ends at h - 1; the others are cut from
    // the top, as the top-down stream cuts them, so the bytes are the same.
    std::vector<BlockRows> bands;
    for (std::size_t y = 0; y + 1 < h; y += blocksPerBand)
        bands.push_back({y, std::min(h - 1, y + blocksPerBand)});
    for (auto band = bands.rbegin(); band != bands.rend(); ++band) {
        const ResultRows written = ResultRowsOf(e, *band);
        const RasterFrame frame{result.data(), -static_cast<std::ptrdiff_t>(resultRowBytes),
                                rows.data(),   -static_cast<std::ptrdiff_t>(sourceRowBytes),
                                written.first, 0};
        if (hooks.start) hooks.start();
        EnlargeBand(e, frame, *band, EngineOptions::Threads(threads));
        if (hooks.stop) hooks.stop();
        const std::size_t count = written.end - written.first;
        bottomFirst.WriteRows(result.data() + (count - 1) * resultRowBytes,
                              -static_cast<std::ptrdiff_t>(resultRowBytes), static_cast<int>(count));
    }
    bottomFirst.Finish();
}
