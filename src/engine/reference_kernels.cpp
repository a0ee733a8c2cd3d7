// The reference kernels: every byte of an enlargement as the rules define it.
#include "reference_kernels.h"

#include <cstddef>
#include <cstdint>

#include "blend_channel.h"
#include "extended_blend.h"

// ---------------------------------------------------------------- pixel word

void UnpackPixel(std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue, TPixel pixel) {
    red = static_cast<std::uint8_t>(pixel >> 16);
    green = static_cast<std::uint8_t>(pixel >> 8);
    blue = static_cast<std::uint8_t>(pixel);
}

void PackPixel(TPixel& result, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    result = (TPixel{red} << 16) | (TPixel{green} << 8) | TPixel{blue};
}

// --------------------------------------------------------------- double size

namespace {

std::uint8_t Mean2(unsigned p, unsigned q) { return static_cast<std::uint8_t>((p + q) >> 1); }

// Rounds up, not to nearest: the constant is 3.
std::uint8_t Mean4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return static_cast<std::uint8_t>((a + b + c + d + 3) >> 2);
}

}  // namespace

void AveragePixels(TPixel& out, TPixel p, TPixel q) {
    std::uint8_t pr, pg, pb, qr, qg, qb;
    UnpackPixel(pr, pg, pb, p);
    UnpackPixel(qr, qg, qb, q);
    PackPixel(out, Mean2(pr, qr), Mean2(pg, qg), Mean2(pb, qb));
}

void Expand2Block(TPixel out[3], TPixel tl, TPixel tr, TPixel bl, TPixel br) {
    std::uint8_t r[4], g[4], b[4];
    UnpackPixel(r[0], g[0], b[0], tl);
    UnpackPixel(r[1], g[1], b[1], tr);
    UnpackPixel(r[2], g[2], b[2], bl);
    UnpackPixel(r[3], g[3], b[3], br);
    PackPixel(out[0], Mean2(r[0], r[1]), Mean2(g[0], g[1]), Mean2(b[0], b[1]));
    PackPixel(out[1], Mean2(r[0], r[2]), Mean2(g[0], g[2]), Mean2(b[0], b[2]));
    PackPixel(out[2], Mean4(r[0], r[1], r[2], r[3]), Mean4(g[0], g[1], g[2], g[3]),
              Mean4(b[0], b[1], b[2], b[3]));
}

void ReferenceExpand2(const SizedFrame& f, BlockRows rows) {
    const std::size_t w = f.w, h = f.h, H = f.H;
    const bool lastBand = rows.end + 1 >= h;

    // Blocks: every 2 by 2 cell but the last column and row.
    for (std::size_t y = rows.first; y < rows.end; ++y) {
        const TPixel* top = f.SourceRow(y);
        const TPixel* bottom = f.SourceRow(y + 1);
        TPixel* even = f.ResultRow(2 * y);
        TPixel* odd = f.ResultRow(2 * y + 1);
        TPixel tl = top[0], bl = bottom[0];
        for (std::size_t x = 0; x + 1 < w; ++x) {
            const TPixel tr = top[x + 1], br = bottom[x + 1];
            TPixel out[3];
            Expand2Block(out, tl, tr, bl, br);
            even[2 * x] = tl;
            even[2 * x + 1] = out[0];
            odd[2 * x] = out[1];
            odd[2 * x + 1] = out[2];
            tl = tr;
            bl = br;
        }
    }

    // Right columns, full height: the last source column and its vertical means.
    const std::size_t right = f.W - 2;
    TPixel c = f.SourceRow(rows.first)[w - 1];
    for (std::size_t k = rows.first; k < rows.end; ++k) {
        const TPixel next = f.SourceRow(k + 1)[w - 1];
        TPixel mean;
        AveragePixels(mean, c, next);
        TPixel* even = f.ResultRow(2 * k);
        TPixel* odd = f.ResultRow(2 * k + 1);
        even[right] = even[right + 1] = c;
        odd[right] = odd[right + 1] = mean;
        c = next;
    }
    if (!lastBand) return;
    f.ResultRow(H - 2)[right] = f.ResultRow(H - 2)[right + 1] = c;
    f.ResultRow(H - 1)[right] = f.ResultRow(H - 1)[right + 1] = c;

    // Bottom rows, without the right columns: the last source row and its
    // horizontal means.
    const TPixel* last = f.SourceRow(h - 1);
    TPixel* rowA = f.ResultRow(H - 2);
    TPixel* rowB = f.ResultRow(H - 1);
    TPixel d = last[0];
    for (std::size_t x = 0; x + 1 < w; ++x) {
        const TPixel next = last[x + 1];
        TPixel mean;
        AveragePixels(mean, d, next);
        rowA[2 * x] = rowB[2 * x] = d;
        rowA[2 * x + 1] = rowB[2 * x + 1] = mean;
        d = next;
    }
}

// --------------------------------------------------------------- triple size

// The rule's weights as written below, the reference's own table in hundredths.
static_assert(extended::kWeights[extended::kNear].hundredths == 66 &&
              extended::kWeights[extended::kFar].hundredths == 33 &&
              extended::kWeights[extended::kCorner].hundredths == 36 &&
              extended::kWeights[extended::kSide].hundredths == 23 &&
              extended::kWeights[extended::kOpposite].hundredths == 18);

// Off an exact half of the decimal numerator, the unit's sum rounds to the
// decimal value's nearest integer; on one, the rounding of the products and
// sums decides, redone exactly (extended_blend.h; see src/engine/README.md).
std::uint8_t ChannelBlend2(unsigned near, unsigned far) {
    const unsigned num = 66 * near + 33 * far;
    return static_cast<std::uint8_t>(num % 100 == 50 ? extended::Blend2(near, far) : (num + 50) / 100);
}

std::uint8_t ChannelBlend4(unsigned nearest, unsigned side1, unsigned side2, unsigned opposite) {
    const unsigned num = 36 * nearest + 23 * side1 + 23 * side2 + 18 * opposite;
    return static_cast<std::uint8_t>(num % 100 == 50 ? extended::Blend4(nearest, side1, side2, opposite)
                                                     : (num + 50) / 100);
}

void BlendPixels(TPixel out[2], TPixel p, TPixel q) {
    std::uint8_t pr, pg, pb, qr, qg, qb;
    UnpackPixel(pr, pg, pb, p);
    UnpackPixel(qr, qg, qb, q);
    PackPixel(out[0], ChannelBlend2(pr, qr), ChannelBlend2(pg, qg), ChannelBlend2(pb, qb));
    PackPixel(out[1], ChannelBlend2(qr, pr), ChannelBlend2(qg, pg), ChannelBlend2(qb, pb));
}

void Expand3Block(TPixel out[8], TPixel tl, TPixel tr, TPixel bl, TPixel br) {
    std::uint8_t r[4], g[4], b[4];
    UnpackPixel(r[0], g[0], b[0], tl);
    UnpackPixel(r[1], g[1], b[1], tr);
    UnpackPixel(r[2], g[2], b[2], bl);
    UnpackPixel(r[3], g[3], b[3], br);
    // Corners 0 TL, 1 TR, 2 BL, 3 BR; of the two side corners the one in the
    // upper source row comes first.
    auto two = [&](TPixel& o, int n, int f) {
        PackPixel(o, ChannelBlend2(r[n], r[f]), ChannelBlend2(g[n], g[f]), ChannelBlend2(b[n], b[f]));
    };
    auto four = [&](TPixel& o, int n, int a, int s, int op) {
        PackPixel(o, ChannelBlend4(r[n], r[a], r[s], r[op]), ChannelBlend4(g[n], g[a], g[s], g[op]),
                  ChannelBlend4(b[n], b[a], b[s], b[op]));
    };
    two(out[0], 0, 1);
    two(out[1], 1, 0);
    two(out[2], 0, 2);
    four(out[3], 0, 1, 2, 3);
    four(out[4], 1, 0, 3, 2);
    two(out[5], 2, 0);
    four(out[6], 2, 0, 3, 1);
    four(out[7], 3, 1, 2, 0);
}

void ReferenceExpand3(const SizedFrame& f, BlockRows rows) {
    const std::size_t w = f.w, h = f.h, W = f.W, H = f.H;
    const bool firstBand = rows.first == 0, lastBand = rows.end + 1 >= h;
    // The band's result rows: from the top edge or its first block row to its
    // last block row or the bottom edge.
    const std::size_t rowsFrom = firstBand ? 0 : 3 * rows.first + 1, rowsTo = lastBand ? H : 3 * rows.end + 1;

    // Blocks: the 3 by 3 block whose top-left pixel is r(3x+1, 3y+1).
    for (std::size_t y = rows.first; y < rows.end; ++y) {
        const TPixel* top = f.SourceRow(y);
        const TPixel* bottom = f.SourceRow(y + 1);
        TPixel* row1 = f.ResultRow(3 * y + 1);
        TPixel* row2 = f.ResultRow(3 * y + 2);
        TPixel* row3 = f.ResultRow(3 * y + 3);
        TPixel tl = top[0], bl = bottom[0];
        for (std::size_t x = 0; x + 1 < w; ++x) {
            const TPixel tr = top[x + 1], br = bottom[x + 1];
            TPixel out[8];
            Expand3Block(out, tl, tr, bl, br);
            const std::size_t X = 3 * x + 1;
            row1[X] = tl;
            row1[X + 1] = out[0];
            row1[X + 2] = out[1];
            row2[X] = out[2];
            row2[X + 1] = out[3];
            row2[X + 2] = out[4];
            row3[X] = out[5];
            row3[X + 1] = out[6];
            row3[X + 2] = out[7];
            tl = tr;
            bl = br;
        }
    }

    // Top row and left column repeat their neighbours. Some of these copies
    // read places the right and bottom passes overwrite afterwards.
    if (firstBand) {
        TPixel* row0 = f.ResultRow(0);
        const TPixel* row1 = f.ResultRow(1);
        for (std::size_t X = 1; X < W; ++X) row0[X] = row1[X];
    }
    for (std::size_t Y = rowsFrom; Y < rowsTo && Y + 1 < H; ++Y) {
        TPixel* row = f.ResultRow(Y);
        row[0] = row[1];
    }

    // Right columns: the last source column and its vertical blends.
    const std::size_t right = W - 2;
    auto setRight = [&](std::size_t Y, TPixel v) {
        TPixel* row = f.ResultRow(Y);
        row[right] = row[right + 1] = v;
    };
    TPixel c = f.SourceRow(rows.first)[w - 1];
    if (firstBand) setRight(0, c);
    for (std::size_t k = rows.first; k < rows.end; ++k) {
        const TPixel next = f.SourceRow(k + 1)[w - 1];
        TPixel out[2];
        BlendPixels(out, c, next);
        setRight(3 * k + 1, c);
        setRight(3 * k + 2, out[0]);
        setRight(3 * k + 3, out[1]);
        c = next;
    }
    if (!lastBand) return;
    setRight(H - 2, c);

    // Bottom rows: the last source row, one column further right than the
    // rows above hold theirs; the far blend of the last pair is not written.
    const TPixel* last = f.SourceRow(h - 1);
    TPixel* rowA = f.ResultRow(H - 2);
    TPixel* rowB = f.ResultRow(H - 1);
    auto setBottom = [&](std::size_t X, TPixel v) { rowA[X] = rowB[X] = v; };
    TPixel d = last[0];
    TPixel pending = d;
    setBottom(0, d);
    for (std::size_t x = 0; x + 1 < w; ++x) {
        const TPixel next = last[x + 1];
        TPixel out[2];
        BlendPixels(out, d, next);
        setBottom(3 * x + 1, pending);
        setBottom(3 * x + 2, d);
        setBottom(3 * x + 3, out[0]);
        pending = out[1];
        d = next;
    }
    rowB[right] = rowB[right + 1] = d;
}
