// The simulator driver (ANSI ODBC entry points): handles, diagnostics and handle attributes.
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

// Implements the ODBC entry points that create, free, configure and inspect the driver's handles.
// Each incoming SQLHANDLE is first turned into a typed object through its kind tag, so a handle of
// the wrong kind becomes null instead of being misread. Ownership runs downwards: an environment
// lists its connections and a connection lists its statements, and freeing has to keep those lists
// and the back pointers in step. Attribute calls run inside guarded and mostly read or write plain
// fields of the statement, while the diagnostic calls read the records that other calls left on
// the handle. The small text helpers at the top convert between ODBC buffers and std::string.
void copyOutWarn(Handle* h, const std::string& s, SQLPOINTER out, SQLLEN bufLen,
                 SQLSMALLINT* outLen) {
    // A null buffer means the caller only asks for the length, so a text that does not fit adds a
    // warning only when there was a buffer to cut it for.
    if (copyOut(s, out, bufLen, outLen) && out)
        addDiag(h, "01004", "string data, right truncated");
}

// Turns an ODBC text argument into a string. A counted text need not end in a null: "abcdef" with
// len 3 gives "abc". A null pointer gives an empty string, so callers cannot tell it from an empty
// text.
std::string textArg(SQLCHAR* p, SQLINTEGER len) {
    if (!p)
        return {};
    // SQL_NTS is itself negative, so this test has to come before the one that turns negative
    // lengths into an empty string.
    if (len == SQL_NTS)
        return reinterpret_cast<const char*>(p);
    if (len < 0)
        return {};
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
}

std::string lower(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, which a plain char holding a non-ASCII byte can be.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace crvsim::driver

// The statement owns both SQLite statements and finalizes them here, so it has to be destroyed
// while the connection's SQLite handle is still open.
Stmt::~Stmt() {
    if (vm)
        sqlite3_finalize(vm);
    if (chunkVm)
        sqlite3_finalize(chunkVm);
}

namespace crvsim::driver {

// The pointer must be null or a live handle, because kind is read through it. Handles travel as
// void* and are read back as Handle*, which relies on Handle being the first and only base of the
// handle types; asDbc and asStmt depend on the same layout.
Env* asEnv(SQLHANDLE h) {
    auto* p = static_cast<Handle*>(h);
    return p && p->kind == HandleKind::Env ? static_cast<Env*>(p) : nullptr;
}

Dbc* asDbc(SQLHANDLE h) {
    auto* p = static_cast<Handle*>(h);
    return p && p->kind == HandleKind::Dbc ? static_cast<Dbc*>(p) : nullptr;
}

Stmt* asStmt(SQLHANDLE h) {
    auto* p = static_cast<Handle*>(h);
    return p && p->kind == HandleKind::Stmt ? static_cast<Stmt*>(p) : nullptr;
}

namespace {

// Resolves a handle for the diagnostic calls, which get its type as a separate argument. The
// stated type and the stored kind must agree: a statement passed as SQL_HANDLE_DBC gives null, and
// the caller then answers SQL_INVALID_HANDLE.
Handle* asHandle(SQLSMALLINT type, SQLHANDLE h) {
    switch (type) {
        case SQL_HANDLE_ENV:
            return asEnv(h);
        case SQL_HANDLE_DBC:
            return asDbc(h);
        case SQL_HANDLE_STMT:
            return asStmt(h);
        case SQL_HANDLE_DESC: {
            // A descriptor has no state beyond the common Handle part, so the base pointer is
            // enough here.
            auto* p = static_cast<Handle*>(h);
            return p && p->kind == HandleKind::Desc ? p : nullptr;
        }
        default:
            return nullptr;
    }
}

}  // namespace

// Unlinks the statement before deleting it, so the connection's set never holds a dangling
// pointer. It takes no lock itself: SQLFreeHandle already holds callMutex when it frees a single
// statement, and locking that non-recursive mutex again would deadlock.
void freeStmt(Stmt* s) {
    s->dbc->stmts.erase(s);
    delete s;
}

}  // namespace crvsim::driver

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    if (!output)
        return SQL_ERROR;
    try {
        switch (type) {
            case SQL_HANDLE_ENV:
                *output = new Env();
                return SQL_SUCCESS;
            case SQL_HANDLE_DBC: {
                // The parent is checked before anything is allocated, so a bad input handle leaves
                // nothing to undo.
                Env* e = asEnv(input);
                if (!e)
                    return SQL_INVALID_HANDLE;
                auto* d = new Dbc(e);
                e->dbcs.insert(d);
                *output = d;
                return SQL_SUCCESS;
            }
            case SQL_HANDLE_STMT: {
                Dbc* d = asDbc(input);
                if (!d)
                    return SQL_INVALID_HANDLE;
                // A statement needs an open database. The error is recorded on the connection, as
                // there is no statement handle yet to carry it, and older records are cleared
                // first so that this one is record number 1.
                if (!d->db) {
                    d->diags.clear();
                    addDiag(d, "08003", "connection not open");
                    return SQL_ERROR;
                }
                auto* s = new Stmt(d);
                // The set of statements is shared by the calls on this connection, so it is
                // changed under callMutex, as it is when a single statement is freed.
                std::lock_guard lock(d->callMutex);
                d->stmts.insert(s);
                *output = s;
                return SQL_SUCCESS;
            }
            default:
                return SQL_ERROR;
        }
    } catch (...) {
        // An exception such as std::bad_alloc must not cross the C interface, so it ends here as a
        // plain error code.
        return SQL_ERROR;
    }
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    switch (type) {
        case SQL_HANDLE_ENV: {
            Env* e = asEnv(handle);
            if (!e)
                return SQL_INVALID_HANDLE;
            // An environment that still has connections is refused, because each Dbc keeps a
            // pointer to it and uses that pointer when it is freed.
            if (!e->dbcs.empty())
                return SQL_ERROR;
            delete e;
            return SQL_SUCCESS;
        }
        case SQL_HANDLE_DBC: {
            Dbc* d = asDbc(handle);
            if (!d)
                return SQL_INVALID_HANDLE;
            // The loop walks a copy of the set because freeStmt erases from the original, which
            // would invalidate the iterator in use.
            for (Stmt* s : std::vector<Stmt*>(d->stmts.begin(), d->stmts.end()))
                freeStmt(s);
            // This comes after the statements are gone, since SQLite does not fully close a
            // connection that still has unfinalized statements.
            closeDatabase(d);
            d->env->dbcs.erase(d);
            delete d;
            return SQL_SUCCESS;
        }
        case SQL_HANDLE_STMT: {
            Stmt* s = asStmt(handle);
            if (!s)
                return SQL_INVALID_HANDLE;
            // The mutex belongs to the connection, not to the statement, so the guard can still
            // unlock it after freeStmt has deleted s.
            std::lock_guard lock(s->dbc->callMutex);
            freeStmt(s);
            return SQL_SUCCESS;
        }
        default:
            return SQL_ERROR;
    }
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
    Env* e = asEnv(env);
    return guarded(e, [&]() -> SQLRETURN {
        // The version number arrives in the pointer argument itself, not in memory it points to:
        // the value 3 comes as the pointer 3. The cast goes through the pointer-sized SQLLEN
        // before narrowing. Other attributes are accepted and ignored.
        if (attribute == SQL_ATTR_ODBC_VERSION)
            e->odbcVersion = static_cast<SQLINTEGER>(reinterpret_cast<SQLLEN>(value));
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                                SQLINTEGER* length) {
    Env* e = asEnv(env);
    return guarded(e, [&]() -> SQLRETURN {
        // An attribute that is not handled below is reported as 0 with success, not as an error.
        SQLINTEGER v = 0;
        if (attribute == SQL_ATTR_ODBC_VERSION)
            v = e->odbcVersion;
        else if (attribute == SQL_ATTR_OUTPUT_NTS)
            v = SQL_TRUE;
        if (value)
            *static_cast<SQLINTEGER*>(value) = v;
        if (length)
            *length = sizeof v;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        // Depending on the attribute, the argument is a number or an address. n is the numeric
        // reading; the pointer cases use value itself and store the caller's address, so that
        // memory must stay valid for as long as the statement may use it. Null clears such a
        // pointer.
        auto n = reinterpret_cast<SQLULEN>(value);
        switch (attribute) {
            case SQL_ATTR_ROW_ARRAY_SIZE:
            // Both attributes share one field, so setting either changes what SQLGetStmtAttr
            // reports for the other.
            case SQL_ROWSET_SIZE:
                // Zero rows is refused, in line with the field's initial value of 1; the parameter
                // set size follows the same rule.
                if (n == 0)
                    fail("HY024", "invalid attribute value");
                s->rowArraySize = n;
                break;
            case SQL_ATTR_ROWS_FETCHED_PTR:
                s->rowsFetchedPtr = static_cast<SQLULEN*>(value);
                break;
            case SQL_ATTR_ROW_STATUS_PTR:
                s->rowStatusPtr = static_cast<SQLUSMALLINT*>(value);
                break;
            case SQL_ATTR_ROW_BIND_TYPE:
                s->rowBindType = n;
                break;
            case SQL_ATTR_ROW_BIND_OFFSET_PTR:
                s->rowBindOffsetPtr = static_cast<SQLLEN*>(value);
                break;
            case SQL_ATTR_PARAMSET_SIZE:
                if (n == 0)
                    fail("HY024", "invalid attribute value");
                s->paramsetSize = n;
                break;
            case SQL_ATTR_PARAM_BIND_TYPE:
                s->paramBindType = n;
                break;
            case SQL_ATTR_PARAM_STATUS_PTR:
                s->paramStatusPtr = static_cast<SQLUSMALLINT*>(value);
                break;
            case SQL_ATTR_PARAMS_PROCESSED_PTR:
                s->paramsProcessedPtr = static_cast<SQLULEN*>(value);
                break;
            case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
                s->paramBindOffsetPtr = static_cast<SQLLEN*>(value);
                break;
            case SQL_ATTR_PARAM_OPERATION_PTR:
                s->paramOperationPtr = static_cast<SQLUSMALLINT*>(value);
                break;
            case SQL_ATTR_MAX_LENGTH:
                s->maxLength = n;
                break;
            case SQL_ATTR_QUERY_TIMEOUT:
                s->queryTimeout = n;
                break;
            // Cursors are forward-only and read-only. A request for another type, concurrency or
            // scrollability is not stored: it leaves a 01S02 record, and SQLGetStmtAttr goes on
            // reporting the fixed value.
            case SQL_ATTR_CURSOR_TYPE:
                if (n != SQL_CURSOR_FORWARD_ONLY)
                    addDiag(s, "01S02", "option value changed");
                break;
            case SQL_ATTR_CONCURRENCY:
                if (n != SQL_CONCUR_READ_ONLY)
                    addDiag(s, "01S02", "option value changed");
                break;
            case SQL_ATTR_CURSOR_SCROLLABLE:
                if (n != SQL_NONSCROLLABLE)
                    addDiag(s, "01S02", "option value changed");
                break;
            // Unlike the cursor options above, bookmarks have no substitute to fall back on, so
            // asking for them is an error and not a warning.
            case SQL_ATTR_USE_BOOKMARKS:
                if (n != SQL_UB_OFF)
                    fail("HYC00", "bookmarks are not supported");
                break;
            // These are accepted so that callers which set them routinely do not fail, but the
            // value is not kept.
            case SQL_ATTR_MAX_ROWS:
            case SQL_ATTR_NOSCAN:
            case SQL_ATTR_RETRIEVE_DATA:
            case SQL_ATTR_CURSOR_SENSITIVITY:
            case SQL_ATTR_ASYNC_ENABLE:
            case SQL_ATTR_METADATA_ID:
            case SQL_ATTR_ENABLE_AUTO_IPD:
                break;
            default:
                fail("HYC00",
                     "statement attribute " + std::to_string(attribute) + " is not supported");
        }
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                                 SQLINTEGER* length) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        // Writes the answer with the size of its argument's type, so the type passed in decides
        // how many bytes the caller's buffer receives. That is why the constants below are cast to
        // SQLULEN and the addresses to SQLPOINTER. The size is reported even when value is null.
        auto put = [&](auto v) {
            if (value)
                std::memcpy(value, &v, sizeof v);
            if (length)
                *length = sizeof v;
            return SQL_SUCCESS;
        };
        switch (attribute) {
            case SQL_ATTR_APP_ROW_DESC:
                // The four descriptors are members of the statement, so these handles live exactly
                // as long as it does. They can be passed to the diagnostic calls, but
                // SQLFreeHandle answers SQL_ERROR for the descriptor type.
                return put(static_cast<SQLPOINTER>(&s->ard));
            case SQL_ATTR_APP_PARAM_DESC:
                return put(static_cast<SQLPOINTER>(&s->apd));
            case SQL_ATTR_IMP_ROW_DESC:
                return put(static_cast<SQLPOINTER>(&s->ird));
            case SQL_ATTR_IMP_PARAM_DESC:
                return put(static_cast<SQLPOINTER>(&s->ipd));
            case SQL_ATTR_ROW_ARRAY_SIZE:
            case SQL_ROWSET_SIZE:
                return put(s->rowArraySize);
            case SQL_ATTR_ROWS_FETCHED_PTR:
                return put(static_cast<SQLPOINTER>(s->rowsFetchedPtr));
            case SQL_ATTR_ROW_STATUS_PTR:
                return put(static_cast<SQLPOINTER>(s->rowStatusPtr));
            case SQL_ATTR_ROW_BIND_TYPE:
                return put(s->rowBindType);
            case SQL_ATTR_ROW_BIND_OFFSET_PTR:
                return put(static_cast<SQLPOINTER>(s->rowBindOffsetPtr));
            case SQL_ATTR_PARAMSET_SIZE:
                return put(s->paramsetSize);
            case SQL_ATTR_PARAM_BIND_TYPE:
                return put(s->paramBindType);
            case SQL_ATTR_PARAM_STATUS_PTR:
                return put(static_cast<SQLPOINTER>(s->paramStatusPtr));
            case SQL_ATTR_PARAMS_PROCESSED_PTR:
                return put(static_cast<SQLPOINTER>(s->paramsProcessedPtr));
            case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
                return put(static_cast<SQLPOINTER>(s->paramBindOffsetPtr));
            case SQL_ATTR_PARAM_OPERATION_PTR:
                return put(static_cast<SQLPOINTER>(s->paramOperationPtr));
            case SQL_ATTR_CURSOR_TYPE:
                // The cursor answers are constants, matching what SQLSetStmtAttr accepts without a
                // warning.
                return put(static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
            case SQL_ATTR_CONCURRENCY:
                return put(static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
            case SQL_ATTR_CURSOR_SCROLLABLE:
                return put(static_cast<SQLULEN>(SQL_NONSCROLLABLE));
            case SQL_ATTR_CURSOR_SENSITIVITY:
                return put(static_cast<SQLULEN>(SQL_INSENSITIVE));
            case SQL_ATTR_USE_BOOKMARKS:
                return put(static_cast<SQLULEN>(SQL_UB_OFF));
            case SQL_ATTR_MAX_LENGTH:
                return put(s->maxLength);
            case SQL_ATTR_QUERY_TIMEOUT:
                return put(s->queryTimeout);
            // No stored value stands behind these: the answer is the same whatever was set before.
            case SQL_ATTR_MAX_ROWS:
            case SQL_ATTR_ASYNC_ENABLE:
            case SQL_ATTR_METADATA_ID:
                return put(static_cast<SQLULEN>(0));
            case SQL_ATTR_NOSCAN:
                return put(static_cast<SQLULEN>(SQL_NOSCAN_OFF));
            case SQL_ATTR_RETRIEVE_DATA:
                return put(static_cast<SQLULEN>(SQL_RD_ON));
            default:
                fail("HYC00",
                     "statement attribute " + std::to_string(attribute) + " is not supported");
        }
    });
}

// Reads one diagnostic record by its 1-based number and leaves the list unchanged, so a caller can
// step up from 1 until SQL_NO_DATA. It runs outside guarded and reports its own problems only
// through the return code.
SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number,
                                SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                                SQLSMALLINT bufLen, SQLSMALLINT* textLen) {
    Handle* h = asHandle(type, handle);
    if (!h)
        return SQL_INVALID_HANDLE;
    if (number < 1 || bufLen < 0)
        return SQL_ERROR;
    // With two records, numbers 1 and 2 read indexes 0 and 1, and 3 ends the walk.
    if (static_cast<std::size_t>(number) > h->diags.size())
        return SQL_NO_DATA;
    const DiagRecord& r = h->diags[static_cast<std::size_t>(number - 1)];
    if (state) {
        // The state buffer must have room for 6 bytes: five characters and the null. Clearing it
        // first keeps the text terminated even when the stored state is shorter than five.
        std::memset(state, 0, 6);
        std::memcpy(state, r.state.data(), std::min<std::size_t>(r.state.size(), 5));
    }
    if (native)
        *native = r.native;
    bool truncated = copyOut(r.message, message, bufLen, textLen);
    // Truncation counts only when there was a buffer; a call with a null message is a query for
    // the length and succeeds plainly.
    return truncated && message ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number,
                                  SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT bufLen,
                                  SQLSMALLINT* length) {
    Handle* h = asHandle(type, handle);
    if (!h)
        return SQL_INVALID_HANDLE;
    // Fields that describe the handle as a whole come first and ignore number, so they also work
    // when there are no records. Anything else falls through to the record checks below.
    switch (field) {
        case SQL_DIAG_NUMBER:
            if (info)
                *static_cast<SQLINTEGER*>(info) = static_cast<SQLINTEGER>(h->diags.size());
            return SQL_SUCCESS;
        case SQL_DIAG_RETURNCODE:
            if (info)
                *static_cast<SQLRETURN*>(info) = h->lastReturn;
            return SQL_SUCCESS;
        case SQL_DIAG_ROW_COUNT: {
            // On a handle of another kind asStmt gives null and the count is reported as 0. On a
            // statement it is the stored rowCount, which starts at -1.
            Stmt* s = asStmt(handle);
            if (info)
                *static_cast<SQLLEN*>(info) = s ? s->rowCount : 0;
            return SQL_SUCCESS;
        }
        case SQL_DIAG_CURSOR_ROW_COUNT:
            // The size of the result is not given here; -1 is the fixed answer.
            if (info)
                *static_cast<SQLLEN*>(info) = -1;
            return SQL_SUCCESS;
        case SQL_DIAG_DYNAMIC_FUNCTION: {
            bool t = copyOut(std::string(), info, bufLen, length);
            return t ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
        }
        case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
            if (info)
                *static_cast<SQLINTEGER*>(info) = SQL_DIAG_UNKNOWN_STATEMENT;
            return SQL_SUCCESS;
        default:
            break;
    }
    // From here on the field belongs to one record, so number has to name an existing one.
    if (number < 1)
        return SQL_ERROR;
    if (static_cast<std::size_t>(number) > h->diags.size())
        return SQL_NO_DATA;
    const DiagRecord& r = h->diags[static_cast<std::size_t>(number - 1)];
    // Shared ending of the text fields: a null info asks only for the length, so it never counts
    // as truncation.
    auto text = [&](const std::string& t) {
        return copyOut(t, info, bufLen, length) && info ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    };
    switch (field) {
        case SQL_DIAG_SQLSTATE:
            return text(r.state);
        case SQL_DIAG_NATIVE:
            if (info)
                *static_cast<SQLINTEGER*>(info) = r.native;
            return SQL_SUCCESS;
        case SQL_DIAG_MESSAGE_TEXT:
            return text(r.message);
        case SQL_DIAG_CLASS_ORIGIN:
        case SQL_DIAG_SUBCLASS_ORIGIN:
            // rfind with position 0 tests for a prefix without searching the rest of the string.
            // States such as "IM002" are defined by ODBC itself, while "08003" is credited to the
            // ISO standard.
            return text(r.state.rfind("IM", 0) == 0 ? "ODBC 3.0" : "ISO 9075");
        case SQL_DIAG_CONNECTION_NAME:
            return text("");
        case SQL_DIAG_SERVER_NAME: {
            // At most one of the two lookups succeeds. A statement answers with the data source of
            // its connection; an environment or descriptor handle leaves d null and gives an empty
            // name.
            Dbc* d = asDbc(handle);
            Stmt* s = asStmt(handle);
            if (s)
                d = s->dbc;
            return text(d ? d->dsn : "");
        }
        case SQL_DIAG_ROW_NUMBER:
            if (info)
                *static_cast<SQLLEN*>(info) = r.row;
            return SQL_SUCCESS;
        case SQL_DIAG_COLUMN_NUMBER:
            if (info)
                *static_cast<SQLINTEGER*>(info) = SQL_COLUMN_NUMBER_UNKNOWN;
            return SQL_SUCCESS;
        default:
            return SQL_ERROR;
    }
}

}  // extern "C"
