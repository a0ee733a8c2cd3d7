// The engine's entries: the one check, the choice of kernels for a call, the
// split of its block rows over threads, and the warm-up.
#include "engine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine_tuning.h"
#include "errors.h"
#include "fast_expand.h"
#include "kernel_choice.h"
#include "reference_kernels.h"
#include "row_kernels.h"
#include "sized_frame.h"

// ------------------------------------------------------------ the one check

const char* RefusalText(Refusal refusal) {
    switch (refusal) {
        case Refusal::kNone: return nullptr;
        case Refusal::kFactor: return engine_msg::UnsupportedFactor;
        case Refusal::kSourceTooSmall: return engine_msg::SourceTooSmall;
        case Refusal::kTooLarge: return engine_msg::ResultTooLarge;
    }
    return nullptr;
}

Enlargement Enlargement::Of(std::size_t w, std::size_t h, int factor) {
    if (factor != 2 && factor != 3) return {w, h, factor, Refusal::kFactor};
    if (w < 2 || h < 2) return {w, h, factor, Refusal::kSourceTooSmall};
    // Every result row is reached from row 0 by a signed byte offset.
    std::size_t W = 0, H = 0, rowBytes = 0, bytes = 0;
    const auto f = static_cast<std::size_t>(factor);
    if (__builtin_mul_overflow(w, f, &W) || __builtin_mul_overflow(h, f, &H) ||
        __builtin_mul_overflow(W, sizeof(TPixel), &rowBytes) || __builtin_mul_overflow(rowBytes, H, &bytes) ||
        bytes > static_cast<std::size_t>(PTRDIFF_MAX))
        return {w, h, factor, Refusal::kTooLarge};
    return {w, h, factor, Refusal::kNone};
}

namespace {

// Negative sides (a raster gone wrong) count as too small.
Enlargement SizesOf(const RasterRows& source, int factor) {
    const auto side = [](int n) { return static_cast<std::size_t>(n < 0 ? 0 : n); };
    return Enlargement::Of(side(source.Width()), side(source.Height()), factor);
}

}  // namespace

Enlargement Enlargement::Of(RasterRows& source, int factor) {
    const Enlargement e = SizesOf(source, factor);
    // A source without two rows fails on the expanders' own row requests
    // first, as it would in Expand2 and Expand3.
    if (e.refusal() != Refusal::kFactor) {
        source.ScanLine(0);
        source.ScanLine(1);
    }
    e.Require();
    return e;
}

void Enlargement::Require() const {
    if (refusal_ != Refusal::kNone) throw BmxError(RefusalText(refusal_));
}

// ------------------------------------------------------------ rows

RasterFrame TakeRasterFrame(RasterRows& result, RasterRows& source) {
    auto* r0 = static_cast<std::uint8_t*>(result.ScanLine(0));
    auto* r1 = static_cast<std::uint8_t*>(result.ScanLine(1));
    auto* s0 = static_cast<const std::uint8_t*>(source.ScanLine(0));
    auto* s1 = static_cast<const std::uint8_t*>(source.ScanLine(1));
    return {r0, r0 - r1, s0, s0 - s1};
}

void RequireResultSize(const Enlargement& e, const RasterRows& result) {
    if (result.Width() < 0 || result.Height() < 0 || static_cast<std::size_t>(result.Width()) != e.W() ||
        static_cast<std::size_t>(result.Height()) != e.H())
        throw BmxError(engine_msg::ResultSizeMismatch);
}

ResultRows ResultRowsOf(const Enlargement& e, BlockRows band) {
    const auto f = static_cast<std::size_t>(e.factor());
    const bool lastBand = band.end + 1 >= e.h();
    if (f == 2) return {2 * band.first, lastBand ? e.H() : 2 * band.end};
    return {band.first == 0 ? 0 : 3 * band.first + 1, lastBand ? e.H() : 3 * band.end + 1};
}

// ------------------------------------------------------------ the entries

namespace {

// Double-size results smaller than this are written on one thread: waking
// others would cost more than they save. A triple-size result costs several
// times the work per byte, so it is spread from a quarter of this size (the
// benchmark's table of small sources shows where each begins to pay).
std::size_t threadsFromBytes = std::size_t{4} << 20;

// The kernels given (the reference where none), streamed or not, on a band
// of block rows.
void EnlargeWith(const SizedFrame& f, int factor, const RowKernels* k, bool stream, BlockRows rows) {
    if (!k)
        factor == 2 ? ReferenceExpand2(f, rows) : ReferenceExpand3(f, rows);
    else if (factor == 2)
        FastExpand2(f, *k, stream, rows);
    else
        FastExpand3(f, *k, stream, rows);
}

// The band's block rows on the options' set, cut into one piece per thread
// (at most one per block row) where its result is large enough to pay; each
// thread fences its own streamed stores before it reports its piece done.
void Enlarge(const Enlargement& e, const RasterFrame& rows, BlockRows band, const EngineOptions& options) {
    e.Require();
    const SizedFrame f(rows, e);
    const RowKernels* k = options.isa ? BestRowKernelsUpTo(*options.isa) : ActiveRowKernels();
    const ResultRows written = ResultRowsOf(e, band);
    const std::size_t bytes = (written.end - written.first) * f.W * sizeof(TPixel);
    const bool stream = k && StreamsResult(bytes);
    const unsigned threads = std::min(options.threads ? options.threads : EngineThreads(), kMostThreads);
    const std::size_t blocks = band.end - band.first;
    const std::size_t pieces = !k || bytes * (e.factor() == 3 ? 4 : 1) < threadsFromBytes
                                   ? 1
                                   : std::min<std::size_t>(threads, blocks);
    if (pieces <= 1) {
        EnlargeWith(f, e.factor(), k, stream, band);
        return;
    }
    RunOnWorkers(pieces, [&](std::size_t i) {
        EnlargeWith(f, e.factor(), k, stream,
                    {band.first + blocks * i / pieces, band.first + blocks * (i + 1) / pieces});
    });
}

}  // namespace

std::size_t SetThreadingThreshold(std::size_t bytes) {
    const std::size_t previous = threadsFromBytes;
    threadsFromBytes = bytes;
    return previous;
}

void EnlargeFrame(const Enlargement& e, const RasterFrame& f, const EngineOptions& options) {
    e.Require();
    Enlarge(e, f, {0, e.h() - 1}, options);
}

void EnlargeBand(const Enlargement& e, const RasterFrame& f, BlockRows band, const EngineOptions& options) {
    e.Require();
    if (band.first >= band.end || band.end > e.h() - 1)
        throw std::invalid_argument("a band of block rows must be non-empty and inside the image");
    Enlarge(e, f, band, options);
}

namespace {

// The four rows first, then the check and the result's size.
void ExpandRasters(RasterRows& result, RasterRows& source, int factor) {
    const RasterFrame f = TakeRasterFrame(result, source);
    const Enlargement e = SizesOf(source, factor);
    e.Require();
    RequireResultSize(e, result);
    EnlargeFrame(e, f);
}

}  // namespace

void Expand2(RasterRows& result, RasterRows& source) { ExpandRasters(result, source, 2); }

void Expand3(RasterRows& result, RasterRows& source) { ExpandRasters(result, source, 3); }

// ------------------------------------------------------------ warm-up

namespace {

void WarmUpAtWidth(std::size_t w) {
    constexpr std::size_t h = 3;
    std::vector<TPixel> source(w * h), result(9 * w * h);
    std::uint32_t seed = 0x2545F491u;
    for (TPixel& p : source) {
        seed = seed * 1664525u + 1013904223u;
        p = seed;
    }
    for (const int factor : {2, 3}) {
        const Enlargement e = Enlargement::Of(w, h, factor);
        const std::size_t W = e.W(), H = e.H();
        // Bottom-up rows, as the rasters hold them.
        const RasterFrame rows{reinterpret_cast<std::uint8_t*>(result.data() + (H - 1) * W),
                               static_cast<std::ptrdiff_t>(W * sizeof(TPixel)),
                               reinterpret_cast<const std::uint8_t*>(source.data() + (h - 1) * w),
                               static_cast<std::ptrdiff_t>(w * sizeof(TPixel))};
        const SizedFrame f(rows, e);
        // Streamed and not, where the kernels have both ways.
        const RowKernels* k = ActiveRowKernels();
        for (const bool stream : {false, true})
            if (!stream || k) EnlargeWith(f, factor, k, stream, AllBlockRows(f));
    }
}

}  // namespace

void WarmUpExpanders() {
    // Wide enough for several whole vectors of the widest set and a tail,
    // with bytes that give exact halves to settle: once with result rows
    // that lie differently across vector boundaries, once (a multiple of
    // 16 pixels) with rows that lie alike, which streamed rows take
    // another way.
    for (const std::size_t w : {77, 80}) WarmUpAtWidth(w);
    // The pool's threads are made on first use: made here, before a timed run.
    RunOnWorkers(EngineThreads(), [](std::size_t) {});
}
