// The C interface against the engine's reference expanders: every layout the
// header allows, every refusal, and calls from several threads at once.
#include <bitmap_expansion.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "test_raster.h"
#include "version.h"

namespace {

// Fills an Image before its pixels are written, so a word still holding this value counts as
// untouched. The exact guard counts below rely on no expected result pixel having this value.
constexpr std::uint32_t kGuard = 0xA5A5A5A5u;

// Pixels that vary in every channel and in the reserved byte.
std::uint32_t PixelAt(int x, int y, int seed) {
    // The casts to unsigned make the products wrap instead of overflowing, so the same position
    // and seed always give the same pixel. Expected and the tests can therefore build the same
    // source independently.
    std::uint32_t v = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                      static_cast<std::uint32_t>(seed) * 83492791u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return v ^ (v >> 15);
}

// What the program's own expanders give, on the reference kernels.
std::vector<std::uint32_t> Expected(int w, int h, int factor, int seed) {
    TestRaster source(w, h), result(w * factor, h * factor);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) source.At(x, y) = PixelAt(x, y, seed);
    // The kernel choice outlives this call, so the current one is saved and put back; otherwise
    // later code would go on using the reference kernels. Callers finish with this function before
    // starting threads of their own.
    const EngineIsa before = ActiveEngineIsa();
    SetEngineIsa(EngineIsa::Reference);
    factor == 2 ? Expand2(result, source) : Expand3(result, source);
    SetEngineIsa(before);
    return result.Pixels();
}

// An image in a buffer of its own: rows padWords apart beyond the width,
// top-down or bottom-up, with guard words all around.
struct Image {
    int w, h;
    std::ptrdiff_t strideWords;
    std::vector<std::uint32_t> words;
    std::size_t row0;

    Image(int width, int height, int padWords, bool bottomUp) : w(width), h(height) {
        const std::ptrdiff_t pitch = width + padWords;
        // The extra 32 words are 16 guards before the first stored row and 16 after the last. The
        // padWords at the end of each row keep the guard value too.
        words.assign(static_cast<std::size_t>(pitch * height + 32), kGuard);
        strideWords = bottomUp ? -pitch : pitch;
        // Bottom-up, row 0 is the last one stored and the stride is negative. For a 14 by 10 image
        // with 3 words of padding the pitch is 17, so row 0 starts at word 16 + 153 = 169 and row
        // 9 at 169 - 153 = 16.
        row0 = 16 + (bottomUp ? static_cast<std::size_t>(pitch * (height - 1)) : 0);
    }
    // The stride is signed, so the same sum walks up or down the buffer.
    std::uint32_t* Row(int y) { return words.data() + row0 + y * strideWords; }
    void* Base() { return Row(0); }
    std::ptrdiff_t StrideBytes() const { return strideWords * 4; }
    // Collects the rows from the top down without their padding, which makes images of different
    // layouts directly comparable.
    std::vector<std::uint32_t> Pixels() {
        std::vector<std::uint32_t> out;
        for (int y = 0; y < h; ++y) out.insert(out.end(), Row(y), Row(y) + w);
        return out;
    }
    std::size_t GuardsLeft() const {
        return static_cast<std::size_t>(std::count(words.begin(), words.end(), kGuard));
    }
};

struct Layout {
    int w, h, factor, srcPad, dstPad;
    bool srcBottomUp, dstBottomUp;
};

class LayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(LayoutTest, GivesTheExpandersBytesAndWritesOnlyTheResultsPixels) {
    const Layout l = GetParam();
    Image src(l.w, l.h, l.srcPad, l.srcBottomUp);
    // Only the pixels are set. The source's padding keeps the guard value, so a read past a row's
    // end brings in words that the reference result never saw.
    for (int y = 0; y < l.h; ++y)
        for (int x = 0; x < l.w; ++x) src.Row(y)[x] = PixelAt(x, y, l.w);
    Image dst(l.w * l.factor, l.h * l.factor, l.dstPad, l.dstBottomUp);
    // Everything that is not a result pixel. Layout 7 by 5, factor 2, padding 3 gives 202 words
    // less 140 pixels, leaving 62: the 32 outer guards and 3 for each of 10 rows.
    const std::size_t guards = dst.words.size() - static_cast<std::size_t>(dst.w) * dst.h;

    ASSERT_EQ(bmx_expand(src.Base(), src.StrideBytes(), l.w, l.h, l.factor, dst.Base(), dst.StrideBytes()),
              BMX_OK);
    EXPECT_EQ(dst.Pixels(), Expected(l.w, l.h, l.factor, l.w));
    EXPECT_EQ(dst.GuardsLeft(), guards) << "a byte outside the result's pixels was written";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(Layout{2, 2, 2, 0, 0, false, false}, Layout{2, 2, 3, 0, 0, false, false},
                      Layout{7, 5, 2, 1, 3, false, true}, Layout{7, 5, 3, 3, 0, true, false},
                      Layout{37, 9, 2, 0, 5, true, true}, Layout{37, 9, 3, 2, 1, false, true},
                      Layout{130, 4, 3, 0, 0, false, false}, Layout{129, 3, 2, 7, 0, true, false}));

TEST(Library, RefusesBadCallsWithTheirCodeAndLeavesTheResultAlone) {
    // The result is exactly three times the source, so strides of 16 and 48 bytes with factor 3
    // form a valid call. Each case below changes one argument of that call.
    Image src(4, 3, 0, false), dst(12, 9, 0, false);
    std::vector<std::uint8_t> bytes(4096, 0);
    // The stated size is smaller than the whole structure.
    const bmx_options shortOptions{sizeof(size_t), 0};
    const bmx_options negativeThreads{sizeof(bmx_options), -1};
    const bmx_options tooManyThreads{sizeof(bmx_options), 4097};
    struct Case {
        const char* what;
        int expected;
        const void* src;
        std::ptrdiff_t srcStride;
        int w, h, factor;
        void* dst;
        std::ptrdiff_t dstStride;
        const bmx_options* options;
    };
    void* s = src.Base();
    void* d = dst.Base();
    // PTRDIFF_MAX / 4 * 4 is still a multiple of 4, so the whole-pixel rule cannot be what refuses
    // it; the distance to the last row is what overflows. The source placed at dst.Row(8) fills 12
    // words, exactly the result's last row.
    const Case cases[] = {
        {"null source", BMX_ERROR_NULL_POINTER, nullptr, 16, 4, 3, 3, d, 48, nullptr},
        {"null result", BMX_ERROR_NULL_POINTER, s, 16, 4, 3, 3, nullptr, 48, nullptr},
        {"factor 1", BMX_ERROR_FACTOR, s, 16, 4, 3, 1, d, 48, nullptr},
        {"factor 4", BMX_ERROR_FACTOR, s, 16, 4, 3, 4, d, 48, nullptr},
        {"one column", BMX_ERROR_SOURCE_TOO_SMALL, s, 16, 1, 3, 3, d, 48, nullptr},
        {"one row", BMX_ERROR_SOURCE_TOO_SMALL, s, 16, 4, 1, 3, d, 48, nullptr},
        {"negative width", BMX_ERROR_SOURCE_TOO_SMALL, s, 16, -4, 3, 3, d, 48, nullptr},
        {"source stride short", BMX_ERROR_LAYOUT, s, 12, 4, 3, 3, d, 48, nullptr},
        {"result stride short", BMX_ERROR_LAYOUT, s, 16, 4, 3, 3, d, -44, nullptr},
        {"stride not whole pixels", BMX_ERROR_LAYOUT, s, 18, 4, 3, 3, d, 48, nullptr},
        {"source off 4 bytes", BMX_ERROR_LAYOUT, bytes.data() + 1, 16, 4, 3, 3, d, 48, nullptr},
        {"result off 4 bytes", BMX_ERROR_LAYOUT, s, 16, 4, 3, 3, static_cast<std::uint8_t*>(d) + 2, 48,
         nullptr},
        {"result over source", BMX_ERROR_OVERLAP, s, 16, 4, 3, 3, s, 48, nullptr},
        {"source in the result's last row", BMX_ERROR_OVERLAP, dst.Row(8), 16, 4, 3, 3, d, 48, nullptr},
        {"rows beyond the address space", BMX_ERROR_SIZE_OVERFLOW, s, PTRDIFF_MAX / 4 * 4, 4, 3, 3, d, 48,
         nullptr},
        {"result rows beyond the address space", BMX_ERROR_SIZE_OVERFLOW, s, 16, 4, 3, 3, d,
         -(PTRDIFF_MAX / 4 * 4), nullptr},
        {"options too short", BMX_ERROR_OPTIONS, s, 16, 4, 3, 3, d, 48, &shortOptions},
        {"negative threads", BMX_ERROR_OPTIONS, s, 16, 4, 3, 3, d, 48, &negativeThreads},
        {"more threads than a count may name", BMX_ERROR_OPTIONS, s, 16, 4, 3, 3, d, 48, &tooManyThreads},
    };
    // Nothing has been written to the result yet, so this counts all 140 of its words, pixels
    // included.
    const std::size_t guards = dst.GuardsLeft();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bmx_expand_ex(c.src, c.srcStride, c.w, c.h, c.factor, c.dst, c.dstStride, c.options),
                  c.expected);
        EXPECT_EQ(dst.GuardsLeft(), guards);
        EXPECT_STRNE(bmx_error_text(c.expected), bmx_error_text(BMX_OK));
    }
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 4096);
    // The accepted thread counts include both ends, 0 and 4096. This comes after the refusals
    // because it fills the result, which would spoil their guard count.
    for (const int n : {0, 2, 4096}) {
        const bmx_options threads{sizeof(bmx_options), n};
        EXPECT_EQ(bmx_expand_ex(s, 16, 4, 3, 3, d, 48, &threads), BMX_OK) << n << " threads";
    }
}

// The sizes a caller allocates for, answered by the same check bmx_expand makes.
TEST(Library, ResultSizeAnswersAsTheEnlargementWould) {
    // A refused size expects 0 by 0, the values W and H start with. INT_MAX by 2 is accepted
    // although the tripled width, 6442450941, no longer fits an int.
    const struct {
        std::size_t w, h;
        int factor, expected;
        std::size_t W, H;
    } cases[] = {
        {4, 3, 3, BMX_OK, 12, 9},
        {2, 2, 2, BMX_OK, 4, 4},
        {4, 3, 5, BMX_ERROR_FACTOR, 0, 0},
        {1, 3, 2, BMX_ERROR_SOURCE_TOO_SMALL, 0, 0},
        {std::size_t{INT_MAX} + 1, 3, 2, BMX_ERROR_SIZE_OVERFLOW, 0, 0},
        {INT_MAX, 2, 3, BMX_OK, std::size_t{INT_MAX} * 3, 6},
        {INT_MAX, INT_MAX, 3, BMX_ERROR_SIZE_OVERFLOW, 0, 0},  // more bytes than an address reaches
    };
    for (const auto& c : cases) {
        std::size_t W = 0, H = 0;
        EXPECT_EQ(bmx_result_size(c.w, c.h, c.factor, &W, &H), c.expected)
            << c.w << "x" << c.h << " x" << c.factor;
        EXPECT_EQ(W, c.W);
        EXPECT_EQ(H, c.H);
    }
    // Both outputs may be null when only the verdict is wanted.
    EXPECT_EQ(bmx_result_size(4, 3, 2, nullptr, nullptr), BMX_OK);
}

TEST(Library, TextsForEveryCode) {
    EXPECT_STREQ(bmx_error_text(BMX_ERROR_FACTOR), "The enlargement factor must be 2 or 3");
    EXPECT_STREQ(bmx_error_text(-5), "Unknown result code");
    EXPECT_STREQ(bmx_version(), BMX_VERSION);
}

TEST(Library, CallsFromSeveralThreadsAtOnce) {
    constexpr int kThreads = 4, kW = 301, kH = 40;
    // The outer vector has its full size before any thread starts, so each thread changes only its
    // own element and nothing is reallocated under the others.
    std::vector<std::vector<std::uint32_t>> expected, results(kThreads);
    for (int t = 0; t < kThreads; ++t) expected.push_back(Expected(kW, kH, 2 + t % 2, kW));
    std::vector<std::uint32_t> source;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) source.push_back(PixelAt(x, y, kW));
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it. Even threads enlarge by
    // 2 and odd ones by 3, so both factors can run at once.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const int f = 2 + t % 2;
            results[t].assign(static_cast<std::size_t>(kW * f * kH * f), 0);
            // A failed run empties the buffer, and the comparison after the joins then reports it
            // by its size.
            for (int run = 0; run < 20; ++run)
                if (bmx_expand(source.data(), kW * 4, kW, kH, f, results[t].data(), kW * f * 4) != BMX_OK)
                    results[t].clear();
        });
    // All threads must have ended before their results are read.
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], expected[t]) << "thread " << t;
}

// BMX_FORCE_ISA read as the tool reads it: a set this processor lacks falls
// back to the best before it, an unknown name to the best of all.
TEST(Library, NamesTheSetInUse) {
    EXPECT_STREQ(bmx_instruction_set(), EngineIsaName(ChooseEngineIsa(std::getenv("BMX_FORCE_ISA"))));
}

}  // namespace
