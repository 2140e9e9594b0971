// A cursor over the rows of a query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "odbc/diagnostic.h"

class DataHelper;

namespace odbc {

class Connection;
class SelectSQLHelper;

// Runs a query and hands out its rows. The statement runs at the first fetch;
// when running it fails, that fetch answers the failure and a later fetch
// runs it again. A statement that yields no result set has no rows.
//
// Two ways to read, chosen by the first fetch:
// - fetch() moves to the next row (row flag false at the end); getString,
//   getInteger and getReal then read its columns (from 0) in any order and as
//   often as needed, texts of any length. A NULL value gives the empty text,
//   0 or 0.0 and sets *isNull when an indicator is given. Values are converted
//   where needed (a number read as text, a text read as a number when it reads
//   fully as one).
// - fetch(codes, out) fills the next row into the DataHelper, converting
//   column i by storage code codes[i] (0 text, 1 integer, 2 real, 3 date as
//   days since 1970-01-01, 4 time as seconds since midnight, 5 timestamp as
//   seconds since 1970-01-01 00:00:00, any other code text); NULL stays NULL.
//   Rows are read from the driver in blocks of as many rows as the memory
//   budget per statement allows (odbc/budget.h). Every call must pass the
//   same codes; there must not be more codes than result columns.
// Mixing the two on one Select answers a function sequence error (HY010).
// The fetch that finds the end may carry warnings; a driver's success that
// reports zero rows fetched is the end too, never a row. From a driver known
// to fill every block but the last, a short block is the end: no fetch is
// spent to find it.
//
// Several Selects may be open on one connection at once. A Select must be
// destroyed before its connection.
class Select {
public:
    Select(Connection& connection, std::string text);
    Select(Connection& connection, const SelectSQLHelper& select);
    ~Select();
    Select(const Select&) = delete;
    Select& operator=(const Select&) = delete;

    Diagnostic fetch();
    Diagnostic fetch(const std::vector<std::uint32_t>& codes, DataHelper& out);

    Diagnostic getString(std::size_t column, std::string& value, bool* isNull = nullptr);
    Diagnostic getInteger(std::size_t column, std::int64_t& value, bool* isNull = nullptr);
    Diagnostic getReal(std::size_t column, double& value, bool* isNull = nullptr);

    const std::string& getText() const;

    struct Impl;  // defined in the library's sources

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace odbc
