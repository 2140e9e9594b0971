// The driver's ODBC handles.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "control.h"
#include "procedure.h"
#include "sqltext.h"

namespace crvsim {

struct DiagRecord {
    std::string state;
    SQLINTEGER native = 0;
    std::string message;
    SQLLEN row = SQL_NO_ROW_NUMBER;
};

enum class HandleKind { Env, Dbc, Stmt, Desc };

struct Handle {
    explicit Handle(HandleKind k) : kind(k) {}
    virtual ~Handle() = default;
    HandleKind kind;
    std::vector<DiagRecord> diags;
    SQLRETURN lastReturn = SQL_SUCCESS;
};

struct Dbc;
struct Stmt;

struct Env : Handle {
    Env() : Handle(HandleKind::Env) {}
    SQLINTEGER odbcVersion = SQL_OV_ODBC3;
    std::set<Dbc*> dbcs;
};

struct Desc : Handle {
    Desc() : Handle(HandleKind::Desc) {}
};

struct Dbc : Handle {
    explicit Dbc(Env* e) : Handle(HandleKind::Dbc), env(e) {}
    Env* env;
    sqlite3* db = nullptr;
    std::string dsn;
    std::string user;
    std::string dataFile;
    Kind kind = Kind::Corvane;
    PackageVersion version;
    std::int64_t latencyUs = 0;
    std::unique_ptr<control::ControlFile> control;
    std::unique_ptr<control::RoundTripCounter> trips;
    bool logging = false;
    bool keepPartial = false;  // the control switch, read at connect
    std::string connectionId;
    bool autocommit = true;
    std::set<Stmt*> stmts;

    // Cancellation of the call running on this connection (set by SQLCancel from any thread).
    std::atomic<bool> interrupt{false};
    std::mutex waitMutex;
    std::condition_variable waitCv;
    // Start of the current wait for another connection's lock.
    std::chrono::steady_clock::time_point busySince;
    // How long before the end of a latency wait the sleep stops and the spin begins.
    std::chrono::steady_clock::duration sleepMargin = std::chrono::microseconds(100);

    // Taken by every entry point that works on the connection (SQLCancel excepted), so no two
    // calls use its SQLite handle at once; SQLite's own connection mutex is therefore off.
    std::mutex callMutex;
};

struct BoundColumn {
    bool bound = false;
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLPOINTER ptr = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN* ind = nullptr;
};

struct BoundParam {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLPOINTER ptr = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN* ind = nullptr;
    bool bound = false;
};

struct ColumnMeta {
    std::string name;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
};

enum class Route { Plain, Call, Version, CreateAs };

struct Stmt : Handle {
    explicit Stmt(Dbc* d) : Handle(HandleKind::Stmt), dbc(d) {}
    ~Stmt() override;
    Dbc* dbc;

    std::string sql;
    bool prepared = false;
    sqlite3_stmt* vm = nullptr;  // the SQLite statement of a plain text, prepared on demand
    std::string vmText;          // the text it was prepared from
    // The multi-row form of a plain INSERT that parameter arrays run in chunks, and the text it
    // was made from (with no form when that text has none).
    sqlite3_stmt* chunkVm = nullptr;
    std::string chunkSource;

    // The open result.
    bool hasResult = false;
    std::vector<ColumnMeta> columns;
    bool live = false;        // rows come from vm
    bool pendingRow = false;  // vm stands on a row not yet handed out
    bool exhausted = false;
    ResultSet buffered;  // rows of a materialized result
    std::size_t bufferedPos = 0;
    std::vector<std::vector<Value>> rowset;  // the first row of the last fetch, for SQLGetData
    SQLLEN rowCount = -1;

    // SQLGetData position.
    SQLUSMALLINT getDataColumn = 0;
    std::size_t getDataOffset = 0;
    bool getDataDone = false;

    // A control rule that acts on a later fetch call.
    std::optional<control::Rule> fetchRule;
    int fetchCalls = 0;

    // Attributes.
    SQLULEN rowArraySize = 1;
    SQLULEN* rowsFetchedPtr = nullptr;
    SQLUSMALLINT* rowStatusPtr = nullptr;
    SQLULEN rowBindType = SQL_BIND_BY_COLUMN;
    SQLLEN* rowBindOffsetPtr = nullptr;
    SQLULEN paramsetSize = 1;
    SQLULEN paramBindType = SQL_PARAM_BIND_BY_COLUMN;
    SQLUSMALLINT* paramStatusPtr = nullptr;
    SQLULEN* paramsProcessedPtr = nullptr;
    SQLLEN* paramBindOffsetPtr = nullptr;
    SQLUSMALLINT* paramOperationPtr = nullptr;
    SQLULEN maxLength = 0;
    SQLULEN queryTimeout = 0;

    std::vector<BoundColumn> boundColumns;  // by column number; [0], the bookmark, is never bound
    std::vector<BoundParam> params;  // by parameter number - 1
    // Room for the text of a date or time parameter, by parameter number - 1, so it is bound
    // without a copy where SQLite reads it only during the step.
    std::vector<std::array<char, 64>> paramText;

    std::atomic<bool> executing{false};

    Desc ard, apd, ird, ipd;
};

}  // namespace crvsim
