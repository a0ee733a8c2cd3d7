#include "microseconds_text.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string MicrosecondsText(double value, std::string_view decimalSeparator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";

    // 18 significant digits: d.ddddddddddddddddde+XX (the process's locale
    // is "C", so the point is one byte).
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

    std::string text;
    if (value < 0 && !isZero) text += '-';
    text += intPart;
    text += decimalSeparator;
    text += frac;
    return text;
}

std::string LocaleDecimalSeparator() {
    // Asked of a locale object of its own: setting the process's locale
    // would change how every number is printed and parsed.
    const locale_t user = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) return ".";
    const char* separator = ::nl_langinfo_l(RADIXCHAR, user);
    std::string text = separator != nullptr && *separator != '\0' ? separator : ".";
    ::freelocale(user);
    return text;
}
