// The exact halves of the triple-size blends: the tables that say which
// halves the reference rounds down, and the scalar settlement of a chunk's
// marks from them (see src/engine/README.md).
#include "exact_halves.h"

#include "mark_walk.h"

// A two-point blend depends on one pair of bytes: a table, built from the
// reference's arithmetic at compile time, says which halves it rounds down.
// A four-point half is decided by the lowest 32 bits, in units of 2^-66, of
// the reference's products and sums (see src/engine/README.md).

namespace {

using extended::kCorner, extended::kFar, extended::kNear, extended::kNone, extended::kOpposite,
    extended::kSide;

constexpr unsigned kMaxHundredths = 100 * 255;

// The decimal numerator of B(near, far), in hundredths.
constexpr unsigned TwoPointNumerator(unsigned near, unsigned far) {
    return Hundredths(kNear) * near + Hundredths(kFar) * far;
}

struct HalfTables {
    std::uint32_t twoPointDown[256][8];    // bit q % 32 of [p][q / 32]: B(p, q) is one below half up
    std::uint8_t twoPointDownByNear[256];  // bit m of [p]: so is B(p, 50 + 100 m - 2 p)
    std::uint32_t low[6][256];             // per weight and byte: the product's lowest bits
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
            if (TwoPointNumerator(p, q) % 100 == 50 &&
                (TwoPointNumerator(p, q) + 50) / 100 != extended::Blend2(p, q))
                t.twoPointDown[p][q / 32] |= 1u << (q % 32);
    // Every two-point half has 2 p + q = 50 + 100 m, m from 0 to 7.
    for (unsigned p = 0; p < 256; ++p)
        for (unsigned m = 0; m < 8; ++m) {
            const int q = 50 + 100 * static_cast<int>(m) - 2 * static_cast<int>(p);
            if (q >= 0 && q < 256 && t.TwoPointDown(p, static_cast<unsigned>(q)))
                t.twoPointDownByNear[p] |= static_cast<std::uint8_t>(1u << m);
        }

    for (unsigned k = 0; k < kNone; ++k)
        for (unsigned v = 0; v < 256; ++v) t.low[k][v] = extended::ProductLowBits(k, v);

    // Exponent e of m / 100 (m is at least the smallest weight, 0.18, when
    // not 0): 64 significant bits end at 2^(e - 63), bit e + 3 in units of
    // 2^-66.
    for (unsigned m = Hundredths(kOpposite); m <= kMaxHundredths; ++m) {
        int e = -3;
        while (100ull << (e + 4) <= 8ull * m) ++e;  // while 2^(e+1) <= m / 100
        const bool power = 8ull * m == 100ull << (e + 3);
        t.lastBit[m] = static_cast<std::uint8_t>((e + 3) | (power ? 16 : 0));
    }
    return t;
}

constexpr HalfTables halves = BuildHalfTables();

// A two-point half lies on 33 m + 16.5 (2 p + q = 50 + 100 m), and the
// reference rounds it down only where m is even, that is where the byte
// rounded half up is odd: the vector kernels mark only those (exact_halves.h).
static_assert([] {
    for (unsigned p = 0; p < 256; ++p)
        for (unsigned q = 0; q < 256; ++q)
            if (halves.TwoPointDown(p, q) && (TwoPointNumerator(p, q) + 50) / 100 % 2 == 0) return false;
    return true;
}());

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

// BelowHalfUp's lane arithmetic (mark_walk.h) for one blend at a time, from
// the tables: each product's lowest bits looked up, each sum rounded by
// RoundSum. A batch of one for the settlement loop (SettleBatches).
struct ScalarHalves {
    using V = std::uint32_t;
    static constexpr unsigned kBatch = 1;

    static V Zero() { return 0; }
    static V Push(V, std::uint32_t quad) { return quad; }
    static void StoreDown(std::uint32_t* down, V below) { down[0] = below; }
    // 1 where the blend of inputs (bytes 0-3, in the order of the
    // reference's additions) is one below half up, else 0.
    static V Below(const BlendWeightBits&, V inputs) { return BelowHalfUp(ScalarHalves{}, inputs); }

    V Product(unsigned i, V v, V& m) const {
        m = Hundredths(kFourPointWeights[i]) * v;
        return halves.low[kFourPointWeights[i]][v];
    }
    static V Byte(V inputs, unsigned i) { return inputs >> (8 * i) & 0xFF; }
    static V Add(V a, V b) { return a + b; }
    static V Sum(V t, V m) { return RoundSum(t, m); }
    // sum is 100 k + 50; at no distance the reference rounds to even.
    static V Decide(V sum, V t) {
        const auto distance = static_cast<std::int32_t>(t);
        const unsigned halfUpOdd = ((sum + 50) / 100) & 1;
        return (distance < 0) | ((distance == 0) & halfUpOdd);
    }
};

}  // namespace

const std::uint32_t* TwoPointDownBits() { return &halves.twoPointDown[0][0]; }

const std::uint8_t* TwoPointDownByNear() { return halves.twoPointDownByNear; }

void BlendPixelsExact(TPixel out[2], TPixel p, TPixel q) {
    auto blend = [](unsigned near, unsigned far) {
        return (TwoPointNumerator(near, far) + 50) / 100 - halves.TwoPointDown(near, far);
    };
    out[0] = out[1] = 0;
    for (unsigned shift = 0; shift < 24; shift += 8) {
        const unsigned a = p >> shift & 0xFF, b = q >> shift & 0xFF;
        out[0] |= TPixel{blend(a, b)} << shift;
        out[1] |= TPixel{blend(b, a)} << shift;
    }
}

const BlendWeightBits& WeightBits() {
    static constexpr BlendWeightBits bits = [] {
        BlendWeightBits b{};
        for (unsigned k = 0; k < 6; ++k) {
            const extended::Weight& w = extended::kWeights[k];
            b.low[k] = static_cast<std::uint32_t>(w.significand << (w.exponent + 3));  // weight * 2^66
            b.hundredths[k] = Hundredths(k);
        }
        return b;
    }();
    return bits;
}

void SettleHalves(const MarkWord* words, unsigned kinds, std::uint64_t nonzero, std::size_t lanes,
                  const BlendKind* blendKinds, const TPixel* a, const TPixel* b, std::size_t x0,
                  TPixel* const* stage) {
    // The word layout as constants, so finding a word's step and kind is no
    // division.
    if (kinds == 2)
        SettleMarksInBatches<ScalarHalves, 2>(words, nonzero, lanes, blendKinds, a, b, x0, stage);
    else
        SettleMarksInBatches<ScalarHalves, 6>(words, nonzero, lanes, blendKinds, a, b, x0, stage);
}
