#include "background_stopwatch.h"

#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "qarncomponents.h"

namespace {

std::atomic<bool> calledOff{false};
std::atomic<std::uint32_t> fakeTicks{0};
std::mutex callOffMutex;
std::condition_variable callOffSignal;

void CallOff() {
    {
        const std::lock_guard lock(callOffMutex);
        calledOff = true;
    }
    callOffSignal.notify_all();
}

// Sleeps for the time given, or until the calibration is called off.
void Sleep(std::chrono::milliseconds time) {
    std::unique_lock lock(callOffMutex);
    callOffSignal.wait_for(lock, time, [] { return calledOff.load(); });
}

// Read by the calibration thread alone.
struct CalibrationPhase {
    bool started = false;
    bool stepped = false;
    std::uint32_t first = 0;
    std::uint32_t step = 0;
} phase;

// How long before the interval's end the calibration goes back to spinning.
constexpr std::uint32_t kSpinMilliseconds = 5;

// The millisecond clock as the calibration reads it: it spins for the step
// that starts the interval and through the interval's last milliseconds, as
// it would anyway, but sleeps through the rest, so the half second leaves
// the processor to the files being loaded. Called off, each reading jumps a
// second ahead, which ends both waits at once.
std::uint32_t CalibrationTicks() {
    if (calledOff.load(std::memory_order_relaxed)) return fakeTicks.fetch_add(1000) + 1000;
    std::uint32_t now = GetTickCount();
    if (!phase.started) {
        phase = {true, false, now, 0};
    } else if (!phase.stepped) {
        if (now != phase.first) phase.stepped = true, phase.step = now;
    } else if (const std::uint32_t elapsed = now - phase.step; elapsed + kSpinMilliseconds < 500) {
        Sleep(std::chrono::milliseconds(500 - kSpinMilliseconds - elapsed));
        if (calledOff.load()) return CalibrationTicks();
        // Woken late, the interval may be over: its end is then the next
        // step, so the counter is still read just after a step.
        const std::uint32_t woke = GetTickCount();
        do now = GetTickCount();
        while (now == woke);
    }
    return now;
}

}  // namespace

TickSpan StartSpan() { return {ReadCycleCounter(), 0}; }

void StopSpan(TickSpan& span) { span.stop = ReadCycleCounter(); }

BackgroundStopwatch::BackgroundStopwatch() {
    QThread* const owner = QThread::currentThread();
    calibration_ = std::async(std::launch::async, [owner] {
        auto timer = std::make_unique<TqarnTimer>(nullptr, CalibrationTicks, ReadCycleCounter);
        // Used and destroyed by the thread that asked for it.
        timer->moveToThread(owner);
        return timer;
    });
}

BackgroundStopwatch::~BackgroundStopwatch() {
    if (calibration_.valid()) {
        CallOff();
        calibration_.wait();
    }
}

bool BackgroundStopwatch::Ready() {
    return timer_ || calibration_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TqarnTimer& BackgroundStopwatch::Timer() {
    if (!timer_) timer_ = calibration_.get();
    return *timer_;
}

double BackgroundStopwatch::Elapsed(TickSpan span) {
    TqarnTimer& timer = Timer();
    timer.StartCount = span.start;
    timer.StopCount = span.stop;
    return timer.Elapsed();
}

std::string BackgroundStopwatch::ElapsedText(TickSpan span) {
    TqarnTimer& timer = Timer();
    timer.StartCount = span.start;
    timer.StopCount = span.stop;
    return timer.ElapsedText().toStdString();
}

std::string BackgroundStopwatch::TimeReport(const std::vector<TickSpan>& spans) {
    if (spans.size() == 1) return "time (microsecs): " + ElapsedText(spans.front());
    std::vector<std::pair<double, TickSpan>> timed;
    timed.reserve(spans.size());
    for (const TickSpan& s : spans) timed.emplace_back(Elapsed(s), s);
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return "time (microsecs): min " + ElapsedText(timed.front().second) + " median " +
           ElapsedText(timed[(timed.size() - 1) / 2].second);
}
