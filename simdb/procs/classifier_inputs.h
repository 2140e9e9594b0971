// Input columns of the naive Bayes and nearest-neighbour procedures: which
// columns are numeric and which are nominal, and the order of class values.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "simdb/procedure.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/sqlite_util.h"

namespace crvsim::classifier {

// A column is numeric when its declared type is of integer or real affinity,
// nominal when it is of text affinity; without a declared type (a view's
// expression) it is nominal as soon as one of its values is a text.
inline bool numericColumn(sqlite3* db, const std::string& table, const TableColumn& column) {
    std::string type = column.type;
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const char* text : {"CHAR", "CLOB", "TEXT"})
        if (type.find(text) != std::string::npos)
            return false;
    for (const char* number : {"INT", "REAL", "FLOA", "DOUB", "NUM", "DEC"})
        if (type.find(number) != std::string::npos)
            return true;
    Statement texts(db, "SELECT 1 FROM " + quoteIdentifier(table) + " WHERE typeof(" +
                            quoteIdentifier(column.name) + ") = 'text' LIMIT 1");
    return !texts.step();
}

// Class values compare as numbers when both are numbers, else as texts, so
// the order is the same whatever storage a table gave them.
inline bool classLess(const Value& a, const Value& b) {
    const auto number = [](const Value& v, double& out) {
        if (const auto* i = std::get_if<std::int64_t>(&v))
            out = static_cast<double>(*i);
        else if (const auto* d = std::get_if<double>(&v))
            out = *d;
        else
            return false;
        return true;
    };
    double x = 0.0;
    double y = 0.0;
    if (number(a, x) && number(b, y))
        return x < y;
    if (number(a, x) != number(b, y))
        return number(a, x);  // numbers before texts
    const auto text = [](const Value& v) {
        const auto* s = std::get_if<std::string>(&v);
        return s ? *s : std::string();
    };
    return text(a) < text(b);
}

inline bool classEqual(const Value& a, const Value& b) {
    return !classLess(a, b) && !classLess(b, a);
}

// The text by which a nominal value is counted and looked up.
inline std::string nominalText(const Statement& row, int index) {
    return row.text(index);
}

}  // namespace crvsim::classifier
