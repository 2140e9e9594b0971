// The simulator driver (ANSI ODBC entry points): results, fetch and binding of columns, column
// descriptions.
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

namespace crvsim::driver {

// The chunk statement goes together with the source text kept beside it. SQLite accepts a null
// statement in sqlite3_finalize, and the pointer is nulled afterwards, so repeated calls do no
// harm.
void finalizeChunk(Stmt* s) {
    sqlite3_finalize(s->chunkVm);
    s->chunkVm = nullptr;
    s->chunkSource.clear();
}

// Ends the main statement for good, unlike closeCursor, which only resets it. The text in vmText
// is dropped with the statement it belongs to, and the chunk statement is finalized even when
// there is no main one.
void finalizeVm(Stmt* s) {
    if (s->vm) {
        sqlite3_finalize(s->vm);
        s->vm = nullptr;
        s->vmText.clear();
    }
    finalizeChunk(s);
}

// Ends the open result but keeps the statement, its SQL text and its column bindings, so it can be
// executed again. Without an open result this only clears state that is already empty.
void closeCursor(Stmt* s) {
    // The reset must come before live is cleared, as it stops the read that SQLite still holds for
    // this statement. A buffered result has no such read to end.
    if (s->live && s->vm)
        sqlite3_reset(s->vm);
    s->hasResult = false;
    s->live = false;
    s->pendingRow = false;
    s->exhausted = false;
    s->columns.clear();
    s->buffered = ResultSet();
    s->bufferedPos = 0;
    s->rowset.clear();
    // The fetch rule and its call counter belong to one result. Clearing both keeps a rule from
    // acting on a later result of the same statement.
    s->fetchRule.reset();
    s->fetchCalls = 0;
    // ODBC columns count from 1, so 0 matches none and the next SQLGetData starts its column from
    // the beginning.
    s->getDataColumn = 0;
}

namespace {

// Copies SQLite's current row into values that own their memory, since the pointers SQLite hands
// out end with the next step or reset. The statement must stand on a row.
std::vector<Value> currentVmRow(Stmt* s) {
    int n = sqlite3_column_count(s->vm);
    std::vector<Value> row;
    row.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(s->vm, i)) {
            case SQLITE_NULL:
                row.emplace_back();
                break;
            case SQLITE_INTEGER:
                row.emplace_back(sqlite3_column_int64(s->vm, i));
                break;
            case SQLITE_FLOAT:
                row.emplace_back(sqlite3_column_double(s->vm, i));
                break;
            // Text and blobs are both taken as bytes with an explicit length, so embedded zero
            // bytes survive. The pointer is fetched before the length, the order SQLite asks for.
            // SQLite gives a null pointer for an empty blob, which becomes an empty string here
            // and not a null value.
            default: {
                const auto* p = static_cast<const char*>(sqlite3_column_blob(s->vm, i));
                int len = sqlite3_column_bytes(s->vm, i);
                row.emplace_back(p ? std::string(p, static_cast<std::size_t>(len)) : std::string());
            }
        }
    }
    return row;
}

// Moves to the next row of the open result; false at its end. A live result then stands on
// SQLite's current row, a buffered one on buffered.rows[bufferedPos - 1].
bool advance(Stmt* s) {
    if (!s->live) {
        if (s->bufferedPos >= s->buffered.rows.size())
            return false;
        // A row shorter than the column list is padded with default values, the same ones that
        // stand for SQL NULL in currentVmRow. currentCell and SQLGetData can therefore index any
        // described column.
        s->buffered.rows[s->bufferedPos++].resize(s->columns.size());
        return true;
    }
    // The end is remembered because stepping a finished SQLite statement again would run it from
    // the start and return its rows a second time.
    if (s->exhausted)
        return false;
    // With pendingRow set the statement has already been stepped and stands on a row not yet
    // delivered. That row is used up by clearing the flag; stepping here would lose it.
    if (!s->pendingRow) {
        int rc = sqlite3_step(s->vm);
        if (rc == SQLITE_DONE) {
            s->exhausted = true;
            return false;
        }
        if (rc != SQLITE_ROW) {
            // The error is built before the reset and thrown after it, so the statement is already
            // released when the caller sees it. As exhausted is set too, the next fetch finds the
            // end of the result and does not repeat the failing step.
            SqlError e = sqliteError(s->dbc->db, rc);
            sqlite3_reset(s->vm);
            s->exhausted = true;
            throw e;
        }
    }
    s->pendingRow = false;
    return true;
}

// The values of the row the result stands on (a buffered row is moved out).
std::vector<Value> takeCurrentRow(Stmt* s) {
    // Moving a buffered row out leaves its slot without usable values, so currentCell must not be
    // called for that row afterwards. A live row is copied and stays readable.
    return s->live ? currentVmRow(s) : std::move(s->buffered.rows[s->bufferedPos - 1]);
}

// Column `col` (from 0) of the row the result stands on.
Cell currentCell(Stmt* s, std::size_t col) {
    // A live cell is read directly from SQLite and a buffered one from the stored row. bufferedPos
    // already points past the current row, hence the minus 1, and advance must have returned true
    // before.
    if (s->live)
        return cellOf(s->vm, static_cast<int>(col));
    return cellOf(s->buffered.rows[s->bufferedPos - 1][col]);
}

// The next row of the open result; false at its end.
bool nextRow(Stmt* s, std::vector<Value>& row) {
    if (!advance(s))
        return false;
    row = takeCurrentRow(s);
    return true;
}

}  // namespace

// Reads the rest of a live result into memory, so its SQLite statement no longer holds the
// connection (SQLite cannot drop a table while a statement reads).
void bufferLiveResult(Stmt* s) {
    if (!s->hasResult || !s->live)
        return;
    // Only rows not yet fetched are collected, including one marked by pendingRow. With 5 rows of
    // which 2 were fetched, 3 land in the buffer, and the next fetch returns the third row from
    // position 0.
    ResultSet rest;
    std::vector<Value> row;
    try {
        while (nextRow(s, row))
            rest.rows.push_back(std::move(row));
    } catch (const SqlError&) {
        // The rows read so far stay; the error is lost with the cursor's end.
    }
    sqlite3_reset(s->vm);
    // Columns, hasResult and rowset stay as they are, so the application can go on fetching and
    // SQLGetData still reads the row fetched last.
    s->live = false;
    s->buffered = std::move(rest);
    s->bufferedPos = 0;
}

// Goes through the statements of the same connection and turns their live results into buffered
// ones. The calling statement is left out, so its own result stays live.
void bufferOtherResults(Stmt* self) {
    for (Stmt* other : self->dbc->stmts)
        if (other != self)
            bufferLiveResult(other);
}

// Opens a result that is already complete in memory, with no SQLite statement behind it. The
// column descriptions are derived from rs before it is moved into the statement. A row count of -1
// tells the application that the number is not known.
void openBuffered(Stmt* s, ResultSet rs) {
    s->hasResult = true;
    s->live = false;
    s->columns.clear();
    for (const auto& c : rs.columns)
        s->columns.push_back(metaFromResult(c));
    s->buffered = std::move(rs);
    s->bufferedPos = 0;
    s->rowCount = -1;
}

namespace {

// Finds where row `row` of a bound column lies. Bound by column, values lie elem bytes apart: row
// 3 of an 8-byte type starts 24 bytes in. Bound by row, rowBindType is the size of the
// application's row structure: with 40 bytes, row 3 starts 120 bytes in.
char* boundAddress(Stmt* s, const BoundColumn& b, SQLULEN row, std::size_t elem) {
    if (!b.ptr)
        return nullptr;
    // The offset is read through the pointer on every call, so the application can shift all its
    // buffers between fetches without binding them again.
    SQLLEN offset = s->rowBindOffsetPtr ? *s->rowBindOffsetPtr : 0;
    std::size_t stride = s->rowBindType == SQL_BIND_BY_COLUMN ? elem : s->rowBindType;
    return static_cast<char*>(b.ptr) + offset + row * stride;
}

// Works like boundAddress, but bound by column the indicators form their own array with a step of
// sizeof(SQLLEN), whatever the size of the values. Bound by row, both use the same step.
SQLLEN* boundIndicator(Stmt* s, const BoundColumn& b, SQLULEN row) {
    if (!b.ind)
        return nullptr;
    SQLLEN offset = s->rowBindOffsetPtr ? *s->rowBindOffsetPtr : 0;
    std::size_t stride = s->rowBindType == SQL_BIND_BY_COLUMN ? sizeof(SQLLEN) : s->rowBindType;
    return reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(b.ind) + offset + row * stride);
}

enum class RowOutcome { Ok, Truncated, Error };

// A bound column as one fetch call writes it, its C type and element size resolved once.
struct BoundTarget {
    std::size_t column;  // from 0
    // Points into the statement's boundColumns, so a target is valid only until that vector
    // changes. fetch builds the list anew on each call.
    const BoundColumn* binding;
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    std::size_t elem;
};

// Prepares the list of columns to write once per fetch, so that the work per row does not repeat
// the type lookups.
std::vector<BoundTarget> boundTargets(const Stmt* s) {
    std::vector<BoundTarget> targets;
    // Entry 0 of boundColumns is never bound, as SQLBindCol refuses column 0. Bindings beyond the
    // result are ignored: with bindings up to column 5 and a result of 3 columns, last is 4 and
    // columns 1 to 3 are written.
    const std::size_t last = std::min(s->boundColumns.size(), s->columns.size() + 1);
    for (std::size_t col = 1; col < last; ++col) {
        const BoundColumn& b = s->boundColumns[col];
        if (!b.bound)
            continue;
        const SQLSMALLINT sqlType = s->columns[col - 1].sqlType;
        const SQLSMALLINT cType = b.cType == SQL_C_DEFAULT ? defaultCType(sqlType) : b.cType;
        // A size of 0 means the C type has no fixed size, as with text. The step between rows is
        // then the buffer length given at binding, with negative lengths taken as 0.
        std::size_t elem = fixedSize(cType);
        if (!elem)
            elem = static_cast<std::size_t>(std::max<SQLLEN>(b.bufferLength, 0));
        targets.push_back({col - 1, &b, cType, sqlType, elem});
    }
    return targets;
}

// Writes row `r` of the rowset into the bound columns; conversion errors and truncations are
// recorded as diagnostics of that row.
RowOutcome writeBoundRow(Stmt* s, SQLULEN r, const std::vector<BoundTarget>& targets) {
    // Truncation does not stop the row: the remaining columns are still written, and one warning
    // covers the whole row however many values were cut.
    bool truncated = false;
    for (const BoundTarget& t : targets) {
        const BoundColumn& b = *t.binding;
        const Cell v = currentCell(s, t.column);
        char* addr = boundAddress(s, b, r, t.elem);
        SQLLEN* ind = boundIndicator(s, b, r);
        if (!addr) {
            if (v.type != Cell::Null) {
                // Only the length is asked for.
                CellBuffer buf;
                if (ind)
                    *ind = static_cast<SQLLEN>(cellText(v, buf).size());
                // A null value does not end here. It goes on to putValue with a null address, so
                // that null handling stays in one place.
                continue;
            }
        } else if (v.type == Cell::Integer && t.cType == SQL_C_SBIGINT) {
            // The common cases, without the general conversion.
            std::memcpy(addr, &v.integer, sizeof v.integer);
            if (ind)
                *ind = sizeof v.integer;
            continue;
        } else if (v.type == Cell::Real && t.cType == SQL_C_DOUBLE) {
            // Values are copied bytewise because the application's address, after offset and step,
            // need not be aligned for the type.
            std::memcpy(addr, &v.real, sizeof v.real);
            if (ind)
                *ind = sizeof v.real;
            continue;
        } else if (SQL_TIMESTAMP_STRUCT ts;
                   v.type == Cell::Text &&
                   (t.cType == SQL_C_TYPE_DATE || t.cType == SQL_C_TYPE_TIMESTAMP) &&
                   parseStoredForm(v.text, ts)) {
            // Stored text that parseStoredForm does not accept never gets here; it falls through
            // to the general conversion below. A date target receives only year, month and day of
            // the parsed value.
            if (t.cType == SQL_C_TYPE_DATE) {
                const SQL_DATE_STRUCT d{ts.year, ts.month, ts.day};
                std::memcpy(addr, &d, sizeof d);
            } else {
                std::memcpy(addr, &ts, sizeof ts);
            }
            if (ind)
                *ind = static_cast<SQLLEN>(t.elem);
            continue;
        } else if (v.type == Cell::Text && t.cType == SQL_C_CHAR &&
                   static_cast<SQLLEN>(v.text.size()) < b.bufferLength) {
            // The strict comparison above leaves a byte for the terminator: with a 10-byte buffer
            // 9 characters are copied here, while 10 go to putValue. The copy is skipped for empty
            // text, whose data pointer may be null.
            if (!v.text.empty())
                std::memcpy(addr, v.text.data(), v.text.size());
            addr[v.text.size()] = '\0';
            if (ind)
                *ind = static_cast<SQLLEN>(v.text.size());
            continue;
        }
        try {
            if (putValue(v, t.cType, t.sqlType, addr, b.bufferLength, ind, nullptr) ==
                Put::Truncated)
                truncated = true;
        } catch (const SqlError& e) {
            // The first failing column ends the row. Columns before it are already written and
            // those after it keep their old buffer contents. Diagnostics count rows from 1, so r =
            // 0 is reported as row 1.
            addDiag(s, e.state(), e.what(), e.native(), static_cast<SQLLEN>(r + 1));
            return RowOutcome::Error;
        }
    }
    if (truncated)
        addDiag(s, "01004", "string data, right truncated", 0, static_cast<SQLLEN>(r + 1));
    return truncated ? RowOutcome::Truncated : RowOutcome::Ok;
}

// Fetches one rowset: applies a fetch rule if one is due, then moves row by row, writes the bound
// columns and reports status and row count. The first row is kept for SQLGetData.
SQLRETURN fetch(Stmt* s) {
    if (!s->hasResult)
        fail("24000", "invalid cursor state: no open result");
    Dbc* d = s->dbc;
    Running running(s);
    roundTrip(d);
    // Counting comes before the comparison, so a rule with atFetch 1 acts on the first fetch.
    // Calls are counted, not rows: a rowset of 100 rows counts once.
    ++s->fetchCalls;
    if (s->fetchRule && s->fetchRule->atFetch == s->fetchCalls) {
        control::Rule rule = *s->fetchRule;
        if (d->control)
            d->control->acted(rule.id);
        // This leaves before any row is taken, so the position in the result is unchanged. The
        // counter has moved on, so the next fetch does not meet the same rule and continues with
        // the row that was due.
        if (rule.action == control::Action::Fail)
            throw SqlError(rule.state.empty() ? "HY000" : rule.state, rule.message, rule.native);
        // Any action other than Fail adds a diagnostic, and the fetch then goes on as usual.
        addDiag(s, rule.state.empty() ? "01000" : rule.state, rule.message, rule.native);
    }
    SQLULEN want = std::max<SQLULEN>(s->rowArraySize, 1);
    s->rowset.clear();
    s->getDataColumn = 0;
    SQLULEN got = 0;
    SQLULEN failed = 0;
    const std::vector<BoundTarget> targets = boundTargets(s);
    if (s->rowsFetchedPtr)
        *s->rowsFetchedPtr = 0;
    for (SQLULEN r = 0; r < want; ++r) {
        try {
            if (!advance(s))
                break;
        } catch (const SqlError& e) {
            // An error while stepping ends the whole call, unlike a conversion error, which costs
            // only its row. The application's arrays are completed first: earlier rows keep their
            // status, this one is marked as failed and the rest as absent.
            if (s->rowStatusPtr) {
                s->rowStatusPtr[r] = SQL_ROW_ERROR;
                for (SQLULEN k = r + 1; k < want; ++k)
                    s->rowStatusPtr[k] = SQL_ROW_NOROW;
            }
            if (s->rowsFetchedPtr)
                *s->rowsFetchedPtr = got;
            throw;
        }
        // Values go straight from SQLite's row into the bound buffers.
        RowOutcome outcome = writeBoundRow(s, r, targets);
        if (s->rowStatusPtr)
            s->rowStatusPtr[r] = outcome == RowOutcome::Error       ? SQL_ROW_ERROR
                                 : outcome == RowOutcome::Truncated ? SQL_ROW_SUCCESS_WITH_INFO
                                                                    : SQL_ROW_SUCCESS;
        if (outcome == RowOutcome::Error)
            ++failed;
        // Must follow writeBoundRow, because taking a buffered row moves its values out. Later
        // rows of the rowset are not kept, since SQLGetData reads only the first.
        if (r == 0)
            s->rowset.push_back(takeCurrentRow(s));
        // Rows with conversion errors count as fetched too. If 3 rows are left for a rowset of 10,
        // got ends at 3 and the status entries 3 to 9 are set to SQL_ROW_NOROW.
        ++got;
    }
    if (s->rowStatusPtr)
        for (SQLULEN k = got; k < want; ++k)
            s->rowStatusPtr[k] = SQL_ROW_NOROW;
    if (s->rowsFetchedPtr)
        *s->rowsFetchedPtr = got;
    // The driver manager forwards no records with SQL_NO_DATA: a fetch that finds no row but
    // carries a warning succeeds with information and no row fetched.
    if (got == 0)
        return s->diags.empty() ? SQL_NO_DATA : SQL_SUCCESS;
    // Rows that could not be converted: an error when no row of the rowset could be.
    return failed == got ? SQL_ERROR : SQL_SUCCESS;
}

SQLRETURN columnAttribute(Stmt* s, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER charAttr,
                          SQLSMALLINT bufLen, SQLSMALLINT* strLen, SQLLEN* numAttr) {
    // The number of columns belongs to the result as a whole, so it is answered before the column
    // number is checked and also for a result without columns.
    if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
        if (numAttr)
            *numAttr = static_cast<SQLLEN>(s->columns.size());
        return SQL_SUCCESS;
    }
    if (col < 1 || col > s->columns.size())
        fail("07009", "invalid column number");
    const ColumnMeta& m = s->columns[col - 1];
    // Text fields go to the character buffer and numeric ones to numAttr. Each case below uses
    // exactly one of these helpers and leaves the other output untouched.
    auto text = [&](const std::string& t) {
        copyOutWarn(s, t, charAttr, bufLen, strLen);
        return SQL_SUCCESS;
    };
    auto number = [&](SQLLEN v) {
        if (numAttr)
            *numAttr = v;
        return SQL_SUCCESS;
    };
    switch (field) {
        case SQL_DESC_NAME:
        case SQL_DESC_LABEL:
        case SQL_DESC_BASE_COLUMN_NAME:
        case SQL_COLUMN_NAME:
            return text(m.name);
        case SQL_DESC_TABLE_NAME:
        case SQL_DESC_BASE_TABLE_NAME:
        case SQL_DESC_SCHEMA_NAME:
        case SQL_DESC_CATALOG_NAME:
        case SQL_DESC_LITERAL_PREFIX:
        case SQL_DESC_LITERAL_SUFFIX:
        case SQL_DESC_LOCAL_TYPE_NAME:
            return text("");
        case SQL_DESC_TYPE_NAME:
            switch (m.sqlType) {
                case SQL_BIGINT:
                    return text("BIGINT");
                case SQL_DOUBLE:
                    return text("DOUBLE");
                case SQL_TYPE_DATE:
                    return text("DATE");
                case SQL_TYPE_TIME:
                    return text("TIME");
                case SQL_TYPE_TIMESTAMP:
                    return text("TIMESTAMP");
                case SQL_LONGVARBINARY:
                    return text("BLOB");
                default:
                    return text("VARCHAR");
            }
        // The concise type tells date, time and timestamp apart, while SQL_DESC_TYPE below reports
        // all three as SQL_DATETIME. For other types both fields give the same value.
        case SQL_DESC_CONCISE_TYPE:
            return number(m.sqlType);
        case SQL_DESC_TYPE:
            return number(m.sqlType == SQL_TYPE_DATE || m.sqlType == SQL_TYPE_TIME ||
                                  m.sqlType == SQL_TYPE_TIMESTAMP
                              ? SQL_DATETIME
                              : m.sqlType);
        case SQL_DESC_LENGTH:
        case SQL_DESC_OCTET_LENGTH:
        case SQL_DESC_DISPLAY_SIZE:
        case SQL_COLUMN_LENGTH:
        case SQL_COLUMN_PRECISION:
        case SQL_DESC_PRECISION:
            return number(static_cast<SQLLEN>(m.size));
        case SQL_DESC_SCALE:
        case SQL_COLUMN_SCALE:
            return number(m.digits);
        case SQL_DESC_NULLABLE:
        case SQL_COLUMN_NULLABLE:
            return number(SQL_NULLABLE_UNKNOWN);
        case SQL_DESC_UNSIGNED:
            return number(m.sqlType == SQL_VARCHAR ? SQL_TRUE : SQL_FALSE);
        case SQL_DESC_AUTO_UNIQUE_VALUE:
        case SQL_DESC_FIXED_PREC_SCALE:
            return number(SQL_FALSE);
        case SQL_DESC_CASE_SENSITIVE:
            return number(m.sqlType == SQL_VARCHAR ? SQL_TRUE : SQL_FALSE);
        case SQL_DESC_SEARCHABLE:
            return number(SQL_PRED_SEARCHABLE);
        case SQL_DESC_UPDATABLE:
            return number(SQL_ATTR_READONLY);
        case SQL_DESC_NUM_PREC_RADIX:
            // The radix says what the precision counts: decimal digits for BIGINT, bits for
            // DOUBLE. It is 0 for types that are not numeric.
            return number(m.sqlType == SQL_BIGINT ? 10 : m.sqlType == SQL_DOUBLE ? 2 : 0);
        case SQL_DESC_UNNAMED:
            return number(m.name.empty() ? SQL_UNNAMED : SQL_NAMED);
        default:
            fail("HY091", "invalid descriptor field identifier " + std::to_string(field));
    }
}

// Columns present before execution: a plain statement is prepared to describe it.
void describeBeforeExecute(Stmt* s) {
    // An open result already has its columns, and preparing again would disturb the statement it
    // reads from. Without a prepared text there is nothing to describe.
    if (s->hasResult || !s->prepared)
        return;
    // Calls and rewritten statements are described once they ran; a text SQLite refuses is
    // reported by the execute.
    try {
        if (parseCall(s->sql) || isVersionQuery(s->sql) || mentionsVersionSchema(s->sql) ||
            parseCreateAs(s->sql))
            return;
        prepareVm(s, translateEscapes(s->sql));
    } catch (const SqlError&) {
        return;
    }
    describeVm(s);
}

}  // namespace
}  // namespace crvsim::driver

extern "C" {

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT stmt, SQLSMALLINT* count) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        // Describing first lets an application ask for columns between prepare and execute. Where
        // no description is possible yet, the count is that of the current column list, 0 after
        // the cursor was closed.
        describeBeforeExecute(s);
        if (count)
            *count = static_cast<SQLSMALLINT>(s->columns.size());
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT stmt, SQLUSMALLINT col, SQLCHAR* name, SQLSMALLINT bufLen,
                                 SQLSMALLINT* nameLen, SQLSMALLINT* type, SQLULEN* size,
                                 SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        describeBeforeExecute(s);
        if (col < 1 || col > s->columns.size())
            fail("07009", "invalid column number");
        const ColumnMeta& m = s->columns[col - 1];
        copyOutWarn(s, m.name, name, bufLen, nameLen);
        if (type)
            *type = m.sqlType;
        if (size)
            *size = m.size;
        if (digits)
            *digits = m.digits;
        if (nullable)
            *nullable = SQL_NULLABLE_UNKNOWN;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT stmt, SQLUSMALLINT col, SQLUSMALLINT field,
                                  SQLPOINTER charAttr, SQLSMALLINT bufLen, SQLSMALLINT* strLen,
                                  SQLLEN* numAttr) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        describeBeforeExecute(s);
        return columnAttribute(s, col, field, charAttr, bufLen, strLen, numAttr);
    });
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER value,
                             SQLLEN bufLen, SQLLEN* ind) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        if (col < 1)
            fail("07009", "bookmark columns are not supported");
        // Both pointers null removes the binding. With only the indicator given the column stays
        // bound, and writeBoundRow then reports lengths without writing values.
        if (!value && !ind) {
            if (col < s->boundColumns.size())
                s->boundColumns[col] = BoundColumn{};
        } else {
            // The vector is indexed by column number and grows as needed: binding column 5 first
            // makes 6 entries, and those skipped stay unbound.
            if (col >= s->boundColumns.size())
                s->boundColumns.resize(col + 1u);
            s->boundColumns[col] = BoundColumn{true, cType, value, bufLen, ind};
        }
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT stmt) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN { return fetch(s); });
}

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT stmt, SQLSMALLINT orientation, SQLLEN) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        // Results move forward only, so the unnamed offset argument is not used.
        if (orientation != SQL_FETCH_NEXT)
            fail("HY106", "only SQL_FETCH_NEXT is supported");
        return fetch(s);
    });
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT stmt, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER value,
                             SQLLEN bufLen, SQLLEN* ind) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        // An open result is not enough: rowset is empty before the first fetch and after one that
        // found no row.
        if (!s->hasResult || s->rowset.empty())
            fail("24000", "invalid cursor state: no row");
        if (col < 1 || col > s->columns.size())
            fail("07009", "invalid column number");
        // Position and end mark are kept for one column at a time. Moving to another column and
        // back starts the first one again from its beginning.
        if (s->getDataColumn != col) {
            s->getDataColumn = col;
            s->getDataOffset = 0;
            s->getDataDone = false;
        }
        if (s->getDataDone)
            return SQL_NO_DATA;
        const Value& v = s->rowset.front()[col - 1];
        SQLSMALLINT type =
            cType == SQL_C_DEFAULT ? defaultCType(s->columns[col - 1].sqlType) : cType;
        bool piecewise = type == SQL_C_CHAR || type == SQL_C_BINARY;
        Put p = putValue(cellOf(v), type, s->columns[col - 1].sqlType, value, bufLen, ind,
                         &s->getDataOffset);
        // Text and binary values can be read in pieces. While a piece is cut, getDataDone stays
        // false and the next call continues at getDataOffset. Once the rest fits, the value is
        // done and a further call for the same column returns SQL_NO_DATA. Other types are done
        // after one successful call.
        if (p == Put::Truncated && piecewise) {
            addDiag(s, "01004", "string data, right truncated");
            return SQL_SUCCESS;
        }
        s->getDataDone = true;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT stmt, SQLLEN* count) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        if (count)
            *count = s->rowCount;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT stmt) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        // A statement has a single result here, so asking for the next one closes the current one
        // and reports that no more follow.
        closeCursor(s);
        return SQL_NO_DATA;
    });
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
    Stmt* s = asStmt(stmt);
    if (!s)
        return SQL_INVALID_HANDLE;
    // The drop runs outside guarded, so nothing uses s once freeStmt has returned. The lock refers
    // to the mutex of the connection, not to one inside the statement.
    if (option == SQL_DROP) {
        std::lock_guard lock(s->dbc->callMutex);
        freeStmt(s);
        return SQL_SUCCESS;
    }
    return guarded(s, [&]() -> SQLRETURN {
        switch (option) {
            // SQL_CLOSE succeeds without an open cursor, whereas SQLCloseCursor reports 24000 in
            // that case. Bindings and parameters survive it and are cleared only by their own
            // options below.
            case SQL_CLOSE:
                closeCursor(s);
                break;
            case SQL_UNBIND:
                s->boundColumns.clear();
                break;
            case SQL_RESET_PARAMS:
                s->params.clear();
                break;
            default:
                fail("HY092", "invalid option");
        }
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT stmt) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        if (!s->hasResult)
            fail("24000", "invalid cursor state: no open cursor");
        closeCursor(s);
        return SQL_SUCCESS;
    });
}

}  // extern "C"
