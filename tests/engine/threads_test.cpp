// One enlargement spread over threads: the same bytes for every count, on
// every set, streamed or not, and several callers sharing the pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "engine_tuning.h"
#include "row_kernels.h"
#include "sized_frame.h"
#include "test_raster.h"

namespace {

using Pixels = std::vector<std::uint32_t>;

// The same seed gives the same pixels on each run, since the standard fixes the sequence of
// mt19937. All 32 bits are random, so the reserved top byte is mostly non-zero in the source.
Pixels RandomPixels(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Pixels out(n);
    for (auto& p : out) p = static_cast<std::uint32_t>(rng());
    return out;
}

// Any size is spread over threads here, and streamed or not as asked.
class Thresholds {
public:
    // Each setter's return value is kept as the one to hand back later. A threshold of 0 is the
    // low end of the range and SIZE_MAX the high end, so the choice does not hang on the size of
    // the image.
    explicit Thresholds(bool stream)
        : streaming_(SetStreamingThreshold(stream ? 0 : SIZE_MAX)), threading_(SetThreadingThreshold(0)) {}
    // Runs on any way out of the scope, including the early return of a failed ASSERT, so later
    // tests do not inherit these thresholds.
    ~Thresholds() {
        SetStreamingThreshold(streaming_);
        SetThreadingThreshold(threading_);
    }

private:
    std::size_t streaming_, threading_;
};

// Runs one whole enlargement with whatever instruction set and thresholds are in force, so callers
// must set those first. The source is bottom-up and the result top-down, so the two row orders
// differ in each run. When intact is given, it receives the check of the memory around the result.
Pixels Enlarge(int factor, int w, int h, const Pixels& src, unsigned threads, bool* intact = nullptr) {
    TestRaster source(w, h, RowOrder::BottomUp, 1);
    source.SetPixels(src);
    TestRaster result(factor * w, factor * h, RowOrder::TopDown, 2, 3);
    // A known fill in place of leftovers: a pixel that only one of two compared runs leaves
    // unwritten keeps 0x22222222 and shows as a difference.
    result.Fill(0x22222222u);
    const RasterFrame frame = TakeRasterFrame(result, source);
    EnlargeFrame(Enlargement::Of(source, factor), frame, EngineOptions::Threads(threads));
    if (intact) *intact = result.OutsideIntact();
    return result.Pixels();
}

class Threads : public testing::TestWithParam<EngineIsa> {
protected:
    void SetUp() override {
        if (!EngineIsaAvailable(GetParam()))
            GTEST_SKIP() << EngineIsaName(GetParam()) << " not available here";
    }
    void TearDown() override { SetEngineIsa(initial_); }
    // Read when the fixture is constructed, before SetUp and the test body, so TearDown puts back
    // the set that was active before the test changed it.
    EngineIsa initial_ = ActiveEngineIsa();
};

TEST_P(Threads, EveryCountGivesTheReferenceBytes) {
    struct Size {
        int w, h;
    };
    // Small heights matter here: 2x2 has a single block row, fewer than most of the thread counts
    // tried, while 2x9 has eight, one for each of eight threads.
    for (const Size size : {Size{2, 2}, Size{3, 2}, Size{2, 9}, Size{37, 23}, Size{101, 9}, Size{70, 17}})
        for (int factor : {2, 3}) {
            // The seed depends on the size, for example 37 * 31 + 23 = 1170 for 37x23, so a
            // failing size can be repeated with the same pixels. The cast comes first so that the
            // product is formed in size_t.
            const Pixels src = RandomPixels(static_cast<std::size_t>(size.w) * size.h,
                                            static_cast<std::uint32_t>(size.w * 31 + size.h));
            SetEngineIsa(EngineIsa::Reference);
            // The yardstick is made with one thread on the reference set, before the set under
            // test is selected and before the thresholds change.
            const Pixels want = Enlarge(factor, size.w, size.h, src, 1);
            SetEngineIsa(GetParam());
            for (bool stream : {false, true}) {
                const Thresholds thresholds(stream);
                for (unsigned threads = 1; threads <= 8; ++threads) {
                    SCOPED_TRACE(testing::Message() << "x" << factor << " " << size.w << "x" << size.h << ", "
                                                    << threads << " threads" << (stream ? ", streamed" : ""));
                    bool intact = false;
                    ASSERT_EQ(Enlarge(factor, size.w, size.h, src, threads, &intact), want);
                    ASSERT_TRUE(intact) << "a thread wrote outside the result";
                }
            }
        }
}

TEST_P(Threads, CallersAtOnceShareThePool) {
    SetEngineIsa(GetParam());
    // Declared before the callers and alive until after the joins, so the thresholds stay put
    // while any caller is enlarging.
    const Thresholds thresholds(true);
    constexpr int kW = 53, kH = 31;
    const Pixels src = RandomPixels(kW * kH, 5);
    // Made on the set under test by a single caller with one thread, so a mismatch below comes
    // from running together, not from a difference between sets.
    const Pixels want2 = Enlarge(2, kW, kH, src, 1), want3 = Enlarge(3, kW, kH, src, 1);
    std::vector<std::thread> callers;
    std::vector<int> wrong(6, 0);
    for (int c = 0; c < 6; ++c)
        callers.emplace_back([&, c] {
            // Callers 0 to 5 take factors 2, 3, 2, 3, 2, 3 and thread counts 1, 2, 3, 4, 1, 2, so
            // both factors and unequal counts overlap. Each caller writes only its own element of
            // wrong, which therefore needs no lock and is read after the joins.
            const int factor = 2 + c % 2;
            for (int run = 0; run < 25; ++run)
                if (Enlarge(factor, kW, kH, src, 1 + static_cast<unsigned>(c) % 4) !=
                    (factor == 2 ? want2 : want3))
                    ++wrong[c];
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(wrong, std::vector<int>(6, 0));
}

// A band enlarged from its own rows alone, into rows of its own: the source
// buffer holds rows first to end, the result buffer just the rows the band
// writes, so a read or write outside them is caught under the address
// sanitizer, and a row the band should write but does not shows as a
// difference.
Pixels EnlargeInBands(int factor, std::size_t w, std::size_t h, const Pixels& src,
                      const std::vector<BlockRows>& bands, EngineIsa isa) {
    const Enlargement e = Enlargement::Of(w, h, factor);
    Pixels out(e.W() * e.H(), 0x22222222u);
    for (const BlockRows band : bands) {
        // The rows of the whole result that this band covers. Their first number goes into the
        // frame, to tell the engine which row the small buffer starts at, and also places the copy
        // in out.
        const ResultRows rows = ResultRowsOf(e, band);
        // A block row y lies between source rows y and y + 1, so a band needs one source row more
        // than it has block rows: first 1 and end 3 take rows 1, 2 and 3. Neighbouring bands both
        // hold the row they meet at.
        Pixels bandSource(src.begin() + static_cast<std::ptrdiff_t>(band.first * w),
                          src.begin() + static_cast<std::ptrdiff_t>((band.end + 1) * w));
        Pixels bandResult((rows.end - rows.first) * e.W());
        // Top-down rows: row y + 1 lies one row further on.
        const RasterFrame frame{reinterpret_cast<std::uint8_t*>(bandResult.data()),
                                -static_cast<std::ptrdiff_t>(e.W() * sizeof(TPixel)),
                                reinterpret_cast<const std::uint8_t*>(bandSource.data()),
                                -static_cast<std::ptrdiff_t>(w * sizeof(TPixel)),
                                rows.first,
                                band.first};
        // The instruction set travels in the options, so this call does not select it through
        // SetEngineIsa.
        EnlargeBand(e, frame, band, {.threads = 2, .isa = isa});
        std::copy(bandResult.begin(), bandResult.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(rows.first * e.W()));
    }
    return out;
}

class Bands : public testing::TestWithParam<EngineIsa> {
protected:
    void SetUp() override {
        if (!EngineIsaAvailable(GetParam()))
            GTEST_SKIP() << EngineIsaName(GetParam()) << " not available here";
    }
};

TEST_P(Bands, EachFromItsOwnRowsGivesTheWholeFramesBytes) {
    const Thresholds thresholds(false);
    std::mt19937 rng(7);
    for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{2, 2}, {3, 5}, {37, 23}, {70, 17}})
        for (int factor : {2, 3}) {
            const Pixels src = RandomPixels(w * h, static_cast<std::uint32_t>(w * 31 + h));
            SetEngineIsa(EngineIsa::Reference);
            const Pixels want = Enlarge(factor, static_cast<int>(w), static_cast<int>(h), src, 1);
            SetEngineIsa(ActiveEngineIsa());
            // Cuts at random, one row a band, and one band: written last to first.
            std::vector<BlockRows> random, single;
            for (std::size_t y = 0; y + 1 < h;) {
                // Bands are one to four block rows long, cut off at h - 1. With h = 5, a first
                // draw of 2 gives 0..3, and whatever is drawn next the last band is 3..4.
                const std::size_t end = std::min(h - 1, y + 1 + rng() % 4);
                random.insert(random.begin(), {y, end});
                y = end;
            }
            for (std::size_t y = 0; y + 1 < h; ++y) single.insert(single.begin(), {y, y + 1});
            for (const auto& bands : {random, single, std::vector<BlockRows>{{0, h - 1}}}) {
                SCOPED_TRACE(testing::Message()
                             << "x" << factor << " " << w << "x" << h << ", " << bands.size() << " bands");
                ASSERT_EQ(EnlargeInBands(factor, w, h, src, bands, GetParam()), want);
            }
        }
}

TEST(Bands, OutsideTheImageAreRefused) {
    const Enlargement e = Enlargement::Of(4, 4, 3);
    Pixels rows(36 * 36);
    const RasterFrame frame{reinterpret_cast<std::uint8_t*>(rows.data()), -36 * 4,
                            reinterpret_cast<const std::uint8_t*>(rows.data()), -4 * 4};
    // A height of 4 has block rows 0 to 2, so end may be at most 3. The cases are an empty band, a
    // reversed one and one that runs a row too far.
    for (const BlockRows band : {BlockRows{0, 0}, BlockRows{2, 1}, BlockRows{0, 4}})
        EXPECT_THROW(EnlargeBand(e, frame, band), std::invalid_argument) << band.first << ".." << band.end;
}

// The reference set is included because cutting into bands is tested on it too, whereas Threads
// leaves it out as its yardstick.
INSTANTIATE_TEST_SUITE_P(Isa, Bands,
                         testing::Values(EngineIsa::Reference, EngineIsa::Sse2, EngineIsa::Avx2,
                                         EngineIsa::Avx512, EngineIsa::Avx512Vbmi2, EngineIsa::Neon),
                         [](const auto& p) { return std::string(EngineIsaName(p.param)); });

INSTANTIATE_TEST_SUITE_P(Isa, Threads,
                         testing::Values(EngineIsa::Sse2, EngineIsa::Avx2, EngineIsa::Avx512,
                                         EngineIsa::Avx512Vbmi2, EngineIsa::Neon),
                         [](const auto& p) { return std::string(EngineIsaName(p.param)); });

TEST(ThreadCount, OnlyWholeNumbersFromOne) {
    const struct {
        const char* text;
        // Zero can stand for a refusal because it is not a valid count itself. "016" must be read
        // as decimal 16, not octal 14, and 4096 is the largest count accepted.
        unsigned want;  // 0: refused
    } cases[] = {{"1", 1},   {"8", 8},       {"016", 16}, {"0", 0},          {"", 0},
                 {"-1", 0},  {"+2", 0},      {" 2", 0},   {"2 ", 0},         {"2.5", 0},
                 {"two", 0}, {"4096", 4096}, {"4097", 0}, {"99999999999", 0}};
    for (const auto& c : cases) {
        const auto n = ThreadCountNamed(c.text);
        EXPECT_EQ(n.value_or(0), c.want) << '"' << c.text << '"';
    }
}

TEST(ThreadCount, TheSettingIsNamedWhenItIsNoCount) {
    // The last argument makes setenv replace a value already in the environment. The message must
    // quote the text as it was set.
    setenv("BMX_THREADS", "lots", 1);
    EXPECT_EQ(ThreadsSettingError(),
              "BMX_THREADS=lots is not a thread count (a whole number from 1 to 4096)");
    setenv("BMX_THREADS", "3", 1);
    EXPECT_EQ(ThreadsSettingError(), "");
    // With the variable gone, the engine must still come up with at least one thread by itself.
    unsetenv("BMX_THREADS");
    EXPECT_GE(EngineThreads(), 1u);
}

}  // namespace
