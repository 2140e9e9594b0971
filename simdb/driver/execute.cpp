// The simulator driver (ANSI ODBC entry points): prepare and execute with parameters; cancellation
// and round trips.
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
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
namespace {

// What the spin at the end of a wait adds to the lateness it expects, and its longest time.
constexpr std::chrono::microseconds kSpinSlack{15};
constexpr std::chrono::microseconds kMaxSpin{250};

void throwCancelled() {
    throw SqlError("HY008", "operation cancelled");
}

// Waits, unless the call is cancelled meanwhile (then throws HY008). The wait ends at its
// deadline: a timed wait of the condition variable oversleeps by the thread's timer slack
// (50 microseconds by default) and the wake-up delay, which stretched a simulated latency of 200
// by a third. So the slack is set to its minimum for the wait (and restored after), the sleep
// ends a margin before the deadline and the rest is spun; the margin follows how late the
// connection's previous wake-ups were.
void pause(Dbc* d, std::int64_t micros) {
    using Clock = std::chrono::steady_clock;
    if (micros > 0) {
        const auto deadline = Clock::now() + std::chrono::microseconds(micros);
        const auto wakeAt = deadline - d->sleepMargin;
        if (wakeAt > Clock::now()) {
#ifdef __linux__
            const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
            prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
            bool cancelled;
            {
                std::unique_lock lk(d->waitMutex);
                cancelled = d->waitCv.wait_until(lk, wakeAt, [d] { return d->interrupt.load(); });
            }
#ifdef __linux__
            if (slack > 0)
                prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
#endif
            if (!cancelled) {
                // Rises quickly towards a late wake-up and comes down slowly.
                const auto late = Clock::now() - wakeAt + kSpinSlack;
                auto& margin = d->sleepMargin;
                if (late > margin)
                    margin += (late - margin) / 4;
                else
                    margin -= (margin - late) / 64;
                margin = std::clamp<Clock::duration>(margin, kSpinSlack, kMaxSpin);
            }
        } else {
            d->sleepMargin -= (d->sleepMargin - kSpinSlack) / 64;
        }
        while (!d->interrupt && Clock::now() < deadline) {
        }
    }
    if (d->interrupt)
        throwCancelled();
}

}  // namespace

// One round trip: counted, and delayed by the DSN's latency.
void roundTrip(Dbc* d) {
    if (d->trips)
        d->trips->add();
    pause(d, d->latencyUs);
}

int progressHandler(void* p) {
    return static_cast<Dbc*>(p)->interrupt.load() ? 1 : 0;
}

// SQLite's busy handler: waits for another connection's lock in short steps, and gives up at
// once when the call is cancelled (the statement then fails with SQLITE_BUSY, which `execute`
// reports as cancelled).
int busyHandler(void* p, int count) {
    Dbc* d = static_cast<Dbc*>(p);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        d->busySince = now;
    if (d->interrupt || now - d->busySince >= kLockWait)
        return 0;
    std::unique_lock lk(d->waitMutex);
    d->waitCv.wait_for(lk, std::chrono::milliseconds(count < 20 ? 1 : 10),
                       [d] { return d->interrupt.load(); });
    return d->interrupt ? 0 : 1;
}

namespace {

void beginIfManual(Dbc* d) {
    if (!d->autocommit && sqlite3_get_autocommit(d->db))
        exec(d->db, "BEGIN");
}

}  // namespace

void prepareVm(Stmt* s, const std::string& text) {
    if (s->vm && s->vmText == text) {
        sqlite3_reset(s->vm);
        sqlite3_clear_bindings(s->vm);
        return;
    }
    finalizeVm(s);
    const char* tail = nullptr;
    int rc =
        sqlite3_prepare_v2(s->dbc->db, text.c_str(), static_cast<int>(text.size()), &s->vm, &tail);
    if (rc != SQLITE_OK) {
        SqlError e = sqliteError(s->dbc->db, rc);
        finalizeVm(s);
        throw e;
    }
    if (!s->vm)
        fail("42000", "empty statement");
    for (const char* p = tail; p && *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
            finalizeVm(s);
            fail("42000", "only one statement per call");
        }
    s->vmText = text;
}

void describeVm(Stmt* s) {
    s->columns.clear();
    int n = sqlite3_column_count(s->vm);
    for (int i = 0; i < n; ++i) {
        int valueType = s->pendingRow ? sqlite3_column_type(s->vm, i) : SQLITE_TEXT;
        s->columns.push_back(metaFromDecl(sqlite3_column_name(s->vm, i),
                                          sqlite3_column_decltype(s->vm, i), valueType));
    }
}

namespace {

void bindRow(Stmt* s, SQLULEN row, bool inPlace) {
    int n = sqlite3_bind_parameter_count(s->vm);
    if (inPlace && s->paramText.size() < static_cast<std::size_t>(n))
        s->paramText.resize(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        const auto k = static_cast<std::size_t>(i - 1);
        if (k >= s->params.size() || !s->params[k].bound)
            fail("07002", "parameter " + std::to_string(i) + " is not bound");
        int rc = bindParam(s, s->vm, s->params[k], row, i, inPlace);
        if (rc != SQLITE_OK)
            throw sqliteError(s->dbc->db, rc);
    }
}

// Rows of a parameter array that one multi-row statement inserts.
constexpr SQLULEN kChunkRows = 64;

// For a plain "INSERT ... VALUES (?, ..., ?)" whose only parameters are the `params` markers of
// that one group: the same insert with the group repeated `rows` times. Nothing otherwise.
std::optional<std::string> multiRowInsert(const std::string& text, int params, SQLULEN rows) {
    std::size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin]))
        ++begin;
    if (sqlite3_strnicmp(text.c_str() + begin, "INSERT", 6) != 0)
        return std::nullopt;
    std::size_t end = text.size();
    while (end > begin && (isBlank(text[end - 1]) || text[end - 1] == ';'))
        --end;
    if (end == begin || text[end - 1] != ')')
        return std::nullopt;
    // Backwards over "?, ?, ..." to the group's opening parenthesis.
    std::size_t at = end - 1;
    int markers = 0;
    bool wantMarker = true;
    while (at > begin) {
        const char c = text[--at];
        if (isBlank(c))
            continue;
        if (wantMarker && c == '?') {
            ++markers;
            wantMarker = false;
        } else if (!wantMarker && c == ',') {
            wantMarker = true;
        } else if (!wantMarker && c == '(') {
            break;
        } else {
            return std::nullopt;
        }
    }
    if (text[at] != '(' || markers != params)
        return std::nullopt;
    std::size_t keyword = at;
    while (keyword > begin && isBlank(text[keyword - 1]))
        --keyword;
    if (keyword < begin + 6 || sqlite3_strnicmp(text.c_str() + keyword - 6, "VALUES", 6) != 0)
        return std::nullopt;
    const std::string group = text.substr(at, end - at);
    std::string out = text.substr(0, end);
    out.reserve(out.size() + (group.size() + 1) * static_cast<std::size_t>(rows - 1));
    for (SQLULEN r = 1; r < rows; ++r) {
        out += ',';
        out += group;
    }
    return out;
}

// Where the leading rows of a parameter array stand after runChunks.
struct ChunkOutcome {
    SQLULEN done = 0;                // rows inserted
    std::optional<SqlError> failed;  // a failure that undid the transaction, at row `done`
};

// Inserts the leading rows of a parameter array of a plain INSERT ... VALUES (?, ...) with
// multi-row statements of kChunkRows rows, which spares SQLite a statement start and end per
// row. A chunk that cannot be bound or fails is undone by SQLite and left, with the rest, to
// the row-by-row loop, which reports the failing row as it always does; only a failure that
// undid the whole transaction is reported at the chunk's first row.
ChunkOutcome runChunks(Stmt* s, const std::string& text, SQLULEN rows, SQLLEN& changes) {
    ChunkOutcome out;
    Dbc* d = s->dbc;
    const int n = sqlite3_bind_parameter_count(s->vm);
    // A parameter not bound is left to the row-by-row loop, which reports it.
    if (s->params.size() < static_cast<std::size_t>(n))
        return out;
    const int limit = sqlite3_limit(d->db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    const SQLULEN per = std::min<SQLULEN>(kChunkRows, static_cast<SQLULEN>(limit / n));
    if (per < 2 || rows < per)
        return out;
    if (s->chunkSource != text) {
        finalizeChunk(s);
        s->chunkSource = text;
        if (auto chunk = multiRowInsert(text, n, per)) {
            if (sqlite3_prepare_v2(d->db, chunk->c_str(), static_cast<int>(chunk->size()),
                                   &s->chunkVm, nullptr) != SQLITE_OK) {
                sqlite3_finalize(s->chunkVm);
                s->chunkVm = nullptr;
            }
        }
    }
    if (!s->chunkVm)
        return out;
    const auto slots = static_cast<std::size_t>(per) * static_cast<std::size_t>(n);
    if (s->paramText.size() < slots)
        s->paramText.resize(slots);
    const bool inTransaction = !sqlite3_get_autocommit(d->db);
    while (rows - out.done >= per) {
        try {
            for (SQLULEN j = 0; j < per; ++j)
                for (int i = 1; i <= n; ++i) {
                    const BoundParam& p = s->params[static_cast<std::size_t>(i - 1)];
                    if (!p.bound ||
                        bindParam(s, s->chunkVm, p, out.done + j,
                                  static_cast<int>(j) * n + i, true) != SQLITE_OK) {
                        sqlite3_reset(s->chunkVm);
                        return out;
                    }
                }
        } catch (const SqlError&) {
            sqlite3_reset(s->chunkVm);
            return out;
        }
        const int step = sqlite3_step(s->chunkVm);
        if (step != SQLITE_DONE) {
            SqlError e = sqliteError(d->db, step);
            sqlite3_reset(s->chunkVm);
            if (inTransaction && sqlite3_get_autocommit(d->db))
                out.failed = e;
            return out;
        }
        sqlite3_reset(s->chunkVm);
        changes += sqlite3_changes(d->db);
        if (s->paramStatusPtr)
            for (SQLULEN j = 0; j < per; ++j)
                s->paramStatusPtr[out.done + j] = SQL_PARAM_SUCCESS;
        out.done += per;
    }
    return out;
}

// Runs a plain SQLite text with the bound parameters (parameter arrays row by row).
SQLRETURN runPlain(Stmt* s, const std::string& text) {
    Dbc* d = s->dbc;
    prepareVm(s, text);
    if (!sqlite3_stmt_readonly(s->vm))
        bufferOtherResults(s);
    beginIfManual(d);
    SQLULEN rows = std::max<SQLULEN>(s->paramsetSize, 1);
    bool hasParams = sqlite3_bind_parameter_count(s->vm) > 0;
    // A statement without result columns reads its parameters only in the steps of this call,
    // so texts are bound in place; a query may read them again at a later fetch, after the
    // application has reused its buffers, and gets copies.
    bool inPlace = sqlite3_column_count(s->vm) == 0;
    if (!hasParams)
        rows = 1;
    if (s->paramsProcessedPtr)
        *s->paramsProcessedPtr = 0;
    bool batch = rows > 1 && sqlite3_get_autocommit(d->db);
    if (batch)
        exec(d->db, "BEGIN");
    SQLLEN changes = 0;
    SQLRETURN rc = SQL_SUCCESS;
    SQLULEN processed = 0;
    auto failAt = [&](SQLULEN r, const SqlError& e) {
        if (s->paramStatusPtr) {
            s->paramStatusPtr[r] = SQL_PARAM_ERROR;
            for (SQLULEN k = r + 1; k < rows; ++k)
                s->paramStatusPtr[k] = SQL_PARAM_UNUSED;
        }
        addDiag(s, e.state(), e.what(), e.native(),
                rows > 1 ? static_cast<SQLLEN>(r + 1) : SQL_NO_ROW_NUMBER);
        rc = SQL_ERROR;
    };
    SQLULEN first = 0;
    if (rows > 1 && inPlace && !s->paramOperationPtr) {
        ChunkOutcome chunks = runChunks(s, text, rows, changes);
        first = processed = chunks.done;
        if (chunks.failed) {
            processed = chunks.done + 1;
            failAt(chunks.done, *chunks.failed);
            first = rows;
        }
    }
    for (SQLULEN r = first; r < rows; ++r) {
        if (s->paramOperationPtr && s->paramOperationPtr[r] == SQL_PARAM_IGNORE) {
            if (s->paramStatusPtr)
                s->paramStatusPtr[r] = SQL_PARAM_UNUSED;
            continue;
        }
        processed = r + 1;
        try {
            if (r > 0)
                sqlite3_reset(s->vm);
            if (hasParams)
                bindRow(s, r, inPlace);
            int step = sqlite3_step(s->vm);
            if (step == SQLITE_ROW) {
                if (rows > 1)
                    fail("HY000", "a parameter array cannot open a result");
                s->hasResult = true;
                s->live = true;
                s->pendingRow = true;
                describeVm(s);
                s->rowCount = -1;
            } else if (step == SQLITE_DONE) {
                if (sqlite3_column_count(s->vm) > 0 && rows == 1) {
                    s->hasResult = true;
                    s->live = true;
                    s->exhausted = true;
                    describeVm(s);
                    s->rowCount = -1;
                } else {
                    changes += sqlite3_changes(d->db);
                }
            } else {
                throw sqliteError(d->db, step);
            }
            if (s->paramStatusPtr)
                s->paramStatusPtr[r] = SQL_PARAM_SUCCESS;
        } catch (const SqlError& e) {
            sqlite3_reset(s->vm);
            failAt(r, e);
            break;
        }
    }
    if (batch) {
        int c = sqlite3_exec(d->db, "COMMIT", nullptr, nullptr, nullptr);
        if (c != SQLITE_OK) {
            SqlError e = sqliteError(d->db, c);
            sqlite3_exec(d->db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw e;
        }
    }
    if (s->paramsProcessedPtr)
        *s->paramsProcessedPtr = processed;
    if (!s->hasResult) {
        s->rowCount = changes;
        sqlite3_reset(s->vm);
    }
    return rc;
}

SQLRETURN runVersionQuery(Stmt* s) {
    const PackageVersion& v = s->dbc->version;
    if (v.form == VersionForm::NoTable)
        fail("42S02", "no such table: crvm..product");
    ResultSet rs;
    rs.columns.push_back({"VERSION", ColumnType::Text});
    if (v.form == VersionForm::Text)
        rs.rows.push_back({Value(v.text)});
    if (v.form == VersionForm::Null)
        rs.rows.push_back({Value()});
    openBuffered(s, std::move(rs));
    return SQL_SUCCESS;
}

SQLRETURN runCreateAs(Stmt* s, const CreateAs& c) {
    Dbc* d = s->dbc;
    if (d->kind == Kind::Corvane && c.withData)
        fail("42000", "WITH DATA is not supported on the Corvane kind");
    if (d->kind == Kind::Lomba && c.view && c.withData)
        fail("42000", "WITH DATA cannot be given for a view");
    if (d->kind == Kind::Lomba && !c.view && !c.withData)
        fail("42000", "a table created from a query needs WITH DATA on the Lomba kind");
    // SQLite renames a repeated column ("W:1"); a real engine refuses it.
    sqlite3_stmt* probe = nullptr;
    if (sqlite3_prepare_v2(d->db, c.select.c_str(), -1, &probe, nullptr) == SQLITE_OK && probe) {
        std::vector<std::string> names;
        for (int i = 0; i < sqlite3_column_count(probe); ++i) {
            const char* name = sqlite3_column_name(probe, i);
            names.push_back(name ? name : "");
        }
        sqlite3_finalize(probe);
        for (std::size_t i = 0; i < names.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (sqlite3_stricmp(names[i].c_str(), names[j].c_str()) == 0)
                    fail("42S21", "duplicate column name \"" + names[i] + "\" in the select of " +
                                      c.name);
    } else {
        sqlite3_finalize(probe);
    }
    std::string text =
        std::string(c.view ? "CREATE VIEW " : "CREATE TABLE ") + c.name + " AS " + c.select;
    return runPlain(s, text);
}

SQLRETURN runCall(Stmt* s, const CallText& call) {
    Dbc* d = s->dbc;
    bufferOtherResults(s);
    // A procedure takes the write lock before it reads (see runProcedure).
    if (!d->autocommit && sqlite3_get_autocommit(d->db))
        exec(d->db, "BEGIN IMMEDIATE");
    ConnectionFacts facts{d->db, &d->interrupt, d->kind, d->version, d->user, d->keepPartial, {}};
    if (d->control) {
        // Rules that act once the procedure has made its output.
        facts.afterRun = [s, d, &call] {
            std::optional<control::Rule> rule =
                d->control->fire(control::Match::Substring, s->sql, call.procedure, true);
            if (!rule)
                return;
            pause(d, rule->delayMs * 1000);
            if (rule->action == control::Action::Fail)
                throw SqlError(rule->state.empty() ? "HY000" : rule->state, rule->message,
                               rule->native);
        };
    }
    ProcedureOutcome out = runProcedure(facts, call);
    for (const auto& w : out.warnings)
        addDiag(s, w.state, w.message, w.native);
    if (out.result) {
        openBuffered(s, std::move(*out.result));
    } else {
        s->rowCount = 0;
    }
    return SQL_SUCCESS;
}

void logStatement(Dbc* d, const std::string& sql, const CallText* call) {
    if (!d->control || !d->logging)
        return;
    static const std::vector<Parameter> none;
    d->control->append(d->connectionId, sql, call ? call->procedure : std::string(),
                       call ? call->params : none);
}

SQLRETURN executeRunning(Stmt* s);

SQLRETURN execute(Stmt* s) {
    Dbc* d = s->dbc;
    if (!d->db)
        fail("08003", "connection not open");
    closeCursor(s);
    s->rowCount = -1;
    Running running(s);
    try {
        return executeRunning(s);
    } catch (const SqlError& e) {
        // A lock wait given up because of a cancel.
        if ((e.native() & 0xff) == SQLITE_BUSY && d->interrupt)
            throwCancelled();
        throw;
    }
}

SQLRETURN executeRunning(Stmt* s) {
    Dbc* d = s->dbc;
    roundTrip(d);

    const std::string& sql = s->sql;
    std::optional<CallText> call;
    std::optional<SqlError> parseError;
    try {
        call = parseCall(sql);
    } catch (const SqlError& e) {
        parseError = e;
    }
    logStatement(d, sql, call ? &*call : nullptr);

    std::optional<control::Rule> rule;
    if (d->control)
        rule = d->control->fire(control::Match::Substring, sql, call ? call->procedure : "");
    std::optional<Warning> warning;
    if (rule) {
        pause(d, rule->delayMs * 1000);
        if (rule->atFetch > 0 &&
            (rule->action == control::Action::Fail || rule->action == control::Action::Warn)) {
            s->fetchRule = rule;
        } else if (rule->action == control::Action::Fail) {
            throw SqlError(rule->state.empty() ? "HY000" : rule->state, rule->message,
                           rule->native);
        } else if (rule->action == control::Action::Warn) {
            warning =
                Warning{rule->state.empty() ? "01000" : rule->state, rule->native, rule->message};
        } else if (rule->action == control::Action::Rows) {
            openBuffered(s, std::move(rule->rows));
            if (!rule->state.empty())
                addDiag(s, rule->state, rule->message, rule->native);
            return SQL_SUCCESS;
        }
    }
    if (parseError)
        throw *parseError;

    SQLRETURN rc;
    if (call) {
        rc = runCall(s, *call);
    } else if (isVersionQuery(sql)) {
        rc = runVersionQuery(s);
    } else if (mentionsVersionSchema(sql)) {
        fail("42000", "crvm..product answers only \"select version from crvm..product\"");
    } else if (auto create = parseCreateAs(sql)) {
        create->select = translateEscapes(create->select);
        rc = runCreateAs(s, *create);
    } else {
        std::string text = translateEscapes(sql);
        // Character columns refuse longer texts (SQLite itself ignores declared lengths).
        if (auto checked = addLengthChecks(text))
            text = std::move(*checked);
        rc = runPlain(s, text);
    }
    if (warning && rc != SQL_ERROR)
        addDiag(s, warning->state, warning->message, warning->native);
    // A fetch-time rule applies only to statements that opened a result.
    if (s->fetchRule && !s->hasResult)
        s->fetchRule.reset();
    return rc;
}

}  // namespace
}  // namespace crvsim::driver

extern "C" {

SQLRETURN SQL_API SQLPrepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        closeCursor(s);
        finalizeVm(s);
        s->sql = textArg(text, length);
        s->prepared = true;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT stmt) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        if (!s->prepared)
            fail("HY010", "function sequence error: no prepared statement");
        return execute(s);
    });
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        closeCursor(s);
        std::string sql = textArg(text, length);
        if (sql != s->vmText)
            finalizeVm(s);
        s->sql = std::move(sql);
        s->prepared = false;
        return execute(s);
    });
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT ioType,
                                   SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN, SQLSMALLINT,
                                   SQLPOINTER value, SQLLEN bufLen, SQLLEN* ind) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        if (number < 1)
            fail("07009", "invalid parameter number");
        if (ioType != SQL_PARAM_INPUT)
            fail("HYC00", "only input parameters are supported");
        if (s->params.size() < number)
            s->params.resize(number);
        s->params[number - 1] = BoundParam{cType, sqlType, value, bufLen, ind, true};
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT stmt, SQLSMALLINT* count) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        SQLSMALLINT n = 0;
        if (s->prepared && !parseCall(s->sql) && !isVersionQuery(s->sql)) {
            std::string text = translateEscapes(s->sql);
            if (auto c = parseCreateAs(s->sql))
                text = std::string(c->view ? "CREATE VIEW " : "CREATE TABLE ") + c->name + " AS " +
                       translateEscapes(c->select);
            prepareVm(s, text);
            n = static_cast<SQLSMALLINT>(sqlite3_bind_parameter_count(s->vm));
        }
        if (count)
            *count = n;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT stmt, SQLUSMALLINT, SQLSMALLINT* type, SQLULEN* size,
                                   SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        if (type)
            *type = SQL_VARCHAR;
        if (size)
            *size = 65535;
        if (digits)
            *digits = 0;
        if (nullable)
            *nullable = SQL_NULLABLE_UNKNOWN;
        return SQL_SUCCESS;
    });
}

// May be called from another thread while a call runs on the statement: it only raises the
// connection's interrupt flag; the running call then fails with HY008.
SQLRETURN SQL_API SQLCancel(SQLHSTMT stmt) {
    Stmt* s = asStmt(stmt);
    if (!s)
        return SQL_INVALID_HANDLE;
    if (s->executing) {
        Dbc* d = s->dbc;
        {
            std::lock_guard lk(d->waitMutex);
            d->interrupt = true;
        }
        // The progress handler sees the flag and stops SQLite's work. The flag,
        // unlike sqlite3_interrupt, is ours to reset, so the undo of a
        // cancelled procedure can never be interrupted by a stale cancel.
        d->waitCv.notify_all();
    }
    return SQL_SUCCESS;
}

}  // extern "C"
