// The fast expanders: row by row, each result pixel written once. Vector row
// kernels fill the interior; the first and last columns, the double-size
// tails shorter than a vector and the bottom rows' ends go through the
// reference kernels (two-point blends through integers and the reference's
// own table of halves), so their bytes are the reference's by construction.
#include "fast_expand.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "engine_tuning.h"
#include "exact_halves.h"
#include "reference_kernels.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// ------------------------------------------------------------- streaming

namespace {

// Results at least this large are written past the caches: they cannot stay
// in them anyway, and a plain store first reads each line it fills.
std::size_t streamFromBytes = std::size_t{16} << 20;

// Has the processor look up the page translations of result rows first to
// last (those of them that exist) while the rows before them are worked on.
// Streamed stores to a page whose translation is not at hand wait for the
// page-table walk: at 2000x1500 to triple size, about a fifth of the time
// went there. A prefetch walks the tables without holding anything up; one
// is issued per page (a line each, soon overwritten anyway). Inlined by
// force: as a call of its own, GCC finds it without effect and drops it.
[[gnu::always_inline]] inline void LookUpPagesAhead(const SizedFrame& f, std::size_t first,
                                                    std::size_t last) {
    constexpr std::uintptr_t kPage = 4096;
    for (std::size_t y = first; y <= last && y < f.H; ++y) {
        const auto* row = reinterpret_cast<const char*>(f.ResultRow(y));
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(row);
        const std::size_t bytes = f.W * sizeof(TPixel);
        __builtin_prefetch(row);
        for (std::size_t at = kPage - start % kPage; at < bytes; at += kPage) __builtin_prefetch(row + at);
    }
}

}  // namespace

bool StreamsResult(std::size_t bytes) { return bytes >= streamFromBytes; }

std::size_t SetStreamingThreshold(std::size_t bytes) {
    const std::size_t previous = streamFromBytes;
    streamFromBytes = bytes;
    return previous;
}

// ------------------------------------------------------------- double size

void FastExpand2(const SizedFrame& f, const RowKernels& k, bool stream, BlockRows rows) {
    const std::size_t w = f.w, h = f.h, W = f.W, H = f.H, steps = w - 1;
    for (std::size_t y = rows.first; y < rows.end; ++y) {
        const TPixel* top = f.SourceRow(y);
        const TPixel* bottom = f.SourceRow(y + 1);
        TPixel* even = f.ResultRow(2 * y);
        TPixel* odd = f.ResultRow(2 * y + 1);
        if (stream) LookUpPagesAhead(f, 2 * y + 2, 2 * y + 3);
        for (std::size_t x = k.pair2(even, odd, top, bottom, steps, stream); x < steps; ++x) {
            TPixel out[3];
            Expand2Block(out, top[x], top[x + 1], bottom[x], bottom[x + 1]);
            even[2 * x] = top[x];
            even[2 * x + 1] = out[0];
            odd[2 * x] = out[1];
            odd[2 * x + 1] = out[2];
        }
        TPixel mean;
        AveragePixels(mean, top[w - 1], bottom[w - 1]);
        even[W - 2] = even[W - 1] = top[w - 1];
        odd[W - 2] = odd[W - 1] = mean;
    }
    if (rows.end + 1 < h) {
        if (stream) k.fence();
        return;
    }

    const TPixel* last = f.SourceRow(h - 1);
    TPixel* a = f.ResultRow(H - 2);
    TPixel* b = f.ResultRow(H - 1);
    for (std::size_t x = k.edge2(a, b, last, steps, stream); x < steps; ++x) {
        TPixel mean;
        AveragePixels(mean, last[x], last[x + 1]);
        a[2 * x] = b[2 * x] = last[x];
        a[2 * x + 1] = b[2 * x + 1] = mean;
    }
    a[W - 2] = a[W - 1] = b[W - 2] = b[W - 1] = last[w - 1];
    if (stream) k.fence();
}

// ------------------------------------------------------------- triple size

namespace {

// A row holding source pixels, 3y+1 (and row 0, alike): p[0], the triples,
// then p[w-1] twice.
void SourceRow3(const RowKernels& k, TPixel* a, TPixel* b, const TPixel* p, std::size_t w, std::size_t W,
                bool stream) {
    for (TPixel* row : {a, b})
        if (row) row[0] = p[0];
    k.copy3(a + 1, b ? b + 1 : nullptr, p, w - 1, stream);
    for (TPixel* row : {a, b})
        if (row) row[W - 2] = row[W - 1] = p[w - 1];
}

}  // namespace

namespace {

// Rounding to nearest in the vector unit while it lives. The x86 kernels
// settle four-point halves from the exponents of float products, which are
// exact only when rounded to nearest (see src/engine/README.md); a caller
// may have set another rounding, and gets it back. Changed only when it
// differs: setting the control register costs more than reading it.
class NearestRounding {
public:
#if defined(__SSE__)
    NearestRounding() : saved_(_mm_getcsr()) {
        if ((saved_ & kRoundingBits) != 0) _mm_setcsr(saved_ & ~kRoundingBits);
    }
    ~NearestRounding() {
        if ((saved_ & kRoundingBits) != 0) _mm_setcsr(saved_);
    }
#else
    NearestRounding() {}  // no vector rounding to keep
#endif
    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;

private:
#if defined(__SSE__)
    static constexpr unsigned kRoundingBits = 0x6000;
    unsigned saved_;
#endif
};

}  // namespace

void FastExpand3(const SizedFrame& f, const RowKernels& k, bool stream, BlockRows rows) {
    const NearestRounding nearest;
    const std::size_t w = f.w, h = f.h, W = f.W, H = f.H, steps = w - 1;
    if (rows.first == 0) SourceRow3(k, f.ResultRow(0), f.ResultRow(1), f.SourceRow(0), w, W, stream);
    for (std::size_t y = rows.first; y < rows.end; ++y) {
        const TPixel* top = f.SourceRow(y);
        const TPixel* bottom = f.SourceRow(y + 1);
        TPixel* mid = f.ResultRow(3 * y + 2);
        TPixel* low = f.ResultRow(3 * y + 3);
        if (stream) LookUpPagesAhead(f, 3 * y + 4, 3 * y + 6);
        if (y > 0 && k.rows3) {
            // Row 3y+1 in the same pass, laid out as SourceRow3 lays it.
            TPixel* copy = f.ResultRow(3 * y + 1);
            copy[0] = top[0];
            k.rows3(copy + 1, mid + 1, low + 1, top, bottom, steps, stream);
            copy[W - 2] = copy[W - 1] = top[w - 1];
        } else {
            if (y > 0) SourceRow3(k, f.ResultRow(3 * y + 1), nullptr, top, w, W, stream);
            k.blend3(mid + 1, low + 1, top, bottom, steps, stream);
        }
        TPixel edge[2];
        BlendPixelsExact(edge, top[0], bottom[0]);
        mid[0] = edge[0];
        low[0] = edge[1];
        BlendPixelsExact(edge, top[w - 1], bottom[w - 1]);
        mid[W - 2] = mid[W - 1] = edge[0];
        low[W - 2] = low[W - 1] = edge[1];
    }
    if (rows.end + 1 < h) {
        if (stream) k.fence();
        return;
    }

    // The last source row, one column further right than the rows above
    // hold theirs; the far blend of its last pair is not written.
    const TPixel* d = f.SourceRow(h - 1);
    TPixel* a = f.ResultRow(H - 2);
    TPixel* b = f.ResultRow(H - 1);
    a[0] = a[1] = b[0] = b[1] = d[0];
    k.copy3(a + 2, b + 2, d, w - 2, stream);
    TPixel last[2];
    BlendPixelsExact(last, d[w - 2], d[w - 1]);
    a[W - 4] = b[W - 4] = d[w - 2];
    a[W - 3] = b[W - 3] = last[0];
    a[W - 2] = a[W - 1] = b[W - 2] = b[W - 1] = d[w - 1];
    if (stream) k.fence();
}
