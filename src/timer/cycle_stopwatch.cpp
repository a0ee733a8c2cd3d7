#include "cycle_stopwatch.h"

#include <QLocale>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    if (std::isnan(value)) return QStringLiteral("NAN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");

    // 18 significant digits: d.ddddddddddddddddde+XX
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.17e", std::fabs(value));
    std::string digits(1, buf[0]);
    digits.append(buf + 2, 17);
    const int pointPos = std::atoi(std::strchr(buf, 'e') + 1) + 1;  // digits before the point

    std::string intPart, frac;
    if (pointPos <= 0) {
        intPart = "0";
        frac = std::string(static_cast<std::size_t>(-pointPos), '0') + digits;
    } else if (pointPos >= static_cast<int>(digits.size())) {
        intPart = digits + std::string(static_cast<std::size_t>(pointPos) - digits.size(), '0');
    } else {
        intPart = digits.substr(0, static_cast<std::size_t>(pointPos));
        frac = digits.substr(static_cast<std::size_t>(pointPos));
    }
    if (frac.size() < 5) frac.append(5 - frac.size(), '0');

    // Round the decimal form half away from zero at four places.
    const bool roundUp = frac[4] >= '5';
    std::string number = intPart + frac.substr(0, 4);
    if (roundUp) {
        std::size_t i = number.size();
        while (i > 0) {
            --i;
            if (number[i] == '9') {
                number[i] = '0';
            } else {
                ++number[i];
                break;
            }
            if (i == 0) number.insert(number.begin(), '1');
        }
    }
    intPart = number.substr(0, number.size() - 4);
    frac = number.substr(number.size() - 4);
    const std::size_t firstNonZero = intPart.find_first_not_of('0');
    intPart = firstNonZero == std::string::npos ? "0" : intPart.substr(firstNonZero);
    const bool isZero = intPart == "0" && frac.find_first_not_of('0') == std::string::npos;
    while (frac.size() > 1 && frac.back() == '0') frac.pop_back();

    QString text;
    if (value < 0 && !isZero) text += QLatin1Char('-');
    text += QString::fromLatin1(intPart.data(), static_cast<qsizetype>(intPart.size()));
    text += decimalSeparator;
    text += QString::fromLatin1(frac.data(), static_cast<qsizetype>(frac.size()));
    return text;
}
