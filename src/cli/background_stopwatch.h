#pragma once
// The tool's stopwatch: calibrated once per process on a thread of its own,
// so the half second of calibration overlaps the first load instead of
// coming before it. Enlargements are timed by raw counter readings, which
// become microseconds once the rate is known.
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

class TqarnTimer;

// Counter readings around one enlargement, as the stopwatch's Start and Stop
// take them.
struct TickSpan {
    std::int64_t start = 0;
    std::int64_t stop = 0;
};

// Start and Stop of the stopwatch: one counter reading each.
TickSpan StartSpan();
void StopSpan(TickSpan& span);

class BackgroundStopwatch {
public:
    BackgroundStopwatch();  // starts the calibration
    // Calls off a calibration still running (nothing was left to time) and
    // waits for its thread.
    ~BackgroundStopwatch();
    BackgroundStopwatch(const BackgroundStopwatch&) = delete;
    BackgroundStopwatch& operator=(const BackgroundStopwatch&) = delete;

    bool Ready();
    // Both wait for the calibration first.
    double Elapsed(TickSpan span);
    std::string ElapsedText(TickSpan span);
    // "time (microsecs): T", or "time (microsecs): min T1 median T2" for
    // more than one span; the median is a measured span (the lower middle
    // one for an even count), so both figures carry the stopwatch's text.
    std::string TimeReport(const std::vector<TickSpan>& spans);

private:
    TqarnTimer& Timer();

    std::future<std::unique_ptr<TqarnTimer>> calibration_;
    std::unique_ptr<TqarnTimer> timer_;
};
