#include "cycle_stopwatch.h"

#include <QLocale>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "microseconds_text.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define BMX_HAVE_TSC 1
#elif defined(__aarch64__)
#define BMX_HAVE_GENERIC_TIMER 1
#endif

std::uint32_t GetTickCount() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(ms);
}

std::int64_t ReadNanosecondClock() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t ReadCycleCounter() {
#if defined(BMX_HAVE_TSC)
    return static_cast<std::int64_t>(__rdtsc());
#elif defined(BMX_HAVE_GENERIC_TIMER)
    // The virtual count of the generic timer: a fixed rate (cntfrq_el0), as
    // an invariant TSC has, readable from user mode under Linux. The rate is
    // calibrated like the TSC's all the same, so both platforms time alike.
    std::uint64_t count;
    asm volatile("mrs %0, cntvct_el0" : "=r"(count));
    return static_cast<std::int64_t>(count);
#else
    return ReadNanosecondClock();
#endif
}

namespace {

// Counter differences wrap like the hardware counter instead of overflowing.
std::int64_t CounterDifference(std::int64_t from, std::int64_t to) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from));
}

}  // namespace

CycleStopwatch::CycleStopwatch(QObject* owner) : CycleStopwatch(owner, ::GetTickCount, ::ReadCycleCounter) {}

CycleStopwatch::CycleStopwatch(QObject* owner, TickFunction tickCount, CounterFunction counter)
    : QObject(owner), counter_(counter) {
    Calibrate(tickCount);
}

CycleStopwatch::~CycleStopwatch() = default;

void CycleStopwatch::Calibrate(TickFunction tickCount) {
    // Start just after a step of the tick count, so the measured interval is
    // not shortened by a partly elapsed first tick.
    const std::uint32_t t0 = tickCount();
    std::uint32_t t1 = t0;
    while (t1 == t0) t1 = tickCount();
    StartCount = counter_();
    std::uint32_t t2 = t1;
    while (static_cast<std::uint32_t>(t2 - t1) < 500) t2 = tickCount();
    StopCount = counter_();

    const std::uint32_t milliseconds = t2 - t1;
    const std::int64_t ticks = CounterDifference(StartCount, StopCount);
    if (ticks <= 0) {
        // The counter stood still (or ran backwards): no rate can be derived
        // from it, so time with the monotonic nanosecond clock instead, whose
        // rate is known. The readings are made to span the interval, as a
        // working counter's would.
        counter_ = ReadNanosecondClock;
        TicksPerMicrosecond = 1000.0;
        StartCount = 0;
        StopCount = static_cast<std::int64_t>(milliseconds) * 1000000;
        return;
    }
    TicksPerMicrosecond = static_cast<double>(static_cast<long double>(ticks) /
                                              static_cast<long double>(milliseconds) * 0.001L);
}

void CycleStopwatch::Start() { StartCount = counter_(); }

void CycleStopwatch::Stop() { StopCount = counter_(); }

double CycleStopwatch::Elapsed() const {
    // A rate set to zero from outside must not turn into infinities.
    if (!(TicksPerMicrosecond > 0)) return 0.0;
    const std::int64_t ticks = CounterDifference(StartCount, StopCount);
    return static_cast<double>(static_cast<long double>(ticks) / TicksPerMicrosecond);
}

QString CycleStopwatch::ElapsedText() const {
    return FormatMicroseconds(Elapsed(), QLocale().decimalPoint());
}

QString FormatMicroseconds(double value, const QString& decimalSeparator) {
    const QByteArray separator = decimalSeparator.toUtf8();
    const std::string text = MicrosecondsText(
        value, std::string_view(separator.constData(), static_cast<std::size_t>(separator.size())));
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
