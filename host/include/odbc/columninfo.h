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

}  // namespace odbc
