/*
 * Measures elapsed steady-clock time and formats run times, sorting a copy when there are several.
 */
#include "time_report.h"

#include <algorithm>

#include "microseconds_text.h"

double Microseconds(ToolClock::time_point start, ToolClock::time_point stop) {
    return std::chrono::duration<double, std::micro>(stop - start).count();
}

std::string TimeReport(const std::vector<double>& microseconds) {
    static const std::string separator = LocaleDecimalSeparator();
    // Callers must pass at least one time, since front() needs an element.
    if (microseconds.size() == 1)
        return "time (microsecs): " + MicrosecondsText(microseconds.front(), separator);
    std::vector<double> sorted = microseconds;
    std::sort(sorted.begin(), sorted.end());
    // Four runs give index 1, five give 2.
    return "time (microsecs): min " + MicrosecondsText(sorted.front(), separator) + " median " +
           MicrosecondsText(sorted[(sorted.size() - 1) / 2], separator);
}
