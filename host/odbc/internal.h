// Shared pieces of the ODBC layer's sources: the connection's inner state,
// diagnostics from ODBC handles, number and calendar conversions.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "odbc/connection.h"
#include "odbc/diagnostic.h"
#include "odbc/sqllogger.h"

namespace odbc {

struct Connection::Impl {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    bool lomba = false;
    SQLLogger* logger = nullptr;
    // The password of the open connection, kept only so that no diagnostic
    // of the connection can show it; wiped when the connection closes.
    std::string secret;

    // The statement handle that a call is running on, for a cancel from
    // another thread. The mutex keeps the handle alive while it is cancelled.
    std::mutex flightMutex;
    SQLHSTMT inFlight = SQL_NULL_HSTMT;
    std::atomic<bool> running{false};
    // Set when a cancel reached the running call; cleared when a call starts.
    std::atomic<bool> cancelled{false};
    // The statement a cancel last reached, until that statement is executed
    // anew. A cancel that lands as a call returns is taken by the driver
    // manager as a close of the statement's cursor, so the next call on it
    // (a fetch, a read) fails with a sequence error that is the cancel's doing.
    std::atomic<SQLHSTMT> cancelledStatement{SQL_NULL_HSTMT};

    void log(const std::string& sql);
    // Replaces the password in a text the driver wrote by "***": the whole
    // password in any letter case, and a cut part of it (a prefix of at least
    // 16 bytes anywhere, or of at least 4 bytes that ends the text).
    void mask(std::string& text) const;
    void forgetSecret();
    // A new statement handle; a failure diagnostic when not connected or when
    // the driver refuses.
    Diagnostic allocateStatement(SQLHSTMT& statement);
};

// Marks a statement handle as running for the length of one driver call.
// `Execution`: the call executes (or prepares) the statement anew, which ends
// the mark of an earlier cancel on it; `Continuation`: it works on the result.
class RunningCall {
public:
    enum Kind { Execution, Continuation };
    RunningCall(Connection::Impl& connection, SQLHSTMT statement, Kind kind);
    ~RunningCall();
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;

private:
    Connection::Impl& connection;
};

// The outcome of a driver call on a handle of `connection` (its environment,
// the connection itself or one of its statements): ok for SQL_SUCCESS,
// SQL_SUCCESS_WITH_INFO (warnings) and SQL_NO_DATA; a failure otherwise.
// State, message and native code come from the handle's first diagnostic
// record, the message masked of the connection's password. With
// absorbTruncation, a warning whose records are all 01004 (string data right
// truncated) counts as plain success.
Diagnostic diagnose(const Connection::Impl& connection, SQLRETURN rc, SQLSMALLINT handleType,
                    SQLHANDLE handle, bool absorbTruncation = false);

// A failure of a call that cancelCurrentExecution stopped, or of a later call
// on the statement it stopped, reads HY008 whatever state the driver or the
// driver manager chose for it (PostgreSQL 57014, SQLite HY000 "interrupted",
// HY010 after a cancel closed the cursor); the message and native code stay.
void classifyCancel(const Connection::Impl& connection, Diagnostic& d, SQLHSTMT statement);

// Whether a cancel reached `statement` since it was last executed. The rest
// of its result is then refused (HY008) without asking the driver: after such
// a cancel one driver answers a sequence error, another an empty value.
bool cancelReached(const Connection::Impl& connection, SQLHSTMT statement);
inline Diagnostic cancelledResult() {
    return Diagnostic::failure("HY008", "the query was cancelled", 0);
}

// The layer's own failures: state and message, native code 0.
Diagnostic failure(const char* state, const std::string& message);
inline Diagnostic notConnected() {
    return failure("08003", "the connection is not open");
}

// Takes the warnings of an earlier step into a later ok diagnostic.
void mergeWarnings(Diagnostic& into, const Diagnostic& earlier);

// Shortest text that reads back as exactly this double, with "." as decimal
// point; "inf", "-inf", "nan" for values that are not finite.
std::string formatDouble(double value);
std::string formatInteger(std::int64_t value);
// Whole text as a number; false when it does not read fully.
bool parseInteger(const std::string& text, std::int64_t& value);
bool parseDouble(const std::string& text, double& value);

// Calendar conversions for dates as days since 1970-01-01, times as seconds
// since midnight and timestamps as seconds since 1970-01-01 00:00:00.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);
bool toDate(double days, SQL_DATE_STRUCT& out);
bool toTime(double seconds, SQL_TIME_STRUCT& out);
bool toTimestamp(double seconds, SQL_TIMESTAMP_STRUCT& out);
double fromDate(const SQL_DATE_STRUCT& date);
double fromTime(const SQL_TIME_STRUCT& time);
double fromTimestamp(const SQL_TIMESTAMP_STRUCT& timestamp);

// Texts for SQL: 'text' with single quotes doubled; ODBC date, time and
// timestamp escapes.
std::string sqlStringLiteral(const std::string& text);
std::string dateLiteral(const SQL_DATE_STRUCT& date);
std::string timeLiteral(const SQL_TIME_STRUCT& time);
std::string timestampLiteral(const SQL_TIMESTAMP_STRUCT& timestamp);

// The text pointer and length that the ODBC calls take.
inline SQLCHAR* sqlText(const std::string& text) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data()));
}

}  // namespace odbc
