// The pixel word and the blend arithmetic, channel by channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "blend_channel.h"
#include "engine.h"
#include "exact_blend.h"
#include "extended_blend.h"
#include "reference_kernels.h"
#include "x87_blend.h"

namespace {

TPixel Grey(unsigned v, unsigned reserved = 0) { return reserved << 24 | v << 16 | v << 8 | v; }

TEST(PixelWord, UnpackIgnoresReservedByte) {
    std::uint8_t r = 0, g = 0, b = 0;
    UnpackPixel(r, g, b, 0xA1B2C3D4u);
    EXPECT_EQ(r, 0xB2);
    EXPECT_EQ(g, 0xC3);
    EXPECT_EQ(b, 0xD4);
}

TEST(PixelWord, PackClearsReservedByteAndRoundTrips) {
    TPixel p = 0xFFFFFFFFu;
    PackPixel(p, 0x34, 0x78, 0x9A);
    EXPECT_EQ(p, 0x0034789Au);

    std::uint8_t r, g, b;
    UnpackPixel(r, g, b, 0x7E010203u);
    PackPixel(p, r, g, b);
    EXPECT_EQ(p, 0x00010203u);
}

#if defined(__x86_64__) || defined(__i386__)
// The engine's weights are the x87 unit's values of the decimals, bit for bit.
TEST(BlendWeights, SignificandAndExponentAreThoseOfTheX87Decimals) {
    static_assert(sizeof(long double) >= 10 && std::numeric_limits<long double>::digits == 64);
    const long double decimals[5] = {x87::Near, x87::Far, x87::Corner, x87::Side, x87::Opposite};
    for (unsigned k = 0; k < 5; ++k) {
        unsigned char bytes[sizeof(long double)];
        std::memcpy(bytes, &decimals[k], sizeof bytes);
        std::uint64_t significand;
        std::uint16_t signAndExponent;
        std::memcpy(&significand, bytes, 8);
        std::memcpy(&signAndExponent, bytes + 8, 2);
        EXPECT_EQ(significand, extended::kWeights[k].significand) << k;
        EXPECT_EQ(signAndExponent, 16383 + extended::kWeights[k].exponent) << k;
    }
}

// The engine's integer blends against the x87 unit: every two-point pair,
// and four-point inputs at random and on exact halves (all 2^32 of them in
// engine_exhaustive).
TEST(BlendArithmetic, MatchesTheX87Unit) {
    const x87::ExtendedPrecision extended;
    int mismatches = 0;
    for (unsigned p = 0; p < 256; ++p)
        for (unsigned q = 0; q < 256; ++q) mismatches += ChannelBlend2(p, q) != x87::Blend2(p, q);
    EXPECT_EQ(mismatches, 0) << "two-point";
    std::mt19937 rng(7);
    int halves = 0;
    for (int i = 0; i < 1 << 20; ++i) {
        const auto r = static_cast<std::uint32_t>(rng());
        const unsigned n = r & 0xFF, a = r >> 8 & 0xFF, b = r >> 16 & 0xFF;
        // The last input puts every other case on a half when it can.
        unsigned o = r >> 24;
        for (unsigned v = 0; v < 256 && i % 2; ++v)
            if ((36 * n + 23 * a + 23 * b + 18 * v) % 100 == 50) {
                o = v;
                ++halves;
                break;
            }
        mismatches += ChannelBlend4(n, a, b, o) != x87::Blend4(n, a, b, o);
    }
    EXPECT_EQ(mismatches, 0) << "four-point";
    EXPECT_GT(halves, 1 << 17);
}
#endif

struct ChannelCase {
    const char* name;
    unsigned in[4];
    unsigned expected;
};

class MeanChannel : public testing::TestWithParam<ChannelCase> {};

// Two-point means through AveragePixels and the block's vertical mean;
// four-point means through the block's centre. Inputs carry a reserved byte.
TEST_P(MeanChannel, Value) {
    const ChannelCase& c = GetParam();
    TPixel out[3];
    if (c.in[2] == ~0u) {
        TPixel mean;
        AveragePixels(mean, Grey(c.in[0], 0x11), Grey(c.in[1], 0x22));
        EXPECT_EQ(mean, Grey(c.expected));
        Expand2Block(out, Grey(c.in[0], 0x11), Grey(0), Grey(c.in[1], 0x33), Grey(0));
        EXPECT_EQ(out[1], Grey(c.expected));
    } else {
        Expand2Block(out, Grey(c.in[0], 0x11), Grey(c.in[1]), Grey(c.in[2]), Grey(c.in[3], 0x44));
        EXPECT_EQ(out[2], Grey(c.expected));
    }
}

constexpr unsigned kTwo = ~0u;
INSTANTIATE_TEST_SUITE_P(
    DoubleSize, MeanChannel,
    testing::Values(ChannelCase{"M_254_255", {254, 255, kTwo}, 254}, ChannelCase{"M_0_1", {0, 1, kTwo}, 0},
                    ChannelCase{"M_255_255", {255, 255, kTwo}, 255},
                    ChannelCase{"M_0_255", {0, 255, kTwo}, 127}, ChannelCase{"A_1_0_0_0", {1, 0, 0, 0}, 1},
                    ChannelCase{"A_1_1_0_0", {1, 1, 0, 0}, 1}, ChannelCase{"A_2_1_1_1", {2, 1, 1, 1}, 2},
                    ChannelCase{"A_4_4_4_4", {4, 4, 4, 4}, 4}, ChannelCase{"A_0_0_0_255", {0, 0, 0, 255}, 64},
                    ChannelCase{"A_255_0_255_0", {255, 0, 255, 0}, 128},
                    ChannelCase{"A_255_255_255_255", {255, 255, 255, 255}, 255},
                    ChannelCase{"A_0_0_0_0", {0, 0, 0, 0}, 0}),
    [](const auto& p) { return std::string(p.param.name); });

class BlendChannel : public testing::TestWithParam<ChannelCase> {};

// B(p, q) through BlendPixels; F(n, a, b, o) through the block's place (1, 1),
// whose corners in order are TL, TR, BL, BR.
TEST_P(BlendChannel, Value) {
    const ChannelCase& c = GetParam();
    if (c.in[2] == kTwo) {
        TPixel out[2];
        BlendPixels(out, Grey(c.in[0], 0x11), Grey(c.in[1], 0x22));
        EXPECT_EQ(out[0], Grey(c.expected));
    } else {
        TPixel out[8];
        Expand3Block(out, Grey(c.in[0], 0x11), Grey(c.in[1]), Grey(c.in[2]), Grey(c.in[3], 0x44));
        EXPECT_EQ(out[3], Grey(c.expected));
    }
    EXPECT_EQ(
        c.in[2] == kTwo ? exact::Blend2(c.in[0], c.in[1]) : exact::Blend4(c.in[0], c.in[1], c.in[2], c.in[3]),
        c.expected);
}

INSTANTIATE_TEST_SUITE_P(TripleSize, BlendChannel,
                         testing::Values(ChannelCase{"B_0_50", {0, 50, kTwo}, 16},
                                         ChannelCase{"B_50_0", {50, 0, kTwo}, 33},
                                         ChannelCase{"B_1_248", {1, 248, kTwo}, 83},
                                         ChannelCase{"B_255_255", {255, 255, kTwo}, 252},
                                         ChannelCase{"B_255_0", {255, 0, kTwo}, 168},
                                         ChannelCase{"B_0_255", {0, 255, kTwo}, 84},
                                         ChannelCase{"F_0_5_145_0", {0, 5, 145, 0}, 35},
                                         ChannelCase{"F_1_0_18_0", {1, 0, 18, 0}, 4},
                                         ChannelCase{"F_1_5_213_0", {1, 5, 213, 0}, 50},
                                         ChannelCase{"F_1_213_5_0", {1, 213, 5, 0}, 51},
                                         ChannelCase{"F_0_100_50_150", {0, 100, 50, 150}, 62},
                                         ChannelCase{"F_255_255_255_255", {255, 255, 255, 255}, 255}),
                         [](const auto& p) { return std::string(p.param.name); });

// Each of the eight block outputs takes its corners in the right roles and
// order; channels stay apart.
TEST(Expand3Block, PlacesMatchTheirBlends) {
    const TPixel tl = 0xFF0001FFu, tr = 0x0032F8FFu, bl = 0x7F640000u, br = 0x00C86432u;
    TPixel out[8];
    Expand3Block(out, tl, tr, bl, br);
    const TPixel expected[8] = {exact::B(tl, tr),         exact::B(tr, tl),         exact::B(tl, bl),
                                exact::F(tl, tr, bl, br), exact::F(tr, tl, br, bl), exact::B(bl, tl),
                                exact::F(bl, tl, br, tr), exact::F(br, tr, bl, tl)};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << "out[" << i << "]";
    TPixel pair[2];
    BlendPixels(pair, tr, bl);
    EXPECT_EQ(pair[0], exact::B(tr, bl));
    EXPECT_EQ(pair[1], exact::B(bl, tr));
}

unsigned TwoPointChannel(unsigned p, unsigned q) {
    TPixel out[2];
    BlendPixels(out, p << 8, q << 8);  // green
    return (out[0] >> 8) & 0xFF;
}

// Every pair against the FPU-free evaluation; and the counts by which IEEE
// double and exact decimal rounding differ, which only the extended steps give.
TEST(TwoPointBlend, AllPairsMatchExactStepsAndDifferFromOtherArithmetic) {
    int mismatches = 0, doubleDiffers = 0, decimalDiffers = 0;
    for (unsigned p = 0; p < 256; ++p)
        for (unsigned q = 0; q < 256; ++q) {
            const unsigned got = TwoPointChannel(p, q);
            if (got != exact::Blend2(p, q)) ++mismatches;
            const double d = 0.66 * p + 0.33 * q;
            if (static_cast<unsigned>(std::nearbyint(d)) != got) ++doubleDiffers;
            const unsigned num = 33 * (2 * p + q), whole = num / 100, rem = num % 100;
            const unsigned decimal = whole + (rem > 50 || (rem == 50 && (whole & 1)) ? 1 : 0);
            if (decimal != got) ++decimalDiffers;
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(doubleDiffers, 42);
    EXPECT_EQ(decimalDiffers, 54);
}

// All 2^32 inputs run in the separate exhaustive check; here a random sample
// plus every input whose decimal value is an exact half with small corners.
TEST(FourPointBlend, SampleMatchesExactSteps) {
    std::mt19937 rng(12345);
    auto check = [](unsigned n, unsigned a, unsigned b, unsigned o) {
        TPixel out[8];
        Expand3Block(out, n << 16, a << 16, b << 16, o << 16);  // red
        return ((out[3] >> 16) & 0xFF) == exact::Blend4(n, a, b, o);
    };
    int mismatches = 0;
    for (int i = 0; i < 200000; ++i) {
        const auto v = static_cast<std::uint32_t>(rng());
        if (!check(v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF, v >> 24)) ++mismatches;
    }
    for (unsigned n = 0; n < 256; ++n)
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned b = 0; b < 16; ++b)
                for (unsigned o = 0; o < 16; ++o)
                    if ((36 * n + 23 * a + 23 * b + 18 * o) % 100 == 50 && !check(n, a, b, o)) ++mismatches;
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
