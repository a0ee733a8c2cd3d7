// The fast expanders: row by row, each result pixel written once. Vector row
// kernels fill the interior; the first and last columns, the tails shorter
// than a vector and the bottom rows' ends go through the reference kernels
// (two-point blends through integers and the reference's own table of
// halves), so their bytes are the reference's by construction.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "blend_channel.h"
#include "expansion_unit.h"
#include "extended_blend.h"
#include "raster_frame.h"
#include "row_kernels.h"

// ------------------------------------------------------------ exact halves
//
// A two-point blend depends on one pair of bytes: a table, built from the
// reference at start-up, says which halves it rounds down.
//
// For a four-point blend, every product and partial sum of the reference is
// a whole multiple of 2^-66 below 256 and lies within 2^-50 of its decimal
// value. So the few lowest bits that decide an exact half follow from the
// products' lowest 32 bits in units of 2^-66, each sum rounded to 64
// significant bits at the exponent its decimal value gives, and the final
// sum's distance from k + 1/2 is those 32 bits read as a signed number.

namespace {

constexpr unsigned kMaxHundredths = 100 * 255;

struct HalfTables {
    std::uint32_t twoPointDown[256][8];    // bit q % 32 of [p][q / 32]: B(p, q) is one below half up
    std::uint8_t twoPointDownByNear[256];  // bit m of [p]: so is B(p, 50 + 100 m - 2 p)
    std::uint32_t low[6][256];             // per weight and byte: the product's lowest bits
    unsigned hundredths[6];
    // Per decimal value m / 100 of a partial sum: the last kept bit of a sum
    // there, in units of 2^-66, plus 16 where m / 100 is a power of two (a sum
    // just below it keeps one bit less).
    std::uint8_t lastBit[kMaxHundredths + 1];

    // 1 where B(p, q) is one below half up, else 0.
    constexpr unsigned TwoPointDown(unsigned p, unsigned q) const {
        return twoPointDown[p][q / 32] >> (q % 32) & 1;
    }
};

// Built by the compiler from the exact model of the reference's arithmetic.
constexpr HalfTables BuildHalfTables() {
    HalfTables t{};
    // Off the halves the numerator rounded half up is the reference byte.
    for (unsigned p = 0; p < 256; ++p)
        for (unsigned q = 0; q < 256; ++q)
            if ((66 * p + 33 * q) % 100 == 50 && (66 * p + 33 * q + 50) / 100 != extended::Blend2(p, q))
                t.twoPointDown[p][q / 32] |= 1u << (q % 32);
    // Every two-point half has 2 p + q = 50 + 100 m, m from 0 to 7.
    for (unsigned p = 0; p < 256; ++p)
        for (unsigned m = 0; m < 8; ++m) {
            const int q = 50 + 100 * static_cast<int>(m) - 2 * static_cast<int>(p);
            if (q >= 0 && q < 256 && t.TwoPointDown(p, static_cast<unsigned>(q)))
                t.twoPointDownByNear[p] |= static_cast<std::uint8_t>(1u << m);
        }

    for (unsigned k = 0; k < 6; ++k) {
        t.hundredths[k] = extended::kWeights[k].hundredths;
        for (unsigned v = 0; v < 256 && k < 5; ++v) t.low[k][v] = extended::ProductLowBits(k, v);
    }

    // Exponent e of m / 100 (m >= 18 when not 0): 64 significant bits end
    // at 2^(e - 63), bit e + 3 in units of 2^-66.
    for (unsigned m = 18; m <= kMaxHundredths; ++m) {
        int e = -3;
        while (100ull << (e + 4) <= 8ull * m) ++e;  // while 2^(e+1) <= m / 100
        const bool power = 8ull * m == 100ull << (e + 3);
        t.lastBit[m] = static_cast<std::uint8_t>((e + 3) | (power ? 16 : 0));
    }
    return t;
}

constexpr HalfTables halves = BuildHalfTables();

// Rounds a partial sum (lowest bits t, decimal value m / 100) to 64
// significant bits, ties to even: adding half less one plus the kept part's
// lowest bit carries into the kept bits exactly when the sum rounds up.
// Branch-free: halves fall at random, and mispredicted branches would cost
// more than the arithmetic.
[[gnu::always_inline]] inline std::uint32_t RoundSum(std::uint32_t t, unsigned m) {
    const unsigned entry = halves.lastBit[m];
    const unsigned r = (entry & 15) - ((entry >> 4) & (t >> 31));
    const std::uint32_t dropped = (1u << r) - 1;
    const std::uint32_t lowestKept = (t >> r) & dropped & 1;  // none when nothing is dropped
    return (t + (dropped >> 1) + lowestKept) & ~dropped;
}

// Lowers the marked bytes in the words selected by which, one mark per
// round; moving on to the next marked word is a select, not a branch.
template <bool perHalf, bool twoPoint, unsigned kKinds>
void Settle(const HalfWord* words, std::uint64_t which, std::size_t lanes, const BlendKind* kinds,
            const RowPixel* a, const RowPixel* b, std::size_t x0, RowPixel* const* stage) {
    if (which == 0) return;
    // A marked byte sits at the same byte offset from its kind's stage as
    // each of its inputs from that input's first source byte.
    const std::uint8_t* const sources[4] = {
        reinterpret_cast<const std::uint8_t*>(a + x0), reinterpret_cast<const std::uint8_t*>(a + x0 + 1),
        reinterpret_cast<const std::uint8_t*>(b + x0), reinterpret_cast<const std::uint8_t*>(b + x0 + 1)};
    const std::size_t stepBytes = 4 * lanes;
    HalfWord bits = 0;
    unsigned w = 0;
    while ((which | bits) != 0) {
        // Word 63 (0) is read, and not used, once no words are left.
        const auto next = static_cast<unsigned>(__builtin_ctzll(which | std::uint64_t{1} << 63));
        const HalfWord keep = HalfWord{0} - (bits != 0);  // all ones while the word has marks left
        w = (w & static_cast<unsigned>(keep)) | (next & ~static_cast<unsigned>(keep));
        bits = (bits & keep) | (words[next] & ~keep);
        which &= which - (keep + 1);  // drops the lowest bit on advancing
        const auto bit = static_cast<unsigned>(__builtin_ctzll(bits));
        bits &= bits - 1;

        const unsigned kindIndex = w % kKinds, lane = bit % 32;
        const unsigned byte = perHalf ? 16 * (lane / 8) + 8 * (bit / 32) + lane % 8 : bit;
        const std::size_t at = (w / kKinds) * stepBytes + byte;
        const std::uint8_t* const pick = kinds[kindIndex].source;
        unsigned down;
        if constexpr (twoPoint) {
            const unsigned p = sources[pick[0]][at], q = sources[pick[1]][at];
            down = halves.TwoPointDown(p, q);
        } else {
            // The reference adds its four products in this order.
            const unsigned n = sources[pick[0]][at], s1 = sources[pick[1]][at], s2 = sources[pick[2]][at],
                           o = sources[pick[3]][at];
            unsigned m = 36 * n + 23 * s1;
            std::uint32_t t = RoundSum(halves.low[2][n] + halves.low[3][s1], m);
            m += 23 * s2;
            t = RoundSum(t + halves.low[3][s2], m);
            m += 18 * o;
            t = RoundSum(t + halves.low[4][o], m);
            // m is 100 k + 50; at no distance the reference rounds to even.
            const auto distance = static_cast<std::int32_t>(t);
            const unsigned kEven = ((m + 50) / 100) & 1;
            down = (distance < 0) | ((distance == 0) & kEven);
        }
        reinterpret_cast<std::uint8_t*>(stage[kindIndex])[at] -= static_cast<std::uint8_t>(down);
    }
}

}  // namespace

const std::uint32_t* TwoPointDownBits() { return &halves.twoPointDown[0][0]; }

const std::uint8_t* TwoPointDownByNear() { return halves.twoPointDownByNear; }

void BlendPixelsExact(RowPixel out[2], RowPixel p, RowPixel q) {
    auto blend = [](unsigned near, unsigned far) {
        return (66 * near + 33 * far + 50) / 100 - halves.TwoPointDown(near, far);
    };
    out[0] = out[1] = 0;
    for (unsigned shift = 0; shift < 24; shift += 8) {
        const unsigned a = p >> shift & 0xFF, b = q >> shift & 0xFF;
        out[0] |= RowPixel{blend(a, b)} << shift;
        out[1] |= RowPixel{blend(b, a)} << shift;
    }
}

const BlendWeightBits& WeightBits() {
    static constexpr BlendWeightBits bits = [] {
        BlendWeightBits b{};
        for (unsigned k = 0; k < 6; ++k) {
            const extended::Weight& w = extended::kWeights[k];
            b.low[k] = static_cast<std::uint32_t>(w.significand << (w.exponent + 3));  // weight * 2^66
            b.hundredths[k] = w.hundredths;
        }
        return b;
    }();
    return bits;
}

void SettleHalves(const HalfWord* words, unsigned kinds, std::uint64_t nonzero, std::uint64_t twoPoint,
                  std::size_t lanes, bool perHalf, const BlendKind* blendKinds, const RowPixel* a,
                  const RowPixel* b, std::size_t x0, RowPixel* const* stage) {
    // The word layout as constants, so finding a word's step and kind is no
    // division.
    auto run = [&](auto perHalfTag, auto kindsTag) {
        constexpr bool kPerHalf = decltype(perHalfTag)::value;
        constexpr unsigned kKinds = decltype(kindsTag)::value;
        Settle<kPerHalf, true, kKinds>(words, nonzero & twoPoint, lanes, blendKinds, a, b, x0, stage);
        Settle<kPerHalf, false, kKinds>(words, nonzero & ~twoPoint, lanes, blendKinds, a, b, x0, stage);
    };
    using Two = std::integral_constant<unsigned, 2>;
    using Six = std::integral_constant<unsigned, 6>;
    if (perHalf && kinds == 2)
        run(std::true_type{}, Two{});
    else if (perHalf)
        run(std::true_type{}, Six{});
    else if (kinds == 2)
        run(std::false_type{}, Two{});
    else
        run(std::false_type{}, Six{});
}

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
[[gnu::always_inline]] inline void LookUpPagesAhead(const RasterFrame& f, std::size_t first,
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

bool StreamsResult(const RasterFrame& f) { return f.W * f.H * sizeof(TPixel) >= streamFromBytes; }

std::size_t SetStreamingThreshold(std::size_t bytes) {
    const std::size_t previous = streamFromBytes;
    streamFromBytes = bytes;
    return previous;
}

// ------------------------------------------------------------- double size

void FastExpand2(const RasterFrame& f, const RowKernels& k, bool stream) {
    const std::size_t w = f.w, h = f.h, W = f.W, H = f.H, steps = w - 1;
    for (std::size_t y = 0; y + 1 < h; ++y) {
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

// Triples p[x], B(p[x], p[x+1]), B(p[x+1], p[x]) at 3x for x < steps, into a
// and, unless null, b.
// The triples from x on, where a kernel stopped.
void CopyTriplesFrom(std::size_t x, TPixel* a, TPixel* b, const TPixel* p, std::size_t steps) {
    for (; x < steps; ++x) {
        TPixel out[2];
        BlendPixelsExact(out, p[x], p[x + 1]);
        for (TPixel* row : {a, b}) {
            if (!row) continue;
            row[3 * x] = p[x];
            row[3 * x + 1] = out[0];
            row[3 * x + 2] = out[1];
        }
    }
}

void CopyTriples(const RowKernels& k, TPixel* a, TPixel* b, const TPixel* p, std::size_t steps, bool stream) {
    CopyTriplesFrom(k.copy3(a, b, p, steps, stream), a, b, p, steps);
}

// A row holding source pixels, 3y+1 (and row 0, alike): p[0], the triples,
// then p[w-1] twice.
void SourceRow3(const RowKernels& k, TPixel* a, TPixel* b, const TPixel* p, std::size_t w, std::size_t W,
                bool stream) {
    for (TPixel* row : {a, b})
        if (row) row[0] = p[0];
    CopyTriples(k, a + 1, b ? b + 1 : nullptr, p, w - 1, stream);
    for (TPixel* row : {a, b})
        if (row) row[W - 2] = row[W - 1] = p[w - 1];
}

}  // namespace

void FastExpand3(const RasterFrame& f, const RowKernels& k, bool stream) {
    const std::size_t w = f.w, h = f.h, W = f.W, H = f.H, steps = w - 1;
    SourceRow3(k, f.ResultRow(0), f.ResultRow(1), f.SourceRow(0), w, W, stream);
    for (std::size_t y = 0; y + 1 < h; ++y) {
        const TPixel* top = f.SourceRow(y);
        const TPixel* bottom = f.SourceRow(y + 1);
        TPixel* mid = f.ResultRow(3 * y + 2);
        TPixel* low = f.ResultRow(3 * y + 3);
        if (stream) LookUpPagesAhead(f, 3 * y + 4, 3 * y + 6);
        std::size_t done = 0;
        if (y > 0 && k.rows3) {
            // Row 3y+1 in the same pass, laid out as SourceRow3 lays it.
            TPixel* copy = f.ResultRow(3 * y + 1);
            copy[0] = top[0];
            done = k.rows3(copy + 1, mid + 1, low + 1, top, bottom, steps, stream);
            CopyTriplesFrom(done, copy + 1, nullptr, top, steps);
            copy[W - 2] = copy[W - 1] = top[w - 1];
        } else {
            if (y > 0) SourceRow3(k, f.ResultRow(3 * y + 1), nullptr, top, w, W, stream);
            done = k.blend3(mid + 1, low + 1, top, bottom, steps, stream);
        }
        for (std::size_t x = done; x < steps; ++x) {
            TPixel out[8];
            Expand3Block(out, top[x], top[x + 1], bottom[x], bottom[x + 1]);
            std::memcpy(mid + 3 * x + 1, out + 2, 3 * sizeof(TPixel));
            std::memcpy(low + 3 * x + 1, out + 5, 3 * sizeof(TPixel));
        }
        TPixel edge[2];
        BlendPixelsExact(edge, top[0], bottom[0]);
        mid[0] = edge[0];
        low[0] = edge[1];
        BlendPixelsExact(edge, top[w - 1], bottom[w - 1]);
        mid[W - 2] = mid[W - 1] = edge[0];
        low[W - 2] = low[W - 1] = edge[1];
    }

    // The last source row, one column further right than the rows above
    // hold theirs; the far blend of its last pair is not written.
    const TPixel* d = f.SourceRow(h - 1);
    TPixel* a = f.ResultRow(H - 2);
    TPixel* b = f.ResultRow(H - 1);
    a[0] = a[1] = b[0] = b[1] = d[0];
    CopyTriples(k, a + 2, b + 2, d, w - 2, stream);
    TPixel last[2];
    BlendPixelsExact(last, d[w - 2], d[w - 1]);
    a[W - 4] = b[W - 4] = d[w - 2];
    a[W - 3] = b[W - 3] = last[0];
    a[W - 2] = a[W - 1] = b[W - 2] = b[W - 1] = d[w - 1];
    if (stream) k.fence();
}
