// The vector kernels of every instruction set against the reference, byte
// for byte: sizes around each vector width, odd and large sizes, both row
// orders, random, extreme and tie-heavy pixel values, reserved bytes.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "blend_channel.h"
#include "engine.h"
#include "engine_tuning.h"
#include "exact_halves.h"
#include "kernel_choice.h"
#include "reference_kernels.h"
#include "row_kernels.h"
#include "rows_marks.h"
#include "test_raster.h"

#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#include <xmmintrin.h>
#endif

namespace {

using Pixels = std::vector<std::uint32_t>;

enum class Pattern { Random, Extreme, Halves };

// Extreme: every byte 0 or 255. Halves: channel values whose blends often
// fall on exact halves (50, 150 and 250 tie for equal neighbours).
Pixels MakePixels(Pattern pattern, std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    static const std::uint8_t halves[] = {0, 1, 5, 18, 50, 100, 145, 150, 213, 248, 250, 255};
    Pixels out(n);
    for (auto& p : out) {
        const auto r = static_cast<std::uint32_t>(rng());
        switch (pattern) {
            case Pattern::Random: p = r; break;
            case Pattern::Extreme:
                p = 0;
                for (int i = 0; i < 4; ++i) p |= ((r >> i) & 1 ? 0xFFu : 0u) << (8 * i);
                break;
            case Pattern::Halves:
                p = r & 0xFF000000u;
                for (int i = 0; i < 3; ++i)
                    p |= std::uint32_t{halves[(r >> (5 * i)) % std::size(halves)]} << (8 * i);
                break;
        }
    }
    return out;
}

class FastKernels : public testing::TestWithParam<EngineIsa> {
protected:
    void SetUp() override {
        if (!EngineIsaAvailable(GetParam()))
            GTEST_SKIP() << EngineIsaName(GetParam()) << " not available here";
    }
    void TearDown() override { SetEngineIsa(initial_); }

    Pixels Run(EngineIsa isa, int factor, int w, int h, const Pixels& src, RowOrder srcOrder,
               RowOrder dstOrder, int pad, int lead, bool stream = false) {
        EXPECT_TRUE(SetEngineIsa(isa));
        // Streaming normally starts at 16 MiB; here it is forced on every
        // size, so row starts fall at every place in a cache line.
        const std::size_t threshold = SetStreamingThreshold(stream ? 0 : SIZE_MAX);
        TestRaster source(w, h, srcOrder, pad);
        source.SetPixels(src);
        TestRaster result(factor * w, factor * h, dstOrder, (pad + 1) % 3, lead);
        result.Fill(isa == EngineIsa::Reference ? 0x11111111u : 0x22222222u);
        (factor == 2 ? Expand2 : Expand3)(result, source);
        SetStreamingThreshold(threshold);
        EXPECT_TRUE(result.OutsideIntact()) << EngineIsaName(isa) << " wrote outside the result";
        return result.Pixels();
    }

    // True when equal; otherwise reports the first differing pixel.
    bool Same(int factor, int w, int h, Pattern pattern, std::uint32_t seed,
              RowOrder srcOrder = RowOrder::TopDown, RowOrder dstOrder = RowOrder::TopDown, int pad = 0,
              int lead = 0) {
        const Pixels src = MakePixels(pattern, static_cast<std::size_t>(w) * h, seed);
        const Pixels want = Run(EngineIsa::Reference, factor, w, h, src, srcOrder, dstOrder, pad, 0);
        for (bool stream : {false, true}) {
            const Pixels got = Run(GetParam(), factor, w, h, src, srcOrder, dstOrder, pad, lead, stream);
            for (std::size_t i = 0; i < want.size(); ++i)
                if (want[i] != got[i]) {
                    ADD_FAILURE() << "x" << factor << " " << w << "x" << h << " pattern "
                                  << static_cast<int>(pattern) << (stream ? " streamed" : "") << ": pixel ("
                                  << i % (factor * w) << ", " << i / (factor * w) << ") is " << std::hex
                                  << got[i] << ", reference " << want[i];
                    return false;
                }
        }
        return true;
    }

    EngineIsa initial_ = ActiveEngineIsa();
};

TEST_P(FastKernels, EveryWidthAroundTheVectorWidths) {
    for (int factor : {2, 3})
        for (int w = 2; w <= 70; ++w)
            for (int h : {2, 3})
                for (Pattern pattern : {Pattern::Random, Pattern::Extreme, Pattern::Halves})
                    if (!Same(factor, w, h, pattern, static_cast<std::uint32_t>(w * 7 + h))) return;
}

TEST_P(FastKernels, EveryHeight) {
    for (int factor : {2, 3})
        for (int h = 2; h <= 70; ++h)
            for (int w : {2, 17, 35})
                if (!Same(factor, w, h, Pattern::Random, static_cast<std::uint32_t>(h * 13 + w))) return;
}

TEST_P(FastKernels, RowOrdersAndPadding) {
    for (int factor : {2, 3})
        for (RowOrder src : {RowOrder::TopDown, RowOrder::BottomUp})
            for (RowOrder dst : {RowOrder::TopDown, RowOrder::BottomUp})
                for (int pad : {0, 1, 2})
                    if (!Same(factor, 53, 9, Pattern::Halves, 99, src, dst, pad)) return;
}

// Streamed result rows that lie alike across vector boundaries (pitches of
// 8k pixels: pad 2 leaves the result unpadded) start with a short step that
// brings them to one: here of every length, with the rows at every offset
// in a cache line.
TEST_P(FastKernels, StreamedRowsAtEveryOffsetInALine) {
    for (int lead = 0; lead < 16; ++lead)
        for (int factor : {2, 3})
            for (int w : {24, 64})
                if (!Same(factor, w, 3, Pattern::Halves, static_cast<std::uint32_t>(lead * 5 + w),
                          RowOrder::TopDown, RowOrder::BottomUp, 2, lead))
                    return;
}

TEST_P(FastKernels, OddAndLargeSizes) {
    for (int factor : {2, 3})
        for (auto [w, h] : {std::pair{1021, 37}, {4099, 5}, {97, 203}})
            for (Pattern pattern : {Pattern::Random, Pattern::Halves})
                if (!Same(factor, w, h, pattern, 5, RowOrder::BottomUp, RowOrder::TopDown, 1)) return;
}

// The warm-up runs every kernel, plain and streamed, on its own buffers
// (under the sanitizers this checks that it stays inside them); the runs
// after it give the reference's bytes as before.
TEST_P(FastKernels, WarmUpThenExact) {
    ASSERT_TRUE(SetEngineIsa(GetParam()));
    WarmUpExpanders();
    WarmUpExpanders();
    for (int factor : {2, 3})
        if (!Same(factor, 41, 4, Pattern::Halves, 3)) return;
}

// All 65,536 pairs of a two-point blend, per channel, through the kernels
// that copy a row (alone, and with the blended rows where a set has that
// pass): the pairs of a row p[2i] = i / 256, p[2i+1] = i % 256 (each channel
// offset so that the three see different pairs at once).
TEST_P(FastKernels, TwoPointBlendAllPairs) {
    const RowKernels& k = *RowKernelsFor(GetParam());
    const std::size_t steps = 2 * 65536;
    Pixels row(steps + 1);
    for (std::size_t x = 0; x <= steps; ++x) {
        const std::uint32_t i = static_cast<std::uint32_t>(x / 2) & 0xFFFF;
        const std::uint32_t v = x % 2 ? i & 0xFF : i >> 8;
        row[x] = 0xA5000000u | v << 16 | ((v + 85) & 0xFF) << 8 | ((v + 170) & 0xFF);
    }
    for (const bool withBlends : {false, true}) {
        if (withBlends && !k.rows3) continue;
        SCOPED_TRACE(withBlends ? "rows3" : "copy3");
        Pixels out(3 * steps, 0), mid(3 * steps), low(3 * steps);
        const std::size_t done =
            withBlends ? k.rows3(out.data(), mid.data(), low.data(), row.data(), row.data(), steps, false)
                       : k.copy3(out.data(), nullptr, row.data(), steps, false);
        ASSERT_EQ(done, steps);  // a triple-size kernel does every step
        int mismatches = 0;
        for (std::size_t x = 0; x < done; ++x)
            for (int shift = 0; shift < 24; shift += 8) {
                const unsigned p = row[x] >> shift & 0xFF, q = row[x + 1] >> shift & 0xFF;
                mismatches += (out[3 * x + 1] >> shift & 0xFF) != ChannelBlend2(p, q);
                mismatches += (out[3 * x + 2] >> shift & 0xFF) != ChannelBlend2(q, p);
            }
        EXPECT_EQ(mismatches, 0);
    }
}

// Four-point blends through the block-row kernels (and the pass that also
// copies the top row, where a set has it): the top row holds a nearest and
// a side corner (n, a) at even and odd places, a different pair per channel,
// the bottom row every (b, o) pair, so the second output of every even step
// is F(n, a, b, o). All 2^32 inputs take minutes (engine_exhaustive); here
// 16 groups of three (n, a) pairs spread over the range, each against every
// (b, o): 3,145,728 inputs, quick enough under emulation too.
TEST_P(FastKernels, FourPointBlendSample) {
    const RowKernels& k = *RowKernelsFor(GetParam());
    const std::size_t steps = 2 * 65536;
    Pixels top(steps + 1), bottom(steps + 1), mid(3 * steps), low(3 * steps), copy(3 * steps);
    for (std::size_t x = 0; x <= steps; ++x) {
        const std::uint32_t i = static_cast<std::uint32_t>(x / 2) & 0xFFFF, v = x % 2 ? i & 0xFF : i >> 8;
        bottom[x] = 0x5A000000u | v << 16 | v << 8 | v;
    }
    int mismatches = 0;
    for (std::uint32_t group = 0; group < 16; ++group) {
        unsigned n[3], a[3];
        for (unsigned c = 0; c < 3; ++c) {
            // n over the whole range, a running the other way, so both meet
            // small, middle and large values.
            const std::uint32_t index = 3 * group + c;
            n[c] = (index * 5443u) % 256;
            a[c] = 255 - (index * 2711u) % 256;
        }
        for (std::size_t x = 0; x <= steps; ++x) {
            const unsigned* v = x % 2 ? a : n;
            top[x] = 0xA5000000u | v[2] << 16 | v[1] << 8 | v[0];
        }
        std::vector<std::uint8_t> want(3 * 65536);
        for (unsigned i = 0; i < 65536; ++i)
            for (unsigned c = 0; c < 3; ++c) want[3 * i + c] = ChannelBlend4(n[c], a[c], i >> 8, i & 0xFF);
        for (const bool withCopy : {false, true}) {
            if (withCopy && !k.rows3) continue;
            const std::size_t done =
                withCopy
                    ? k.rows3(copy.data(), mid.data(), low.data(), top.data(), bottom.data(), steps, false)
                    : k.blend3(mid.data(), low.data(), top.data(), bottom.data(), steps, false);
            ASSERT_EQ(done, steps);  // a triple-size kernel does every step
            for (std::size_t x = 0; x + 1 < done; x += 2)
                for (unsigned c = 0; c < 3; ++c) {
                    const unsigned got = mid[3 * x + 1] >> (8 * c) & 0xFF, expected = want[3 * (x / 2) + c];
                    if (got != expected && ++mismatches <= 5)
                        ADD_FAILURE()
                            << "F(" << n[c] << ", " << a[c] << ", " << x / 2 / 256 << ", " << x / 2 % 256
                            << ") is " << got << ", reference " << expected << (withCopy ? " (rows3)" : "");
                }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The expanders' integer form of BlendPixels, over all 65,536 channel pairs
// (each channel offset so that the three see different pairs at once), with
// reserved bytes set in the inputs.
TEST(BlendPixelsExact, AllPairsMatchTheReference) {
    int mismatches = 0;
    for (std::uint32_t i = 0; i < 65536; ++i) {
        auto pixel = [](std::uint32_t v) {
            return 0xA5000000u | v << 16 | ((v + 85) & 0xFF) << 8 | ((v + 170) & 0xFF);
        };
        const std::uint32_t p = pixel(i >> 8), q = pixel(i & 0xFF);
        std::uint32_t want[2], got[2];
        BlendPixels(want, p, q);
        BlendPixelsExact(got, p, q);
        mismatches += (got[0] != want[0]) + (got[1] != want[1]);
    }
    EXPECT_EQ(mismatches, 0);
}

// The scalar settlement (NEON's, built on every machine) against the
// reference: random rows, each kind's numerators rounded half up into its
// stage and its exact halves marked, as NEON's Round100 marks them; once
// settled, every byte is the reference's. A block row's six kinds, and a
// row of source pixels' two (its rows a and b the same).
TEST(ScalarSettlement, LowersEveryHalfTheReferenceRoundsDown) {
    constexpr std::size_t kLanes = 4;
    std::mt19937 rng(11);
    int halves = 0, mismatches = 0;
    for (const bool blockRow : {true, false}) {
        const BlendKind* kinds = blockRow ? kBlendKinds : kCopyKinds;
        const unsigned kindCount = blockRow ? 6 : 2;
        const unsigned steps = 64 / kindCount < 16 ? 64 / kindCount : 16;
        for (int round = 0; round < 200; ++round) {
            Pixels a(steps * kLanes + 1), b(a.size());
            for (auto& p : a) p = static_cast<std::uint32_t>(rng()) & 0x00FFFFFF;
            for (auto& p : b) p = static_cast<std::uint32_t>(rng()) & 0x00FFFFFF;
            if (!blockRow) b = a;
            std::vector<Pixels> stage(kindCount, Pixels(steps * kLanes));
            std::vector<TPixel*> at;
            for (auto& s : stage) at.push_back(s.data());
            MarkWord words[64] = {};
            std::uint64_t nonzero = 0;
            std::vector<std::uint8_t> want;
            for (unsigned k = 0; k < kindCount; ++k)
                for (unsigned n = 0; n < steps; ++n)
                    for (unsigned j = 0; j < 4 * kLanes; ++j) {
                        const unsigned shift = 8 * (j % 4);
                        auto input = [&](unsigned i) {
                            const unsigned s = kinds[k].source[i];
                            const Pixels& row = s < 2 ? a : b;
                            return row[n * kLanes + j / 4 + s % 2] >> shift & 0xFF;
                        };
                        unsigned numerator = 0;
                        for (unsigned i = 0; i < 4; ++i)
                            numerator += Hundredths(kinds[k].weight[i]) * input(i);
                        auto* byte = reinterpret_cast<std::uint8_t*>(stage[k].data() + n * kLanes) + j;
                        *byte = static_cast<std::uint8_t>((numerator + 50) / 100);
                        if (j % 4 != 3 && numerator % 100 == 50) {
                            words[n * kindCount + k] |= MarkWord{1} << j;
                            nonzero |= std::uint64_t{1} << (n * kindCount + k);
                            ++halves;
                        }
                        want.push_back(j % 4 == 3 ? 0
                                       : kinds[k].weight[2] == extended::kNone
                                           ? ChannelBlend2(input(0), input(1))
                                           : ChannelBlend4(input(0), input(1), input(2), input(3)));
                    }
            SettleHalves(words, kindCount, nonzero, kLanes, kinds, a.data(), b.data(), 0, at.data());
            std::size_t i = 0;
            for (unsigned k = 0; k < kindCount; ++k)
                for (unsigned n = 0; n < steps; ++n)
                    for (unsigned j = 0; j < 4 * kLanes; ++j, ++i)
                        mismatches +=
                            reinterpret_cast<const std::uint8_t*>(stage[k].data() + n * kLanes)[j] != want[i];
        }
    }
    EXPECT_GT(halves, 1000);
    EXPECT_EQ(mismatches, 0);
}

#if defined(__x86_64__) || defined(__i386__)
// A caller's floating-point settings change no byte: 53-bit precision and
// rounding towards zero on the x87 unit, rounding towards zero with flushed
// denormals for SSE, against the defaults, on every set.
TEST(CallerFpuSettings, ChangeNoByte) {
    const int w = 53, h = 7;
    Pixels src = MakePixels(Pattern::Halves, w * h, 11);
    const Pixels random = MakePixels(Pattern::Random, w * h, 12);
    src.insert(src.end(), random.begin(), random.end());
    // Two rows whose four-point blend F(27, 219, 17, 25) is a half whose
    // partial sum 0.36 x 27 + 0.23 x 219 + 0.23 x 17 is 64, a power of two:
    // decided from a float's exponent, it is lost if the caller's rounding
    // moves that float below 64.
    for (const std::uint32_t pair : {27u << 8 | 219u, 17u << 8 | 25u})
        for (int x = 0; x < w; ++x) src.push_back((x % 2 ? pair & 0xFF : pair >> 8) * 0x010101u);
    const int rows = 2 * h + 2;
    const EngineIsa initial = ActiveEngineIsa();
    auto expand = [&](int factor) {
        TestRaster source(w, rows), result(factor * w, factor * rows);
        source.SetPixels(src);
        (factor == 3 ? Expand3 : Expand2)(result, source);
        return result.Pixels();
    };
    for (EngineIsa isa : {EngineIsa::Reference, EngineIsa::Sse2, EngineIsa::Avx2, EngineIsa::Avx512,
                          EngineIsa::Avx512Vbmi2}) {
        if (!SetEngineIsa(isa)) continue;
        const Pixels want2 = expand(2), want3 = expand(3);
        fpu_control_t saved = 0;
        _FPU_GETCW(saved);
        const unsigned csr = _mm_getcsr();
        std::fesetround(FE_TOWARDZERO);
        fpu_control_t word = 0x0E7F;  // 53-bit significand, towards zero, exceptions masked
        _FPU_SETCW(word);
        _mm_setcsr(_mm_getcsr() | 0x8040);  // flush to zero, denormals are zero
        const unsigned callerCsr = _mm_getcsr();
        const Pixels got2 = expand(2), got3 = expand(3);
        const unsigned csrAfter = _mm_getcsr();
        _mm_setcsr(csr);
        _FPU_SETCW(saved);
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(got2, want2) << EngineIsaName(isa);
        EXPECT_EQ(got3, want3) << EngineIsaName(isa);
        EXPECT_EQ(csrAfter, callerCsr) << EngineIsaName(isa);  // the caller's settings given back
    }
    SetEngineIsa(initial);
}
#endif

INSTANTIATE_TEST_SUITE_P(Isa, FastKernels,
                         testing::Values(EngineIsa::Sse2, EngineIsa::Avx2, EngineIsa::Avx512,
                                         EngineIsa::Avx512Vbmi2, EngineIsa::Neon),
                         [](const auto& p) { return std::string(EngineIsaName(p.param)); });

// What BMX_FORCE_ISA picks: a known name, or the best below it where this
// processor lacks it; an unknown or empty one is ignored (callers refuse or
// warn through ForcedIsaError).
TEST(EngineIsaChoice, ForcedNamesPickTheirSetOrTheBestBelow) {
    const EngineIsa all[] = {EngineIsa::Reference, EngineIsa::Sse2,        EngineIsa::Avx2,
                             EngineIsa::Avx512,    EngineIsa::Avx512Vbmi2, EngineIsa::Neon};
    auto bestUpTo = [&](EngineIsa ceiling) {
        EngineIsa best = EngineIsa::Reference;
        for (EngineIsa isa : all)
            if (isa <= ceiling && EngineIsaAvailable(isa)) best = isa;
        return best;
    };
    const EngineIsa best = bestUpTo(EngineIsa::Neon);
    struct Case {
        const char* forced;
        bool known;
        EngineIsa chosen;
    };
    const Case cases[] = {
        {nullptr, true, best},
        {"", true, best},
        {"reference", true, EngineIsa::Reference},
        {"sse2", true, bestUpTo(EngineIsa::Sse2)},
        {"avx2", true, bestUpTo(EngineIsa::Avx2)},
        {"avx512", true, bestUpTo(EngineIsa::Avx512)},
        {"avx512vbmi2", true, bestUpTo(EngineIsa::Avx512Vbmi2)},
        {"neon", true, best},
        {"avx521", false, best},
        {"AVX2", false, best},
        {"avx2 ", false, best},
    };
    for (const Case& c : cases) {
        const std::string name = c.forced ? c.forced : "(unset)";
        EXPECT_EQ(ChooseEngineIsa(c.forced), c.chosen) << name;
        if (c.forced) {
            setenv("BMX_FORCE_ISA", c.forced, 1);
        } else {
            unsetenv("BMX_FORCE_ISA");
        }
        const std::string error = ForcedIsaError();
        if (c.known) {
            EXPECT_EQ(error, "") << name;
        } else {
            EXPECT_EQ(error, "unknown BMX_FORCE_ISA value '" + name +
                                 "' (valid: reference, sse2, avx2, avx512, avx512vbmi2, neon)");
        }
    }
    unsetenv("BMX_FORCE_ISA");
    for (EngineIsa isa : all) EXPECT_EQ(EngineIsaNamed(EngineIsaName(isa)), isa);
}

TEST(EngineIsaChoice, ReferenceAlwaysAvailableAndSelectable) {
    const EngineIsa initial = ActiveEngineIsa();
    EXPECT_TRUE(EngineIsaAvailable(EngineIsa::Reference));
    EXPECT_TRUE(SetEngineIsa(EngineIsa::Reference));
    EXPECT_EQ(ActiveEngineIsa(), EngineIsa::Reference);
    SetEngineIsa(initial);
}

}  // namespace
