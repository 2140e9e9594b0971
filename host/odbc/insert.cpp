// Prepared inserts sent as parameter arrays.
#include "odbc/insert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal.h"

namespace odbc {

namespace {

bool isIntegral(double value) {
    return std::isfinite(value) && value == std::trunc(value) && value >= -0x1p63 && value < 0x1p63;
}

// Why the value set for a column of the current row cannot be sent; the
// insert of the row answers it.
enum class Bad : unsigned char { None, NotInteger, NotNumber, NotDate, NotTime, NotTimestamp };

Diagnostic badValue(std::size_t index, Bad bad) {
    const std::string at = "parameter " + std::to_string(index) + ": ";
    switch (bad) {
        case Bad::NotInteger:
            return failure("22018", at + "the value is not an integer");
        case Bad::NotNumber:
            return failure("22018", at + "the value is not a number");
        case Bad::NotDate:
            return failure("22008", at + "not a date");
        case Bad::NotTime:
            return failure("22008", at + "not a time of day");
        default:
            return failure("22008", at + "not a timestamp");
    }
}

// Bytes of the first text buffer of a string column: its width where known
// (within limits), so that most texts never widen it.
constexpr std::size_t defaultTextBytes = 64;
constexpr std::size_t maxFirstTextBytes = 1024;
// Longer texts are sent as long texts.
constexpr std::size_t longText = 32000;

std::size_t firstWidth(const ColumnInfo& column) {
    switch (column.storage) {
        case StorageString:
            return (column.width == 0 ? defaultTextBytes
                                      : std::min<std::size_t>(column.width, maxFirstTextBytes)) +
                   1;
        case StorageInteger:
            return sizeof(SQLBIGINT);
        case StorageReal:
            return sizeof(double);
        case StorageDate:
            return sizeof(SQL_DATE_STRUCT);
        case StorageTime:
            return sizeof(SQL_TIME_STRUCT);
        case StorageTimestamp:
            return sizeof(SQL_TIMESTAMP_STRUCT);
        default:
            return 1;
    }
}

// The parameter buffer of one column: a value and an indicator per row of a
// batch, bound to the statement.
struct Column {
    ColumnInfo info;
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN columnSize = 1;
    SQLSMALLINT digits = 0;
    std::size_t width = 1;  // bytes per value
    std::unique_ptr<unsigned char[]> data;
    std::unique_ptr<SQLLEN[]> indicators;
    Bad bad = Bad::None;
};

void describe(Column& c) {
    switch (c.info.storage) {
        case StorageString:
            c.cType = SQL_C_CHAR;
            c.columnSize = std::max<std::size_t>(c.width - 1, 1);
            c.sqlType = c.width - 1 > longText ? SQL_LONGVARCHAR : SQL_VARCHAR;
            break;
        case StorageInteger:
            c.cType = SQL_C_SBIGINT;
            c.sqlType = SQL_BIGINT;
            c.columnSize = 19;
            break;
        case StorageReal:
            c.cType = SQL_C_DOUBLE;
            c.sqlType = SQL_DOUBLE;
            c.columnSize = 15;
            break;
        case StorageDate:
            c.cType = SQL_C_TYPE_DATE;
            c.sqlType = SQL_TYPE_DATE;
            c.columnSize = 10;
            break;
        case StorageTime:
            c.cType = SQL_C_TYPE_TIME;
            c.sqlType = SQL_TYPE_TIME;
            c.columnSize = 8;
            break;
        case StorageTimestamp:
            c.cType = SQL_C_TYPE_TIMESTAMP;
            c.sqlType = SQL_TYPE_TIMESTAMP;
            c.columnSize = 26;
            c.digits = 6;
            break;
        default:
            // Always NULL.
            c.cType = SQL_C_CHAR;
            c.sqlType = SQL_VARCHAR;
            c.columnSize = 1;
            break;
    }
}

std::size_t rowBytes(const std::vector<Column>& columns) {
    std::size_t bytes = 0;
    for (const Column& c : columns) {
        bytes += c.width + sizeof(SQLLEN);
    }
    return bytes;
}

}  // namespace

std::size_t Insert::batchRowsFor(const std::vector<ColumnInfo>& columns) {
    std::size_t bytes = 0;
    for (const ColumnInfo& c : columns) {
        bytes += firstWidth(c) + sizeof(SQLLEN);
    }
    return rowsForBudget(bytes);
}

struct Insert::Impl {
    Impl(Connection& connection, std::string text, const std::vector<ColumnInfo>& infos)
        : connection(*connection.impl), text(std::move(text)), columns(infos.size()) {
        capacity = batchRowsFor(infos);
        for (std::size_t i = 0; i < infos.size(); ++i) {
            Column& c = columns[i];
            c.info = infos[i];
            c.width = firstWidth(c.info);
            describe(c);
            c.data = std::make_unique_for_overwrite<unsigned char[]>(c.width * capacity);
            c.indicators = std::make_unique_for_overwrite<SQLLEN[]>(capacity);
            c.indicators[0] = SQL_NULL_DATA;
        }
        status.assign(capacity, SQL_PARAM_UNUSED);
    }

    Connection::Impl& connection;
    std::string text;
    std::vector<Column> columns;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    Diagnostic prepared;
    bool arrays = true;     // the driver takes parameter arrays
    bool bound = false;     // the buffers are bound as they are now
    std::size_t capacity;   // rows per batch
    std::vector<SQLUSMALLINT> status;
    SQLULEN processed = 0;

    Diagnostic rowError;  // a setter's failure, answered by the next insert
    std::size_t queued = 0;  // rows before the current one, which is at row `queued`
    bool inTransaction = false;

    Column* at(std::size_t index);
    unsigned char* slot(Column& c) { return c.data.get() + queued * c.width; }
    void put(Column& c, const void* value, std::size_t size) {
        std::memcpy(slot(c), value, size);
        c.indicators[queued] = 0;
        c.bad = Bad::None;
    }
    void putText(Column& c, const char* value, std::size_t size);
    void putReal(Column& c, double value);
    void widen(Column& c, std::size_t bytes);
    void clearRow();
    Diagnostic sendKeepingRow();
    Diagnostic bind(std::size_t row);
    Diagnostic send();
    void endTransaction(SQLSMALLINT completion);
};

Column* Insert::Impl::at(std::size_t index) {
    if (index >= columns.size()) {
        rowError = failure("07009", "parameter " + std::to_string(index) + " is not in the insert");
        return nullptr;
    }
    return &columns[index];
}

void Insert::Impl::widen(Column& c, std::size_t bytes) {
    // Twice as wide at least, so a column widens a few times, not per row.
    const std::size_t width = std::max(bytes, 2 * c.width);
    std::size_t others = rowBytes(columns) - c.width;
    const std::size_t rows = std::max(queued + 1, std::min(capacity, rowsForBudget(others + width)));
    auto data = std::make_unique_for_overwrite<unsigned char[]>(width * rows);
    for (std::size_t r = 0; r < queued; ++r) {
        if (c.indicators[r] != SQL_NULL_DATA) {
            std::memcpy(data.get() + r * width, c.data.get() + r * c.width,
                        static_cast<std::size_t>(c.indicators[r]));
        }
    }
    c.data = std::move(data);
    c.width = width;
    describe(c);
    capacity = rows;
    bound = false;
}

void Insert::Impl::putText(Column& c, const char* value, std::size_t size) {
    if (size + 1 > c.width) {
        widen(c, size + 1);
    }
    unsigned char* to = slot(c);
    std::memcpy(to, value, size);
    to[size] = 0;
    c.indicators[queued] = static_cast<SQLLEN>(size);
    c.bad = Bad::None;
}

void Insert::Impl::putReal(Column& c, double value) {
    switch (c.info.storage) {
        case StorageString: {
            const std::string t = formatDouble(value);
            putText(c, t.data(), t.size());
            return;
        }
        case StorageInteger:
            if (isIntegral(value)) {
                const SQLBIGINT v = static_cast<SQLBIGINT>(value);
                put(c, &v, sizeof v);
            } else {
                c.bad = Bad::NotInteger;
            }
            return;
        case StorageReal:
            put(c, &value, sizeof value);
            return;
        case StorageDate: {
            SQL_DATE_STRUCT v{};
            if (toDate(value, v)) {
                put(c, &v, sizeof v);
            } else {
                c.bad = Bad::NotDate;
            }
            return;
        }
        case StorageTime: {
            SQL_TIME_STRUCT v{};
            if (toTime(value, v)) {
                put(c, &v, sizeof v);
            } else {
                c.bad = Bad::NotTime;
            }
            return;
        }
        case StorageTimestamp: {
            SQL_TIMESTAMP_STRUCT v{};
            if (toTimestamp(value, v)) {
                put(c, &v, sizeof v);
            } else {
                c.bad = Bad::NotTimestamp;
            }
            return;
        }
        default:
            return;  // always NULL
    }
}

void Insert::Impl::clearRow() {
    for (Column& c : columns) {
        c.indicators[queued] = SQL_NULL_DATA;
        c.bad = Bad::None;
    }
}

// Sends the queued rows; the row being built moves to the first row of the
// buffers.
Diagnostic Insert::Impl::sendKeepingRow() {
    const std::size_t current = queued;
    Diagnostic d = send();
    for (Column& c : columns) {
        c.indicators[0] = c.indicators[current];
        if (current != 0 && c.indicators[current] != SQL_NULL_DATA) {
            std::memcpy(c.data.get(), c.data.get() + current * c.width, c.width);
        }
    }
    return d;
}

// Binds every column at row `row` of its buffer.
Diagnostic Insert::Impl::bind(std::size_t row) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        Column& c = columns[i];
        SQLRETURN rc = SQLBindParameter(
            statement, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, c.cType, c.sqlType,
            c.columnSize, c.digits, c.data.get() + row * c.width, static_cast<SQLLEN>(c.width),
            c.indicators.get() + row);
        if (!SQL_SUCCEEDED(rc)) {
            bound = false;
            return diagnose(connection, rc, SQL_HANDLE_STMT, statement);
        }
    }
    return Diagnostic::success();
}

Diagnostic Insert::Impl::send() {
    if (queued == 0) {
        return Diagnostic::success();
    }
    const std::size_t rows = queued;
    // Whatever happens now, these rows are never sent again.
    queued = 0;

    if (arrays) {
        SQLRETURN rc = SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE,
                                      reinterpret_cast<SQLPOINTER>(rows), 0);
        if (!SQL_SUCCEEDED(rc) && rows > 1) {
            arrays = false;
            bound = false;
            SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
            SQLSetStmtAttr(statement, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
        }
    }
    const std::size_t perCall = arrays ? rows : 1;
    std::fill_n(status.begin(), rows, static_cast<SQLUSMALLINT>(SQL_PARAM_UNUSED));

    Diagnostic warnings;
    for (std::size_t first = 0; first < rows; first += perCall) {
        if (!arrays || !bound) {
            Diagnostic b = bind(first);
            if (!b.ok) {
                return b;
            }
            bound = arrays;
        }
        SQLRETURN rc;
        {
            RunningCall running(connection, statement, RunningCall::Execution);
            rc = SQLExecute(statement);
        }
        Diagnostic d = diagnose(connection, rc, SQL_HANDLE_STMT, statement);
        classifyCancel(connection, d, statement);
        if (!d.ok) {
            return d;
        }
        if (arrays) {
            for (std::size_t r = 0; r < rows; ++r) {
                if (status[r] == SQL_PARAM_ERROR) {
                    d.ok = false;
                    d.warnings = false;
                    if (d.state.empty()) {
                        d.state = "HY000";
                        d.message = "row " + std::to_string(r) + " of the batch was not inserted";
                    }
                    return d;
                }
            }
        }
        mergeWarnings(warnings, d);
    }
    return warnings;
}

void Insert::Impl::endTransaction(SQLSMALLINT completion) {
    if (!inTransaction) {
        return;
    }
    SQLEndTran(SQL_HANDLE_DBC, connection.dbc, completion);
    SQLSetConnectAttr(connection.dbc, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    inTransaction = false;
}

Insert::Insert(Connection& connection, std::string insertText, std::vector<ColumnInfo> columns)
    : impl(std::make_unique<Impl>(connection, std::move(insertText), columns)) {
    Impl& s = *impl;
    s.prepared = s.connection.allocateStatement(s.statement);
    if (!s.prepared.ok) {
        return;
    }
    s.connection.log(s.text);
    SQLRETURN rc;
    {
        RunningCall running(s.connection, s.statement, RunningCall::Execution);
        rc = SQLPrepare(s.statement, sqlText(s.text), static_cast<SQLINTEGER>(s.text.size()));
    }
    s.prepared = diagnose(s.connection, rc, SQL_HANDLE_STMT, s.statement);
    classifyCancel(s.connection, s.prepared, s.statement);
    if (!s.prepared.ok) {
        return;
    }
    // The status buffers live as long as the statement.
    SQLRETURN set = SQLSetStmtAttr(s.statement, SQL_ATTR_PARAM_BIND_TYPE,
                                   reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
    if (SQL_SUCCEEDED(set)) {
        SQLSetStmtAttr(s.statement, SQL_ATTR_PARAM_STATUS_PTR, s.status.data(), 0);
        SQLSetStmtAttr(s.statement, SQL_ATTR_PARAMS_PROCESSED_PTR, &s.processed, 0);
    } else {
        s.arrays = false;
    }
}

Insert::~Insert() {
    // Rows that were never flushed are abandoned: sending them here would
    // run a batch after a cancel or failure, inside a destructor.
    Impl& s = *impl;
    s.endTransaction(SQL_ROLLBACK);
    if (s.statement != SQL_NULL_HSTMT) {
        SQLFreeHandle(SQL_HANDLE_STMT, s.statement);
    }
}

Diagnostic Insert::setString(std::size_t index, const std::string& value) {
    Impl& s = *impl;
    Column* c = s.at(index);
    if (c == nullptr) {
        return s.rowError;
    }
    switch (c->info.storage) {
        case StorageString:
            s.putText(*c, value.data(), value.size());
            break;
        case StorageInteger: {
            std::int64_t v = 0;
            if (parseInteger(value, v)) {
                const SQLBIGINT b = v;
                s.put(*c, &b, sizeof b);
            } else {
                c->bad = Bad::NotInteger;
            }
            break;
        }
        case StorageReal:
        case StorageDate:
        case StorageTime:
        case StorageTimestamp: {
            double v = 0.0;
            if (parseDouble(value, v)) {
                s.putReal(*c, v);
            } else {
                c->bad = Bad::NotNumber;
            }
            break;
        }
        default:
            break;
    }
    return Diagnostic::success();
}

Diagnostic Insert::setInteger(std::size_t index, std::int64_t value) {
    Impl& s = *impl;
    Column* c = s.at(index);
    if (c == nullptr) {
        return s.rowError;
    }
    if (c->info.storage == StorageString) {
        const std::string t = formatInteger(value);
        s.putText(*c, t.data(), t.size());
    } else if (c->info.storage == StorageInteger) {
        const SQLBIGINT v = value;
        s.put(*c, &v, sizeof v);
    } else {
        s.putReal(*c, static_cast<double>(value));
    }
    return Diagnostic::success();
}

Diagnostic Insert::setReal(std::size_t index, double value) {
    Impl& s = *impl;
    Column* c = s.at(index);
    if (c == nullptr) {
        return s.rowError;
    }
    s.putReal(*c, value);
    return Diagnostic::success();
}

Diagnostic Insert::setDate(std::size_t index, double days) {
    return setReal(index, days);
}

Diagnostic Insert::setTime(std::size_t index, double seconds) {
    return setReal(index, seconds);
}

Diagnostic Insert::setDatetime(std::size_t index, double seconds) {
    return setReal(index, seconds);
}

Diagnostic Insert::setNull(std::size_t index) {
    Impl& s = *impl;
    Column* c = s.at(index);
    if (c == nullptr) {
        return s.rowError;
    }
    c->indicators[s.queued] = SQL_NULL_DATA;
    c->bad = Bad::None;
    return Diagnostic::success();
}

Diagnostic Insert::insert(bool bulk) {
    Impl& s = *impl;
    Diagnostic rowError = s.rowError;
    s.rowError = Diagnostic::success();
    Diagnostic d = !s.prepared.ok ? s.prepared : rowError;
    if (d.ok && !bulk && s.queued > 0) {
        // Rows queued earlier go first, outside the transaction.
        d = s.sendKeepingRow();
    }
    if (d.ok && !bulk && !s.inTransaction) {
        SQLRETURN rc = SQLSetConnectAttr(s.connection.dbc, SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        d = diagnose(s.connection, rc, SQL_HANDLE_DBC, s.connection.dbc);
        s.inTransaction = d.ok;
    }
    if (d.ok) {
        // A row is queued whole or not at all.
        for (std::size_t i = 0; i < s.columns.size(); ++i) {
            if (s.columns[i].bad != Bad::None) {
                d = badValue(i, s.columns[i].bad);
                break;
            }
        }
    }
    if (d.ok) {
        ++s.queued;
    }
    if (d.ok && (!bulk || s.queued >= s.capacity)) {
        d = s.send();
    }
    // The next row starts all NULL, whatever the outcome.
    s.clearRow();
    return d;
}

Diagnostic Insert::flush() {
    Impl& s = *impl;
    if (!s.prepared.ok) {
        return s.prepared;
    }
    return s.sendKeepingRow();
}

Diagnostic Insert::commit() {
    Impl& s = *impl;
    Diagnostic d = flush();
    if (!d.ok || !s.inTransaction) {
        return d;
    }
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, s.connection.dbc, SQL_COMMIT);
    Diagnostic c = diagnose(s.connection, rc, SQL_HANDLE_DBC, s.connection.dbc);
    if (c.ok) {
        s.endTransaction(SQL_COMMIT);
    }
    mergeWarnings(c, d);
    return c;
}

std::size_t Insert::pendingRows() const {
    return impl->queued;
}

std::size_t Insert::batchRows() const {
    return impl->capacity;
}

}  // namespace odbc
