/*
 * Turns text and doubles into SQL literals; WeightLiteral tries a fixed form first and falls back
 * on ExactDoubleText.
 */
#include "frame/sql_literals.h"

#include <charconv>
#include <cmath>
#include <system_error>

std::string SqlStringLiteral(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += '\'';
        }
        out += c;
    }
    return out + "'";
}

std::string ExactDoubleText(double value) {
    char buffer[64];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

std::optional<std::string> WeightLiteral(double value) {
    // Needed because to_chars would write words such as "inf" or "nan".
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    // The largest double takes 316 characters in this form, 317 with a sign, so it fits and is
    // then turned down by the 255 limit.
    char buffer[400];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (r.ec == std::errc() && r.ptr - buffer <= 255) {
        double back = 0.0;
        const std::from_chars_result read = std::from_chars(buffer, r.ptr, back);
        // 0.5 passes as "0.500000"; 1.0/3 gives "0.333333", reads back differently and becomes
        // "0.3333333333333333".
        if (read.ec == std::errc() && back == value) {
            return std::string(buffer, r.ptr);
        }
    }
    // May use an exponent: 1e300 gives "1e+300".
    return ExactDoubleText(value);
}
