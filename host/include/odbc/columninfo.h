// Description of one column: name, storage code, measure code and width.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace odbc {

// Storage codes of columns. They choose the SQL type of a created column, the
// parameter type of an insert and the conversion of a typed fetch.
inline constexpr std::uint32_t StorageString = 0;
inline constexpr std::uint32_t StorageInteger = 1;
inline constexpr std::uint32_t StorageReal = 2;
inline constexpr std::uint32_t StorageDate = 3;       // days since 1970-01-01, as double
inline constexpr std::uint32_t StorageTime = 4;       // seconds since midnight, as double
inline constexpr std::uint32_t StorageTimestamp = 5;  // seconds since 1970-01-01 00:00:00
inline constexpr std::uint32_t StorageOther = 6;      // uploaded as NULL, fetched as text

struct ColumnInfo {
    std::string name;
    std::uint32_t storage = StorageOther;
    std::uint32_t measure = 0;
    std::uint32_t width = 0;  // greatest length in bytes of a string column; 0 unknown

    ColumnInfo() = default;
    ColumnInfo(std::string name, std::uint32_t storage, std::uint32_t measure, std::uint32_t width)
        : name(std::move(name)), storage(storage), measure(measure), width(width) {}
    ColumnInfo(std::string name, std::uint32_t storage, std::uint32_t width)
        : name(std::move(name)), storage(storage), width(width) {}
};

// Declared length, in characters, of the VARCHAR column that
// Connection::createTableSQL makes for a column of storage code 0 or 6 (0 for
// the other codes). A width known from a value list counts, but at least
// listedTextWidth: records may hold values the list lacks. A string column
// without a width gets unlistedTextWidth, so that ordinary long texts fit;
// code 6 columns only ever hold NULL.
inline constexpr std::uint32_t listedTextWidth = 256;
inline constexpr std::uint32_t unlistedTextWidth = 4000;
inline constexpr std::uint32_t textColumnWidth(const ColumnInfo& column) {
    if (column.storage == StorageString) {
        if (column.width == 0) {
            return unlistedTextWidth;
        }
        return column.width > listedTextWidth ? column.width : listedTextWidth;
    }
    return column.storage > StorageTimestamp ? listedTextWidth : 0;
}

}  // namespace odbc
