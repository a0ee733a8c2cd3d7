// Expand2 and Expand3 on whole rasters: the worked images, row order, the
// failures before anything is written, and sizes past 16-bit counters.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "exact_blend.h"
#include "reference_kernels.h"
#include "test_raster.h"

namespace {

using Pixels = std::vector<std::uint32_t>;
using Expander = void (*)(RasterRows&, RasterRows&);

// Every factor but 2 gives Expand3, so callers must pass 2 or 3. Both expanders take the result
// first and the source second.
Expander ExpanderFor(int factor) { return factor == 2 ? &Expand2 : &Expand3; }

// Copies each value into the three low bytes and leaves the reserved byte 0, so 101 becomes
// 0x00656565. Values must stay within 255, or they spill into the next channel.
Pixels Greys(std::initializer_list<unsigned> values) {
    Pixels out;
    for (unsigned v : values) out.push_back(v << 16 | v << 8 | v);
    return out;
}

// A fixed seed gives the same pixels on every run. All 32 bits are random, reserved byte included,
// so a pixel copied without its reserved byte shows up against the layout, where only computed
// pixels have 0 there.
Pixels Random(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Pixels out(n);
    for (auto& p : out) p = static_cast<std::uint32_t>(rng());
    return out;
}

// Enlarges src into a result pre-filled with a sentinel; checks that nothing
// outside either raster's pixels was written.
Pixels Enlarge(int factor, int w, int h, const Pixels& src, RowOrder srcOrder = RowOrder::TopDown,
               RowOrder dstOrder = RowOrder::TopDown, int pad = 0) {
    TestRaster source(w, h, srcOrder, pad);
    source.SetPixels(src);
    // One more than the source's pad, so the two rasters never share a pad value and an expander
    // that used one raster's row step for the other would be caught.
    TestRaster result(factor * w, factor * h, dstOrder, pad + 1);
    // A pixel the expander skips keeps this value and then fails the caller's comparison.
    result.Fill(0x5A5A5A5Au);
    ExpanderFor(factor)(result, source);
    EXPECT_TRUE(result.OutsideIntact());
    EXPECT_TRUE(source.OutsideIntact());
    EXPECT_EQ(source.Pixels(), src) << "source modified";
    return result.Pixels();
}

struct ImageCase {
    const char* name;
    int factor, w, h;
    Pixels source, expected;
};

class WorkedImage : public testing::TestWithParam<std::tuple<ImageCase, RowOrder, RowOrder>> {};

TEST_P(WorkedImage, ReproducedByteForByte) {
    const auto& [c, srcOrder, dstOrder] = GetParam();
    // One expected list serves all four pairs of row orders, so the stored order of the rows must
    // not show in the pixels read back.
    EXPECT_EQ(Enlarge(c.factor, c.w, c.h, c.source, srcOrder, dstOrder), c.expected);
}

// In x2_grey_3x2 the second output row starts with (0 + 51) / 2 = 25, then (0 + 101 + 51 + 150 +
// 3) / 4 = 76: two-point means round down, four-point means round up. In the triple size, 0 beside
// 100 gives 33 and 66. Those two-point weights add up to 0.99, so flat white turns to 252 between
// equal neighbours, while the four-point weights add up to 1 and keep 255. The 252s in
// x3_flat_white are therefore correct.
const ImageCase kWorkedImages[] = {
    {"x2_grey_3x2", 2, 3, 2, Greys({0, 101, 200, 51, 150, 255}),
     Greys({0,  50, 101, 150, 200, 200,  //
            25, 76, 125, 177, 227, 227, 51, 100, 150, 202, 255, 255, 51, 100, 150, 202, 255, 255})},
    {"x2_hex_2x2",
     2,
     2,
     2,
     {0xFF102030, 0x00304150, 0x7F90A0B1, 0x00F0E0D0},
     {0xFF102030, 0x00203040, 0x00304150, 0x00304150,  //
      0x00506070, 0x00707981, 0x00909090, 0x00909090,  //
      0x7F90A0B1, 0x00C0C0C0, 0x00F0E0D0, 0x00F0E0D0,  //
      0x7F90A0B1, 0x00C0C0C0, 0x00F0E0D0, 0x00F0E0D0}},
    {"x2_checkerboard",
     2,
     2,
     2,
     {0x00000000, 0x00FFFFFF, 0x00FFFFFF, 0x00000000},
     {0x00000000, 0x007F7F7F, 0x00FFFFFF, 0x00FFFFFF,  //
      0x007F7F7F, 0x00808080, 0x007F7F7F, 0x007F7F7F,  //
      0x00FFFFFF, 0x007F7F7F, 0x00000000, 0x00000000,  //
      0x00FFFFFF, 0x007F7F7F, 0x00000000, 0x00000000}},
    {"x2_flat", 2, 3, 2, Pixels(6, 0x00123456), Pixels(24, 0x00123456)},
    {"x3_hex_2x2",
     3,
     2,
     2,
     {0xFF0001FF, 0x0032F8FF, 0x7F640000, 0x00C86432},
     {0xFF0001FF, 0xFF0001FF, 0x001053FC, 0x0021A4FC, 0x0032F8FF, 0x0032F8FF,  //
      0xFF0001FF, 0xFF0001FF, 0x001053FC, 0x0021A4FC, 0x0032F8FF, 0x0032F8FF,  //
      0x002101A8, 0x002101A8, 0x00464B9F, 0x005271A2, 0x0063C5B9, 0x0063C5B9,  //
      0x00420054, 0x00420054, 0x005B4474, 0x006A5D7B, 0x00949475, 0x00949475,  //
      0x7F640000, 0x7F640000, 0x7F640000, 0x00842110, 0x00C86432, 0x00C86432,  //
      0x7F640000, 0x7F640000, 0x7F640000, 0x00842110, 0x00C86432, 0x00C86432}},
    {"x3_grey_3x2", 3, 3, 2, Greys({0, 100, 200, 50, 150, 250}),
     Greys({0,  0,  33, 66, 100, 132, 165, 200, 200,  //
            0,  0,  33, 66, 100, 132, 165, 200, 200,  //
            16, 16, 62, 80, 116, 162, 180, 214, 214,  //
            33, 33, 70, 88, 132, 170, 188, 231, 231,  //
            50, 50, 50, 82, 116, 150, 182, 250, 250,  //
            50, 50, 50, 82, 116, 150, 182, 250, 250})},
    {"x3_flat_white", 3, 2, 2, Greys({255, 255, 255, 255}), Greys({255, 255, 252, 252, 255, 255,  //
                                                                   255, 255, 252, 252, 255, 255,  //
                                                                   252, 252, 255, 255, 252, 252,  //
                                                                   252, 252, 255, 255, 252, 252,  //
                                                                   255, 255, 255, 252, 255, 255,  //
                                                                   255, 255, 255, 252, 255, 255})},
    {"x3_flat_black", 3, 2, 2, Pixels(4, 0), Pixels(36, 0)},
};

// Eight images by two source orders by two result orders make 32 tests.
INSTANTIATE_TEST_SUITE_P(Tables, WorkedImage,
                         testing::Combine(testing::ValuesIn(kWorkedImages),
                                          testing::Values(RowOrder::TopDown, RowOrder::BottomUp),
                                          testing::Values(RowOrder::TopDown, RowOrder::BottomUp)),
                         [](const auto& p) {
                             // The source's order comes first in the test name, then the result's:
                             // x2_flat_TD_BU reads a top-down source and writes a bottom-up
                             // result.
                             auto order = [](RowOrder o) { return o == RowOrder::TopDown ? "TD" : "BU"; };
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    order(std::get<1>(p.param)) + "_" + order(std::get<2>(p.param));
                         });

// The parameter is the enlargement factor, 2 or 3, supplied by the instantiation at the end.
class RandomImage : public testing::TestWithParam<int> {};

// Row order and row padding change nothing; every pixel is the one of the
// finished layout, computed independently of the engine.
TEST_P(RandomImage, RowOrderIndependentAndMatchesLayout) {
    const int factor = GetParam();
    // 2 is the smallest side the expanders accept. There the repeated last column and row meet the
    // first blends directly, with no full run of pixels between them.
    for (auto [w, h] : {std::pair{2, 2}, {2, 5}, {5, 2}, {37, 23}}) {
        // The seed comes from the size, 37x23 giving 3723, so each size has its own image and a
        // failure can be repeated.
        const Pixels src = Random(static_cast<std::size_t>(w) * h, static_cast<std::uint32_t>(w * 100 + h));
        const Pixels topDown = Enlarge(factor, w, h, src, RowOrder::TopDown, RowOrder::TopDown);
        const Pixels bottomUp = Enlarge(factor, w, h, src, RowOrder::BottomUp, RowOrder::BottomUp, 3);
        EXPECT_EQ(topDown, bottomUp) << w << "x" << h;
        // Comparing one of the two results with the layout is enough, since the line above holds
        // them equal.
        EXPECT_EQ(topDown, factor == 2 ? exact::Enlarged2(src, w, h) : exact::Enlarged3(src, w, h))
            << w << "x" << h;
    }
}

// Sides past what 16-bit counters hold.
TEST_P(RandomImage, WideAndTallSources) {
    const int factor = GetParam();
    // For factor 2 the source side itself passes 65535. For factor 3 the source side fits in 16
    // bits but the result side does not: 3 x 21850 = 65550.
    const int longSide = factor == 2 ? 65540 : 21850;
    // The short side stays at 2 to keep the rasters small while each direction in turn is long.
    for (auto [w, h] : {std::pair{longSide, 2}, {2, longSide}}) {
        const Pixels src = Random(static_cast<std::size_t>(w) * h, 7);
        EXPECT_EQ(Enlarge(factor, w, h, src, RowOrder::BottomUp, RowOrder::BottomUp),
                  factor == 2 ? exact::Enlarged2(src, w, h) : exact::Enlarged3(src, w, h))
            << w << "x" << h;
    }
}

// Exactly four row requests, at the start, in this order.
TEST_P(RandomImage, AsksForFourRowsInOrder) {
    const int factor = GetParam();
    // Both rasters write to this one log, so it shows the order of requests between them as well
    // as within each.
    RowRequestLog log;
    // Three source rows but only two requests: the expander has to reach the third row from the
    // first two.
    TestRaster source(4, 3, RowOrder::BottomUp);
    TestRaster result(4 * factor, 3 * factor);
    source.LogTo(&log, "source");
    result.LogTo(&log, "result");
    ExpanderFor(factor)(result, source);
    EXPECT_EQ(log, (RowRequestLog{{"result", 0}, {"result", 1}, {"source", 0}, {"source", 1}}));
}

// At factor 2, result_too_narrow has a 3x3 source and a result of 2 x 3 - 1 = 5 by 6.
struct FailureCase {
    const char* name;
    int w, h;              // source
    int resultW, resultH;  // in source sizes times the factor, plus these
    const char* message;
};

class Refusal : public testing::TestWithParam<std::tuple<int, FailureCase>> {};

// Each failure carries its exact message and leaves the result as it was.
TEST_P(Refusal, FailsBeforeWritingAnything) {
    const auto& [factor, c] = GetParam();
    TestRaster source(c.w, c.h);
    source.SetPixels(Random(static_cast<std::size_t>(c.w) * c.h, 3));
    TestRaster result(factor * c.w + c.resultW, factor * c.h + c.resultH);
    result.Fill(0x5A5A5A5Au);
    try {
        ExpanderFor(factor)(result, source);
        // FAIL also returns from the test, so the checks below run only after a BmxError was
        // caught.
        FAIL() << "no error";
    } catch (const BmxError& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(result.Pixels(), Pixels(result.Pixels().size(), 0x5A5A5A5Au));
    EXPECT_TRUE(result.OutsideIntact());
}

// The messages also fix the order of the checks. A source with one row fails at its row request,
// before its size is judged, while one column passes the row requests and is refused as too small.
// The 4x4 result for the empty source has rows to give, so there the failure comes from the
// source.
const FailureCase kFailures[] = {
    {"one_row", 3, 1, 0, 0, msg::ScanLineOutOfRange},
    {"empty_source_sized_result", 0, 0, 4, 4, msg::ScanLineOutOfRange},
    {"one_column", 1, 3, 0, 0, engine_msg::SourceTooSmall},
    {"result_too_narrow", 3, 3, -1, 0, engine_msg::ResultSizeMismatch},
    {"result_too_wide", 3, 3, 1, 0, engine_msg::ResultSizeMismatch},
    {"result_too_low", 3, 3, 0, -1, engine_msg::ResultSizeMismatch},
    {"result_too_high", 3, 3, 0, 2, engine_msg::ResultSizeMismatch},
};

INSTANTIATE_TEST_SUITE_P(Sizes, Refusal,
                         testing::Combine(testing::Values(2, 3), testing::ValuesIn(kFailures)),
                         [](const auto& p) {
                             return "x" + std::to_string(std::get<0>(p.param)) + "_" +
                                    std::get<1>(p.param).name;
                         });

// Both rasters empty: the first request, result row 0, fails.
TEST(Refusal, EmptySourceAndResult) {
    // 0x0 is the right result size for either factor, so no size mismatch can hide the failed row
    // request.
    for (int factor : {2, 3}) {
        TestRaster source(0, 0), result(0, 0);
        try {
            ExpanderFor(factor)(result, source);
            FAIL() << "no error";
        } catch (const BmxError& e) {
            EXPECT_STREQ(e.what(), msg::ScanLineOutOfRange);
        }
    }
}

// The check ahead of a run refuses exactly the sources the expanders refuse,
// with their message, on a result of the right size.
TEST(Refusal, SourceCheckAgreesWithTheExpanders) {
    // The first five sizes each have a side below 2 and must be refused; the last three must be
    // accepted.
    const std::pair<int, int> sizes[] = {{0, 0}, {1, 1}, {500, 1}, {1, 5}, {0, 5}, {2, 2}, {3, 2}, {2, 7}};
    for (int factor : {2, 3}) {
        for (const auto& [w, h] : sizes) {
            SCOPED_TRACE("x" + std::to_string(factor) + " " + std::to_string(w) + "x" + std::to_string(h));
            // Turns an outcome into text, with an empty string for success, so a single comparison
            // covers both whether the two refuse and with what message.
            auto messageOf = [](auto&& action) -> std::string {
                try {
                    action();
                } catch (const BmxError& e) {
                    return e.what();
                }
                return "";
            };
            TestRaster source(w, h), result(factor * w, factor * h);
            // The returned value is dropped; only whether the call throws matters here.
            const std::string checked = messageOf([&] { Enlargement::Of(source, factor); });
            EXPECT_EQ(checked, messageOf([&] { ExpanderFor(factor)(result, source); }));
            // Agreement alone would also hold if both accepted a bad size, so this ties the
            // outcome to the sides: 500x1 is refused, 2x7 accepted.
            EXPECT_EQ(checked.empty(), w >= 2 && h >= 2);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Factor, RandomImage, testing::Values(2, 3),
                         [](const auto& p) { return "x" + std::to_string(p.param); });

}  // namespace
