#pragma once
// The stopwatch's text for a time in microseconds, without Qt, so the
// command-line tool can print it too.
#include <string>
#include <string_view>

// "#####0.0###": the whole integer part, at least one and at most four
// fraction digits (rounded half away from zero from the value's 18-digit
// decimal form), a "-" only where the rounded value is not zero.
std::string MicrosecondsText(double value, std::string_view decimalSeparator);

// The decimal separator of the user's numeric locale (LC_ALL, LC_NUMERIC,
// LANG, as the C library reads them), or "." where that locale is not
// installed. The process's own locale stays "C".
std::string LocaleDecimalSeparator();
