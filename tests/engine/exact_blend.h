#pragma once
// The oracle for the expanders: the blends by the engine's exact model of the
// x87 unit's steps (extended_blend.h), which the BlendWeights and
// BlendArithmetic tests hold against the x87 unit itself, and the whole
// finished layout of both enlargements, pixel by pixel.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "extended_blend.h"

namespace exact {

inline unsigned Blend2(unsigned p, unsigned q) { return extended::Blend2(p, q); }

inline unsigned Blend4(unsigned n, unsigned a, unsigned b, unsigned o) {
    return extended::Blend4(n, a, b, o);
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
