/*
 * Checks how CycleStopwatch calibrates itself on construction, how it turns counter differences
 * into microseconds, and how FormatMicroseconds writes them. Most tests pass in fake clocks that
 * share one static time, so they reset it before building a stopwatch. Two calibration tests also
 * sleep and measure real time, so their bounds are loose.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <chrono>
#include <thread>

#include "cycle_stopwatch.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// A simulated machine: every tick-count read lets 100 us pass; the tick count
// steps every 10 ms (a coarse system clock) and the counter runs at 2.4 GHz.
struct FakeMachine {
    static inline std::int64_t nowUs = 0;
    static inline std::uint32_t tickBase = 0;
    static inline int tickReads = 0;

    static void Reset(std::uint32_t base, std::int64_t startUs) {
        nowUs = startUs;
        tickBase = base;
        tickReads = 0;
    }
    // Integer division makes the steps: 9 900 us reads as 0 ms, 10 000 us as 10. The sum with
    // tickBase may wrap past 32 bits.
    static std::uint32_t Tick() {
        ++tickReads;
        nowUs += 100;
        return tickBase + static_cast<std::uint32_t>(nowUs / 10000 * 10);
    }
    // Reading the counter does not move time, so it gives the moment of the last tick read. 1 250
    // us is 3 000 000 counts.
    static std::int64_t Counter() { return nowUs * 2400; }
    static std::int64_t StuckCounter() { return 77; }
};

TEST(StopwatchCalibration, MeasuresFromTheFirstTickStepOverAtLeast500Ms) {
    // Start mid-tick and let the 32-bit tick count wrap inside the interval.
    FakeMachine::Reset(0xFFFFFF00u, 4300);
    CycleStopwatch timer(nullptr, FakeMachine::Tick, FakeMachine::Counter);

    // The first step after 4 300 us is at 10 000 us; the interval ends at the
    // first reading 500 ms later.
    EXPECT_EQ(timer.StartCount, 10000 * 2400);
    // The tick count has wrapped to 254 here; less the 0xFFFFFF0A read at the start, that is still
    // 500 in unsigned 32-bit arithmetic.
    EXPECT_EQ(timer.StopCount, 510000 * 2400);
    EXPECT_DOUBLE_EQ(timer.TicksPerMicrosecond, 2400.0);
    EXPECT_DOUBLE_EQ(timer.Elapsed(), 500000.0);
}

// After 16 steps only 480 ms have passed, so the 17th ends the interval. Its 1 224 000 000 counts
// over 510 000 us give 2400; dividing by a fixed 500 ms would give 2448.
TEST(StopwatchCalibration, DividesByTheMeasuredMillisecondsNotBy500) {
    // With 30 ms steps the interval can only end at 510 ms.
    struct Coarse {
        // Moves the same nowUs that FakeMachine::Counter reads, which keeps the two clocks in
        // step.
        static std::uint32_t Tick() {
            FakeMachine::nowUs += 100;
            return static_cast<std::uint32_t>(FakeMachine::nowUs / 30000 * 30);
        }
    };
    FakeMachine::Reset(0, 0);
    CycleStopwatch timer(nullptr, Coarse::Tick, FakeMachine::Counter);
    EXPECT_EQ(timer.StopCount - timer.StartCount, 510000LL * 2400);
    EXPECT_DOUBLE_EQ(timer.TicksPerMicrosecond, 2400.0);
    EXPECT_DOUBLE_EQ(timer.Elapsed(), 510000.0);
}

TEST(StopwatchCalibration, RealClocksSpinAtLeastHalfASecond) {
    const auto before = std::chrono::steady_clock::now();
    CycleStopwatch timer;
    const auto tookUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before)
            .count();
    EXPECT_GE(tookUs, 500000);
    EXPECT_GT(timer.TicksPerMicrosecond, 0.0);
    // Right after construction the readings span the calibration interval.
    EXPECT_GE(timer.Elapsed(), 499999.0);
    EXPECT_LE(timer.Elapsed(), static_cast<double>(tookUs) + 2000.0);

    timer.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    timer.Stop();
    // The sleep lasts at least 3 ms; the 100 us of slack allows for error in the calibrated rate.
    // There is no upper bound because a sleep may overrun.
    EXPECT_GE(timer.Elapsed(), 2900.0);
}

// A counter that never moves gives a difference of zero and no usable rate. The stopwatch must
// then count nanoseconds, 1000 per microsecond, and still report the 500 ms the fake ticks
// measured.
TEST(StopwatchCalibration, StuckCounterFallsBackToTheNanosecondClock) {
    FakeMachine::Reset(0, 0);
    CycleStopwatch timer(nullptr, FakeMachine::Tick, FakeMachine::StuckCounter);
    EXPECT_DOUBLE_EQ(timer.TicksPerMicrosecond, 1000.0);
    EXPECT_DOUBLE_EQ(timer.Elapsed(), 500000.0);

    timer.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    timer.Stop();
    // Start and Stop must use the real clock by now: two readings of 77 would give zero.
    EXPECT_GE(timer.Elapsed(), 1900.0);
    EXPECT_LT(timer.Elapsed(), 1e6);
}

class StopwatchReadings : public ::testing::Test {
protected:
    void SetUp() override {
        FakeMachine::Reset(0, 0);
        timer = std::make_unique<CycleStopwatch>(nullptr, FakeMachine::Tick, FakeMachine::Counter);
        // Fixes the rate so the expected texts below do not depend on calibration.
        timer->TicksPerMicrosecond = 2400;
    }
    // Sets both readings directly, bypassing the clocks. They stay set, so a test can call
    // Elapsed() afterwards on the same span.
    QString TextFor(std::int64_t ticks) {
        timer->StartCount = 1000000;
        timer->StopCount = 1000000 + ticks;
        return timer->ElapsedText();
    }
    std::unique_ptr<CycleStopwatch> timer;
};

// At 2400 counts per microsecond, 3 000 000 counts are 1250 us and one count is 0.000417, shown as
// 0.0004. A stop before the start gives a negative time.
TEST_F(StopwatchReadings, ElapsedFromCounterDifferences) {
    EXPECT_EQ(TextFor(3000000), "1250.0");
    EXPECT_DOUBLE_EQ(timer->Elapsed(), 1250.0);
    EXPECT_EQ(TextFor(1), "0.0004");
    EXPECT_EQ(TextFor(0), "0.0");
    EXPECT_EQ(TextFor(-6000), "-2.5");
    EXPECT_EQ(TextFor(-1), "-0.0004");
}

TEST_F(StopwatchReadings, StartAndStopReadTheCounter) {
    timer->Start();
    // Time is moved by hand, since neither Start nor Stop advances it through the counter.
    FakeMachine::nowUs += 1250;
    timer->Stop();
    EXPECT_EQ(timer->ElapsedText(), "1250.0");
    FakeMachine::nowUs += 250;
    timer->Stop();  // a second Stop moves the end
    EXPECT_EQ(timer->ElapsedText(), "1500.0");
}

TEST_F(StopwatchReadings, ZeroRateGivesZeroNotInfinity) {
    timer->TicksPerMicrosecond = 0;
    EXPECT_EQ(TextFor(3000000), "0.0");
    EXPECT_DOUBLE_EQ(timer->Elapsed(), 0.0);
}

// The default locale changes after the stopwatch is built, so the separator must be looked up on
// each call. The default is process-wide and is put back for later tests; EXPECT, unlike ASSERT,
// lets a failing test reach that line.
TEST_F(StopwatchReadings, UsesTheLocalesSeparatorAtTheCall) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(TextFor(3001200), "1250,5");
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(TextFor(3001200), "1250.5");
    QLocale::setDefault(saved);
}

struct FormatCase {
    double value;
    const char* point;
    const char* comma;
};

class FormatMicrosecondsTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatMicrosecondsTable, FollowsThePattern) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(FormatMicroseconds(c.value, "."), c.point);
    EXPECT_EQ(FormatMicroseconds(c.value, ","), c.comma);
}

// The pattern is one to four decimals with no digit grouping. Halves round away from zero, so
// 0.03125 gives 0.0313, and a carry can reach the whole part, as 9.99995 gives 10.0. A negative
// value that rounds to zero loses its sign.
INSTANTIATE_TEST_SUITE_P(
    Values, FormatMicrosecondsTable,
    ::testing::Values(FormatCase{0, "0.0", "0,0"}, FormatCase{12, "12.0", "12,0"},
                      FormatCase{0.25, "0.25", "0,25"}, FormatCase{3.14159, "3.1416", "3,1416"},
                      FormatCase{0.03125, "0.0313", "0,0313"}, FormatCase{0.00004, "0.0", "0,0"},
                      FormatCase{1234567.5, "1234567.5", "1234567,5"}, FormatCase{-2.5, "-2.5", "-2,5"},
                      FormatCase{-0.00004, "0.0", "0,0"}, FormatCase{9.99995, "10.0", "10,0"},
                      FormatCase{0.99996, "1.0", "1,0"},
                      FormatCase{123456789012.25, "123456789012.25", "123456789012,25"},
                      // Just below the half in binary, exactly the half in 18 digits.
                      FormatCase{0.01405, "0.0141", "0,0141"}, FormatCase{1e-300, "0.0", "0,0"},
                      FormatCase{1e20, "100000000000000000000.0", "100000000000000000000,0"}));

}  // namespace
