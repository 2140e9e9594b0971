// Reading a procedure's input values.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

namespace crvsim {

// Column `index` of `row` as a number: nothing for NULL; integers, reals and texts that read
// fully as a number are numbers. Anything else fails with 22018 naming `column` and the value,
// with the native code `native`.
std::optional<double> numericValue(sqlite3_stmt* row, int index, const std::string& column,
                                   std::int32_t native = 0);

}  // namespace crvsim
