// The simulator driver (ANSI ODBC entry points): catalogue functions.
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "catalogue.h"
#include "driver/driver.h"
#include "dsn_keys.h"
#include "handles.h"
#include "router.h"
#include "sqlite_util.h"
#include "sqltext.h"

using namespace crvsim;
using namespace crvsim::driver;

extern "C" {

// Answers which SQL types the data source offers by building the whole list in memory. It closes
// the statement's cursor, lays out the nineteen columns of the ODBC type list, adds one row per
// type that matches the wanted code and hands the set to openBuffered as the statement's new
// result. A code that matches none of the types gives an empty result and still succeeds.
SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT stmt, SQLSMALLINT wanted) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        closeCursor(s);
        ResultSet rs;
        const char* names[] = {
            "TYPE_NAME",        "DATA_TYPE",          "COLUMN_SIZE",       "LITERAL_PREFIX",
            "LITERAL_SUFFIX",   "CREATE_PARAMS",      "NULLABLE",          "CASE_SENSITIVE",
            "SEARCHABLE",       "UNSIGNED_ATTRIBUTE", "FIXED_PREC_SCALE",  "AUTO_UNIQUE_VALUE",
            "LOCAL_TYPE_NAME",  "MINIMUM_SCALE",      "MAXIMUM_SCALE",     "SQL_DATA_TYPE",
            "SQL_DATETIME_SUB", "NUM_PREC_RADIX",     "INTERVAL_PRECISION"};
        for (int i = 0; i < 19; ++i) {
            // The positions refer to names[]: the type name, both literal affixes, the create
            // parameters and the local name are text. A column put in between shifts these indexes
            // and the order of the values pushed below.
            bool text = i == 0 || i == 3 || i == 4 || i == 5 || i == 12;
            rs.columns.push_back({names[i], text ? ColumnType::Text : ColumnType::Integer});
        }
        struct T {
            const char* name;
            SQLSMALLINT type;
            std::int64_t size;
            const char* prefix;
            const char* params;
            SQLSMALLINT sqlType;
            SQLSMALLINT sub;
        };
        // Date and time types carry a concise code and, beside it, SQL_DATETIME with a subcode.
        // The size 26 is 19 characters of date and time, the point and six fraction digits;
        // metaFromDecl reports the same sizes.
        const T types[] = {
            {"BIGINT", SQL_BIGINT, 19, nullptr, nullptr, SQL_BIGINT, 0},
            {"VARCHAR", SQL_VARCHAR, 65535, "'", "max length", SQL_VARCHAR, 0},
            {"DOUBLE", SQL_DOUBLE, 15, nullptr, nullptr, SQL_DOUBLE, 0},
            {"DATE", SQL_TYPE_DATE, 10, "'", nullptr, SQL_DATETIME, SQL_CODE_DATE},
            {"TIME", SQL_TYPE_TIME, 8, "'", nullptr, SQL_DATETIME, SQL_CODE_TIME},
            {"TIMESTAMP", SQL_TYPE_TIMESTAMP, 26, "'", nullptr, SQL_DATETIME, SQL_CODE_TIMESTAMP},
        };
        auto opt = [](const char* p) { return p ? Value(std::string(p)) : Value(); };
        for (const T& t : types) {
            if (wanted != SQL_ALL_TYPES && wanted != t.type)
                continue;
            // The prefix serves as the suffix too, since both are the same quote. A subcode of 0
            // marks a type that has none and becomes null.
            rs.rows.push_back({Value(std::string(t.name)), Value(std::int64_t{t.type}),
                               Value(t.size), opt(t.prefix), opt(t.prefix), opt(t.params),
                               Value(std::int64_t{SQL_NULLABLE}),
                               Value(std::int64_t{t.type == SQL_VARCHAR}),
                               Value(std::int64_t{SQL_SEARCHABLE}), Value(), Value(std::int64_t{0}),
                               Value(), Value(), Value(), Value(), Value(std::int64_t{t.sqlType}),
                               t.sub ? Value(std::int64_t{t.sub}) : Value(), Value(), Value()});
        }
        openBuffered(s, std::move(rs));
        return SQL_SUCCESS;
    });
}

}  // extern "C"
