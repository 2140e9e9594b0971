// Prepared inserts sent as parameter arrays.
#include "odbc/insert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal.h"

namespace odbc {

namespace {

// A value set for one parameter of the row being built.
struct Slot {
    enum Kind { Null, Text, Integer, Real } kind = Null;
    std::string text;
    std::int64_t integer = 0;
    double real = 0.0;
};

// The queued values of one column, in the column's own kind.
struct Queue {
    std::vector<std::string> texts;      // string columns
    std::vector<std::int64_t> integers;  // integer columns
    std::vector<double> reals;           // real, date, time and timestamp columns
    std::vector<bool> nulls;
};

bool isIntegral(double value) {
    return std::isfinite(value) && value == std::trunc(value) && value >= -0x1p63 && value < 0x1p63;
}

Diagnostic conversionFailure(std::size_t index, const char* what) {
    return failure("22018", "parameter " + std::to_string(index) + ": " + what);
}

}  // namespace

struct Insert::Impl {
    Impl(Connection& connection, std::string text, std::vector<ColumnInfo> columns)
        : connection(*connection.impl),
          text(std::move(text)),
          columns(std::move(columns)),
          row(this->columns.size()),
          queues(this->columns.size()) {}

    Connection::Impl& connection;
    std::string text;
    std::vector<ColumnInfo> columns;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    Diagnostic prepared;
    bool arrays = true;  // the driver takes parameter arrays

    std::vector<Slot> row;
    Diagnostic rowError;  // a setter's failure, answered by the next insert

    std::vector<Queue> queues;
    std::size_t queued = 0;
    bool inTransaction = false;

    Diagnostic set(std::size_t index, Slot slot);
    Diagnostic enqueue();
    Diagnostic send();
    Diagnostic execute(std::size_t rows, std::size_t first);
    void clearQueue();
    void endTransaction(SQLSMALLINT completion);
};

Diagnostic Insert::Impl::set(std::size_t index, Slot slot) {
    if (index >= row.size()) {
        rowError = failure("07009", "parameter " + std::to_string(index) + " is not in the insert");
        return rowError;
    }
    row[index] = std::move(slot);
    return Diagnostic::success();
}

Diagnostic Insert::Impl::enqueue() {
    // Convert every value first, so a row is queued whole or not at all.
    std::vector<Slot> converted(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
        const Slot& in = row[i];
        Slot& out = converted[i];
        if (in.kind == Slot::Null || columns[i].storage > StorageTimestamp) {
            continue;
        }
        switch (columns[i].storage) {
            case StorageString:
                out.kind = Slot::Text;
                out.text = in.kind == Slot::Text      ? in.text
                           : in.kind == Slot::Integer ? formatInteger(in.integer)
                                                      : formatDouble(in.real);
                break;
            case StorageInteger:
                out.kind = Slot::Integer;
                if (in.kind == Slot::Integer) {
                    out.integer = in.integer;
                } else if (in.kind == Slot::Real && isIntegral(in.real)) {
                    out.integer = static_cast<std::int64_t>(in.real);
                } else if (in.kind != Slot::Text || !parseInteger(in.text, out.integer)) {
                    return conversionFailure(i, "the value is not an integer");
                }
                break;
            default:
                out.kind = Slot::Real;
                if (in.kind == Slot::Real) {
                    out.real = in.real;
                } else if (in.kind == Slot::Integer) {
                    out.real = static_cast<double>(in.integer);
                } else if (!parseDouble(in.text, out.real)) {
                    return conversionFailure(i, "the value is not a number");
                }
                break;
        }
        // Dates and times must fit their structures.
        if (columns[i].storage == StorageDate) {
            SQL_DATE_STRUCT date{};
            if (!toDate(out.real, date)) {
                return failure("22008", "parameter " + std::to_string(i) + ": not a date");
            }
        } else if (columns[i].storage == StorageTime) {
            SQL_TIME_STRUCT time{};
            if (!toTime(out.real, time)) {
                return failure("22008", "parameter " + std::to_string(i) + ": not a time of day");
            }
        } else if (columns[i].storage == StorageTimestamp) {
            SQL_TIMESTAMP_STRUCT timestamp{};
            if (!toTimestamp(out.real, timestamp)) {
                return failure("22008", "parameter " + std::to_string(i) + ": not a timestamp");
            }
        }
    }
    for (std::size_t i = 0; i < converted.size(); ++i) {
        Queue& q = queues[i];
        Slot& v = converted[i];
        q.nulls.push_back(v.kind == Slot::Null);
        switch (columns[i].storage) {
            case StorageString:
                q.texts.push_back(std::move(v.text));
                break;
            case StorageInteger:
                q.integers.push_back(v.integer);
                break;
            case StorageReal:
            case StorageDate:
            case StorageTime:
            case StorageTimestamp:
                q.reals.push_back(v.real);
                break;
            default:
                break;
        }
    }
    ++queued;
    return Diagnostic::success();
}

void Insert::Impl::clearQueue() {
    for (Queue& q : queues) {
        q.texts.clear();
        q.integers.clear();
        q.reals.clear();
        q.nulls.clear();
    }
    queued = 0;
}

namespace {

// The parameter buffers of one batch, column by column.
struct Buffer {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN columnSize = 1;
    SQLSMALLINT digits = 0;
    std::size_t width = 1;
    std::vector<unsigned char> data;
    std::vector<SQLLEN> indicators;
};

void fillBuffer(const ColumnInfo& column, const Queue& q, std::size_t rows, Buffer& b) {
    b.indicators.assign(rows, SQL_NULL_DATA);
    switch (column.storage) {
        case StorageString: {
            std::size_t longest = 0;
            for (const std::string& t : q.texts) {
                longest = std::max(longest, t.size());
            }
            b.cType = SQL_C_CHAR;
            b.columnSize = std::max<std::size_t>(longest, 1);
            b.sqlType = longest > 32000 ? SQL_LONGVARCHAR : SQL_VARCHAR;
            b.width = longest + 1;
            b.data.assign(b.width * rows, 0);
            for (std::size_t r = 0; r < rows; ++r) {
                if (!q.nulls[r]) {
                    std::memcpy(b.data.data() + r * b.width, q.texts[r].data(), q.texts[r].size());
                    b.indicators[r] = static_cast<SQLLEN>(q.texts[r].size());
                }
            }
            return;
        }
        case StorageInteger:
            b.cType = SQL_C_SBIGINT;
            b.sqlType = SQL_BIGINT;
            b.columnSize = 19;
            b.width = sizeof(SQLBIGINT);
            b.data.assign(b.width * rows, 0);
            for (std::size_t r = 0; r < rows; ++r) {
                if (!q.nulls[r]) {
                    SQLBIGINT v = q.integers[r];
                    std::memcpy(b.data.data() + r * b.width, &v, sizeof v);
                    b.indicators[r] = 0;
                }
            }
            return;
        case StorageReal:
            b.cType = SQL_C_DOUBLE;
            b.sqlType = SQL_DOUBLE;
            b.columnSize = 15;
            b.width = sizeof(double);
            b.data.assign(b.width * rows, 0);
            for (std::size_t r = 0; r < rows; ++r) {
                if (!q.nulls[r]) {
                    std::memcpy(b.data.data() + r * b.width, &q.reals[r], sizeof(double));
                    b.indicators[r] = 0;
                }
            }
            return;
        case StorageDate:
        case StorageTime:
        case StorageTimestamp: {
            if (column.storage == StorageDate) {
                b.cType = SQL_C_TYPE_DATE;
                b.sqlType = SQL_TYPE_DATE;
                b.columnSize = 10;
                b.width = sizeof(SQL_DATE_STRUCT);
            } else if (column.storage == StorageTime) {
                b.cType = SQL_C_TYPE_TIME;
                b.sqlType = SQL_TYPE_TIME;
                b.columnSize = 8;
                b.width = sizeof(SQL_TIME_STRUCT);
            } else {
                b.cType = SQL_C_TYPE_TIMESTAMP;
                b.sqlType = SQL_TYPE_TIMESTAMP;
                b.columnSize = 26;
                b.digits = 6;
                b.width = sizeof(SQL_TIMESTAMP_STRUCT);
            }
            b.data.assign(b.width * rows, 0);
            for (std::size_t r = 0; r < rows; ++r) {
                if (q.nulls[r]) {
                    continue;
                }
                unsigned char* at = b.data.data() + r * b.width;
                // The values were checked when they were queued.
                if (column.storage == StorageDate) {
                    SQL_DATE_STRUCT v{};
                    toDate(q.reals[r], v);
                    std::memcpy(at, &v, sizeof v);
                } else if (column.storage == StorageTime) {
                    SQL_TIME_STRUCT v{};
                    toTime(q.reals[r], v);
                    std::memcpy(at, &v, sizeof v);
                } else {
                    SQL_TIMESTAMP_STRUCT v{};
                    toTimestamp(q.reals[r], v);
                    std::memcpy(at, &v, sizeof v);
                }
                b.indicators[r] = 0;
            }
            return;
        }
        default:
            // Always NULL.
            b.cType = SQL_C_CHAR;
            b.sqlType = SQL_VARCHAR;
            b.columnSize = 1;
            b.width = 1;
            b.data.assign(rows, 0);
            return;
    }
}

}  // namespace

Diagnostic Insert::Impl::send() {
    if (queued == 0) {
        return Diagnostic::success();
    }
    const std::size_t rows = queued;
    std::vector<Buffer> buffers(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        fillBuffer(columns[i], queues[i], rows, buffers[i]);
    }
    // Whatever happens now, these rows are never sent again.
    clearQueue();

    std::vector<SQLUSMALLINT> status(rows, SQL_PARAM_UNUSED);
    SQLULEN processed = 0;
    SQLFreeStmt(statement, SQL_RESET_PARAMS);
    if (arrays) {
        SQLRETURN rc = SQLSetStmtAttr(statement, SQL_ATTR_PARAM_BIND_TYPE,
                                      reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
        if (SQL_SUCCEEDED(rc)) {
            rc = SQLSetStmtAttr(statement, SQL_ATTR_PARAMSET_SIZE,
                                reinterpret_cast<SQLPOINTER>(rows), 0);
        }
        if (!SQL_SUCCEEDED(rc) && rows > 1) {
            arrays = false;
        }
    }
    const std::size_t perCall = arrays ? rows : 1;
    // The statement points at this call's status buffers only while it runs:
    // they are withdrawn on every way out, so no later execute writes to them.
    struct StatusBuffers {
        SQLHSTMT statement;
        bool set;
        ~StatusBuffers() {
            if (set) {
                SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
                SQLSetStmtAttr(statement, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
            }
        }
    } statusBuffers{statement, arrays};
    if (arrays) {
        SQLSetStmtAttr(statement, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
        SQLSetStmtAttr(statement, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    }

    Diagnostic warnings;
    for (std::size_t first = 0; first < rows; first += perCall) {
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            Buffer& b = buffers[i];
            SQLRETURN rc = SQLBindParameter(
                statement, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, b.cType, b.sqlType,
                b.columnSize, b.digits, b.data.data() + first * b.width,
                static_cast<SQLLEN>(b.width), b.indicators.data() + first);
            if (!SQL_SUCCEEDED(rc)) {
                return diagnose(connection, rc, SQL_HANDLE_STMT, statement);
            }
        }
        SQLRETURN rc;
        {
            RunningCall running(connection, statement);
            rc = SQLExecute(statement);
        }
        Diagnostic d = diagnose(connection, rc, SQL_HANDLE_STMT, statement);
        classifyCancel(connection, d);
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
    : impl(std::make_unique<Impl>(connection, std::move(insertText), std::move(columns))) {
    Impl& s = *impl;
    s.prepared = s.connection.allocateStatement(s.statement);
    if (!s.prepared.ok) {
        return;
    }
    s.connection.log(s.text);
    SQLRETURN rc;
    {
        RunningCall running(s.connection, s.statement);
        rc = SQLPrepare(s.statement, sqlText(s.text), static_cast<SQLINTEGER>(s.text.size()));
    }
    s.prepared = diagnose(s.connection, rc, SQL_HANDLE_STMT, s.statement);
    classifyCancel(s.connection, s.prepared);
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
    Slot slot;
    slot.kind = Slot::Text;
    slot.text = value;
    return impl->set(index, std::move(slot));
}

Diagnostic Insert::setInteger(std::size_t index, std::int64_t value) {
    Slot slot;
    slot.kind = Slot::Integer;
    slot.integer = value;
    return impl->set(index, std::move(slot));
}

Diagnostic Insert::setReal(std::size_t index, double value) {
    Slot slot;
    slot.kind = Slot::Real;
    slot.real = value;
    return impl->set(index, std::move(slot));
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
    return impl->set(index, Slot{});
}

Diagnostic Insert::insert(bool bulk) {
    Impl& s = *impl;
    Diagnostic rowError = s.rowError;
    s.rowError = Diagnostic::success();
    Diagnostic d = !s.prepared.ok ? s.prepared : rowError;
    if (d.ok && !bulk) {
        // Rows queued earlier go first, outside the transaction.
        d = s.send();
        if (d.ok && !s.inTransaction) {
            SQLRETURN rc = SQLSetConnectAttr(s.connection.dbc, SQL_ATTR_AUTOCOMMIT,
                                             reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
            d = diagnose(s.connection, rc, SQL_HANDLE_DBC, s.connection.dbc);
            s.inTransaction = d.ok;
        }
    }
    if (d.ok) {
        d = s.enqueue();
    }
    // The next row starts all NULL, whatever the outcome.
    s.row.assign(s.row.size(), Slot{});
    if (!d.ok) {
        return d;
    }
    if (!bulk || s.queued >= batchSize) {
        return s.send();
    }
    return d;
}

Diagnostic Insert::flush() {
    Impl& s = *impl;
    if (!s.prepared.ok) {
        return s.prepared;
    }
    return s.send();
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

}  // namespace odbc
