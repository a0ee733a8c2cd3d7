#include "background_stopwatch.h"

#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>

#include "qarncomponents.h"

namespace {

std::atomic<bool> calledOff{false};
std::atomic<std::uint32_t> fakeTicks{0};

// The millisecond clock, until the calibration is called off: then each
// reading jumps a second ahead, which ends both of its waits at once.
std::uint32_t CalibrationTicks() {
    if (calledOff.load(std::memory_order_relaxed)) return fakeTicks.fetch_add(1000) + 1000;
    return GetTickCount();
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
        calledOff = true;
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
