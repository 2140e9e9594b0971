// Result rows as text, every number to nine places, so that the rows of a
// scoring on execution and of the host's run of the generated SQL compare.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testhost/sqlrunner.h"
#include "testhost/values.h"

namespace testsupport {

inline std::string Number(double value) {
    char cell[48];
    std::snprintf(cell, sizeof cell, "%.9f", value);
    return cell;
}

inline std::string Text(const testhost::Row& row) {
    std::string out;
    for (const testhost::FieldValue& v : row) {
        switch (v.kind()) {
            case testhost::FieldValue::Kind::Real:
                out += Number(v.asReal());
                break;
            case testhost::FieldValue::Kind::Integer:
                out += Number(static_cast<double>(v.asInteger()));
                break;
            case testhost::FieldValue::Kind::Null:
                out += "NULL";
                break;
            default:
                out += v.asText();
        }
        out += " ";
    }
    return out;
}

inline std::string Text(const testhost::SqlRow& row) {
    std::string out;
    for (const testhost::SqlValue& v : row) {
        char* end = nullptr;
        const double number = v ? std::strtod(v->c_str(), &end) : 0.0;
        out += !v ? "NULL" : (!v->empty() && *end == '\0') ? Number(number) : *v;
        out += " ";
    }
    return out;
}

}  // namespace testsupport
