#pragma once
// The triple-size blends as an x87 unit computes them with a 64-bit
// significand, rounding to nearest, ties to even: each product and each sum
// rounded to 64 significant bits, the sum converted to the nearest integer.
// Carried out exactly in 128-bit integers, so the bytes depend neither on the
// compiler's long double nor on the caller's floating-point settings. All of
// it is constexpr, so tables derived from it are built at compile time.
#include <cstdint>

namespace extended {

__extension__ typedef unsigned __int128 Wide;

// The value m * 2^e.
struct Value {
    Wide m;
    int e;
};

constexpr int BitLength(Wide v) {
    const auto high = static_cast<std::uint64_t>(v >> 64), low = static_cast<std::uint64_t>(v);
    return high ? 128 - __builtin_clzll(high) : low ? 64 - __builtin_clzll(low) : 0;
}

constexpr Value Round64(Value v) {
    const int bits = BitLength(v.m);
    if (bits <= 64) return v;
    const int s = bits - 64;
    const Wide rem = v.m & ((Wide{1} << s) - 1), half = Wide{1} << (s - 1);
    v.m >>= s;
    v.e += s;
    if (rem > half || (rem == half && (v.m & 1))) {
        v.m += 1;
        if (v.m >> 64) {
            v.m >>= 1;
            v.e += 1;
        }
    }
    return v;
}

// The weights: each the 64-bit-significand value nearest its decimal,
// significand * 2^(exponent - 63), and the decimal in hundredths. Indexed
// as the kernels index them; kNone weighs an absent input.
enum WeightIndex : unsigned { kNear, kFar, kCorner, kSide, kOpposite, kNone };
struct Weight {
    std::uint64_t significand;
    int exponent;
    unsigned hundredths;
};
inline constexpr Weight kWeights[6] = {
    {0xA8F5C28F5C28F5C3ull, -1, 66},  // near pixel of a two-point blend
    {0xA8F5C28F5C28F5C3ull, -2, 33},  // far pixel
    {0xB851EB851EB851ECull, -2, 36},  // nearest corner of a four-point blend
    {0xEB851EB851EB851Full, -3, 23},  // each side corner
    {0xB851EB851EB851ECull, -3, 18},  // opposite corner
    {0, 0, 0},
};

// Whether a weight is the 64-bit-significand value nearest its hundredths:
// |significand - h / 100 * 2^(63 - exponent)| at most half a unit.
constexpr bool NearestToHundredths(const Weight& w) {
    const Wide scaled = Wide{w.hundredths} << (63 - w.exponent);  // 100 times the exact value in units
    const Wide mine = Wide{w.significand} * 100;
    const Wide distance = mine > scaled ? mine - scaled : scaled - mine;
    return w.significand >> 63 && distance <= 50;
}
static_assert(NearestToHundredths(kWeights[kNear]) && NearestToHundredths(kWeights[kFar]) &&
              NearestToHundredths(kWeights[kCorner]) && NearestToHundredths(kWeights[kSide]) &&
              NearestToHundredths(kWeights[kOpposite]));

constexpr Value Mul(unsigned weight, unsigned byte) {
    return Round64({Wide{kWeights[weight].significand} * byte, kWeights[weight].exponent - 63});
}

constexpr Value Add(Value a, Value b) {
    if (a.m == 0) return b;
    if (b.m == 0) return a;
    const int e = a.e < b.e ? a.e : b.e;
    return Round64({(a.m << (a.e - e)) + (b.m << (b.e - e)), e});
}

// To the nearest integer, ties to even.
constexpr unsigned ToInt(Value v) {
    if (v.m == 0) return 0;
    if (v.e >= 0) return static_cast<unsigned>(v.m << v.e);
    const int s = -v.e;
    const Wide whole = v.m >> s, rem = v.m & ((Wide{1} << s) - 1), half = Wide{1} << (s - 1);
    return static_cast<unsigned>(whole + ((rem > half || (rem == half && (whole & 1))) ? 1 : 0));
}

// 0.66 near + 0.33 far.
constexpr unsigned Blend2(unsigned near, unsigned far) {
    return ToInt(Add(Mul(kNear, near), Mul(kFar, far)));
}

// ((0.36 nearest + 0.23 side1) + 0.23 side2) + 0.18 opposite.
constexpr unsigned Blend4(unsigned nearest, unsigned side1, unsigned side2, unsigned opposite) {
    return ToInt(
        Add(Add(Add(Mul(kCorner, nearest), Mul(kSide, side1)), Mul(kSide, side2)), Mul(kOpposite, opposite)));
}

// Bytes that depend on the precision, checked by the compiler.
static_assert(Blend2(1, 248) == 83 && Blend2(0, 50) == 16 && Blend2(255, 255) == 252);
static_assert(Blend4(1, 5, 213, 0) == 50 && Blend4(1, 213, 5, 0) == 51 && Blend4(0, 5, 145, 0) == 35 &&
              Blend4(1, 0, 18, 0) == 4);

// The lowest 32 bits of a product weight * byte as the unit rounds it, in
// units of 2^-66 (every product and partial sum is a whole number of them).
constexpr std::uint32_t ProductLowBits(unsigned weight, unsigned byte) {
    const Value p = Mul(weight, byte);
    return p.m == 0 ? 0 : static_cast<std::uint32_t>(p.m << (p.e + 66));
}

}  // namespace extended
