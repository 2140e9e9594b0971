// Diagnostics from ODBC handles, number texts and calendar conversions.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "internal.h"

namespace odbc {

namespace {

// One diagnostic record of a handle; false when there is none.
bool readRecord(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT number, std::string& state,
                std::string& message, SQLINTEGER& native) {
    SQLCHAR stateText[SQL_SQLSTATE_SIZE + 1] = {};
    std::vector<SQLCHAR> text(512);
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(handleType, handle, number, stateText, &native, text.data(),
                                 static_cast<SQLSMALLINT>(text.size()), &length);
    if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
        text.resize(static_cast<std::size_t>(length) + 1);
        rc = SQLGetDiagRec(handleType, handle, number, stateText, &native, text.data(),
                           static_cast<SQLSMALLINT>(text.size()), &length);
    }
    if (!SQL_SUCCEEDED(rc)) {
        return false;
    }
    state.assign(reinterpret_cast<const char*>(stateText));
    std::size_t size = length < 0 ? 0 : static_cast<std::size_t>(length);
    if (size >= text.size()) {
        size = text.size() - 1;
    }
    message.assign(reinterpret_cast<const char*>(text.data()), size);
    return true;
}

}  // namespace

void Connection::Impl::log(const std::string& sql) {
    if (logger == nullptr) {
        return;
    }
    try {
        logger->LogSQL(sql);
    } catch (...) {
        // A logger that fails must not change the outcome of the statement.
    }
}

Diagnostic Connection::Impl::allocateStatement(SQLHSTMT& statement) {
    statement = SQL_NULL_HSTMT;
    if (!connected) {
        return notConnected();
    }
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement);
    if (!SQL_SUCCEEDED(rc)) {
        statement = SQL_NULL_HSTMT;
        Diagnostic d = diagnose(*this, rc, SQL_HANDLE_DBC, dbc);
        if (d.ok) {
            d = failure("HY001", "no statement handle could be allocated");
        }
        return d;
    }
    return Diagnostic::success();
}

RunningCall::RunningCall(Connection::Impl& connection, SQLHSTMT statement, Kind kind)
    : connection(connection) {
    std::lock_guard<std::mutex> lock(connection.flightMutex);
    connection.inFlight = statement;
    connection.running.store(true);
    connection.cancelled.store(false);
    if (kind == Execution && connection.cancelledStatement.load() == statement) {
        connection.cancelledStatement.store(SQL_NULL_HSTMT);
    }
}

RunningCall::~RunningCall() {
    std::lock_guard<std::mutex> lock(connection.flightMutex);
    connection.inFlight = SQL_NULL_HSTMT;
    connection.running.store(false);
}

namespace {

Diagnostic readDiagnostic(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle,
                          bool absorbTruncation) {
    if (rc == SQL_SUCCESS) {
        return Diagnostic::success();
    }
    Diagnostic d;
    // No data may still carry warning records (a fetch that found no row).
    if (rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA) {
        std::string state;
        std::string message;
        SQLINTEGER native = 0;
        bool any = false;
        bool onlyTruncation = true;
        for (SQLSMALLINT n = 1; readRecord(handleType, handle, n, state, message, native); ++n) {
            if (!any) {
                d.state = state;
                d.message = message;
                d.native = native;
                any = true;
            }
            if (state != "01004") {
                onlyTruncation = false;
            }
        }
        if ((absorbTruncation && any && onlyTruncation) || (rc == SQL_NO_DATA && !any)) {
            return Diagnostic::success();
        }
        d.warnings = true;
        return d;
    }
    d.ok = false;
    SQLINTEGER native = 0;
    if (handle == SQL_NULL_HANDLE ||
        !readRecord(handleType, handle, 1, d.state, d.message, native)) {
        d.state = "HY000";
        d.message = "the driver reported a failure without a diagnostic record (return code " +
                    std::to_string(rc) + ")";
    }
    d.native = native;
    return d;
}

}  // namespace

Diagnostic diagnose(const Connection::Impl& connection, SQLRETURN rc, SQLSMALLINT handleType,
                    SQLHANDLE handle, bool absorbTruncation) {
    Diagnostic d = readDiagnostic(rc, handleType, handle, absorbTruncation);
    connection.mask(d.message);
    return d;
}

bool cancelReached(const Connection::Impl& connection, SQLHSTMT statement) {
    return statement != SQL_NULL_HSTMT && connection.cancelledStatement.load() == statement;
}

void classifyCancel(const Connection::Impl& connection, Diagnostic& d, SQLHSTMT statement) {
    if (!d.ok && (connection.cancelled.load() || cancelReached(connection, statement))) {
        d.state = "HY008";
    }
}

Diagnostic failure(const char* state, const std::string& message) {
    return Diagnostic::failure(state, message, 0);
}

void mergeWarnings(Diagnostic& into, const Diagnostic& earlier) {
    if (into.ok && !into.warnings && earlier.warnings) {
        into.warnings = true;
        into.state = earlier.state;
        into.message = earlier.message;
        into.native = earlier.native;
    }
}

std::string formatDouble(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string formatInteger(std::int64_t value) {
    return std::to_string(value);
}

bool parseInteger(const std::string& text, std::int64_t& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
    }
    std::int64_t parsed = 0;
    auto result = std::from_chars(begin, end, parsed);
    if (result.ec != std::errc() || result.ptr != end || begin == end) {
        return false;
    }
    value = parsed;
    return true;
}

bool parseDouble(const std::string& text, double& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
    }
    double parsed = 0.0;
    auto result = std::from_chars(begin, end, parsed);
    if (result.ec != std::errc() || result.ptr != end || begin == end) {
        return false;
    }
    value = parsed;
    return true;
}

// Days from and to the proleptic Gregorian calendar (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yoe = year - era * 400;
    const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

namespace {

// Days within the years 1 to 9999, the range of SQL dates.
constexpr double minDays = -719162.0;  // 0001-01-01
constexpr double maxDays = 2932896.0;  // 9999-12-31

bool fillDate(std::int64_t days, SQL_DATE_STRUCT& out) {
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    out.year = static_cast<SQLSMALLINT>(year);
    out.month = static_cast<SQLUSMALLINT>(month);
    out.day = static_cast<SQLUSMALLINT>(day);
    return true;
}

}  // namespace

bool toDate(double days, SQL_DATE_STRUCT& out) {
    if (!std::isfinite(days)) {
        return false;
    }
    const double whole = std::floor(days);
    if (whole < minDays || whole > maxDays) {
        return false;
    }
    return fillDate(static_cast<std::int64_t>(whole), out);
}

bool toTime(double seconds, SQL_TIME_STRUCT& out) {
    if (!std::isfinite(seconds) || seconds < 0.0 || seconds >= 86400.0) {
        return false;
    }
    const auto whole = static_cast<std::int64_t>(std::floor(seconds));
    out.hour = static_cast<SQLUSMALLINT>(whole / 3600);
    out.minute = static_cast<SQLUSMALLINT>(whole / 60 % 60);
    out.second = static_cast<SQLUSMALLINT>(whole % 60);
    return true;
}

bool toTimestamp(double seconds, SQL_TIMESTAMP_STRUCT& out) {
    if (!std::isfinite(seconds)) {
        return false;
    }
    double whole = std::floor(seconds);
    // Fractions to the microsecond: a double of this size holds no more.
    auto micros = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e6));
    if (micros >= 1000000) {
        whole += 1.0;
        micros -= 1000000;
    }
    const double day = std::floor(whole / 86400.0);
    if (day < minDays || day > maxDays) {
        return false;
    }
    const auto days = static_cast<std::int64_t>(day);
    const auto inDay = static_cast<std::int64_t>(whole) - days * 86400;
    SQL_DATE_STRUCT date{};
    fillDate(days, date);
    out.year = date.year;
    out.month = date.month;
    out.day = date.day;
    out.hour = static_cast<SQLUSMALLINT>(inDay / 3600);
    out.minute = static_cast<SQLUSMALLINT>(inDay / 60 % 60);
    out.second = static_cast<SQLUSMALLINT>(inDay % 60);
    out.fraction = static_cast<SQLUINTEGER>(micros * 1000);
    return true;
}

double fromDate(const SQL_DATE_STRUCT& date) {
    return static_cast<double>(daysFromCivil(date.year, date.month, date.day));
}

double fromTime(const SQL_TIME_STRUCT& time) {
    return static_cast<double>(time.hour * 3600 + time.minute * 60 + time.second);
}

double fromTimestamp(const SQL_TIMESTAMP_STRUCT& timestamp) {
    const std::int64_t days = daysFromCivil(timestamp.year, timestamp.month, timestamp.day);
    const std::int64_t seconds =
        days * 86400 + timestamp.hour * 3600 + timestamp.minute * 60 + timestamp.second;
    return static_cast<double>(seconds) + static_cast<double>(timestamp.fraction) / 1e9;
}

std::string sqlStringLiteral(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (char c : text) {
        if (c == '\'') {
            out += '\'';
        }
        out += c;
    }
    out += '\'';
    return out;
}

std::string dateLiteral(const SQL_DATE_STRUCT& date) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "{d '%04d-%02u-%02u'}", date.year,
                  static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
    return buffer;
}

std::string timeLiteral(const SQL_TIME_STRUCT& time) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "{t '%02u:%02u:%02u'}", static_cast<unsigned>(time.hour),
                  static_cast<unsigned>(time.minute), static_cast<unsigned>(time.second));
    return buffer;
}

std::string timestampLiteral(const SQL_TIMESTAMP_STRUCT& timestamp) {
    char buffer[80];
    int n = std::snprintf(
        buffer, sizeof buffer, "{ts '%04d-%02u-%02u %02u:%02u:%02u", timestamp.year,
        static_cast<unsigned>(timestamp.month), static_cast<unsigned>(timestamp.day),
        static_cast<unsigned>(timestamp.hour), static_cast<unsigned>(timestamp.minute),
        static_cast<unsigned>(timestamp.second));
    std::string out(buffer, static_cast<std::size_t>(n));
    if (timestamp.fraction != 0) {
        std::snprintf(buffer, sizeof buffer, ".%06u",
                      static_cast<unsigned>(timestamp.fraction / 1000));
        out += buffer;
    }
    out += "'}";
    return out;
}

}  // namespace odbc
