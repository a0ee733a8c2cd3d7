// Times Expand2 and Expand3 on random sources with the vector kernels of each
// instruction set on one thread (the best also on two and on every core, with
// the streamed floors beside them, and on small sources where threads may not
// pay) and with the reference, beside the memory-write floor: a memset of the
// result's size into a buffer already touched. Prints, per
// case, the median time, its ratio to the floor and the reference's ratio to it.
// The repetitions of all cases run in a random interleaved order (unless the
// command line says otherwise), so that a busy spell on a shared machine
// falls on the floor, the kernels and the reference alike rather than on
// whichever case it happens to meet. Where OpenCV is found, a
// single-threaded bilinear cv::resize of the same source to the same size
// runs among them, as a well-known yardstick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "engine_tuning.h"
#include "row_kernels.h"
#include "sized_frame.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(BMX_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Top-down rows, as the program's working raster holds them.
class BenchRaster : public RasterRows {
public:
    BenchRaster(int width, int height)
        : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, 0xFFFFFFFFu) {}
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void* ScanLine(int y) override { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
    std::vector<std::uint32_t>& Pixels() { return pixels_; }

private:
    int width_, height_;
    std::vector<std::uint32_t> pixels_;
};

struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{1000, 750}, {2000, 1500}, {4000, 3000}};

std::string SizeName(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// threads: as EnlargeFrame takes them (0: the engine's default).
void Expand(benchmark::State& state, Size size, int factor, EngineIsa isa, unsigned threads) {
    BenchRaster source(size.w, size.h), result(factor * size.w, factor * size.h);
    std::mt19937 rng(42);
    for (auto& p : source.Pixels()) p = static_cast<std::uint32_t>(rng());
    if (!SetEngineIsa(isa)) {
        state.SkipWithError("instruction set not available");
        return;
    }
    const RasterFrame frame = TakeRasterFrame(result, source);
    const Enlargement e = Enlargement::Of(source, factor);
    EnlargeFrame(e, frame, EngineOptions::Threads(threads));  // touch the result's pages
    for (auto _ : state) {
        EnlargeFrame(e, frame, EngineOptions::Threads(threads));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * result.Pixels().size() * 4);
}

void Floor(benchmark::State& state, std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes, 1);
    int value = 0;
    for (auto _ : state) {
        std::memset(buffer.data(), ++value & 0xFF, bytes);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The floor of a streamed result: the same bytes written past the caches, as
// the kernels write large results, on `threads` threads (each its own part).
void StreamFloor(benchmark::State& state, std::size_t bytes, unsigned threads) {
    std::vector<unsigned char> buffer(bytes, 1);
    int value = 0;
    const auto fill = [&](std::size_t i) {
        const std::size_t from = bytes * i / threads / 64 * 64, to = bytes * (i + 1) / threads / 64 * 64;
#if defined(__SSE2__)
        const __m128i v = _mm_set1_epi8(static_cast<char>(value));
        for (std::size_t at = from; at < to; at += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(buffer.data() + at), v);
        _mm_sfence();
#else
        std::memset(buffer.data() + from, value & 0xFF, to - from);
#endif
    };
    for (auto _ : state) {
        ++value;
        RunOnWorkers(threads, fill);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

#if defined(BMX_BENCH_OPENCV)
// The same random source as four 8-bit channels, enlarged by the library's
// bilinear resize on one thread.
void Resize(benchmark::State& state, Size size, int factor) {
    cv::setNumThreads(1);
    cv::Mat source(size.h, size.w, CV_8UC4), result(factor * size.h, factor * size.w, CV_8UC4);
    std::mt19937 rng(42);
    for (int y = 0; y < size.h; ++y)
        for (auto *p = source.ptr<std::uint32_t>(y), *end = p + size.w; p != end; ++p)
            *p = static_cast<std::uint32_t>(rng());
    const cv::Size to(factor * size.w, factor * size.h);
    cv::resize(source, result, to, 0, 0, cv::INTER_LINEAR);  // touch the result's pages
    for (auto _ : state) {
        cv::resize(source, result, to, 0, 0, cv::INTER_LINEAR);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * result.total() * 4);
}
#endif

// The best of the repetitions: on a shared machine the least disturbed run.
double BestOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Keeps the median of every case for the closing table.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medianMs;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.aggregate_name == "median")
                medianMs[run.run_name.function_name] = run.GetAdjustedRealTime();  // in ms
        ConsoleReporter::ReportRuns(runs);
    }
};

template <class... Args>
void Register(const std::string& name, Args&&... args) {
    benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(15)
        ->ComputeStatistics("min", BestOf)
        ->ReportAggregatesOnly(true);
}

// Small sources, where threads may cost more than they save: the best set on
// one thread, by the engine's default, and on two threads forced.
constexpr Size kSmallSizes[] = {{64, 48}, {160, 120}, {320, 240}, {640, 480}};

void ExpandForcedThreads(benchmark::State& state, Size size, int factor, EngineIsa isa, unsigned threads) {
    const std::size_t previous = SetThreadingThreshold(0);
    Expand(state, size, factor, isa, threads);
    SetThreadingThreshold(previous);
}

}  // namespace

int main(int argc, char** argv) {
    const EngineIsa vector[] = {EngineIsa::Avx512Vbmi2, EngineIsa::Avx512, EngineIsa::Avx2, EngineIsa::Sse2,
                                EngineIsa::Neon};
    const EngineIsa best = ActiveEngineIsa();
    const unsigned cores = EngineThreads();
    for (Size size : kSizes)
        for (int factor : {2, 3}) {
            const std::string base = "x" + std::to_string(factor) + "/" + SizeName(size) + "/";
            const std::size_t bytes = static_cast<std::size_t>(factor * size.w) * (factor * size.h) * 4;
            Register(base + "floor", Floor, bytes);
            Register(base + "stream_floor_1t", StreamFloor, bytes, 1u);
            if (cores > 1) Register(base + "stream_floor_all", StreamFloor, bytes, cores);
            // Every set on one thread; the best also on two and on every core.
            for (EngineIsa isa : vector)
                if (EngineIsaAvailable(isa))
                    Register(base + EngineIsaName(isa), Expand, size, factor, isa, 1u);
            Register(base + "best_2t", Expand, size, factor, best, 2u);
            if (cores > 2) Register(base + "best_all", Expand, size, factor, best, cores);
#if defined(BMX_BENCH_OPENCV)
            Register(base + "cv_resize", Resize, size, factor);
#endif
            benchmark::RegisterBenchmark((base + "reference").c_str(), Expand, size, factor,
                                         EngineIsa::Reference, 1u)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true);
        }
    for (Size size : kSmallSizes)
        for (int factor : {2, 3}) {
            const std::string base = "small/x" + std::to_string(factor) + "/" + SizeName(size) + "/";
            Register(base + "1t", Expand, size, factor, best, 1u);
            Register(base + "default", Expand, size, factor, best, 0u);
            Register(base + "2t_forced", ExpandForcedThreads, size, factor, best, 2u);
        }

    // Interleaved by default; a --benchmark_enable_random_interleaving given
    // on the command line comes later and wins.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Every set's median beside the floor, the reference and (where it ran)
    // the library's resize: a set's time over theirs. Sets run on one
    // thread; best_2t and best_all are the best set on two threads and on
    // every core, beside the streamed floors on one thread and on all.
    std::printf("\n%-32s %10s %9s %12s %11s %9s\n", "case (median)", "ms", "/ floor", "reference /",
                "/ cv_resize", "/ 1 thread");
    for (Size size : kSizes)
        for (int factor : {2, 3}) {
            const std::string base = "x" + std::to_string(factor) + "/" + SizeName(size) + "/";
            const auto floor = reporter.medianMs.find(base + "floor");
            const auto ref = reporter.medianMs.find(base + "reference");
            const auto cv = reporter.medianMs.find(base + "cv_resize");
            const auto single = reporter.medianMs.find(base + EngineIsaName(best));
            for (const char* kind :
                 {"floor", "stream_floor_1t", "stream_floor_all", "avx512vbmi2", "avx512", "avx2", "sse2",
                  "neon", "best_2t", "best_all", "reference", "cv_resize"}) {
                const auto it = reporter.medianMs.find(base + kind);
                if (it == reporter.medianMs.end()) continue;
                std::printf("%-32s %10.3f", it->first.c_str(), it->second);
                if (floor != reporter.medianMs.end()) std::printf(" %9.2f", it->second / floor->second);
                if (ref != reporter.medianMs.end()) std::printf(" %12.1f", ref->second / it->second);
                if (cv != reporter.medianMs.end()) std::printf(" %11.2f", it->second / cv->second);
                if (single != reporter.medianMs.end() && std::string(kind).rfind("best_", 0) == 0)
                    std::printf(" %9.2f", it->second / single->second);
                std::printf("\n");
            }
        }
    // Small sources: the default and two forced threads over one thread.
    std::printf("\n%-32s %10s %9s\n", "small source (median)", "ms", "/ 1 thread");
    for (Size size : kSmallSizes)
        for (int factor : {2, 3}) {
            const std::string base = "small/x" + std::to_string(factor) + "/" + SizeName(size) + "/";
            const auto single = reporter.medianMs.find(base + "1t");
            for (const char* kind : {"1t", "default", "2t_forced"}) {
                const auto it = reporter.medianMs.find(base + kind);
                if (it == reporter.medianMs.end() || single == reporter.medianMs.end()) continue;
                std::printf("%-32s %10.4f %9.3f\n", it->first.c_str(), it->second,
                            it->second / single->second);
            }
        }
    return 0;
}
