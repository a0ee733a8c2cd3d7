// One enlargement spread over threads: the same bytes for every count, on
// every set, streamed or not, and several callers sharing the pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "expansion_unit.h"
#include "raster_frame.h"
#include "row_kernels.h"
#include "test_raster.h"
#include "worker_pool.h"

namespace {

using Pixels = std::vector<std::uint32_t>;

Pixels RandomPixels(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Pixels out(n);
    for (auto& p : out) p = static_cast<std::uint32_t>(rng());
    return out;
}

// Any size is spread over threads here, and streamed or not as asked.
class Thresholds {
public:
    explicit Thresholds(bool stream)
        : streaming_(SetStreamingThreshold(stream ? 0 : SIZE_MAX)), threading_(SetThreadingThreshold(0)) {}
    ~Thresholds() {
        SetStreamingThreshold(streaming_);
        SetThreadingThreshold(threading_);
    }

private:
    std::size_t streaming_, threading_;
};

Pixels Enlarge(int factor, int w, int h, const Pixels& src, unsigned threads, bool* intact = nullptr) {
    TestRaster source(w, h, RowOrder::BottomUp, 1);
    source.SetPixels(src);
    TestRaster result(factor * w, factor * h, RowOrder::TopDown, 2, 3);
    result.Fill(0x22222222u);
    EnlargeFrame(TakeRasterFrame(result, source, factor), factor, threads);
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
    EngineIsa initial_ = ActiveEngineIsa();
};

TEST_P(Threads, EveryCountGivesTheReferenceBytes) {
    struct Size {
        int w, h;
    };
    for (const Size size : {Size{2, 2}, Size{3, 2}, Size{2, 9}, Size{37, 23}, Size{101, 9}, Size{70, 17}})
        for (int factor : {2, 3}) {
            const Pixels src = RandomPixels(static_cast<std::size_t>(size.w) * size.h,
                                            static_cast<std::uint32_t>(size.w * 31 + size.h));
            SetEngineIsa(EngineIsa::Reference);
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
    const Thresholds thresholds(true);
    constexpr int kW = 53, kH = 31;
    const Pixels src = RandomPixels(kW * kH, 5);
    const Pixels want2 = Enlarge(2, kW, kH, src, 1), want3 = Enlarge(3, kW, kH, src, 1);
    std::vector<std::thread> callers;
    std::vector<int> wrong(6, 0);
    for (int c = 0; c < 6; ++c)
        callers.emplace_back([&, c] {
            const int factor = 2 + c % 2;
            for (int run = 0; run < 25; ++run)
                if (Enlarge(factor, kW, kH, src, 1 + static_cast<unsigned>(c) % 4) !=
                    (factor == 2 ? want2 : want3))
                    ++wrong[c];
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(wrong, std::vector<int>(6, 0));
}

INSTANTIATE_TEST_SUITE_P(Isa, Threads,
                         testing::Values(EngineIsa::Sse2, EngineIsa::Avx2, EngineIsa::Avx512,
                                         EngineIsa::Avx512Vbmi2, EngineIsa::Neon),
                         [](const auto& p) { return std::string(EngineIsaName(p.param)); });

TEST(ThreadCount, OnlyWholeNumbersFromOne) {
    const struct {
        const char* text;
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
    setenv("BMX_THREADS", "lots", 1);
    EXPECT_EQ(ThreadsSettingError(),
              "BMX_THREADS=lots is not a thread count (a whole number from 1 to 4096)");
    setenv("BMX_THREADS", "3", 1);
    EXPECT_EQ(ThreadsSettingError(), "");
    unsetenv("BMX_THREADS");
    EXPECT_GE(EngineThreads(), 1u);
}

}  // namespace
