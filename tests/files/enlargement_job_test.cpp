// The enlargement job shared by the window and the tool: what it refuses
// before touching the result, the order of its hooks, and that its result is
// the expanders'.
#include "enlargement_job.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"
#include "errors.h"

namespace {

// Each pixel is the next step of one 32-bit sequence that runs on from row to row, so the same
// seed and size give the same words, and the fourth byte is filled as well.
void FillRandom(TBitmap& b, std::uint32_t seed) {
    for (int y = 0; y < b.Height(); ++y) {
        auto* row = static_cast<std::uint32_t*>(b.ScanLine(y));
        for (int x = 0; x < b.Width(); ++x) row[x] = seed = seed * 1664525u + 1013904223u;
    }
}

// Goes through ScanLine row by row and takes exactly Width() words from each, so the copy is in
// top-down order whatever the layout in memory. A raster of no rows gives an empty vector.
std::vector<std::uint32_t> PixelsOf(TBitmap& b) {
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < b.Height(); ++y) {
        const auto* row = static_cast<const std::uint32_t*>(b.ScanLine(y));
        pixels.insert(pixels.end(), row, row + b.Width());
    }
    return pixels;
}

// The hooks in the order they ran.
struct HookLog {
    std::vector<std::string> calls;
    // The hooks hold a pointer to this log, so it must outlive them and stay where it is while
    // they are in use.
    EnlargementHooks Hooks() {
        return {.sized = [this] { calls.push_back("sized"); },
                .start = [this] { calls.push_back("start"); },
                .stop = [this] { calls.push_back("stop"); }};
    }
};

TEST(EnlargementJob, SizesThenTimesEachRunAndGivesTheExpandersBytes) {
    for (const int factor : {2, 3}) {
        SCOPED_TRACE("x" + std::to_string(factor));
        TBitmap source, result, expected;
        source.SetSize(37, 5);
        FillRandom(source, 7u + static_cast<std::uint32_t>(factor));
        result.SetSize(3, 3);  // an earlier result, resized

        HookLog log;
        RunEnlargement(source, factor, result, log.Hooks(), 2);
        // Two runs were asked for: the size is reported once, before any timing, and each run has
        // its own start and stop.
        EXPECT_EQ(log.calls, (std::vector<std::string>{"sized", "start", "stop", "start", "stop"}));
        ASSERT_EQ(result.Width(), 37 * factor);
        ASSERT_EQ(result.Height(), 5 * factor);

        // The expander is called directly on a target already given its full size, 74 by 10 for
        // factor 2.
        expected.SetSize(37 * factor, 5 * factor);
        (factor == 2 ? Expand2 : Expand3)(expected, source);
        EXPECT_EQ(PixelsOf(result), PixelsOf(expected));
    }
}

// Nothing is sized, no hook runs and the earlier result keeps every pixel.
TEST(EnlargementJob, RefusalsLeaveTheResultAsItWas) {
    struct Case {
        const char* name;
        int width, height, factor;
        const char* message;
    } const cases[] = {
        {"one_column", 1, 5, 2, engine_msg::SourceTooSmall},
        {"one_row", 5, 1, 3, msg::ScanLineOutOfRange},
        {"no_pixels", 0, 0, 2, msg::ScanLineOutOfRange},
        {"factor_1", 4, 4, 1, engine_msg::UnsupportedFactor},
        {"factor_4", 4, 4, 4, engine_msg::UnsupportedFactor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap source, result;
        source.SetSize(c.width, c.height);
        // No case would enlarge to 4 by 3 (4 by 4 at factor 1 stays 4 by 4), so a resize would
        // show.
        result.SetSize(4, 3);
        FillRandom(result, 99);
        const std::vector<std::uint32_t> before = PixelsOf(result);
        HookLog log;
        try {
            RunEnlargement(source, c.factor, result, log.Hooks());
            ADD_FAILURE() << "no error";
        } catch (const BmxError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_TRUE(log.calls.empty());
        EXPECT_EQ(result.Width(), 4);
        // Also pins the height: 12 words at width 4 are 3 rows.
        EXPECT_EQ(PixelsOf(result), before);
    }
}

}  // namespace
