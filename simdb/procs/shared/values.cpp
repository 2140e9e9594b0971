/*
 * Turns one SQLite column into a number by its storage class, with NULL as nothing and an SqlError
 * for the rest.
 */
#include "simdb/procs/shared/values.h"

#include <cstdlib>

#include "simdb/procedure.h"
#include "simdb/sqlite_util.h"

namespace crvsim {

std::optional<double> numericValue(sqlite3_stmt* row, int index, const std::string& column,
                                   std::int32_t native) {
    std::string shown;
    switch (sqlite3_column_type(row, index)) {
        case SQLITE_NULL:
            return std::nullopt;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return sqlite3_column_double(row, index);
        case SQLITE_TEXT: {
            const unsigned char* text = sqlite3_column_text(row, index);
            shown = text ? reinterpret_cast<const char*>(text) : "";
            char* end = nullptr;
            const double value = std::strtod(shown.c_str(), &end);
            // The text must be used up to its end: "12kg" stops at 'k' and falls through to the
            // error. Empty text needs its own test, since strtod stops at its terminator at once.
            if (!shown.empty() && *end == '\0')
                return value;
            break;
        }
        default:
            shown = "(binary)";
            break;
    }
    throw SqlError("22018",
                   "column " + quoteIdentifier(column) + " holds '" + shown +
                       "', which is not numeric",
                   native);
}

}  // namespace crvsim
