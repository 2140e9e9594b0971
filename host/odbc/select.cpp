// Query cursors: row-by-row reading with cached column values, and typed
// block fetches into a DataHelper.
#include "odbc/select.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal.h"
#include "odbc/budget.h"
#include "odbc/sqlhelpers.h"
#include "qxcomserv.h"

namespace odbc {

namespace {

// One column value of the current row, read once from the driver.
struct Value {
    enum Kind { NotRead, Null, Text, Integer, Real } kind = NotRead;
    std::string text;
    std::int64_t integer = 0;
    double real = 0.0;
};

// The C type in which a column of this SQL type is read by fetch().
enum class Natural { Integer, Real, Binary, Text };

Natural naturalType(SQLSMALLINT sqlType) {
    switch (sqlType) {
        case SQL_BIGINT:
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_TINYINT:
        case SQL_BIT:
            return Natural::Integer;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return Natural::Real;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            return Natural::Binary;
        default:
            return Natural::Text;
    }
}

// Bytes bound per text value: four per declared character (UTF-8), within
// these limits; the first piece size of texts read by fetch().
constexpr std::size_t minTextBytes = 64;
constexpr std::size_t maxTextBytes = 64 * 1024;
constexpr std::size_t firstPiece = 4096;

// Written into the rows-fetched counter before a fetch: a driver that leaves
// it so did not report how many rows it fetched.
constexpr SQLULEN rowsUnknown = ~SQLULEN{0};

// A column bound for block fetches: its values for every row of the block.
struct BoundColumn {
    std::uint32_t code = StorageOther;
    SQLSMALLINT cType = SQL_C_CHAR;
    std::size_t width = 0;  // bytes per value
    // Written by the driver before they are read: never cleared.
    std::unique_ptr<unsigned char[]> data;
    std::unique_ptr<SQLLEN[]> indicators;
};

// Drivers (SQL_DRIVER_NAME) known to fill every block but the last one: a
// block shorter than the rowset proves the end, so no fetch is spent to find
// it. Other drivers may hand back short blocks before the end.
constexpr const char* fullBlockDrivers[] = {"libcrvsim.so"};

bool fillsBlocks(SQLHDBC dbc) {
    SQLCHAR name[256] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_NAME, name, sizeof name, &length))) {
        return false;
    }
    const std::string driver(reinterpret_cast<const char*>(name));
    return std::find(std::begin(fullBlockDrivers), std::end(fullBlockDrivers), driver) !=
           std::end(fullBlockDrivers);
}

}  // namespace

struct Select::Impl {
    Impl(Connection& connection, std::string text)
        : connection(*connection.impl), text(std::move(text)) {}

    Connection::Impl& connection;
    std::string text;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    bool executed = false;
    Diagnostic executeWarnings;  // handed on with the first fetch
    SQLSMALLINT columnCount = 0;
    std::vector<SQLSMALLINT> sqlTypes;
    std::vector<SQLULEN> sizes;

    enum class Mode { None, Rows, Blocks } mode = Mode::None;

    // fetch(): the current row's values, read up to column nextColumn - 1.
    bool onRow = false;
    bool countsRows = false;  // the rows-fetched counter is set for fetch()
    std::vector<Value> values;
    std::size_t nextColumn = 0;

    // fetch(codes, out): bound buffers and the position in the block.
    bool bound = false;
    std::vector<std::uint32_t> codes;
    std::vector<BoundColumn> columns;
    std::vector<SQLUSMALLINT> rowStatus;
    SQLULEN rowsFetched = 0;
    std::size_t position = 0;
    bool atEnd = false;      // the rows of the current block are the last ones
    bool fullBlocks = false;  // a short block is the last one
    bool positionedReads = false;  // the driver can read one row of a block
    Diagnostic blockWarnings;      // handed on with the block's first row

    Diagnostic execute();
    Diagnostic readUpTo(std::size_t column);
    // The same, then tells through `isNull` (when given) whether it is NULL.
    Diagnostic readUpTo(std::size_t column, bool* isNull);
    Diagnostic readText(SQLUSMALLINT column, SQLSMALLINT cType, Value& value);
    Diagnostic readValue(std::size_t column, Value& value);
    Diagnostic bindColumns(const std::vector<std::uint32_t>& list);
    Diagnostic nextBlock();
    Diagnostic deliver(std::size_t row, DataHelper& out);
};

Diagnostic Select::Impl::execute() {
    if (executed) {
        return Diagnostic::success();
    }
    if (statement == SQL_NULL_HSTMT) {
        Diagnostic d = connection.allocateStatement(statement);
        if (!d.ok) {
            return d;
        }
    } else {
        SQLFreeStmt(statement, SQL_CLOSE);
    }
    connection.log(text);
    SQLRETURN rc;
    {
        RunningCall running(connection, statement, RunningCall::Execution);
        rc = SQLExecDirect(statement, sqlText(text), static_cast<SQLINTEGER>(text.size()));
    }
    Diagnostic d = diagnose(connection, rc, SQL_HANDLE_STMT, statement);
    classifyCancel(connection, d, statement);
    if (!d.ok) {
        return d;
    }
    columnCount = 0;
    if (rc != SQL_NO_DATA) {
        SQLRETURN described = SQLNumResultCols(statement, &columnCount);
        if (!SQL_SUCCEEDED(described)) {
            // A cancel that reached the execute as it succeeded can leave the
            // statement in a state where this call fails (HY010).
            Diagnostic failed = diagnose(connection, described, SQL_HANDLE_STMT, statement);
            classifyCancel(connection, failed, statement);
            return failed;
        }
    }
    sqlTypes.assign(static_cast<std::size_t>(std::max<SQLSMALLINT>(columnCount, 0)), SQL_VARCHAR);
    sizes.assign(sqlTypes.size(), 0);
    for (SQLSMALLINT i = 0; i < columnCount; ++i) {
        SQLCHAR name[256];
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT type = SQL_VARCHAR;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = 0;
        SQLRETURN described =
            SQLDescribeCol(statement, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name,
                           &nameLength, &type, &size, &digits, &nullable);
        if (SQL_SUCCEEDED(described)) {
            sqlTypes[static_cast<std::size_t>(i)] = type;
            sizes[static_cast<std::size_t>(i)] = size;
        }
    }
    executed = true;
    executeWarnings = d;
    return d;
}

Select::Select(Connection& connection, std::string text)
    : impl(std::make_unique<Impl>(connection, std::move(text))) {}

Select::Select(Connection& connection, const SelectSQLHelper& select)
    : Select(connection, select.getText()) {}

Select::~Select() {
    if (impl->statement != SQL_NULL_HSTMT) {
        SQLFreeHandle(SQL_HANDLE_STMT, impl->statement);
    }
}

const std::string& Select::getText() const {
    return impl->text;
}

// ---------------------------------------------------------------- fetch()

Diagnostic Select::fetch() {
    Impl& s = *impl;
    if (s.mode == Impl::Mode::Blocks) {
        return failure("HY010", "rows of this select are read with the typed fetch");
    }
    s.mode = Impl::Mode::Rows;
    s.onRow = false;
    Diagnostic executed = s.execute();
    if (!executed.ok) {
        return executed;
    }
    if (cancelReached(s.connection, s.statement)) {
        return cancelledResult();
    }
    Diagnostic d;
    if (s.columnCount > 0) {
        if (!s.countsRows) {
            s.countsRows = SQL_SUCCEEDED(
                SQLSetStmtAttr(s.statement, SQL_ATTR_ROWS_FETCHED_PTR, &s.rowsFetched, 0));
        }
        s.rowsFetched = rowsUnknown;
        SQLRETURN rc;
        {
            RunningCall running(s.connection, s.statement, RunningCall::Continuation);
            rc = SQLFetch(s.statement);
        }
        d = diagnose(s.connection, rc, SQL_HANDLE_STMT, s.statement);
        classifyCancel(s.connection, d, s.statement);
        // A driver may report the fetch that finds no row as a success with
        // information and no row fetched.
        if (d.ok && rc != SQL_NO_DATA && (!s.countsRows || s.rowsFetched != 0)) {
            d.row = true;
            s.onRow = true;
            s.values.assign(static_cast<std::size_t>(s.columnCount), Value{});
            s.nextColumn = 0;
        }
    }
    mergeWarnings(d, s.executeWarnings);
    s.executeWarnings = Diagnostic::success();
    return d;
}

Diagnostic Select::Impl::readText(SQLUSMALLINT column, SQLSMALLINT cType, Value& value) {
    // Character data ends with a terminating zero that each piece leaves
    // room for; binary data has none.
    const std::size_t terminator = cType == SQL_C_CHAR ? 1 : 0;
    std::string& out = value.text;
    out.assign(firstPiece, '\0');
    std::size_t have = 0;
    Diagnostic warnings;
    for (;;) {
        SQLLEN indicator = 0;
        const std::size_t room = out.size() - have;
        SQLRETURN rc = SQLGetData(statement, column, cType, out.data() + have,
                                  static_cast<SQLLEN>(room), &indicator);
        if (rc == SQL_NO_DATA) {
            break;
        }
        Diagnostic d = diagnose(connection, rc, SQL_HANDLE_STMT, statement, true);
        if (!d.ok) {
            out.clear();
            return d;
        }
        mergeWarnings(warnings, d);
        if (indicator == SQL_NULL_DATA) {
            value.kind = Value::Null;
            out.clear();
            return warnings;
        }
        if (rc == SQL_SUCCESS || (indicator != SQL_NO_TOTAL &&
                                  static_cast<std::size_t>(indicator) + terminator <= room)) {
            have += static_cast<std::size_t>(indicator);
            break;
        }
        // A piece: the buffer is full but for the terminator.
        have += room - terminator;
        std::size_t more = indicator == SQL_NO_TOTAL
                               ? out.size()
                               : static_cast<std::size_t>(indicator) - (room - terminator);
        out.resize(have + more + terminator);
    }
    out.resize(have);
    value.kind = Value::Text;
    return warnings;
}

Diagnostic Select::Impl::readValue(std::size_t column, Value& value) {
    const auto number = static_cast<SQLUSMALLINT>(column + 1);
    SQLLEN indicator = 0;
    switch (naturalType(sqlTypes[column])) {
        case Natural::Integer: {
            SQLBIGINT integer = 0;
            SQLRETURN rc = SQLGetData(statement, number, SQL_C_SBIGINT, &integer, 0, &indicator);
            Diagnostic d = diagnose(connection, rc, SQL_HANDLE_STMT, statement);
            if (d.ok) {
                value.kind = indicator == SQL_NULL_DATA ? Value::Null : Value::Integer;
                value.integer = integer;
            }
            return d;
        }
        case Natural::Real: {
            double real = 0.0;
            SQLRETURN rc = SQLGetData(statement, number, SQL_C_DOUBLE, &real, 0, &indicator);
            Diagnostic d = diagnose(connection, rc, SQL_HANDLE_STMT, statement);
            if (d.ok) {
                value.kind = indicator == SQL_NULL_DATA ? Value::Null : Value::Real;
                value.real = real;
            }
            return d;
        }
        case Natural::Binary:
            return readText(number, SQL_C_BINARY, value);
        case Natural::Text:
            break;
    }
    return readText(number, SQL_C_CHAR, value);
}

Diagnostic Select::Impl::readUpTo(std::size_t column, bool* isNull) {
    Diagnostic d = readUpTo(column);
    if (d.ok && isNull != nullptr) {
        *isNull = values[column].kind == Value::Null;
    }
    return d;
}

Diagnostic Select::Impl::readUpTo(std::size_t column) {
    if (!onRow) {
        return failure("24000", "there is no current row");
    }
    if (column >= values.size()) {
        return failure("07009", "column " + std::to_string(column) + " is not in the result");
    }
    if (nextColumn <= column && cancelReached(connection, statement)) {
        return cancelledResult();
    }
    Diagnostic warnings;
    while (nextColumn <= column) {
        Diagnostic d;
        {
            RunningCall running(connection, statement, RunningCall::Continuation);
            d = readValue(nextColumn, values[nextColumn]);
        }
        classifyCancel(connection, d, statement);
        if (!d.ok) {
            // The value stays unread; the columns after it can still be read.
            ++nextColumn;
            return d;
        }
        mergeWarnings(warnings, d);
        ++nextColumn;
    }
    if (values[column].kind == Value::NotRead) {
        return failure("HY000", "column " + std::to_string(column) + " could not be read");
    }
    return warnings;
}

namespace {
// A double that holds a whole number within the range of int64_t.
bool wholeNumber(double real, std::int64_t& value) {
    if (std::isfinite(real) && real == std::trunc(real) && real >= -0x1p63 && real < 0x1p63) {
        value = static_cast<std::int64_t>(real);
        return true;
    }
    return false;
}
}  // namespace

Diagnostic Select::getString(std::size_t column, std::string& value, bool* isNull) {
    Diagnostic d = impl->readUpTo(column, isNull);
    if (!d.ok) {
        return d;
    }
    const Value& v = impl->values[column];
    switch (v.kind) {
        case Value::Text:
            value = v.text;
            break;
        case Value::Integer:
            value = formatInteger(v.integer);
            break;
        case Value::Real:
            value = formatDouble(v.real);
            break;
        default:
            value.clear();
            break;
    }
    return d;
}

Diagnostic Select::getInteger(std::size_t column, std::int64_t& value, bool* isNull) {
    Diagnostic d = impl->readUpTo(column, isNull);
    if (!d.ok) {
        return d;
    }
    const Value& v = impl->values[column];
    switch (v.kind) {
        case Value::Integer:
            value = v.integer;
            return d;
        case Value::Real:
            if (wholeNumber(v.real, value)) {
                return d;
            }
            return failure("22018",
                           "the value of column " + std::to_string(column) + " is not an integer");
        case Value::Text: {
            double real = 0.0;
            if (parseInteger(v.text, value)) {
                return d;
            }
            if (parseDouble(v.text, real) && wholeNumber(real, value)) {
                return d;
            }
            return failure("22018",
                           "the value of column " + std::to_string(column) + " is not an integer");
        }
        default:
            value = 0;
            return d;
    }
}

Diagnostic Select::getReal(std::size_t column, double& value, bool* isNull) {
    Diagnostic d = impl->readUpTo(column, isNull);
    if (!d.ok) {
        return d;
    }
    const Value& v = impl->values[column];
    switch (v.kind) {
        case Value::Integer:
            value = static_cast<double>(v.integer);
            return d;
        case Value::Real:
            value = v.real;
            return d;
        case Value::Text:
            if (parseDouble(v.text, value)) {
                return d;
            }
            return failure("22018",
                           "the value of column " + std::to_string(column) + " is not a number");
        default:
            value = 0.0;
            return d;
    }
}

// ---------------------------------------------------------------- fetch(codes, out)

Diagnostic Select::Impl::bindColumns(const std::vector<std::uint32_t>& list) {
    if (list.size() > static_cast<std::size_t>(columnCount)) {
        return failure("07009", "the select has " + std::to_string(columnCount) + " columns, not " +
                                    std::to_string(list.size()));
    }
    columns.clear();
    columns.resize(list.size());
    std::size_t rowBytes = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        BoundColumn& c = columns[i];
        c.code = list[i];
        switch (c.code) {
            case StorageInteger:
                c.cType = SQL_C_SBIGINT;
                c.width = sizeof(SQLBIGINT);
                break;
            case StorageReal:
                c.cType = SQL_C_DOUBLE;
                c.width = sizeof(double);
                break;
            case StorageDate:
                c.cType = SQL_C_TYPE_DATE;
                c.width = sizeof(SQL_DATE_STRUCT);
                break;
            case StorageTime:
                c.cType = SQL_C_TYPE_TIME;
                c.width = sizeof(SQL_TIME_STRUCT);
                break;
            case StorageTimestamp:
                c.cType = SQL_C_TYPE_TIMESTAMP;
                c.width = sizeof(SQL_TIMESTAMP_STRUCT);
                break;
            default: {
                c.cType = SQL_C_CHAR;
                const SQLULEN declared = sizes[i];
                std::size_t bytes = declared == 0 || declared > maxTextBytes / 4
                                        ? maxTextBytes
                                        : static_cast<std::size_t>(declared) * 4;
                c.width = std::clamp(bytes, minTextBytes, maxTextBytes) + 1;
                break;
            }
        }
        rowBytes += c.width + sizeof(SQLLEN);
    }
    const std::size_t rows = rowsForBudget(rowBytes);

    SQLRETURN rc = SQLSetStmtAttr(statement, SQL_ATTR_ROW_BIND_TYPE,
                                  reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
    if (SQL_SUCCEEDED(rc)) {
        rc = SQLSetStmtAttr(statement, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows),
                            0);
    }
    std::size_t blockRows = rows;
    if (!SQL_SUCCEEDED(rc)) {
        // A driver without block cursors: one row per fetch.
        blockRows = 1;
        SQLSetStmtAttr(statement, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    }
    rowStatus.assign(blockRows, SQL_ROW_NOROW);
    SQLSetStmtAttr(statement, SQL_ATTR_ROW_STATUS_PTR, rowStatus.data(), 0);
    SQLSetStmtAttr(statement, SQL_ATTR_ROWS_FETCHED_PTR, &rowsFetched, 0);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        BoundColumn& c = columns[i];
        c.data = std::make_unique_for_overwrite<unsigned char[]>(c.width * blockRows);
        c.indicators = std::make_unique_for_overwrite<SQLLEN[]>(blockRows);
        rc = SQLBindCol(statement, static_cast<SQLUSMALLINT>(i + 1), c.cType, c.data.get(),
                        static_cast<SQLLEN>(c.width), c.indicators.get());
        if (!SQL_SUCCEEDED(rc)) {
            return diagnose(connection, rc, SQL_HANDLE_STMT, statement);
        }
    }
    SQLUINTEGER extensions = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(connection.dbc, SQL_GETDATA_EXTENSIONS, &extensions,
                                 sizeof extensions, nullptr))) {
        positionedReads = (extensions & SQL_GD_BLOCK) != 0 && (extensions & SQL_GD_BOUND) != 0;
    }
    fullBlocks = fillsBlocks(connection.dbc);
    codes = list;
    bound = true;
    return Diagnostic::success();
}

Diagnostic Select::Impl::nextBlock() {
    rowsFetched = rowsUnknown;
    position = 0;
    std::fill(rowStatus.begin(), rowStatus.end(), static_cast<SQLUSMALLINT>(SQL_ROW_NOROW));
    SQLRETURN rc;
    {
        RunningCall running(connection, statement, RunningCall::Continuation);
        rc = SQLFetch(statement);
    }
    // Texts longer than their buffers are read again by deliver(). The fetch
    // that finds no row may carry warnings too.
    Diagnostic d = diagnose(connection, rc, SQL_HANDLE_STMT, statement, true);
    classifyCancel(connection, d, statement);
    if (!d.ok || rc == SQL_NO_DATA) {
        rowsFetched = 0;
        atEnd = d.ok;
        return d;
    }
    const bool counted = rowsFetched != rowsUnknown;
    if (!counted) {
        // A driver that does not report the row count: the rows its status
        // array marks, or else one row.
        rowsFetched = static_cast<SQLULEN>(
            std::count_if(rowStatus.begin(), rowStatus.end(),
                          [](SQLUSMALLINT status) { return status != SQL_ROW_NOROW; }));
        if (rowsFetched == 0) {
            rowsFetched = 1;
        }
    }
    rowsFetched = std::min<SQLULEN>(rowsFetched, rowStatus.size());
    if (rowsFetched == 0) {
        // Success (with information) and no row: the end of the result.
        atEnd = true;
    } else if (fullBlocks && counted && rc == SQL_SUCCESS && rowsFetched < rowStatus.size()) {
        // A short block from a driver that fills them: the last rows.
        atEnd = true;
    }
    blockWarnings = d;
    return d;
}

Diagnostic Select::Impl::deliver(std::size_t row, DataHelper& out) {
    Diagnostic d;
    const SQLUSMALLINT status = rowStatus[row];
    if (status == SQL_ROW_ERROR) {
        Diagnostic e = blockWarnings;
        e.ok = false;
        e.warnings = false;
        if (e.state.empty()) {
            e.state = "HY000";
            e.message = "the row could not be read";
        }
        return e;
    }
    out.resetRecord(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const BoundColumn& c = columns[i];
        const SQLLEN indicator = c.indicators[row];
        if (indicator == SQL_NULL_DATA) {
            continue;
        }
        const unsigned char* at = c.data.get() + row * c.width;
        switch (c.code) {
            case StorageInteger: {
                SQLBIGINT v;
                std::memcpy(&v, at, sizeof v);
                out.setInteger(i, v);
                break;
            }
            case StorageReal: {
                double v;
                std::memcpy(&v, at, sizeof v);
                out.setReal(i, v);
                break;
            }
            case StorageDate: {
                SQL_DATE_STRUCT v;
                std::memcpy(&v, at, sizeof v);
                out.setReal(i, fromDate(v));
                break;
            }
            case StorageTime: {
                SQL_TIME_STRUCT v;
                std::memcpy(&v, at, sizeof v);
                out.setReal(i, fromTime(v));
                break;
            }
            case StorageTimestamp: {
                SQL_TIMESTAMP_STRUCT v;
                std::memcpy(&v, at, sizeof v);
                out.setReal(i, fromTimestamp(v));
                break;
            }
            default: {
                const bool truncated =
                    indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) >= c.width;
                if (!truncated) {
                    out.setString(i, reinterpret_cast<const char*>(at),
                                  static_cast<std::size_t>(indicator));
                    break;
                }
                // Read the whole text of this row's value where the driver
                // can position on a row of the block.
                Diagnostic e = failure("22001", "a text of column " + std::to_string(i) +
                                                    " is longer than its declared size");
                if (positionedReads) {
                    SQLRETURN rc = SQLSetPos(statement, static_cast<SQLSETPOSIROW>(row + 1),
                                             SQL_POSITION, SQL_LOCK_NO_CHANGE);
                    if (SQL_SUCCEEDED(rc)) {
                        Value v;
                        e = readText(static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, v);
                        if (e.ok) {
                            mergeWarnings(d, e);
                            out.setString(i, std::move(v.text));
                            break;
                        }
                    } else {
                        e = diagnose(connection, rc, SQL_HANDLE_STMT, statement);
                    }
                }
                return e;
            }
        }
    }
    d.row = true;
    return d;
}

Diagnostic Select::fetch(const std::vector<std::uint32_t>& codes, DataHelper& out) {
    Impl& s = *impl;
    if (s.mode == Impl::Mode::Rows) {
        return failure("HY010", "rows of this select are read with fetch() and the getters");
    }
    s.mode = Impl::Mode::Blocks;
    Diagnostic executed = s.execute();
    if (!executed.ok) {
        return executed;
    }
    if (cancelReached(s.connection, s.statement)) {
        return cancelledResult();
    }
    Diagnostic d;
    if (s.columnCount == 0) {
        mergeWarnings(d, s.executeWarnings);
        s.executeWarnings = Diagnostic::success();
        return d;
    }
    if (!s.bound) {
        Diagnostic b = s.bindColumns(codes);
        if (!b.ok) {
            return b;
        }
    } else if (codes != s.codes) {
        return failure("HY010", "the storage codes differ from those of the first fetch");
    }
    bool firstOfBlock = false;
    if (s.position >= s.rowsFetched) {
        if (s.atEnd) {
            return d;
        }
        Diagnostic b = s.nextBlock();
        if (!b.ok || s.rowsFetched == 0) {
            mergeWarnings(b, s.executeWarnings);
            s.executeWarnings = Diagnostic::success();
            return b;
        }
        firstOfBlock = true;
    }
    d = s.deliver(s.position++, out);
    if (firstOfBlock) {
        mergeWarnings(d, s.blockWarnings);
    }
    if (s.executeWarnings.warnings) {
        mergeWarnings(d, s.executeWarnings);
        s.executeWarnings = Diagnostic::success();
    }
    return d;
}

}  // namespace odbc
