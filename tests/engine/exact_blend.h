#pragma once
// An evaluation of the blends that does not touch the floating-point unit:
// the x87 steps (each product and each sum rounded to a 64-bit significand,
// to nearest, ties to even) carried out exactly in 128-bit integers, with the
// weights given as significand and exponent. Also the whole finished layout
// of both enlargements, pixel by pixel, as the oracle for the expanders.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace exact {

__extension__ typedef unsigned __int128 u128;

// The value m * 2^e.
struct Ext {
    u128 m;
    int e;
};

inline int BitLength(u128 v) {
    const auto hi = static_cast<std::uint64_t>(v >> 64), lo = static_cast<std::uint64_t>(v);
    return hi ? 128 - __builtin_clzll(hi) : lo ? 64 - __builtin_clzll(lo) : 0;
}

inline Ext Round64(Ext v) {
    const int bits = BitLength(v.m);
    if (bits <= 64) return v;
    const int s = bits - 64;
    const u128 rem = v.m & ((u128{1} << s) - 1), half = u128{1} << (s - 1);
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

inline Ext Mul(Ext weight, unsigned byte) { return Round64({weight.m * byte, weight.e}); }

inline Ext Add(Ext a, Ext b) {
    if (a.m == 0) return b;
    if (b.m == 0) return a;
    const int e = a.e < b.e ? a.e : b.e;
    return Round64({(a.m << (a.e - e)) + (b.m << (b.e - e)), e});
}

// To the nearest integer, ties to even.
inline unsigned ToInt(Ext v) {
    if (v.m == 0) return 0;
    if (v.e >= 0) return static_cast<unsigned>(v.m << v.e);
    const int s = -v.e;
    const u128 whole = v.m >> s, rem = v.m & ((u128{1} << s) - 1), half = u128{1} << (s - 1);
    return static_cast<unsigned>(whole + ((rem > half || (rem == half && (whole & 1))) ? 1 : 0));
}

// Significand and exponent: value = significand * 2^(exponent - 63).
inline constexpr Ext W066{0xA8F5C28F5C28F5C3ull, -1 - 63};
inline constexpr Ext W033{0xA8F5C28F5C28F5C3ull, -2 - 63};
inline constexpr Ext W036{0xB851EB851EB851ECull, -2 - 63};
inline constexpr Ext W023{0xEB851EB851EB851Full, -3 - 63};
inline constexpr Ext W018{0xB851EB851EB851ECull, -3 - 63};

inline unsigned Blend2(unsigned p, unsigned q) { return ToInt(Add(Mul(W066, p), Mul(W033, q))); }

inline unsigned Blend4(unsigned n, unsigned a, unsigned b, unsigned o) {
    return ToInt(Add(Add(Add(Mul(W036, n), Mul(W023, a)), Mul(W023, b)), Mul(W018, o)));
}

// Per channel on pixel words; computed words have reserved byte 0.
template <class Fn>
std::uint32_t PerChannel(Fn fn) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) out |= static_cast<std::uint32_t>(fn(shift)) << shift;
    return out;
}
inline unsigned Ch(std::uint32_t p, int shift) { return (p >> shift) & 0xFF; }

inline std::uint32_t Mean2(std::uint32_t p, std::uint32_t q) {
    return PerChannel([&](int s) { return (Ch(p, s) + Ch(q, s)) / 2; });
}
inline std::uint32_t Mean4Up(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return PerChannel([&](int s) { return (Ch(a, s) + Ch(b, s) + Ch(c, s) + Ch(d, s) + 3) / 4; });
}
inline std::uint32_t B(std::uint32_t p, std::uint32_t q) {
    return PerChannel([&](int s) { return Blend2(Ch(p, s), Ch(q, s)); });
}
inline std::uint32_t F(std::uint32_t n, std::uint32_t a, std::uint32_t b, std::uint32_t o) {
    return PerChannel([&](int s) { return Blend4(Ch(n, s), Ch(a, s), Ch(b, s), Ch(o, s)); });
}

// The finished double-size layout; src is w by h, row by row from the top.
inline std::vector<std::uint32_t> Enlarged2(const std::vector<std::uint32_t>& src, std::size_t w,
                                            std::size_t h) {
    const std::size_t W = 2 * w, H = 2 * h;
    auto s = [&](std::size_t x, std::size_t y) { return src[y * w + x]; };
    std::vector<std::uint32_t> out(W * H);
    for (std::size_t Y = 0; Y < H; ++Y)
        for (std::size_t X = 0; X < W; ++X) {
            // The last column and row repeat the ones before them.
            const std::size_t x = X >= W - 2 ? w - 1 : X / 2, px = X >= W - 2 ? 0 : X % 2;
            const std::size_t y = Y >= H - 2 ? h - 1 : Y / 2, py = Y >= H - 2 ? 0 : Y % 2;
            std::uint32_t v;
            if (!px && !py)
                v = s(x, y);
            else if (px && !py)
                v = Mean2(s(x, y), s(x + 1, y));
            else if (!px)
                v = Mean2(s(x, y), s(x, y + 1));
            else
                v = Mean4Up(s(x, y), s(x + 1, y), s(x, y + 1), s(x + 1, y + 1));
            out[Y * W + X] = v;
        }
    return out;
}

// The finished triple-size layout.
inline std::vector<std::uint32_t> Enlarged3(const std::vector<std::uint32_t>& src, std::size_t w,
                                            std::size_t h) {
    const std::size_t W = 3 * w, H = 3 * h;
    auto s = [&](std::size_t x, std::size_t y) { return src[y * w + x]; };
    std::vector<std::uint32_t> out(W * H);
    for (std::size_t Y = 0; Y < H; ++Y)
        for (std::size_t X = 0; X < W; ++X) {
            std::uint32_t v;
            if (Y >= H - 2) {
                // Bottom rows: the last row shifted one column right.
                auto d = [&](std::size_t x) { return s(x, h - 1); };
                if (X <= 2)
                    v = d(0);
                else if (X >= W - 2)
                    v = d(w - 1);
                else {
                    const std::size_t x = (X - 1) / 3, m = (X - 1) % 3;
                    v = m == 0 ? B(d(x), d(x - 1)) : m == 1 ? d(x) : B(d(x), d(x + 1));
                }
            } else {
                const std::size_t Yc = Y == 0 ? 1 : Y, y = (Yc - 1) / 3, my = (Yc - 1) % 3;
                if (X >= W - 2) {
                    auto c = [&](std::size_t k) { return s(w - 1, k); };
                    v = my == 0 ? c(y) : my == 1 ? B(c(y), c(y + 1)) : B(c(y + 1), c(y));
                } else {
                    const std::size_t Xc = X == 0 ? 1 : X, x = (Xc - 1) / 3, mx = (Xc - 1) % 3;
                    const std::uint32_t tl = s(x, y), tr = s(x + 1, y), bl = s(x, y + 1),
                                        br = s(x + 1, y + 1);
                    switch (my * 3 + mx) {
                        case 0: v = tl; break;
                        case 1: v = B(tl, tr); break;
                        case 2: v = B(tr, tl); break;
                        case 3: v = B(tl, bl); break;
                        case 4: v = F(tl, tr, bl, br); break;
                        case 5: v = F(tr, tl, br, bl); break;
                        case 6: v = B(bl, tl); break;
                        case 7: v = F(bl, tl, br, tr); break;
                        default: v = F(br, tr, bl, tl); break;
                    }
                }
            }
            out[Y * W + X] = v;
        }
    return out;
}

}  // namespace exact
