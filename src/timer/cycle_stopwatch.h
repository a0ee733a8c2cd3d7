#pragma once
// Cycle-counter stopwatch: times short stretches of work in microseconds.
#include <QObject>
#include <QString>
#include <cstdint>

// Milliseconds from a monotonic clock, as an unsigned 32-bit count that wraps;
// differences are taken in unsigned 32-bit arithmetic.
std::uint32_t GetTickCount();

// The processor's time-stamp counter (on 64-bit ARM the generic timer's
// virtual count), read alone (no fence before or after); a monotonic
// nanosecond clock where the processor has neither.
std::int64_t ReadCycleCounter();

// Nanoseconds of the monotonic clock: the counter used when the time-stamp
// counter does not advance.
std::int64_t ReadNanosecondClock();

class CycleStopwatch : public QObject {
    Q_OBJECT
public:
    using TickFunction = std::uint32_t (*)();
    using CounterFunction = std::int64_t (*)();

    // Calibrates the counter against GetTickCount, spinning for at least
    // 500 ms; the owner frees the timer with itself.
    explicit CycleStopwatch(QObject* owner = nullptr);
    // The same with other clocks, so tests need neither real time nor a TSC.
    // The counter given here is also the one Start and Stop read.
    CycleStopwatch(QObject* owner, TickFunction tickCount, CounterFunction counter);
    ~CycleStopwatch() override;

    void Start();
    void Stop();
    // Microseconds from the last Start to the last Stop.
    double Elapsed() const;
    // Elapsed as "#####0.0###" with the locale's decimal separator.
    QString ElapsedText() const;

    double TicksPerMicrosecond = 0;
    std::int64_t StartCount = 0;
    std::int64_t StopCount = 0;

private:
    void Calibrate(TickFunction tickCount);

    CounterFunction counter_;
};

// "#####0.0###": the whole integer part, at least one and at most four
// fraction digits (rounded half away from zero from the value's 18-digit
// decimal form), a "-" only where the rounded value is not zero.
QString FormatMicroseconds(double value, const QString& decimalSeparator);
