// Memory given to one statement's bound buffers.
#pragma once

#include <cstddef>

namespace odbc {

// Bytes that the parameter arrays of an Insert, or the row blocks of a
// Select's typed fetch, may take: rows per batch or block are this divided by
// the bytes of one row (values and indicators), so wide rows go in fewer rows
// per round trip and narrow rows in many more, within maxStatementRows.
inline constexpr std::size_t statementBytes = 8 * 1024 * 1024;
// Past this, more rows per round trip save little and only take memory.
inline constexpr std::size_t maxStatementRows = 16 * 1024;

inline constexpr std::size_t rowsForBudget(std::size_t rowBytes) {
    const std::size_t rows = statementBytes / (rowBytes == 0 ? 1 : rowBytes);
    return rows < 1 ? 1 : rows > maxStatementRows ? maxStatementRows : rows;
}

}  // namespace odbc
