#pragma once
// The expansion engine's face: all that the rest of the program may call.
// Rows, widths and heights in, enlarged rows out; no Qt, no files. Every
// other header of this folder is the engine's own (tests and benchmarks may
// look inside).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pixel_word.h"
#include "raster_rows.h"

// ------------------------------------------------------------ pixel words

void UnpackPixel(std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue, TPixel pixel);
void PackPixel(TPixel& result, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// ------------------------------------------------------------ the one check

// The engine's own refusals: sizes outside what the rules can fill.
namespace engine_msg {
inline constexpr const char* SourceTooSmall = "The image must be at least 2 by 2 pixels to be enlarged";
inline constexpr const char* ResultSizeMismatch =
    "The result raster is not exactly the enlargement factor times the image size";
inline constexpr const char* UnsupportedFactor = "The enlargement factor must be 2 or 3";
inline constexpr const char* ResultTooLarge = "The result is too large to address";
}  // namespace engine_msg

enum class Refusal {
    kNone,
    kFactor,          // a factor other than 2 or 3
    kSourceTooSmall,  // a side below 2: a one-column source would leave triple-size edges unwritten
    kTooLarge,        // a result whose rows or size do not fit in memory addresses
};
// The refusal's message; null for kNone.
const char* RefusalText(Refusal refusal);

// One enlargement's sizes, checked: the engine's one check of what it can
// enlarge, made once per job. The entries below take nothing else, so none
// of them checks again.
class Enlargement {
public:
    static Enlargement Of(std::size_t w, std::size_t h, int factor);
    // A raster's enlargement, asked as Expand2 and Expand3 ask: its rows 0
    // and 1 (unless the factor is refused), then the check; throws what
    // either refuses, so a caller can refuse a source before touching a result.
    static Enlargement Of(RasterRows& source, int factor);
    Refusal refusal() const { return refusal_; }
    // Throws BmxError with the refusal's message, if there is one.
    void Require() const;

    std::size_t w() const { return w_; }
    std::size_t h() const { return h_; }
    std::size_t W() const { return w_ * static_cast<std::size_t>(factor_); }
    std::size_t H() const { return h_ * static_cast<std::size_t>(factor_); }
    int factor() const { return factor_; }

private:
    Enlargement(std::size_t w, std::size_t h, int factor, Refusal refusal)
        : w_(w), h_(h), factor_(factor), refusal_(refusal) {}
    std::size_t w_, h_;
    int factor_;
    Refusal refusal_;
};

// ------------------------------------------------------------ rows

// Where the rows of both rasters lie: row y starts at row `top` minus (y - top)
// strides (a signed stride: top-down or bottom-up rasters alike). Only the
// rows an entry reads and writes need exist.
struct RasterFrame {
    std::uint8_t* result0;
    std::ptrdiff_t resultStride;
    const std::uint8_t* source0;
    std::ptrdiff_t sourceStride;
    std::size_t resultTop = 0, sourceTop = 0;  // the rows result0 and source0 start

    TPixel* ResultRow(std::size_t y) const {
        return reinterpret_cast<TPixel*>(result0 - Rows(y, resultTop) * resultStride);
    }
    const TPixel* SourceRow(std::size_t y) const {
        return reinterpret_cast<const TPixel*>(source0 - Rows(y, sourceTop) * sourceStride);
    }

private:
    static std::ptrdiff_t Rows(std::size_t y, std::size_t top) {
        return static_cast<std::ptrdiff_t>(y) - static_cast<std::ptrdiff_t>(top);
    }
};

// Asks for result rows 0 and 1 and source rows 0 and 1, in that order and
// nothing more (a raster of fewer rows throws there).
RasterFrame TakeRasterFrame(RasterRows& result, RasterRows& source);
// Refuses a result raster that is not the enlargement's size.
void RequireResultSize(const Enlargement& e, const RasterRows& result);

// ------------------------------------------------------------ the entries

// Which instruction set runs. Every set gives the same bytes; the reference
// is the plain definition, the others are vectorised. In order of
// preference, best last: the x86 sets, then 64-bit ARM's (a set of the other
// processor architecture is never available, so forcing one falls back within this order).
enum class EngineIsa { Reference, Sse2, Avx2, Avx512, Avx512Vbmi2, Neon };

struct EngineOptions {
    unsigned threads = 0;  // 0: the engine's default, EngineThreads()
    // None: the set in use, ActiveEngineIsa(); else the best one available up to it.
    std::optional<EngineIsa> isa;

    static EngineOptions Threads(unsigned count) {
        EngineOptions options;
        options.threads = count;
        return options;
    }
};

// Enlarges the source rows into the result rows, which the caller has sized
// (e.W() by e.H()). Anything e refused is refused with a BmxError before a
// pixel is written. Safe to call from several threads at once on frames
// that do not overlap. The bytes never depend on the threads or the set.
void EnlargeFrame(const Enlargement& e, const RasterFrame& f, const EngineOptions& options = {});

// A band of block rows: block row y is what source rows y and y+1 give, so its
// bytes depend on those two rows alone. The band [first, end) (end at most
// h-1) reads source rows first to end and writes ResultRowsOf(e, band): at
// double size rows 2 first to 2 end, at triple size 3 first + 1 to 3 end + 1,
// the band that starts at 0 also the rows above its first block row, the one
// that ends at h-1 also the rows of the last source row. Bands that do not
// overlap write rows that do not overlap, and their bytes are the whole
// frame's.
struct BlockRows {
    std::size_t first, end;
};
struct ResultRows {
    std::size_t first, end;  // [first, end)
};
ResultRows ResultRowsOf(const Enlargement& e, BlockRows band);
void EnlargeBand(const Enlargement& e, const RasterFrame& f, BlockRows band,
                 const EngineOptions& options = {});

// The rules on whole rasters: double and triple size. Each asks for its four
// rows first (TakeRasterFrame), then refuses what the check refuses and a
// result of the wrong size, before any result pixel is written.
void Expand2(RasterRows& result, RasterRows& source);
void Expand3(RasterRows& result, RasterRows& source);

// Runs the expanders once on a small image with the kernels in use, so the
// code, tables and pages a first run would touch for the first time are
// ready. Called just before a timed run: a warm-up long before it goes cold
// again. Safe to call from several threads at once.
void WarmUpExpanders();

// ------------------------------------------------------------ the set

// The choice is made on first use: the best set this processor supports, or
// the one the environment variable BMX_FORCE_ISA names (a set the processor
// lacks falls back to the best before it in the list of names).
bool EngineIsaAvailable(EngineIsa isa);  // built in and supported here
EngineIsa ActiveEngineIsa();
// Selects isa if available; returns whether it did. Not to be called while
// another thread expands.
bool SetEngineIsa(EngineIsa isa);
const char* EngineIsaName(EngineIsa isa);
std::optional<EngineIsa> EngineIsaNamed(std::string_view name);
// The set chosen for a BMX_FORCE_ISA value (null or empty: none forced; an
// unknown name: as if none were forced).
EngineIsa ChooseEngineIsa(const char* forced);
// A message for a BMX_FORCE_ISA value that names no set, listing the valid
// names; empty when it is unset, empty or known.
std::string ForcedIsaError();

// ------------------------------------------------------------ threads

// Runs task(0) to task(count - 1), each once, on the calling thread and up to
// count - 1 of the engine's pool of threads (made on first use and kept), and
// returns when all have run. Tasks must not throw. Several callers may run at
// once; they share the pool.
void RunOnWorkers(std::size_t count, const std::function<void(std::size_t)>& task);

// The most threads a count may name.
constexpr unsigned kMostThreads = 4096;

// A thread count as a user writes it: a whole number from 1 to kMostThreads, in
// decimal digits alone. Anything else (empty, 0, signs, spaces) is none.
std::optional<unsigned> ThreadCountNamed(std::string_view text);

// BMX_THREADS as a thread count; none where it is unset or no count.
std::optional<unsigned> ThreadsSetting();

// The cores this process may run on (its affinity mask), at least 1.
unsigned CoresAvailable();

// The threads of one enlargement when the caller names none: BMX_THREADS if
// it holds a valid count, else CoresAvailable(). Read once.
unsigned EngineThreads();
// A message for a BMX_THREADS value that is not a valid count; empty when it
// is unset or valid.
std::string ThreadsSettingError();
