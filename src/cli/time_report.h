#pragma once
// The tool's time line. Enlargements are timed with the monotonic clock,
// which needs no calibration: a process that enlarges a small image is done
// in milliseconds.
#include <chrono>
#include <string>
#include <vector>

using ToolClock = std::chrono::steady_clock;

// Microseconds between two readings of the clock.
double Microseconds(ToolClock::time_point start, ToolClock::time_point stop);

// "time (microsecs): T", or "time (microsecs): min T1 median T2" for more
// than one run (the median is a measured time, the lower middle one for an
// even count), each time in the stopwatch's text with the decimal separator
// of the user's locale.
std::string TimeReport(const std::vector<double>& microseconds);
