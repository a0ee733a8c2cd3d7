// The fast expanders: row by row, each result pixel written once. Vector row
// kernels fill the interior; the first and last columns, the tails shorter
// than a vector and the bottom rows' ends go through the reference kernels,
// so their bytes are the reference's by construction. Also the choice of
// kernels, once, at start-up.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "blend_channel.h"
#include "expansion_unit.h"
#include "raster_frame.h"
#include "row_kernels.h"

// ------------------------------------------------------------ exact halves

namespace {

ExactHalves BuildExactHalves() {
    ExactHalves t{};
    const long double weights[6] = {blend_weight::Near,   blend_weight::Far,      blend_weight::Corner,
                                    blend_weight::Side,   blend_weight::Opposite, 0.0L};
    const unsigned hundredths[6] = {66, 33, 36, 23, 18, 0};
    for (int k = 0; k < 6; ++k) {
        t.hundredths[k] = hundredths[k];
        // The product exactly as the reference's blends form it.
        for (unsigned v = 0; v < 256; ++v) t.product[k][v] = weights[k] * v;
    }
    return t;
}

}  // namespace

const ExactHalves exactHalves = BuildExactHalves();

// ------------------------------------------------------------- double size

void FastExpand2(const RasterFrame& f, const RowKernels& k) {
    const std::size_t w = f.w, h = f.h, W = f.W, H = f.H, steps = w - 1;
    for (std::size_t y = 0; y + 1 < h; ++y) {
        const TPixel* top = f.SourceRow(y);
        const TPixel* bottom = f.SourceRow(y + 1);
        TPixel* even = f.ResultRow(2 * y);
        TPixel* odd = f.ResultRow(2 * y + 1);
        for (std::size_t x = k.pair2(even, odd, top, bottom, steps); x < steps; ++x) {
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

    const TPixel* last = f.SourceRow(h - 1);
    TPixel* a = f.ResultRow(H - 2);
    TPixel* b = f.ResultRow(H - 1);
    for (std::size_t x = k.edge2(a, b, last, steps); x < steps; ++x) {
        TPixel mean;
        AveragePixels(mean, last[x], last[x + 1]);
        a[2 * x] = b[2 * x] = last[x];
        a[2 * x + 1] = b[2 * x + 1] = mean;
    }
    a[W - 2] = a[W - 1] = b[W - 2] = b[W - 1] = last[w - 1];
}

// ------------------------------------------------------------- triple size

namespace {

// Triples p[x], B(p[x], p[x+1]), B(p[x+1], p[x]) at 3x for x < steps, into a
// and, unless null, b.
void CopyTriples(const RowKernels& k, TPixel* a, TPixel* b, const TPixel* p, std::size_t steps) {
    for (std::size_t x = k.copy3(a, b, p, steps); x < steps; ++x) {
        TPixel out[2];
        BlendPixels(out, p[x], p[x + 1]);
        for (TPixel* row : {a, b}) {
            if (!row) continue;
            row[3 * x] = p[x];
            row[3 * x + 1] = out[0];
            row[3 * x + 2] = out[1];
        }
    }
}

// A row holding source pixels, 3y+1 (and row 0, alike): p[0], the triples,
// then p[w-1] twice.
void SourceRow3(const RowKernels& k, TPixel* a, TPixel* b, const TPixel* p, std::size_t w, std::size_t W) {
    for (TPixel* row : {a, b})
        if (row) row[0] = p[0];
    CopyTriples(k, a + 1, b ? b + 1 : nullptr, p, w - 1);
    for (TPixel* row : {a, b})
        if (row) row[W - 2] = row[W - 1] = p[w - 1];
}

}  // namespace

void FastExpand3(const RasterFrame& f, const RowKernels& k) {
    const std::size_t w = f.w, h = f.h, W = f.W, H = f.H, steps = w - 1;
    SourceRow3(k, f.ResultRow(0), f.ResultRow(1), f.SourceRow(0), w, W);
    for (std::size_t y = 0; y + 1 < h; ++y) {
        const TPixel* top = f.SourceRow(y);
        const TPixel* bottom = f.SourceRow(y + 1);
        if (y > 0) SourceRow3(k, f.ResultRow(3 * y + 1), nullptr, top, w, W);
        TPixel* mid = f.ResultRow(3 * y + 2);
        TPixel* low = f.ResultRow(3 * y + 3);
        for (std::size_t x = k.blend3(mid + 1, low + 1, top, bottom, steps); x < steps; ++x) {
            TPixel out[8];
            Expand3Block(out, top[x], top[x + 1], bottom[x], bottom[x + 1]);
            std::memcpy(mid + 3 * x + 1, out + 2, 3 * sizeof(TPixel));
            std::memcpy(low + 3 * x + 1, out + 5, 3 * sizeof(TPixel));
        }
        TPixel edge[2];
        BlendPixels(edge, top[0], bottom[0]);
        mid[0] = edge[0];
        low[0] = edge[1];
        BlendPixels(edge, top[w - 1], bottom[w - 1]);
        mid[W - 2] = mid[W - 1] = edge[0];
        low[W - 2] = low[W - 1] = edge[1];
    }

    // The last source row, one column further right than the rows above
    // hold theirs; the far blend of its last pair is not written.
    const TPixel* d = f.SourceRow(h - 1);
    TPixel* a = f.ResultRow(H - 2);
    TPixel* b = f.ResultRow(H - 1);
    a[0] = a[1] = b[0] = b[1] = d[0];
    CopyTriples(k, a + 2, b + 2, d, w - 2);
    TPixel last[2];
    BlendPixels(last, d[w - 2], d[w - 1]);
    a[W - 4] = b[W - 4] = d[w - 2];
    a[W - 3] = b[W - 3] = last[0];
    a[W - 2] = a[W - 1] = b[W - 2] = b[W - 1] = d[w - 1];
}

// ---------------------------------------------------------------- dispatch

namespace {

bool Supported(EngineIsa isa) {
    switch (isa) {
        case EngineIsa::Reference:
            return true;
#if defined(BMX_SIMD)
        case EngineIsa::Sse2:
            return true;  // the x86-64 baseline
        case EngineIsa::Avx2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
        case EngineIsa::Avx512:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
        default:
            return false;
    }
}

const RowKernels* KernelsFor(EngineIsa isa) {
#if defined(BMX_SIMD)
    static const RowKernels sse2 = RowKernelsSse2(), avx2 = RowKernelsAvx2(), avx512 = RowKernelsAvx512();
    switch (isa) {
        case EngineIsa::Sse2:
            return &sse2;
        case EngineIsa::Avx2:
            return &avx2;
        case EngineIsa::Avx512:
            return &avx512;
        default:
            break;
    }
#endif
    (void)isa;
    return nullptr;
}

// The best available at or below the ceiling.
EngineIsa BestUpTo(EngineIsa ceiling) {
    for (int i = static_cast<int>(ceiling); i > 0; --i)
        if (Supported(static_cast<EngineIsa>(i))) return static_cast<EngineIsa>(i);
    return EngineIsa::Reference;
}

EngineIsa InitialIsa() {
    EngineIsa ceiling = EngineIsa::Avx512;
    if (const char* forced = std::getenv("BMX_FORCE_ISA")) {
        for (EngineIsa isa : {EngineIsa::Reference, EngineIsa::Sse2, EngineIsa::Avx2, EngineIsa::Avx512})
            if (std::strcmp(forced, EngineIsaName(isa)) == 0) ceiling = isa;
    }
    return BestUpTo(ceiling);
}

struct Selection {
    EngineIsa isa;
    const RowKernels* kernels;
};
Selection active = {InitialIsa(), KernelsFor(InitialIsa())};

}  // namespace

const RowKernels* ActiveRowKernels() { return active.kernels; }

bool EngineIsaAvailable(EngineIsa isa) { return Supported(isa); }

EngineIsa ActiveEngineIsa() { return active.isa; }

bool SetEngineIsa(EngineIsa isa) {
    if (!Supported(isa)) return false;
    active = {isa, KernelsFor(isa)};
    return true;
}

const char* EngineIsaName(EngineIsa isa) {
    switch (isa) {
        case EngineIsa::Sse2:
            return "sse2";
        case EngineIsa::Avx2:
            return "avx2";
        case EngineIsa::Avx512:
            return "avx512";
        default:
            return "reference";
    }
}
