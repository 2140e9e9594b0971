// Shared internals of the simulator driver's ODBC entry points (simdb/driver/*.cpp).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "handles.h"

namespace crvsim::driver {

inline void addDiag(Handle* h, std::string state, std::string message, SQLINTEGER native = 0,
                    SQLLEN row = SQL_NO_ROW_NUMBER) {
    h->diags.push_back({std::move(state), native, std::move(message), row});
}

// The connection a connection or statement handle works on; null for other handles.
inline Dbc* connectionOf(Handle* h) {
    if (h->kind == HandleKind::Dbc)
        return static_cast<Dbc*>(h);
    if (h->kind == HandleKind::Stmt)
        return static_cast<Stmt*>(h)->dbc;
    return nullptr;
}

// Runs the body of an entry point under its connection's call lock: clears the handle's
// diagnostics, turns exceptions into diagnostics, and answers SQL_SUCCESS_WITH_INFO when a
// successful call left records.
template <class F>
SQLRETURN guarded(Handle* h, F&& body) {
    if (!h)
        return SQL_INVALID_HANDLE;
    std::unique_lock<std::mutex> lock;
    if (Dbc* d = connectionOf(h))
        lock = std::unique_lock(d->callMutex);
    h->diags.clear();
    SQLRETURN rc;
    try {
        rc = body();
    } catch (const SqlError& e) {
        addDiag(h, e.state(), e.what(), e.native());
        rc = SQL_ERROR;
    } catch (const std::bad_alloc&) {
        addDiag(h, "HY001", "memory allocation error");
        rc = SQL_ERROR;
    } catch (const std::exception& e) {
        addDiag(h, "HY000", e.what());
        rc = SQL_ERROR;
    } catch (...) {
        addDiag(h, "HY000", "unexpected error");
        rc = SQL_ERROR;
    }
    if (rc == SQL_SUCCESS && !h->diags.empty())
        rc = SQL_SUCCESS_WITH_INFO;
    h->lastReturn = rc;
    return rc;
}

[[noreturn]] inline void fail(const char* state, const std::string& message) {
    throw SqlError(state, message);
}

// Copies a text into an application buffer; true when it had to be truncated.
template <class LenT>
bool copyOut(const std::string& s, SQLPOINTER out, SQLLEN bufLen, LenT* outLen) {
    if (outLen)
        *outLen = static_cast<LenT>(s.size());
    if (!out || bufLen <= 0)
        return !s.empty();
    std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(bufLen - 1));
    std::memcpy(out, s.data(), n);
    static_cast<char*>(out)[n] = '\0';
    return n < s.size();
}

// Marks a call in progress on a statement, so SQLCancel from another thread can stop it.
class Running {
public:
    explicit Running(Stmt* s) : s_(s) {
        s_->dbc->interrupt = false;
        s_->executing = true;
    }
    ~Running() {
        s_->executing = false;
        s_->dbc->interrupt = false;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    Stmt* s_;
};

// A blank of SQL text or of a number's text (space, tab, newline, vertical tab, form feed, CR).
inline bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Result of writing one value into an application buffer.
enum class Put { Ok, Truncated };

// A value as the fetch reads it, without a copy: a cell of a buffered row or a column of the
// row SQLite stands on (valid until the next step).
struct Cell {
    enum Type { Null, Integer, Real, Text } type = Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view text;
};

// Room for a number as text.
using CellBuffer = std::array<char, 32>;

// handles.cpp
void copyOutWarn(Handle* h, const std::string& s, SQLPOINTER out, SQLLEN bufLen,
                 SQLSMALLINT* outLen);
std::string textArg(SQLCHAR* p, SQLINTEGER len);
std::string lower(std::string s);
Env* asEnv(SQLHANDLE h);
Dbc* asDbc(SQLHANDLE h);
Stmt* asStmt(SQLHANDLE h);
void freeStmt(Stmt* s);

// execute.cpp
void roundTrip(Dbc* d);
int progressHandler(void* p);
// How long a statement (or the set-up of a connection) waits for a lock that another
// connection holds.
constexpr std::chrono::seconds kLockWait{60};
int busyHandler(void* p, int count);
void prepareVm(Stmt* s, const std::string& text);
void describeVm(Stmt* s);

// convert.cpp
ColumnMeta metaFromDecl(const char* name, const char* decl, int valueType);
ColumnMeta metaFromResult(const Column& c);
SQLSMALLINT defaultCType(SQLSMALLINT sqlType);
std::size_t fixedSize(SQLSMALLINT cType);
Put putValue(const Cell& v, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLPOINTER ptr, SQLLEN bufLen,
             SQLLEN* ind, std::size_t* offset);
int bindParam(Stmt* s, sqlite3_stmt* vm, const BoundParam& p, SQLULEN row, int index,
              bool inPlace);
// The stored forms "YYYY-MM-DD" and "YYYY-MM-DD HH:MM:SS"; false for any other text.
bool parseStoredForm(std::string_view s, SQL_TIMESTAMP_STRUCT& ts);
Cell cellOf(const Value& v);
Cell cellOf(sqlite3_stmt* vm, int column);
// The value as text; numbers are written into `buf`.
std::string_view cellText(const Cell& c, CellBuffer& buf);

// fetch.cpp
void finalizeVm(Stmt* s);
void finalizeChunk(Stmt* s);
void closeCursor(Stmt* s);
void bufferLiveResult(Stmt* s);
void bufferOtherResults(Stmt* self);
void openBuffered(Stmt* s, ResultSet rs);

// connect.cpp
void closeDatabase(Dbc* d);

}  // namespace crvsim::driver
