// ODBC entry points of the simulator driver (ANSI only), loaded by the unixODBC driver manager.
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
#include "dsn_keys.h"
#include "handles.h"
#include "router.h"
#include "sqlite_util.h"
#include "sqltext.h"

using namespace crvsim;

namespace {

// ---------------------------------------------------------------------------------------------
// Diagnostics and entry guard

void addDiag(Handle* h, std::string state, std::string message, SQLINTEGER native = 0,
             SQLLEN row = SQL_NO_ROW_NUMBER) {
    // Records keep the order in which they were added; SQLGetDiagRec and SQLGetDiagField number
    // them from 1. The default row SQL_NO_ROW_NUMBER marks a record that belongs to the whole
    // call, while array calls pass a row number that starts at 1.
    h->diags.push_back({std::move(state), native, std::move(message), row});
}

// Runs the body of an entry point: clears the handle's diagnostics, turns exceptions into
// diagnostics, and answers SQL_SUCCESS_WITH_INFO when a successful call left records.
template <class F>
SQLRETURN guarded(Handle* h, F&& body) {
    // asEnv, asDbc and asStmt answer null for a null handle or one of another kind, so this test
    // turns both into SQL_INVALID_HANDLE. It has to come before the body runs, because the bodies
    // use the captured pointer without a test of their own.
    if (!h)
        return SQL_INVALID_HANDLE;
    // Bodies may rely on an empty list at their start: fetch asks whether any record was added
    // during the call to choose between SQL_NO_DATA and success.
    h->diags.clear();
    SQLRETURN rc;
    // No exception may leave an extern "C" entry point into the driver manager, so the last
    // handler catches everything. std::bad_alloc derives from std::exception and must keep its
    // place before it, or HY001 would turn into HY000.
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
    // Only a plain success is raised to SQL_SUCCESS_WITH_INFO; SQL_ERROR and SQL_NO_DATA pass
    // unchanged. A body can therefore add a warning and return SQL_SUCCESS, as SQLSetStmtAttr does
    // when it records 01S02.
    if (rc == SQL_SUCCESS && !h->diags.empty())
        rc = SQL_SUCCESS_WITH_INFO;
    // Kept for SQLGetDiagField, which reports it as SQL_DIAG_RETURNCODE. Entry points that do not
    // go through this function leave the earlier value in place.
    h->lastReturn = rc;
    return rc;
}

// Being noreturn, it can end a function or a switch case without a return value after it. Inside
// guarded the exception becomes a diagnostic with the given SQLSTATE and the call answers
// SQL_ERROR.
[[noreturn]] void fail(const char* state, const std::string& message) {
    throw SqlError(state, message);
}

// Copies a text into an application buffer; true when it had to be truncated.
template <class LenT>
bool copyOut(const std::string& s, SQLPOINTER out, SQLLEN bufLen, LenT* outLen) {
    // The length reported is that of the whole text, not of the part copied, so the application
    // can size a larger buffer. With "hello" and bufLen 4 the buffer receives "hel" and a
    // terminator, *outLen is 5 and the result is true.
    if (outLen)
        *outLen = static_cast<LenT>(s.size());
    // Without a buffer nothing is written, and a text that is not empty counts as truncated.
    // Callers that must tell a mere length query from a short buffer test the pointer themselves.
    if (!out || bufLen <= 0)
        return !s.empty();
    // bufLen is at least 1 here, so the subtraction cannot go below zero. A buffer of one byte
    // receives the terminator alone.
    std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(bufLen - 1));
    std::memcpy(out, s.data(), n);
    static_cast<char*>(out)[n] = '\0';
    return n < s.size();
}

// A null buffer is a length query and brings no warning. A buffer that is given but too small,
// including one of size 0, records 01004, which guarded turns into SQL_SUCCESS_WITH_INFO.
void copyOutWarn(Handle* h, const std::string& s, SQLPOINTER out, SQLLEN bufLen,
                 SQLSMALLINT* outLen) {
    if (copyOut(s, out, bufLen, outLen) && out)
        addDiag(h, "01004", "string data, right truncated");
}

// Takes the ODBC pair of pointer and length: SQL_NTS means a null-terminated text, any other
// negative length gives an empty string, and so does a null pointer. A length from 0 upward is
// taken as it stands, so the text needs no terminator then.
std::string textArg(SQLCHAR* p, SQLINTEGER len) {
    if (!p)
        return {};
    if (len == SQL_NTS)
        return reinterpret_cast<const char*>(p);
    if (len < 0)
        return {};
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 have where char is signed. Declared column types and connection string keys are
// compared in this form.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---------------------------------------------------------------------------------------------
// Cancellation and round trips

// Marks a call in progress on a statement, so SQLCancel from another thread can stop it.
class Running {
public:
    // The flag is cleared before executing is set. SQLCancel raises the flag only while executing
    // is true, so in the opposite order a cancel that arrived between the two steps would be wiped
    // out and lost.
    explicit Running(Stmt* s) : s_(s) {
        s_->dbc->interrupt = false;
        s_->executing = true;
    }
    // Runs on a normal return and when an exception unwinds the call, so the statement never stays
    // marked as executing. Clearing the flag here as well keeps a cancel of this call from
    // reaching later work on the connection.
    ~Running() {
        s_->executing = false;
        s_->dbc->interrupt = false;
    }
    // A copy would clear both flags when it was destroyed, while the original call was still
    // running.
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    // Borrowed, not owned: the statement and its connection must outlive this object.
    Stmt* s_;
};

void throwCancelled() {
    throw SqlError("HY008", "operation cancelled");
}

// Waits, unless the call is cancelled meanwhile (then throws HY008).
void pause(Dbc* d, std::int64_t micros) {
    // With no delay the wait is skipped but the flag is still tested, so a round trip with zero
    // latency remains a point where a cancel takes effect.
    if (micros > 0) {
        // The predicate covers a flag raised before the wait began as well as spurious wake-ups;
        // SQLCancel sets the flag under the same mutex and then notifies. wait_for releases the
        // mutex while it sleeps, so a cancel is not held up by the delay.
        std::unique_lock lk(d->waitMutex);
        d->waitCv.wait_for(lk, std::chrono::microseconds(micros),
                           [d] { return d->interrupt.load(); });
    }
    if (d->interrupt)
        throwCancelled();
}

// One round trip: counted, and delayed by the DSN's latency.
void roundTrip(Dbc* d) {
    // The counter exists only for a connection that was given a control file; connect leaves it
    // null otherwise.
    if (d->trips)
        d->trips->add();
    pause(d, d->latencyUs);
}

// SQLite calls this at the interval registered at the end of connect. A result other than zero
// makes the running statement stop with SQLITE_INTERRUPT; zero lets it go on.
int progressHandler(void* p) {
    return static_cast<Dbc*>(p)->interrupt.load() ? 1 : 0;
}

// How long a statement waits for a lock that another connection holds.
constexpr std::chrono::seconds kLockWait{60};

// SQLite's busy handler: waits for another connection's lock in short steps, and gives up at
// once when the call is cancelled (the statement then fails with SQLITE_BUSY, which `execute`
// reports as cancelled).
int busyHandler(void* p, int count) {
    Dbc* d = static_cast<Dbc*>(p);
    const auto now = std::chrono::steady_clock::now();
    // SQLite passes 0 on the first call for a given lock and counts up from there, so each new
    // wait gets its own start time and the full 60 seconds.
    if (count == 0)
        d->busySince = now;
    // Zero tells SQLite to stop trying, and the statement then ends with SQLITE_BUSY. Any other
    // result makes it try the lock again.
    if (d->interrupt || now - d->busySince >= kLockWait)
        return 0;
    std::unique_lock lk(d->waitMutex);
    // The first 20 waits last 1 ms each, so a briefly held lock is picked up quickly; later ones
    // last 10 ms to keep the polling cheap. Waiting on the condition variable rather than sleeping
    // lets SQLCancel end a step early.
    d->waitCv.wait_for(lk, std::chrono::milliseconds(count < 20 ? 1 : 10),
                       [d] { return d->interrupt.load(); });
    return d->interrupt ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// Types and conversions

ColumnMeta metaFromDecl(const char* name, const char* decl, int valueType) {
    // The declared type is matched by substrings in a fixed order, and the first hit wins.
    // "timestamp" and "datetime" must be tested before "date" and "time", which they contain. As
    // examples, "VARCHAR(20)" becomes SQL_VARCHAR of size 20, "DECIMAL(10,2)" matches "dec" and
    // becomes SQL_DOUBLE, and a declared name that matches nothing is described as SQL_VARCHAR.
    ColumnMeta m;
    m.name = name ? name : "";
    std::string d = decl ? lower(decl) : "";
    auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
    auto width = [&]() -> SQLULEN {
        // Reads the number after the first parenthesis: for "varchar(20)" strtoul stops at the
        // closing one and gives 20. A missing parenthesis or a text that is not a number gives 0,
        // which the caller replaces by 65535.
        std::size_t open = d.find('(');
        if (open == std::string::npos)
            return 0;
        return std::strtoul(d.c_str() + open + 1, nullptr, 10);
    };
    // A declared type takes precedence over the type of the current value, so the description of a
    // table column does not change with the data in its first row.
    if (!d.empty()) {
        if (has("int")) {
            m.sqlType = SQL_BIGINT;
            m.size = 19;
        } else if (has("char") || has("clob") || has("text") || has("string")) {
            m.sqlType = SQL_VARCHAR;
            m.size = width() ? width() : 65535;
        } else if (has("real") || has("floa") || has("doub") || has("num") || has("dec")) {
            m.sqlType = SQL_DOUBLE;
            m.size = 15;
        } else if (has("timestamp") || has("datetime")) {
            m.sqlType = SQL_TYPE_TIMESTAMP;
            m.size = 26;
            m.digits = 6;
        } else if (has("date")) {
            m.sqlType = SQL_TYPE_DATE;
            m.size = 10;
        } else if (has("time")) {
            m.sqlType = SQL_TYPE_TIME;
            m.size = 8;
        } else if (has("blob") || has("binary")) {
            m.sqlType = SQL_LONGVARBINARY;
            m.size = 2147483647;
        } else {
            m.sqlType = SQL_VARCHAR;
            m.size = 65535;
        }
        return m;
    }
    // SQLite reports no declared type for expressions such as count(*), so the type of the value
    // at hand decides. Text and NULL both end in the default branch as SQL_VARCHAR.
    switch (valueType) {
        case SQLITE_INTEGER:
            m.sqlType = SQL_BIGINT;
            m.size = 19;
            break;
        case SQLITE_FLOAT:
            m.sqlType = SQL_DOUBLE;
            m.size = 15;
            break;
        case SQLITE_BLOB:
            m.sqlType = SQL_LONGVARBINARY;
            m.size = 2147483647;
            break;
        default:
            m.sqlType = SQL_VARCHAR;
            m.size = 65535;
    }
    return m;
}

// Describes columns of results held in memory. The sizes equal those of metaFromDecl for the same
// SQL types, so an application sees the same description whether the rows come from SQLite or from
// a buffer.
ColumnMeta metaFromResult(const Column& c) {
    ColumnMeta m;
    m.name = c.name;
    switch (c.type) {
        case ColumnType::Integer:
            m.sqlType = SQL_BIGINT;
            m.size = 19;
            break;
        case ColumnType::Real:
            m.sqlType = SQL_DOUBLE;
            m.size = 15;
            break;
        case ColumnType::Text:
            m.sqlType = SQL_VARCHAR;
            m.size = 65535;
            break;
    }
    return m;
}

std::string realText(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// NULL comes out as an empty string, so a caller that must tell the two apart has to test for NULL
// first, as putValue does.
std::string valueText(const Value& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v))
        return std::to_string(*n);
    if (const auto* d = std::get_if<double>(&v))
        return realText(*d);
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    return {};
}

bool valueInteger(const Value& v, std::int64_t& out) {
    if (const auto* n = std::get_if<std::int64_t>(&v)) {
        out = *n;
        return true;
    }
    if (const auto* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d))
            return false;
        out = static_cast<std::int64_t>(*d);
        return true;
    }
    const auto& s = std::get<std::string>(v);
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so a value left from an earlier call
    // would make a good number look bad.
    errno = 0;
    long long n = std::strtoll(s.c_str(), &end, 10);
    // The whole text has to be a number: "12" is taken here, while "12abc" fails both this test
    // and the one below. "1e3" stops at the "e" here, is then read by strtod and gives 1000.
    if (end != s.c_str() && *end == '\0' && errno == 0) {
        out = n;
        return true;
    }
    double d = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(d))
        return false;
    out = static_cast<std::int64_t>(d);
    return true;
}

// As in valueInteger, NULL must be dealt with before the call. A text has to be a number up to its
// end; an empty one leaves end at the start and is refused. The output may have been written even
// when the result is false.
bool valueReal(const Value& v, double& out) {
    if (const auto* n = std::get_if<std::int64_t>(&v)) {
        out = static_cast<double>(*n);
        return true;
    }
    if (const auto* d = std::get_if<double>(&v)) {
        out = *d;
        return true;
    }
    const auto& s = std::get<std::string>(v);
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end != s.c_str() && *end == '\0';
}

// "YYYY-MM-DD[ HH:MM:SS[.fraction]]" or "HH:MM:SS".
bool parseDateTime(const std::string& s, SQL_TIMESTAMP_STRUCT& ts, bool timeOnly) {
    // Everything starts at zero, so a text with a date alone leaves the time parts 0, and a text
    // with a time alone leaves the date parts 0.
    ts = {};
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    int used = 0;
    const char* p = s.c_str();
    if (!timeOnly) {
        // The %n item stores how many characters were consumed and is not counted in the result of
        // sscanf, so a full match is 3. The count moves the pointer on to the separator, which may
        // be blanks or the letter T.
        if (std::sscanf(p, "%4u-%2u-%2u%n", &y, &mo, &d, &used) != 3)
            return false;
        p += used;
        while (*p == ' ' || *p == 'T')
            ++p;
    }
    if (*p) {
        if (std::sscanf(p, "%2u:%2u:%2u%n", &h, &mi, &se, &used) != 3)
            return false;
        p += used;
        // The fraction is stored in nanoseconds, so the digits are padded to nine. For ".25" the
        // loop collects 25 from two digits, and the one below multiplies by ten seven times,
        // giving 250000000. Digits after the ninth are not read.
        if (*p == '.') {
            ++p;
            unsigned long frac = 0;
            int digits = 0;
            while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 9) {
                frac = frac * 10 + static_cast<unsigned long>(*p - '0');
                ++digits;
                ++p;
            }
            while (digits++ < 9)
                frac *= 10;
            ts.fraction = static_cast<SQLUINTEGER>(frac);
        }
    }
    ts.year = static_cast<SQLSMALLINT>(y);
    ts.month = static_cast<SQLUSMALLINT>(mo);
    ts.day = static_cast<SQLUSMALLINT>(d);
    ts.hour = static_cast<SQLUSMALLINT>(h);
    ts.minute = static_cast<SQLUSMALLINT>(mi);
    ts.second = static_cast<SQLUSMALLINT>(se);
    return true;
}

// Used wherever the application gives SQL_C_DEFAULT. The date and time codes of ODBC 2 and 3 are
// both listed and lead to the ODBC 3 C types; a type not listed, such as SQL_VARCHAR, is passed as
// character data.
SQLSMALLINT defaultCType(SQLSMALLINT sqlType) {
    switch (sqlType) {
        case SQL_BIGINT:
            return SQL_C_SBIGINT;
        case SQL_INTEGER:
            return SQL_C_SLONG;
        case SQL_SMALLINT:
            return SQL_C_SSHORT;
        case SQL_TINYINT:
            return SQL_C_STINYINT;
        case SQL_BIT:
            return SQL_C_BIT;
        case SQL_DOUBLE:
        case SQL_FLOAT:
            return SQL_C_DOUBLE;
        case SQL_REAL:
            return SQL_C_FLOAT;
        case SQL_TYPE_DATE:
        case SQL_DATE:
            return SQL_C_TYPE_DATE;
        case SQL_TYPE_TIME:
        case SQL_TIME:
            return SQL_C_TYPE_TIME;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            return SQL_C_TYPE_TIMESTAMP;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            return SQL_C_BINARY;
        default:
            return SQL_C_CHAR;
    }
}

// Size of one element of a fixed-size C type (0 for character and binary data).
std::size_t fixedSize(SQLSMALLINT cType) {
    // The result is also the distance between elements of an array bound by column. Callers take 0
    // as the sign to use the application's buffer length instead; types that putValue and
    // readParam refuse give 0 as well.
    switch (cType) {
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT:
            return sizeof(SQLBIGINT);
        case SQL_C_LONG:
        case SQL_C_SLONG:
        case SQL_C_ULONG:
            return sizeof(SQLINTEGER);
        case SQL_C_SHORT:
        case SQL_C_SSHORT:
        case SQL_C_USHORT:
            return sizeof(SQLSMALLINT);
        case SQL_C_TINYINT:
        case SQL_C_STINYINT:
        case SQL_C_UTINYINT:
        case SQL_C_BIT:
            return 1;
        case SQL_C_DOUBLE:
            return sizeof(SQLDOUBLE);
        case SQL_C_FLOAT:
            return sizeof(SQLREAL);
        case SQL_C_TYPE_DATE:
        case SQL_C_DATE:
            return sizeof(SQL_DATE_STRUCT);
        case SQL_C_TYPE_TIME:
        case SQL_C_TIME:
            return sizeof(SQL_TIME_STRUCT);
        case SQL_C_TYPE_TIMESTAMP:
        case SQL_C_TIMESTAMP:
            return sizeof(SQL_TIMESTAMP_STRUCT);
        default:
            return 0;
    }
}

// Result of writing one value into an application buffer.
enum class Put { Ok, Truncated };

// Writes a value as C type `cType`. `offset` is where a piecewise character read stands; it is
// advanced. Throws SqlError for impossible conversions.
Put putValue(const Value& v, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLPOINTER ptr, SQLLEN bufLen,
             SQLLEN* ind, std::size_t* offset) {
    // NULL can be told to the application only through the indicator, so a missing one is error
    // 22002. The data buffer is not touched, which lets writeBoundRow call this with a null
    // address for a NULL value.
    if (std::holds_alternative<std::monostate>(v)) {
        if (!ind)
            fail("22002", "indicator variable required but not supplied");
        *ind = SQL_NULL_DATA;
        return Put::Ok;
    }
    if (cType == SQL_C_DEFAULT)
        cType = defaultCType(sqlType);
    // For a value that is not NULL the indicator is optional.
    auto setLen = [&](SQLLEN n) {
        if (ind)
            *ind = n;
    };
    switch (cType) {
        case SQL_C_CHAR:
        case SQL_C_BINARY: {
            // Piecewise reading with "abcdefgh" as SQL_C_CHAR and a buffer of 4: the first call
            // writes "abc", reports length 8 and moves the offset to 3; the second writes "def"
            // and reports 5; the third writes "gh", reports 2 and returns Ok. The indicator thus
            // holds what was left before the call, not what was written.
            std::string s = valueText(v);
            std::size_t from = offset ? std::min(*offset, s.size()) : 0;
            std::size_t left = s.size() - from;
            setLen(static_cast<SQLLEN>(left));
            bool term = cType == SQL_C_CHAR;
            // Character data gives up one byte of the buffer for the terminator, while binary data
            // can use all of it.
            std::size_t room = bufLen > 0 ? static_cast<std::size_t>(bufLen) - (term ? 1 : 0) : 0;
            std::size_t n = std::min(left, room);
            if (ptr && bufLen > 0) {
                std::memcpy(ptr, s.data() + from, n);
                if (term)
                    static_cast<char*>(ptr)[n] = '\0';
            } else {
                // With no buffer nothing was delivered, so the offset must stay where it was; a
                // call that only asks for the length does not use up data.
                n = 0;
            }
            if (offset)
                *offset = from + n;
            return n < left ? Put::Truncated : Put::Ok;
        }
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT:
        case SQL_C_LONG:
        case SQL_C_SLONG:
        case SQL_C_ULONG:
        case SQL_C_SHORT:
        case SQL_C_SSHORT:
        case SQL_C_USHORT:
        case SQL_C_TINYINT:
        case SQL_C_STINYINT:
        case SQL_C_UTINYINT:
        case SQL_C_BIT: {
            // A text can be read into an integer buffer if valueInteger accepts it, and 22018
            // reports the one that cannot. What follows depends only on the size of the C type.
            std::int64_t n = 0;
            if (!valueInteger(v, n))
                fail("22018", "invalid character value for cast: '" + valueText(v) + "'");
            std::size_t size = fixedSize(cType);
            if (size == 8) {
                // memcpy is used for the fixed-size writes because it asks for no alignment of the
                // application's buffer, which matters when rows are bound as packed structures.
                std::memcpy(ptr, &n, 8);
            } else if (size == 4) {
                // Signed and unsigned types of one width share this branch, so the range spans
                // both: from the smallest signed to the largest unsigned value. Anything outside
                // raises 22003 before the buffer is written. The two smaller widths below follow
                // the same pattern, the last one with -128 to 255.
                if (n < INT32_MIN || n > static_cast<std::int64_t>(UINT32_MAX))
                    fail("22003", "numeric value out of range");
                auto m = static_cast<std::int32_t>(n);
                std::memcpy(ptr, &m, 4);
            } else if (size == 2) {
                if (n < INT16_MIN || n > UINT16_MAX)
                    fail("22003", "numeric value out of range");
                auto m = static_cast<std::int16_t>(n);
                std::memcpy(ptr, &m, 2);
            } else {
                if (n < INT8_MIN || n > UINT8_MAX)
                    fail("22003", "numeric value out of range");
                auto m = static_cast<std::int8_t>(n);
                std::memcpy(ptr, &m, 1);
            }
            setLen(static_cast<SQLLEN>(size));
            // A fixed-size value is delivered in one piece, so the offset merely leaves zero here.
            // SQLGetData marks the column as finished when this returns Ok.
            if (offset)
                *offset = 1;
            return Put::Ok;
        }
        case SQL_C_DOUBLE:
        case SQL_C_FLOAT: {
            double d = 0;
            if (!valueReal(v, d))
                fail("22018", "invalid character value for cast: '" + valueText(v) + "'");
            if (cType == SQL_C_DOUBLE) {
                std::memcpy(ptr, &d, sizeof d);
                setLen(sizeof(double));
            } else {
                auto f = static_cast<float>(d);
                std::memcpy(ptr, &f, sizeof f);
                setLen(sizeof(float));
            }
            if (offset)
                *offset = 1;
            return Put::Ok;
        }
        case SQL_C_TYPE_DATE:
        case SQL_C_DATE:
        case SQL_C_TYPE_TIME:
        case SQL_C_TIME:
        case SQL_C_TYPE_TIMESTAMP:
        case SQL_C_TIMESTAMP: {
            // Dates and times are held as text, so a number cannot be converted to them. A time
            // target accepts "10:20:30" and also "2024-03-05 10:20:30": the hyphen in the second
            // makes the parser read the date first, and the time part is then taken from it.
            const auto* s = std::get_if<std::string>(&v);
            bool timeOnly = cType == SQL_C_TYPE_TIME || cType == SQL_C_TIME;
            SQL_TIMESTAMP_STRUCT ts{};
            if (!s || !parseDateTime(*s, ts, timeOnly && s->find('-') == std::string::npos))
                fail("22018", "invalid datetime value: '" + valueText(v) + "'");
            // The full timestamp is cut down to what the C type can hold: a date target receives
            // no time, and a time target no date and no fraction.
            if (cType == SQL_C_TYPE_DATE || cType == SQL_C_DATE) {
                SQL_DATE_STRUCT d{ts.year, ts.month, ts.day};
                std::memcpy(ptr, &d, sizeof d);
                setLen(sizeof d);
            } else if (timeOnly) {
                SQL_TIME_STRUCT t{ts.hour, ts.minute, ts.second};
                std::memcpy(ptr, &t, sizeof t);
                setLen(sizeof t);
            } else {
                std::memcpy(ptr, &ts, sizeof ts);
                setLen(sizeof ts);
            }
            if (offset)
                *offset = 1;
            return Put::Ok;
        }
        default:
            fail("HY003", "unsupported C type " + std::to_string(cType));
    }
}

// Reads one bound parameter value of row `row`.
Value readParam(Stmt* s, const BoundParam& p, SQLULEN row, bool& isBlob, std::string& blob) {
    // A binary parameter comes back through isBlob and blob, and the returned value is then NULL.
    // The caller must therefore look at isBlob before the value.
    isBlob = false;
    // The application may change the number behind this pointer between executions to move all
    // bindings at once, so it is read for each parameter and not stored. It is applied to the data
    // and to the indicator alike.
    SQLLEN bindOffset = s->paramBindOffsetPtr ? *s->paramBindOffsetPtr : 0;
    SQLSMALLINT cType = p.cType == SQL_C_DEFAULT ? defaultCType(p.sqlType) : p.cType;
    std::size_t elem = fixedSize(cType);
    std::size_t dataStride, indStride;
    // Bound by column, each buffer is an array of its own: row 2 of a SQL_C_SBIGINT parameter lies
    // 16 bytes in, row 2 of a character parameter with buffer length 20 lies 40 bytes in, and the
    // indicators are an SQLLEN apart. Bound by row, the bind type is the size of the application's
    // structure and serves as the distance for both.
    if (s->paramBindType == SQL_PARAM_BIND_BY_COLUMN) {
        dataStride = elem ? elem : static_cast<std::size_t>(std::max<SQLLEN>(p.bufferLength, 0));
        indStride = sizeof(SQLLEN);
    } else {
        dataStride = indStride = s->paramBindType;
    }
    auto* data = p.ptr ? static_cast<char*>(p.ptr) + bindOffset + row * dataStride : nullptr;
    SQLLEN* ind = p.ind ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(p.ind) + bindOffset +
                                                    row * indStride)
                        : nullptr;
    // Tested before the data pointer, so an application can pass NULL with an indicator and no
    // buffer.
    if (ind && *ind == SQL_NULL_DATA)
        return Value();
    if (!data)
        fail("HY009", "parameter without data buffer");
    switch (cType) {
        case SQL_C_CHAR:
        case SQL_C_BINARY: {
            std::size_t len;
            // Without an indicator a character value must end in a zero byte, and a binary value
            // fills its whole buffer length. SQL_NULL_DATA has been dealt with above, so the
            // remaining negative codes, such as those for data sent at execution, are refused with
            // HY090.
            if (!ind || *ind == SQL_NTS) {
                len = cType == SQL_C_CHAR ? std::strlen(data)
                                          : static_cast<std::size_t>(p.bufferLength);
            } else if (*ind < 0) {
                fail("HY090", "invalid string or buffer length");
            } else {
                len = static_cast<std::size_t>(*ind);
            }
            if (cType == SQL_C_BINARY) {
                isBlob = true;
                blob.assign(data, len);
                return Value();
            }
            return Value(std::string(data, len));
        }
        case SQL_C_SBIGINT: {
            std::int64_t n;
            std::memcpy(&n, data, 8);
            return Value(n);
        }
        case SQL_C_UBIGINT: {
            std::uint64_t n;
            std::memcpy(&n, data, 8);
            return Value(static_cast<std::int64_t>(n));
        }
        case SQL_C_LONG:
        case SQL_C_SLONG: {
            std::int32_t n;
            std::memcpy(&n, data, 4);
            return Value(static_cast<std::int64_t>(n));
        }
        case SQL_C_ULONG: {
            std::uint32_t n;
            std::memcpy(&n, data, 4);
            return Value(static_cast<std::int64_t>(n));
        }
        case SQL_C_SHORT:
        case SQL_C_SSHORT: {
            std::int16_t n;
            std::memcpy(&n, data, 2);
            return Value(static_cast<std::int64_t>(n));
        }
        case SQL_C_USHORT: {
            std::uint16_t n;
            std::memcpy(&n, data, 2);
            return Value(static_cast<std::int64_t>(n));
        }
        case SQL_C_TINYINT:
        case SQL_C_STINYINT:
            return Value(static_cast<std::int64_t>(static_cast<signed char>(*data)));
        case SQL_C_UTINYINT:
        case SQL_C_BIT:
            return Value(static_cast<std::int64_t>(static_cast<unsigned char>(*data)));
        case SQL_C_DOUBLE: {
            double d;
            std::memcpy(&d, data, sizeof d);
            return Value(d);
        }
        case SQL_C_FLOAT: {
            float f;
            std::memcpy(&f, data, sizeof f);
            return Value(static_cast<double>(f));
        }
        case SQL_C_TYPE_DATE:
        case SQL_C_DATE: {
            SQL_DATE_STRUCT d;
            std::memcpy(&d, data, sizeof d);
            // Zero-padded fields in year-month-day order make the stored text sort by time, and
            // parseDateTime reads the same form back.
            char buf[32];
            std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
            return Value(std::string(buf));
        }
        case SQL_C_TYPE_TIME:
        case SQL_C_TIME: {
            SQL_TIME_STRUCT t;
            std::memcpy(&t, data, sizeof t);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", t.hour, t.minute, t.second);
            return Value(std::string(buf));
        }
        case SQL_C_TYPE_TIMESTAMP:
        case SQL_C_TIMESTAMP: {
            SQL_TIMESTAMP_STRUCT t;
            std::memcpy(&t, data, sizeof t);
            char buf[64];
            int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month,
                                  t.day, t.hour, t.minute, t.second);
            std::string out(buf, static_cast<std::size_t>(n));
            // The fraction arrives in nanoseconds and is stored as six digits of microseconds:
            // 250000000 becomes ".250000". Less than one microsecond is dropped, and the text then
            // has no fraction at all.
            if (t.fraction >= 1000) {
                char frac[16];
                std::snprintf(frac, sizeof frac, ".%06u", static_cast<unsigned>(t.fraction / 1000));
                out += frac;
            }
            return Value(out);
        }
        default:
            fail("HY003", "unsupported C type " + std::to_string(cType));
    }
}

// ---------------------------------------------------------------------------------------------
// Statements: results

void finalizeVm(Stmt* s) {
    // The compiled statement and vmText belong together: the text says what vm was compiled from.
    // Clearing both keeps prepareVm and SQLExecDirect from comparing against a statement that is
    // gone.
    if (s->vm) {
        sqlite3_finalize(s->vm);
        s->vm = nullptr;
        s->vmText.clear();
    }
}

// Ends a result but keeps the compiled statement, so running the same text again can skip the
// compilation in prepareVm. Prepared text, parameters and column bindings are untouched too; they
// belong to the statement handle and not to the cursor.
void closeCursor(Stmt* s) {
    // A live result still has its SQLite statement in the middle of its rows, and the reset
    // releases the read it holds. A buffered result was cut loose from SQLite when it was
    // buffered.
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
    s->fetchRule.reset();
    s->fetchCalls = 0;
    // Column numbers start at 1, so 0 matches no column and the next SQLGetData starts afresh.
    s->getDataColumn = 0;
}

// Copies the row out of SQLite, because the pointers it hands out are valid only until the next
// step or reset. Text and blobs both become strings.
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
            default: {
                // The length is asked for after the pointer, the order SQLite wants, since
                // fetching the value may convert it and change its size. A blob of length zero
                // gives a null pointer and becomes an empty string, not NULL.
                const auto* p = static_cast<const char*>(sqlite3_column_blob(s->vm, i));
                int len = sqlite3_column_bytes(s->vm, i);
                row.emplace_back(p ? std::string(p, static_cast<std::size_t>(len)) : std::string());
            }
        }
    }
    return row;
}

// The next row of the open result; false at its end.
bool nextRow(Stmt* s, std::vector<Value>& row) {
    // Rows are moved out of the buffer, so each can be read once, which suits a forward-only
    // cursor. The resize pads a short row with NULLs, so that later code can index it by any
    // column of the result.
    if (!s->live) {
        if (s->bufferedPos >= s->buffered.rows.size())
            return false;
        row = std::move(s->buffered.rows[s->bufferedPos++]);
        row.resize(s->columns.size());
        return true;
    }
    // Stepping a finished SQLite statement again would start it from the beginning and deliver the
    // rows a second time.
    if (s->exhausted)
        return false;
    // runPlain has to step once to find out whether there is a row. That first row waits in the
    // SQLite statement, and pendingRow hands it out here without another step.
    if (!s->pendingRow) {
        int rc = sqlite3_step(s->vm);
        if (rc == SQLITE_DONE) {
            s->exhausted = true;
            return false;
        }
        if (rc != SQLITE_ROW) {
            // The error is copied from the connection before the reset makes another SQLite call
            // on it. Marking the result as exhausted makes later fetches report its end and keeps
            // them from running the query again.
            SqlError e = sqliteError(s->dbc->db, rc);
            sqlite3_reset(s->vm);
            s->exhausted = true;
            throw e;
        }
    }
    s->pendingRow = false;
    row = currentVmRow(s);
    return true;
}

// Reads the rest of a live result into memory, so its SQLite statement no longer holds the
// connection (SQLite cannot drop a table while a statement reads).
void bufferLiveResult(Stmt* s) {
    if (!s->hasResult || !s->live)
        return;
    ResultSet rest;
    std::vector<Value> row;
    try {
        // nextRow assigns a whole new row each time, so moving from the variable is fine. A row
        // still pending from the execution is picked up by the first turn, and rows fetched
        // earlier are not read again.
        while (nextRow(s, row))
            rest.rows.push_back(std::move(row));
    } catch (const SqlError&) {
        // The rows read so far stay; the error is lost with the cursor's end.
    }
    // After the reset the result goes on from the buffer: hasResult and the column descriptions
    // stay, so the application notices no difference in its next fetch.
    sqlite3_reset(s->vm);
    s->live = false;
    s->buffered = std::move(rest);
    s->bufferedPos = 0;
}

// Leaves out the calling statement, which is about to run and whose own cursor execute has already
// closed.
void bufferOtherResults(Stmt* self) {
    for (Stmt* other : self->dbc->stmts)
        if (other != self)
            bufferLiveResult(other);
}

// Opens a result that has no SQLite statement behind it: rows from a control rule, a version
// query, a procedure or the type list. It does not reset the fetch state, so the caller must have
// closed the previous cursor. The columns are described before the rows are moved, because the
// move takes them out of rs.
void openBuffered(Stmt* s, ResultSet rs) {
    s->hasResult = true;
    s->live = false;
    s->columns.clear();
    for (const auto& c : rs.columns)
        s->columns.push_back(metaFromResult(c));
    s->buffered = std::move(rs);
    s->bufferedPos = 0;
    // The number of rows of an open result is reported as unknown; runPlain does the same.
    s->rowCount = -1;
}

// ---------------------------------------------------------------------------------------------
// Statements: execution

void beginIfManual(Dbc* d) {
    // sqlite3_get_autocommit is nonzero while no transaction is open, so in manual mode BEGIN is
    // sent once, by the first statement after a commit or rollback. Later statements join that
    // transaction.
    if (!d->autocommit && sqlite3_get_autocommit(d->db))
        exec(d->db, "BEGIN");
}

void prepareVm(Stmt* s, const std::string& text) {
    // Same text as last time: the compiled statement is used again. It has to be reset first,
    // since SQLite refuses new bindings on a statement that is in the middle of its rows. Old
    // bindings are cleared, so no value of an earlier run carries over.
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
    // SQLite accepts a text with nothing but blanks or comments and returns no statement for it.
    // Later code steps vm without testing it, so this has to stop here.
    if (!s->vm)
        fail("42000", "empty statement");
    // SQLite compiles only the first statement and points tail at the rest. Blanks and semicolons
    // may follow, so "select 1; ;" passes, while "select 1; select 2" is refused instead of losing
    // its second half without notice.
    for (const char* p = tail; p && *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
            finalizeVm(s);
            fail("42000", "only one statement per call");
        }
    // Recorded only once all checks have passed, so a refused text can never match a later
    // comparison.
    s->vmText = text;
}

// The type of a value may be read only while a row is current, so without a pending row an
// expression counts as text. As an example, count(*) is described as VARCHAR before execution and
// as BIGINT once its row is there.
void describeVm(Stmt* s) {
    s->columns.clear();
    int n = sqlite3_column_count(s->vm);
    for (int i = 0; i < n; ++i) {
        int valueType = s->pendingRow ? sqlite3_column_type(s->vm, i) : SQLITE_TEXT;
        s->columns.push_back(metaFromDecl(sqlite3_column_name(s->vm, i),
                                          sqlite3_column_decltype(s->vm, i), valueType));
    }
}

// Goes by the parameters the compiled statement has, numbered from 1 in SQLite as in
// SQLBindParameter. A missing binding is error 07002; bindings beyond the last parameter are
// ignored.
void bindRow(Stmt* s, SQLULEN row) {
    int n = sqlite3_bind_parameter_count(s->vm);
    for (int i = 1; i <= n; ++i) {
        auto it = s->params.find(static_cast<SQLUSMALLINT>(i));
        if (it == s->params.end())
            fail("07002", "parameter " + std::to_string(i) + " is not bound");
        bool isBlob = false;
        std::string blob;
        Value v = readParam(s, it->second, row, isBlob, blob);
        int rc;
        // Has to be the first test, because readParam returns NULL as the value of a binary
        // parameter. SQLITE_TRANSIENT makes SQLite copy the bytes at once; that is needed since
        // blob and v are gone at the end of this turn of the loop.
        if (isBlob)
            rc = sqlite3_bind_blob(s->vm, i, blob.data(), static_cast<int>(blob.size()),
                                   SQLITE_TRANSIENT);
        else if (const auto* x = std::get_if<std::int64_t>(&v))
            rc = sqlite3_bind_int64(s->vm, i, *x);
        else if (const auto* d = std::get_if<double>(&v))
            rc = sqlite3_bind_double(s->vm, i, *d);
        else if (const auto* t = std::get_if<std::string>(&v))
            rc = sqlite3_bind_text(s->vm, i, t->data(), static_cast<int>(t->size()),
                                   SQLITE_TRANSIENT);
        else
            rc = sqlite3_bind_null(s->vm, i);
        if (rc != SQLITE_OK)
            throw sqliteError(s->dbc->db, rc);
    }
}

// Runs a plain SQLite text with the bound parameters (parameter arrays row by row).
SQLRETURN runPlain(Stmt* s, const std::string& text) {
    // Compilation comes first, so a text SQLite refuses opens no transaction and leaves the other
    // results alone. After that come the buffering, the transaction and the loop over the
    // parameter rows.
    Dbc* d = s->dbc;
    prepareVm(s, text);
    // A statement that only reads can run beside other open results, so those are read into memory
    // only before one that writes.
    if (!sqlite3_stmt_readonly(s->vm))
        bufferOtherResults(s);
    beginIfManual(d);
    SQLULEN rows = std::max<SQLULEN>(s->paramsetSize, 1);
    bool hasParams = sqlite3_bind_parameter_count(s->vm) > 0;
    // A statement without parameters would do the same thing for each row of the array, so it runs
    // once whatever the array size.
    if (!hasParams)
        rows = 1;
    // Set to 0 at the start, so the application does not see an old count if the call fails before
    // the loop ends.
    if (s->paramsProcessedPtr)
        *s->paramsProcessedPtr = 0;
    // In autocommit mode an array runs in one transaction of its own, which spares a commit for
    // each row. It is committed after a failing row too: with three rows and an error in the
    // second, the first one stays, the statuses read success, error, unused, and the processed
    // count is 2.
    bool batch = rows > 1 && sqlite3_get_autocommit(d->db);
    if (batch)
        exec(d->db, "BEGIN");
    SQLLEN changes = 0;
    SQLRETURN rc = SQL_SUCCESS;
    SQLULEN processed = 0;
    for (SQLULEN r = 0; r < rows; ++r) {
        // The application can switch off single rows. Such a row does not move the processed count
        // itself, but a later row that runs does, because the count is the number of the last row
        // tried: run, ignore, run gives 3.
        if (s->paramOperationPtr && s->paramOperationPtr[r] == SQL_PARAM_IGNORE) {
            if (s->paramStatusPtr)
                s->paramStatusPtr[r] = SQL_PARAM_UNUSED;
            continue;
        }
        processed = r + 1;
        try {
            // prepareVm has left the statement ready for the first row that runs at index 0. For
            // later ones it must be reset before bindRow can bind new values.
            if (r > 0)
                sqlite3_reset(s->vm);
            if (hasParams)
                bindRow(s, r);
            int step = sqlite3_step(s->vm);
            if (step == SQLITE_ROW) {
                // A statement handle holds one result, so an array that yields rows is refused.
                // The throw lands in the handler below, which resets the statement and marks the
                // row as failed.
                if (rows > 1)
                    fail("HY000", "a parameter array cannot open a result");
                s->hasResult = true;
                s->live = true;
                // Must be set before describeVm, which reads the types of the row's values only
                // when a row is pending. nextRow then delivers this row first.
                s->pendingRow = true;
                describeVm(s);
                s->rowCount = -1;
            } else if (step == SQLITE_DONE) {
                // A query without rows still opens a result, so the application can ask for its
                // columns. Being exhausted from the start, it ends at the first fetch without
                // another step.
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
            // Handled here and not passed on, so the status arrays are filled, an array's
            // transaction is still committed and the processed count is reported. The caller
            // learns of the failure through SQL_ERROR and the diagnostic.
            sqlite3_reset(s->vm);
            if (s->paramStatusPtr) {
                s->paramStatusPtr[r] = SQL_PARAM_ERROR;
                for (SQLULEN k = r + 1; k < rows; ++k)
                    s->paramStatusPtr[k] = SQL_PARAM_UNUSED;
            }
            // The row number starts at 1 and is given only for arrays; a single execution has no
            // row to point at.
            addDiag(s, e.state(), e.what(), e.native(),
                    rows > 1 ? static_cast<SQLLEN>(r + 1) : SQL_NO_ROW_NUMBER);
            rc = SQL_ERROR;
            break;
        }
    }
    if (batch) {
        int c = sqlite3_exec(d->db, "COMMIT", nullptr, nullptr, nullptr);
        if (c != SQLITE_OK) {
            // The message is taken before the rollback, which would replace it on the connection.
            // The rollback puts the connection back into autocommit, so the next statement does
            // not find a transaction nobody asked for.
            SqlError e = sqliteError(d->db, c);
            sqlite3_exec(d->db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw e;
        }
    }
    if (s->paramsProcessedPtr)
        *s->paramsProcessedPtr = processed;
    // With a result open the statement must stay where it is, because nextRow goes on from there.
    // Otherwise the reset lets go of its locks, and the changes of all rows together become the
    // row count.
    if (!s->hasResult) {
        s->rowCount = changes;
        sqlite3_reset(s->vm);
    }
    return rc;
}

SQLRETURN runVersionQuery(Stmt* s) {
    // The answer comes from the settings read in connect, and SQLite is not asked. Text gives one
    // row with the configured version, Null one row holding NULL, NoRow a result with its column
    // but no row, and NoTable the error for a missing table.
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
    // The two kinds differ in their rules: Corvane refuses WITH DATA altogether, while Lomba
    // demands it for a table and refuses it for a view. All three checks come before any SQL runs.
    if (d->kind == Kind::Corvane && c.withData)
        fail("42000", "WITH DATA is not supported on the Corvane kind");
    if (d->kind == Kind::Lomba && c.view && c.withData)
        fail("42000", "WITH DATA cannot be given for a view");
    if (d->kind == Kind::Lomba && !c.view && !c.withData)
        fail("42000", "a table created from a query needs WITH DATA on the Lomba kind");
    // The statement is put together from its parsed parts, which leaves out the WITH DATA clause
    // that SQLite does not know. The SELECT must have had its escapes translated already, as
    // executeRunning does.
    std::string text =
        std::string(c.view ? "CREATE VIEW " : "CREATE TABLE ") + c.name + " AS " + c.select;
    return runPlain(s, text);
}

SQLRETURN runCall(Stmt* s, const CallText& call) {
    Dbc* d = s->dbc;
    // Done before the procedure starts and without looking at what it will do, so no other
    // statement on this connection holds a read while it works.
    bufferOtherResults(s);
    // A procedure takes the write lock before it reads (see runProcedure).
    if (!d->autocommit && sqlite3_get_autocommit(d->db))
        exec(d->db, "BEGIN IMMEDIATE");
    // The procedure receives a pointer to the interrupt flag and not its value, so a cancel raised
    // while it runs can be seen. The last member is the hook that is filled in below when there is
    // a control file.
    ConnectionFacts facts{d->db, &d->interrupt, d->kind, d->version, d->user, d->keepPartial, {}};
    if (d->control) {
        // Rules that act once the procedure has made its output.
        facts.afterRun = [s, d, &call] {
            // Differs from the call in executeRunning by the last argument, which selects the
            // rules for this later moment. The call text is captured by reference, which is fine
            // because it outlives facts and the run below.
            std::optional<control::Rule> rule =
                d->control->fire(control::Match::Substring, s->sql, call.procedure, true);
            if (!rule)
                return;
            // The rule's delay is in milliseconds and pause takes microseconds: 250 becomes
            // 250000. A cancel during the delay ends the call with HY008.
            pause(d, rule->delayMs * 1000);
            if (rule->action == control::Action::Fail)
                throw SqlError(rule->state.empty() ? "HY000" : rule->state, rule->message,
                               rule->native);
        };
    }
    ProcedureOutcome out = runProcedure(facts, call);
    // Warnings become diagnostics of the statement, so a procedure that succeeds with warnings
    // answers SQL_SUCCESS_WITH_INFO.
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
    // Writes only when the connection has a control file and its logging setting was on at connect
    // time. A statement that is no call, or a call that could not be parsed, is logged with an
    // empty procedure name and no parameters.
    if (!d->control || !d->logging)
        return;
    static const std::vector<Parameter> none;
    d->control->append(d->connectionId, sql, call ? call->procedure : std::string(),
                       call ? call->params : none);
}

SQLRETURN executeRunning(Stmt* s);

// Wraps executeRunning with what each execution needs: an open connection, no cursor left from the
// run before, an unknown row count, and the marker that makes the statement cancellable.
SQLRETURN execute(Stmt* s) {
    Dbc* d = s->dbc;
    if (!d->db)
        fail("08003", "connection not open");
    closeCursor(s);
    s->rowCount = -1;
    // Declared outside the try block on purpose: its destructor clears the interrupt flag, and the
    // handler below still has to read that flag.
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

// The order is: round trip, parse, log, control rule, then the statement itself. A rule can thus
// replace or fail a statement before SQLite sees it, and the log still holds it.
SQLRETURN executeRunning(Stmt* s) {
    Dbc* d = s->dbc;
    roundTrip(d);

    const std::string& sql = s->sql;
    std::optional<CallText> call;
    // A malformed call is not reported at once. The statement is logged first and a rule may still
    // answer in its place; the error is thrown only if the call gets past both.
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
        // The delay applies to every kind of rule, also to one that acts later at a fetch.
        pause(d, rule->delayMs * 1000);
        if (rule->atFetch > 0 &&
            (rule->action == control::Action::Fail || rule->action == control::Action::Warn)) {
            // A failure or warning meant for a given fetch is put aside on the statement, and the
            // execution goes on normally. fetch compares its call count with the rule.
            s->fetchRule = rule;
        } else if (rule->action == control::Action::Fail) {
            throw SqlError(rule->state.empty() ? "HY000" : rule->state, rule->message,
                           rule->native);
        } else if (rule->action == control::Action::Warn) {
            // Held back until the statement has run. Added now, it would also stand beside the
            // error of a statement that fails.
            warning =
                Warning{rule->state.empty() ? "01000" : rule->state, rule->native, rule->message};
        } else if (rule->action == control::Action::Rows) {
            // The rule's rows take the place of the statement, whose own text is never run. A
            // state in the rule adds a warning to the success; without one the call succeeds
            // plainly.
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
        // The branches go from the special to the general. isVersionQuery has to be asked before
        // mentionsVersionSchema, which refuses any other use of that schema, and a CREATE from a
        // query is taken out before the plain path because the two kinds treat it differently.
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
    // runPlain reports a failed row by returning SQL_ERROR without throwing, so the return code
    // has to be checked here.
    if (warning && rc != SQL_ERROR)
        addDiag(s, warning->state, warning->message, warning->native);
    // A fetch-time rule applies only to statements that opened a result.
    if (s->fetchRule && !s->hasResult)
        s->fetchRule.reset();
    return rc;
}

// ---------------------------------------------------------------------------------------------
// Statements: fetching

char* boundAddress(Stmt* s, const BoundColumn& b, SQLULEN row, std::size_t elem) {
    // Gives the place of one row's value. By column the elements lie elem bytes apart, so row 3 of
    // a SQL_C_SBIGINT column is 24 bytes in; by row the bind type is the size of the application's
    // structure. The offset is read at fetch time, so the application can move all its bindings
    // between fetches.
    if (!b.ptr)
        return nullptr;
    SQLLEN offset = s->rowBindOffsetPtr ? *s->rowBindOffsetPtr : 0;
    std::size_t stride = s->rowBindType == SQL_BIND_BY_COLUMN ? elem : s->rowBindType;
    return static_cast<char*>(b.ptr) + offset + row * stride;
}

SQLLEN* boundIndicator(Stmt* s, const BoundColumn& b, SQLULEN row) {
    // Same arithmetic as for the data, except that by column the indicators are always one SQLLEN
    // apart, whatever the type of the data.
    if (!b.ind)
        return nullptr;
    SQLLEN offset = s->rowBindOffsetPtr ? *s->rowBindOffsetPtr : 0;
    std::size_t stride = s->rowBindType == SQL_BIND_BY_COLUMN ? sizeof(SQLLEN) : s->rowBindType;
    return reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(b.ind) + offset + row * stride);
}

// fetch turns these into row statuses: Truncated becomes SQL_ROW_SUCCESS_WITH_INFO, Error becomes
// SQL_ROW_ERROR.
enum class RowOutcome { Ok, Truncated, Error };

// Writes row `r` of the rowset into the bound columns; conversion errors and truncations are
// recorded as diagnostics of that row.
RowOutcome writeBoundRow(Stmt* s, const std::vector<Value>& row, SQLULEN r) {
    bool truncated = false;
    for (auto& [col, b] : s->boundColumns) {
        // Bindings outlive a result, so some may point past the columns of the present one; they
        // are skipped without an error.
        if (col == 0 || col > row.size())
            continue;
        const Value& v = row[col - 1];
        SQLSMALLINT sqlType = s->columns[col - 1].sqlType;
        SQLSMALLINT cType = b.cType == SQL_C_DEFAULT ? defaultCType(sqlType) : b.cType;
        std::size_t elem = fixedSize(cType);
        // For character and binary data the distance between rows is the buffer length given to
        // SQLBindCol.
        if (!elem)
            elem = static_cast<std::size_t>(std::max<SQLLEN>(b.bufferLength, 0));
        char* addr = boundAddress(s, b, r, elem);
        SQLLEN* ind = boundIndicator(s, b, r);
        // A NULL goes on to putValue even without a buffer, since it needs only the indicator.
        if (!addr && !std::holds_alternative<std::monostate>(v)) {
            // Only the length is asked for.
            if (ind)
                *ind = static_cast<SQLLEN>(valueText(v).size());
            continue;
        }
        try {
            // No offset is passed: a bound column is written from its start in every row, and what
            // does not fit is cut off. SQLGetData can still read the value in full from the stored
            // rowset.
            if (putValue(v, cType, sqlType, addr, b.bufferLength, ind, nullptr) == Put::Truncated)
                truncated = true;
        } catch (const SqlError& e) {
            // The first failing conversion ends the row, and the columns not yet handled keep what
            // the buffers held before. The row number counts from 1 within the rowset.
            addDiag(s, e.state(), e.what(), e.native(), static_cast<SQLLEN>(r + 1));
            return RowOutcome::Error;
        }
    }
    // One record for the row, however many of its columns were cut.
    if (truncated)
        addDiag(s, "01004", "string data, right truncated", 0, static_cast<SQLLEN>(r + 1));
    return truncated ? RowOutcome::Truncated : RowOutcome::Ok;
}

// Reads up to rowArraySize rows, writes each into the bound buffers and keeps them in rowset for
// SQLGetData. Running makes it cancellable, and the latency is charged once per call, not per row.
SQLRETURN fetch(Stmt* s) {
    if (!s->hasResult)
        fail("24000", "invalid cursor state: no open result");
    Dbc* d = s->dbc;
    Running running(s);
    roundTrip(d);
    ++s->fetchCalls;
    // fetchCalls counts calls and not rows, starting at 1 for the first fetch after an execution,
    // so a rule with atFetch 2 acts on the second call whatever the rowset size.
    if (s->fetchRule && s->fetchRule->atFetch == s->fetchCalls) {
        control::Rule rule = *s->fetchRule;
        if (d->control)
            d->control->acted(rule.id);
        // Thrown before a row is read, so the result has not moved. As the count has, the next
        // fetch no longer matches the rule and delivers the rows.
        if (rule.action == control::Action::Fail)
            throw SqlError(rule.state.empty() ? "HY000" : rule.state, rule.message, rule.native);
        addDiag(s, rule.state.empty() ? "01000" : rule.state, rule.message, rule.native);
    }
    SQLULEN want = std::max<SQLULEN>(s->rowArraySize, 1);
    // The former rowset is dropped before reading, so SQLGetData after the end of the result finds
    // no row and cannot return old data.
    s->rowset.clear();
    s->getDataColumn = 0;
    SQLULEN got = 0;
    SQLULEN failed = 0;
    if (s->rowsFetchedPtr)
        *s->rowsFetchedPtr = 0;
    for (SQLULEN r = 0; r < want; ++r) {
        std::vector<Value> row;
        try {
            if (!nextRow(s, row))
                break;
        } catch (const SqlError& e) {
            // Rows before this one have been written to the buffers, so they are counted for the
            // application even though the call fails. Statuses after the failing row are set to
            // SQL_ROW_NOROW so none keeps a value from an earlier fetch.
            if (s->rowStatusPtr) {
                s->rowStatusPtr[r] = SQL_ROW_ERROR;
                for (SQLULEN k = r + 1; k < want; ++k)
                    s->rowStatusPtr[k] = SQL_ROW_NOROW;
            }
            if (s->rowsFetchedPtr)
                *s->rowsFetchedPtr = got;
            throw;
        }
        // The buffers are filled first, because the row is moved into rowset further down. A row
        // with a failed conversion is stored and counted as well, so its index in rowset matches
        // its index in the status array.
        RowOutcome outcome = writeBoundRow(s, row, r);
        if (s->rowStatusPtr)
            s->rowStatusPtr[r] = outcome == RowOutcome::Error       ? SQL_ROW_ERROR
                                 : outcome == RowOutcome::Truncated ? SQL_ROW_SUCCESS_WITH_INFO
                                                                    : SQL_ROW_SUCCESS;
        if (outcome == RowOutcome::Error)
            ++failed;
        s->rowset.push_back(std::move(row));
        ++got;
    }
    // Slots that got no row are marked, which covers a short last rowset and a fetch that found
    // nothing.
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

// ---------------------------------------------------------------------------------------------
// Connecting

std::string profile(const std::string& dsn, const char* key) {
    // Reads one key of the data source from odbc.ini through the installer library. A key that is
    // missing or empty gives an empty string, so the two look alike to connect. The length is
    // limited by strlen, so the result never goes past the terminator in the buffer.
    char buf[4096];
    buf[0] = '\0';
    int n = SQLGetPrivateProfileString(dsn.c_str(), key, "", buf, sizeof buf, "odbc.ini");
    if (n <= 0)
        return {};
    return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), std::strlen(buf)));
}

using Attributes = std::map<std::string, std::string>;  // keys in lower case

// Splits "key=value;" pairs; keys are trimmed and put in lower case, values stay as written. A
// value in braces may hold semicolons, and a doubled closing brace stands for one:
// "Database={a;b}}c}" gives the key "database" and the value "a;b}c". A remainder without an
// equals sign ends the parsing.
Attributes parseConnectionString(const std::string& s) {
    Attributes out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t eq = s.find('=', i);
        if (eq == std::string::npos)
            break;
        std::string key = s.substr(i, eq - i);
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front())))
            key.erase(0, 1);
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back())))
            key.pop_back();
        std::size_t v = eq + 1;
        std::string value;
        if (v < s.size() && s[v] == '{') {
            std::size_t close = v + 1;
            while (close < s.size()) {
                if (s[close] == '}') {
                    if (close + 1 < s.size() && s[close + 1] == '}') {
                        value += '}';
                        close += 2;
                        continue;
                    }
                    break;
                }
                value += s[close++];
            }
            // Whatever stands between the closing brace and the next semicolon is skipped. Without
            // a closing brace the value runs to the end of the text and the loop ends.
            i = s.find(';', close);
            i = i == std::string::npos ? s.size() : i + 1;
        } else {
            std::size_t semi = s.find(';', v);
            value = s.substr(v, semi == std::string::npos ? std::string::npos : semi - v);
            i = semi == std::string::npos ? s.size() : semi + 1;
        }
        out[lower(key)] = value;
    }
    return out;
}

// The connection string has precedence over odbc.ini, even when it gives the key an empty value.
// Without a data source name there is nothing to look up, so a missing key is empty.
std::string attr(const Attributes& a, const std::string& dsn, const char* key) {
    auto it = a.find(lower(key));
    if (it != a.end())
        return it->second;
    return dsn.empty() ? std::string() : profile(dsn, key);
}

// The process number keeps ids of processes running at the same time apart, and the counter keeps
// connections within one process apart, for example "4711:1" and "4711:2". It is atomic because
// threads may connect at the same time.
std::string nextConnectionId() {
    static std::atomic<unsigned> counter{0};
    return std::to_string(::getpid()) + ":" + std::to_string(++counter);
}

void closeDatabase(Dbc* d) {
    // Statements are finalized before the connection is closed, because sqlite3_close_v2 keeps the
    // database open as long as one of them exists. With no database open the function just clears
    // the rest, so it can be called on a connection that never opened.
    for (Stmt* s : d->stmts) {
        closeCursor(s);
        finalizeVm(s);
    }
    if (d->db) {
        // Work that was not committed is undone explicitly before the close.
        if (!sqlite3_get_autocommit(d->db))
            sqlite3_exec(d->db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(d->db);
        d->db = nullptr;
    }
    d->control.reset();
    d->trips.reset();
}

// Registered with exactly two arguments, so both entries of argv exist. NVL(NULL, 5) gives 5, and
// NVL(3, 5) gives 3 with its type unchanged.
void nvlFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[1] : argv[0]);
}

SQLRETURN connect(Dbc* d, const std::string& dsn, const Attributes& a, const std::string& user,
                  const std::string& password) {
    // The handle's settings are filled in only at the end, once nothing can fail any more. A
    // failed attempt therefore leaves the handle unconnected, and the application can try again
    // with it.
    if (d->db)
        fail("08002", "connection already open");
    std::string file = attr(a, dsn, keys::Database);
    if (file.empty())
        fail("08001", "data source " + dsn + " names no Database file");
    std::string kind = attr(a, dsn, keys::Kind);
    Kind k;
    // Kind and VersionForm are compared exactly, including case. An unknown value stops the
    // connection with 08001 and names the value in the message, so a mistyped data source is
    // noticed at once.
    if (kind == "Corvane")
        k = Kind::Corvane;
    else if (kind == "Lomba")
        k = Kind::Lomba;
    else
        fail("08001", "data source " + dsn + " has Kind '" + kind + "', not Corvane or Lomba");
    PackageVersion version;
    std::string versionText = attr(a, dsn, keys::Version);
    std::string form = attr(a, dsn, keys::VersionForm);
    // Without a VersionForm the form follows from the version: a text given means Text, none means
    // NoTable.
    if (form.empty())
        version.form = versionText.empty() ? VersionForm::NoTable : VersionForm::Text;
    else if (form == "Text")
        version.form = VersionForm::Text;
    else if (form == "Null")
        version.form = VersionForm::Null;
    else if (form == "NoRow")
        version.form = VersionForm::NoRow;
    else if (form == "NoTable")
        version.form = VersionForm::NoTable;
    else
        fail("08001", "data source " + dsn + " has VersionForm '" + form +
                          "', not Text, Null, NoRow or NoTable");
    version.text = versionText;
    std::string latency = attr(a, dsn, keys::Latency);
    // An absent setting means no latency. The number is in microseconds, the unit pause takes.
    std::int64_t latencyUs = latency.empty() ? 0 : std::strtoll(latency.c_str(), nullptr, 10);
    std::string expected = attr(a, dsn, keys::Password);
    std::string controlPath = attr(a, dsn, keys::Control);

    // Held in local owners until the connection is complete, so each early exit by exception
    // releases them.
    std::unique_ptr<control::ControlFile> controlFile;
    std::unique_ptr<control::RoundTripCounter> trips;
    if (!controlPath.empty()) {
        controlFile = std::make_unique<control::ControlFile>(controlPath);
        trips = std::make_unique<control::RoundTripCounter>(controlPath);
    }
    std::optional<control::Rule> rule;
    if (controlFile) {
        // Connect rules are matched against the data source name and act before the password check
        // and before the data file is opened. The delay is a plain sleep: no statement exists yet,
        // so there is nothing SQLCancel could be called on.
        rule = controlFile->fire(control::Match::Connect, dsn, "");
        if (rule && rule->delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(rule->delayMs));
    }
    if (rule && rule->action == control::Action::Fail)
        throw SqlError(rule->state.empty() ? "08001" : rule->state, rule->message, rule->native);
    if (!expected.empty() && password != expected)
        fail("28000", "authorization refused for user " + user);

    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails; the message is read from it
        // first, and then it still has to be closed. Closing a null handle does nothing.
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        fail("08001", "cannot open data file " + file + ": " + msg);
    }
    // The set-up can meet another connection's lock where SQLite answers "database is locked"
    // without asking the busy handler (the journal-mode switch of a file another connection
    // writes); every step of it may run again, so it is retried until the lock wait runs out.
    const auto openedAt = std::chrono::steady_clock::now();
    for (;;) {
        try {
            // Installed before the first statement, so the set-up itself waits for locks that
            // other connections hold.
            sqlite3_busy_handler(db, busyHandler, d);
            // Turns off SQLite's habit of reading a double-quoted name that matches no column as a
            // string. A misspelt column then gives an error, in queries as well as in table
            // definitions.
            sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
            sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
            // With extended codes off, sqlite3_errcode gives the primary code, which the
            // comparison with SQLITE_BUSY in the handler below depends on.
            sqlite3_extended_result_codes(db, 0);
            // With a write-ahead log, readers on other connections can go on while one connection
            // writes. Turning synchronous off below gives up safety against a power failure for
            // speed.
            exec(db, "PRAGMA journal_mode=WAL");
            exec(db, "PRAGMA synchronous=OFF");
            sqlite3_create_function(db, "NVL", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                    nvlFunction, nullptr, nullptr);
            ensureCatalogue(db);
            break;
        } catch (...) {
            // The cause is read from the connection and not from the exception, so any exception
            // type is covered. A busy file is tried again after 2 ms until 60 seconds have passed;
            // any other error closes the handle and goes to the caller.
            if (sqlite3_errcode(db) == SQLITE_BUSY && !d->interrupt &&
                std::chrono::steady_clock::now() - openedAt < kLockWait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            sqlite3_close(db);
            throw;
        }
    }
    // From now on SQLite asks for a cancel after about every 1000 instructions of its virtual
    // machine. This comes after the set-up, so the handler plays no part in it.
    sqlite3_progress_handler(db, 1000, progressHandler, d);
    // A db pointer that is not null is what the rest of the driver takes as "connected".
    d->db = db;
    d->dsn = dsn;
    d->user = user;
    d->dataFile = file;
    d->kind = k;
    d->version = version;
    d->latencyUs = latencyUs;
    // Both settings have to be read before the control file is moved into the connection two lines
    // further down.
    d->logging = controlFile && controlFile->logging();
    d->keepPartial = controlFile && controlFile->keepPartialOutput();
    d->control = std::move(controlFile);
    d->trips = std::move(trips);
    d->connectionId = nextConnectionId();
    d->autocommit = true;
    // A warning rule lets the connection succeed and leaves its record on the connection handle.
    if (rule && rule->action == control::Action::Warn)
        addDiag(d, rule->state.empty() ? "01000" : rule->state, rule->message, rule->native);
    return SQL_SUCCESS;
}

}  // namespace

// Deleting a statement also ends a result that is still open on it. It has to happen while the
// connection still exists, which is why SQLDisconnect frees the statements before it closes the
// database.
Stmt::~Stmt() {
    if (vm)
        sqlite3_finalize(vm);
}

// =============================================================================================
// Entry points

namespace {

// SQLAllocHandle stores a pointer to the derived object as a plain void pointer, and this casts it
// back to Handle. That works only as long as Handle lies at the very start of Env, Dbc and Stmt,
// so a new base class must not be put in front of it. The kind is checked before the cast to the
// derived type.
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

// Used by the diagnostic functions, which take handles of every type. Descriptor handles are the
// ones embedded in a statement and handed out by SQLGetStmtAttr.
Handle* asHandle(SQLSMALLINT type, SQLHANDLE h) {
    switch (type) {
        case SQL_HANDLE_ENV:
            return asEnv(h);
        case SQL_HANDLE_DBC:
            return asDbc(h);
        case SQL_HANDLE_STMT:
            return asStmt(h);
        case SQL_HANDLE_DESC: {
            auto* p = static_cast<Handle*>(h);
            return p && p->kind == HandleKind::Desc ? p : nullptr;
        }
        default:
            return nullptr;
    }
}

// Takes the statement out of its connection's set before deleting it, so walks over the set never
// meet a dead one. The erase invalidates iterators to it, and callers that free several statements
// must loop over a copy of the set.
void freeStmt(Stmt* s) {
    s->dbc->stmts.erase(s);
    delete s;
}

SQLRETURN endTran(Dbc* d, SQLSMALLINT completion) {
    if (!d->db)
        fail("08003", "connection not open");
    // Nothing is open in autocommit mode or when no statement has run since the last commit, and
    // ending nothing counts as success.
    if (sqlite3_get_autocommit(d->db))
        return SQL_SUCCESS;
    // Clears a cancel left over from earlier work, since the progress and busy handlers would
    // otherwise stop the commit or rollback itself.
    d->interrupt = false;
    // Open results are read into memory first, so they survive the end of the transaction.
    // numericInfo promises this to applications with SQL_CB_PRESERVE.
    for (Stmt* s : d->stmts)
        bufferLiveResult(s);
    // Any completion type other than SQL_COMMIT rolls back. The next transaction is started by
    // beginIfManual or runCall when a statement needs one.
    exec(d->db, completion == SQL_COMMIT ? "COMMIT" : "ROLLBACK");
    return SQL_SUCCESS;
}

// Decides whether SQLGetInfo answers with a string or a number. It has to be kept in step with
// stringInfo, where a type that is listed here but has no case of its own is answered "Y".
bool isStringInfo(SQLUSMALLINT type) {
    switch (type) {
        case SQL_DRIVER_NAME:
        case SQL_DRIVER_VER:
        case SQL_DRIVER_ODBC_VER:
        case SQL_ODBC_VER:
        case SQL_DBMS_NAME:
        case SQL_DBMS_VER:
        case SQL_DATA_SOURCE_NAME:
        case SQL_SERVER_NAME:
        case SQL_DATABASE_NAME:
        case SQL_USER_NAME:
        case SQL_IDENTIFIER_QUOTE_CHAR:
        case SQL_SEARCH_PATTERN_ESCAPE:
        case SQL_CATALOG_NAME_SEPARATOR:
        case SQL_CATALOG_TERM:
        case SQL_SCHEMA_TERM:
        case SQL_TABLE_TERM:
        case SQL_PROCEDURE_TERM:
        case SQL_DATA_SOURCE_READ_ONLY:
        case SQL_ACCESSIBLE_TABLES:
        case SQL_ACCESSIBLE_PROCEDURES:
        case SQL_PROCEDURES:
        case SQL_CATALOG_NAME:
        case SQL_COLUMN_ALIAS:
        case SQL_EXPRESSIONS_IN_ORDERBY:
        case SQL_MULT_RESULT_SETS:
        case SQL_MULTIPLE_ACTIVE_TXN:
        case SQL_NEED_LONG_DATA_LEN:
        case SQL_ORDER_BY_COLUMNS_IN_SELECT:
        case SQL_OUTER_JOINS:
        case SQL_ROW_UPDATES:
        case SQL_SPECIAL_CHARACTERS:
        case SQL_KEYWORDS:
        case SQL_LIKE_ESCAPE_CLAUSE:
        case SQL_INTEGRITY:
        case SQL_MAX_ROW_SIZE_INCLUDES_LONG:
        case SQL_DESCRIBE_PARAMETER:
        case SQL_COLLATION_SEQ:
            return true;
        default:
            return false;
    }
}

std::string stringInfo(Dbc* d, SQLUSMALLINT type) {
    switch (type) {
        case SQL_DRIVER_NAME:
            return "libcrvsim.so";
        case SQL_DRIVER_VER:
            return "01.00.0000";
        case SQL_DRIVER_ODBC_VER:
        case SQL_ODBC_VER:
            return "03.52";
        case SQL_DBMS_NAME:
            return kindName(d->kind);
        case SQL_DBMS_VER:
            // Only the Text form has a version to show; the other forms report zeros in the usual
            // layout.
            return d->version.form == VersionForm::Text ? d->version.text : "00.00.0000";
        case SQL_DATA_SOURCE_NAME:
        case SQL_SERVER_NAME:
            return d->dsn;
        case SQL_DATABASE_NAME:
            return d->dataFile;
        case SQL_USER_NAME:
            return d->user;
        case SQL_IDENTIFIER_QUOTE_CHAR:
            return "\"";
        case SQL_SEARCH_PATTERN_ESCAPE:
            return "\\";
        case SQL_CATALOG_NAME_SEPARATOR:
            return ".";
        case SQL_CATALOG_TERM:
            return "";
        case SQL_SCHEMA_TERM:
            return "schema";
        case SQL_TABLE_TERM:
            return "table";
        case SQL_PROCEDURE_TERM:
            return "procedure";
        case SQL_KEYWORDS:
        case SQL_SPECIAL_CHARACTERS:
        case SQL_COLLATION_SEQ:
            return "";
        case SQL_DATA_SOURCE_READ_ONLY:
        case SQL_ACCESSIBLE_TABLES:
        case SQL_CATALOG_NAME:
        case SQL_MULT_RESULT_SETS:
        case SQL_NEED_LONG_DATA_LEN:
        case SQL_ORDER_BY_COLUMNS_IN_SELECT:
        case SQL_ROW_UPDATES:
        case SQL_INTEGRITY:
        case SQL_MAX_ROW_SIZE_INCLUDES_LONG:
        case SQL_DESCRIBE_PARAMETER:
            return "N";
        // Reached by the yes-or-no questions that are answered with yes, among them procedures,
        // outer joins, column aliases and expressions in ORDER BY.
        default:
            return "Y";
    }
}

// Besides the value it tells the width: small means the application's buffer has 16 bits. A new
// type must set this correctly, because writing 32 bits into a 16-bit buffer would overwrite what
// follows it. The result is false for an unknown type, which SQLGetInfo reports as HY096.
bool numericInfo(Dbc* d, SQLUSMALLINT type, SQLUINTEGER& v, bool& small) {
    (void)d;
    small = false;
    switch (type) {
        case SQL_CURSOR_COMMIT_BEHAVIOR:
        case SQL_CURSOR_ROLLBACK_BEHAVIOR:
            small = true;
            // Holds because endTran buffers all live results before it ends the transaction.
            v = SQL_CB_PRESERVE;
            return true;
        case SQL_TXN_CAPABLE:
            small = true;
            v = SQL_TC_ALL;
            return true;
        case SQL_MAX_CONCURRENT_ACTIVITIES:
        case SQL_MAX_DRIVER_CONNECTIONS:
        case SQL_ACTIVE_ENVIRONMENTS:
            small = true;
            // Zero means that there is no limit or that it is not known; the other maximum sizes
            // and counts below use it the same way.
            v = 0;
            return true;
        case SQL_MAX_IDENTIFIER_LEN:
        case SQL_MAX_COLUMN_NAME_LEN:
        case SQL_MAX_TABLE_NAME_LEN:
        case SQL_MAX_SCHEMA_NAME_LEN:
        case SQL_MAX_CATALOG_NAME_LEN:
        case SQL_MAX_CURSOR_NAME_LEN:
        case SQL_MAX_PROCEDURE_NAME_LEN:
            small = true;
            v = 128;
            return true;
        case SQL_IDENTIFIER_CASE:
        case SQL_QUOTED_IDENTIFIER_CASE:
            small = true;
            v = SQL_IC_MIXED;
            return true;
        case SQL_NULL_COLLATION:
            small = true;
            v = SQL_NC_LOW;
            return true;
        case SQL_CONCAT_NULL_BEHAVIOR:
            small = true;
            v = SQL_CB_NULL;
            return true;
        case SQL_NON_NULLABLE_COLUMNS:
            small = true;
            v = SQL_NNC_NON_NULL;
            return true;
        case SQL_CORRELATION_NAME:
            small = true;
            v = SQL_CN_ANY;
            return true;
        case SQL_GROUP_BY:
            small = true;
            v = SQL_GB_NO_RELATION;
            return true;
        case SQL_FILE_USAGE:
            small = true;
            v = SQL_FILE_NOT_SUPPORTED;
            return true;
        case SQL_DEFAULT_TXN_ISOLATION:
            v = SQL_TXN_SERIALIZABLE;
            return true;
        case SQL_TXN_ISOLATION_OPTION:
            v = SQL_TXN_SERIALIZABLE;
            return true;
        case SQL_GETDATA_EXTENSIONS:
            // Matches SQLGetData, which accepts any column in any order, bound or not.
            v = SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND;
            return true;
        case SQL_SCROLL_OPTIONS:
            v = SQL_SO_FORWARD_ONLY;
            return true;
        case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
            v = SQL_CA1_NEXT;
            return true;
        case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
            v = SQL_CA2_READ_ONLY_CONCURRENCY;
            return true;
        case SQL_STATIC_CURSOR_ATTRIBUTES1:
        case SQL_STATIC_CURSOR_ATTRIBUTES2:
        case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
        case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
        case SQL_KEYSET_CURSOR_ATTRIBUTES1:
        case SQL_KEYSET_CURSOR_ATTRIBUTES2:
            v = 0;
            return true;
        case SQL_PARAM_ARRAY_ROW_COUNTS:
            v = SQL_PARC_BATCH;
            return true;
        case SQL_PARAM_ARRAY_SELECTS:
            // Matches runPlain, which refuses a parameter array for a statement that returns rows.
            v = SQL_PAS_NO_SELECT;
            return true;
        case SQL_ASYNC_MODE:
            v = SQL_AM_NONE;
            return true;
        case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS:
            v = 0;
            return true;
        case SQL_BATCH_SUPPORT:
        case SQL_BATCH_ROW_COUNT:
            v = 0;
            return true;
        case SQL_BOOKMARK_PERSISTENCE:
        case SQL_STATIC_SENSITIVITY:
        case SQL_LOCK_TYPES:
        case SQL_POS_OPERATIONS:
        case SQL_POSITIONED_STATEMENTS:
        case SQL_TIMEDATE_ADD_INTERVALS:
        case SQL_TIMEDATE_DIFF_INTERVALS:
            v = 0;
            return true;
        case SQL_ODBC_INTERFACE_CONFORMANCE:
            v = SQL_OIC_CORE;
            return true;
        case SQL_SQL_CONFORMANCE:
            v = SQL_SC_SQL92_ENTRY;
            return true;
        case SQL_CATALOG_USAGE:
        case SQL_SCHEMA_USAGE:
            v = 0;
            return true;
        case SQL_CONVERT_FUNCTIONS:
        case SQL_NUMERIC_FUNCTIONS:
        case SQL_STRING_FUNCTIONS:
        case SQL_SYSTEM_FUNCTIONS:
        case SQL_TIMEDATE_FUNCTIONS:
            v = 0;
            return true;
        case SQL_MAX_ROW_SIZE:
        case SQL_MAX_STATEMENT_LEN:
        case SQL_MAX_CHAR_LITERAL_LEN:
        case SQL_MAX_BINARY_LITERAL_LEN:
        case SQL_MAX_INDEX_SIZE:
            v = 0;
            return true;
        case SQL_MAX_COLUMNS_IN_SELECT:
        case SQL_MAX_COLUMNS_IN_TABLE:
        case SQL_MAX_COLUMNS_IN_GROUP_BY:
        case SQL_MAX_COLUMNS_IN_ORDER_BY:
        case SQL_MAX_COLUMNS_IN_INDEX:
        case SQL_MAX_TABLES_IN_SELECT:
            small = true;
            v = 0;
            return true;
        default:
            return false;
    }
}

SQLRETURN columnAttribute(Stmt* s, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER charAttr,
                          SQLSMALLINT bufLen, SQLSMALLINT* strLen, SQLLEN* numAttr) {
    // The number of columns belongs to the whole result, so it is answered before the column
    // number is checked; the application may pass any number with it.
    if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
        if (numAttr)
            *numAttr = static_cast<SQLLEN>(s->columns.size());
        return SQL_SUCCESS;
    }
    if (col < 1 || col > s->columns.size())
        fail("07009", "invalid column number");
    const ColumnMeta& m = s->columns[col - 1];
    // Both helpers return a code so that the cases below can end in one return statement. A text
    // that does not fit adds 01004 and still counts as success.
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
        case SQL_DESC_CONCISE_TYPE:
            return number(m.sqlType);
        case SQL_DESC_TYPE:
            // The verbose type folds the three date and time types into SQL_DATETIME, while the
            // concise type above keeps them apart: a timestamp column answers 93 there and 9 here.
            // For the remaining types both are equal.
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
            return number(m.sqlType == SQL_BIGINT ? 10 : m.sqlType == SQL_DOUBLE ? 2 : 0);
        case SQL_DESC_UNNAMED:
            return number(m.name.empty() ? SQL_UNNAMED : SQL_NAMED);
        default:
            fail("HY091", "invalid descriptor field identifier " + std::to_string(field));
    }
}

// Columns present before execution: a plain statement is prepared to describe it.
void describeBeforeExecute(Stmt* s) {
    // An open result already has its columns, and a text given to SQLExecDirect is never described
    // in advance, because only SQLPrepare sets prepared.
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
    // There is no row yet, so describeVm has declared types to go by and describes expressions as
    // VARCHAR. The execution describes the columns again.
    describeVm(s);
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    // With no place for a handle there is none to carry a diagnostic either, so the bare code is
    // all that can be returned.
    if (!output)
        return SQL_ERROR;
    try {
        switch (type) {
            case SQL_HANDLE_ENV:
                *output = new Env();
                return SQL_SUCCESS;
            case SQL_HANDLE_DBC: {
                Env* e = asEnv(input);
                if (!e)
                    return SQL_INVALID_HANDLE;
                auto* d = new Dbc(e);
                // The environment keeps track of its connections: SQLFreeHandle refuses to free it
                // while one is left, and SQLEndTran on the environment walks this set.
                e->dbcs.insert(d);
                *output = d;
                return SQL_SUCCESS;
            }
            case SQL_HANDLE_STMT: {
                Dbc* d = asDbc(input);
                if (!d)
                    return SQL_INVALID_HANDLE;
                // A statement needs an open database. The error goes to the connection handle, and
                // as this function does not run inside guarded, it has to clear the old records
                // itself.
                if (!d->db) {
                    d->diags.clear();
                    addDiag(d, "08003", "connection not open");
                    return SQL_ERROR;
                }
                auto* s = new Stmt(d);
                // Membership in this set lets other calls reach the statement: its open result is
                // buffered before writes and commits, and SQLDisconnect frees it.
                d->stmts.insert(s);
                *output = s;
                return SQL_SUCCESS;
            }
            default:
                return SQL_ERROR;
        }
    } catch (...) {
        return SQL_ERROR;
    }
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    // Not run inside guarded, which writes the return code into the handle after the body, when
    // the object would already be deleted.
    switch (type) {
        case SQL_HANDLE_ENV: {
            Env* e = asEnv(handle);
            if (!e)
                return SQL_INVALID_HANDLE;
            // Connections hold a pointer to their environment, so it must outlive them.
            if (!e->dbcs.empty())
                return SQL_ERROR;
            delete e;
            return SQL_SUCCESS;
        }
        case SQL_HANDLE_DBC: {
            Dbc* d = asDbc(handle);
            if (!d)
                return SQL_INVALID_HANDLE;
            // The order matters: statements go first since they refer to the database, then the
            // database is closed, then the connection leaves its environment's set and is deleted.
            // The copy is needed because freeStmt removes entries from the set.
            for (Stmt* s : std::vector<Stmt*>(d->stmts.begin(), d->stmts.end()))
                freeStmt(s);
            closeDatabase(d);
            d->env->dbcs.erase(d);
            delete d;
            return SQL_SUCCESS;
        }
        case SQL_HANDLE_STMT: {
            Stmt* s = asStmt(handle);
            if (!s)
                return SQL_INVALID_HANDLE;
            freeStmt(s);
            return SQL_SUCCESS;
        }
        default:
            return SQL_ERROR;
    }
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
    Env* e = asEnv(env);
    // An integer attribute arrives in the pointer argument itself and not behind it, hence the
    // cast. Attributes other than the ODBC version are accepted without effect.
    return guarded(e, [&]() -> SQLRETURN {
        if (attribute == SQL_ATTR_ODBC_VERSION)
            e->odbcVersion = static_cast<SQLINTEGER>(reinterpret_cast<SQLLEN>(value));
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                                SQLINTEGER* length) {
    Env* e = asEnv(env);
    return guarded(e, [&]() -> SQLRETURN {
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

SQLRETURN SQL_API SQLConnect(SQLHDBC dbc, SQLCHAR* server, SQLSMALLINT serverLen, SQLCHAR* user,
                             SQLSMALLINT userLen, SQLCHAR* auth, SQLSMALLINT authLen) {
    Dbc* d = asDbc(dbc);
    // No attributes are passed, so all settings come from the odbc.ini section of the data source.
    return guarded(d, [&]() -> SQLRETURN {
        return connect(d, textArg(server, serverLen), {}, textArg(user, userLen),
                       textArg(auth, authLen));
    });
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC dbc, SQLHWND, SQLCHAR* in, SQLSMALLINT inLen,
                                   SQLCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLen,
                                   SQLUSMALLINT) {
    Dbc* d = asDbc(dbc);
    // Keys were put in lower case by the parser, so "dsn", "uid" and "pwd" find them however they
    // were written. Settings in the string override those of the data source, and without a DSN
    // the string must supply all that is needed. No dialog is ever shown, whatever the completion
    // argument says.
    return guarded(d, [&]() -> SQLRETURN {
        std::string text = textArg(in, inLen);
        Attributes a = parseConnectionString(text);
        std::string dsn = a.count("dsn") ? a["dsn"] : std::string();
        std::string user = a.count("uid") ? a["uid"] : std::string();
        std::string password = a.count("pwd") ? a["pwd"] : std::string();
        SQLRETURN rc = connect(d, dsn, a, user, password);
        // The completed connection string, without the password.
        std::string completed;
        for (const auto& [key, value] : a)
            if (key != "pwd") {
                // The reverse of the quoting in parseConnectionString: the value "a;b}c" is
                // written as "{a;b}}c}", so the completed string can be used to connect again.
                bool brace = value.find_first_of(";{}") != std::string::npos;
                std::string v = value;
                if (brace) {
                    v.clear();
                    for (char c : value)
                        v += c == '}' ? std::string("}}") : std::string(1, c);
                    v = "{" + v + "}";
                }
                completed += key + "=" + v + ";";
            }
        // A short buffer gives a warning only; the connection is already open and stays so.
        copyOutWarn(d, completed, out, outMax, outLen);
        return rc;
    });
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC dbc) {
    Dbc* d = asDbc(dbc);
    return guarded(d, [&]() -> SQLRETURN {
        // Statement handles end with the connection. A copy of the set is walked because freeStmt
        // erases from it, and closeDatabase afterwards rolls back whatever was not committed.
        for (Stmt* s : std::vector<Stmt*>(d->stmts.begin(), d->stmts.end()))
            freeStmt(s);
        closeDatabase(d);
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER) {
    Dbc* d = asDbc(dbc);
    return guarded(d, [&]() -> SQLRETURN {
        auto n = reinterpret_cast<SQLULEN>(value);
        switch (attribute) {
            case SQL_ATTR_AUTOCOMMIT: {
                bool on = n == SQL_AUTOCOMMIT_ON;
                // Turning autocommit on commits an open manual transaction, as ODBC requires. The
                // open results are buffered first so they can still be read. If the commit fails,
                // the exception leaves the setting at manual, which still matches the open
                // transaction.
                if (on && !d->autocommit && d->db && !sqlite3_get_autocommit(d->db)) {
                    for (Stmt* s : d->stmts)
                        bufferLiveResult(s);
                    exec(d->db, "COMMIT");
                }
                d->autocommit = on;
                return SQL_SUCCESS;
            }
            // Accepted without effect, so that applications that set them as a matter of routine
            // can go on.
            case SQL_ATTR_LOGIN_TIMEOUT:
            case SQL_ATTR_CONNECTION_TIMEOUT:
            case SQL_ATTR_TXN_ISOLATION:
            case SQL_ATTR_ACCESS_MODE:
            case SQL_ATTR_QUIET_MODE:
            case SQL_ATTR_PACKET_SIZE:
            case SQL_ATTR_ODBC_CURSORS:
            case SQL_ATTR_TRACE:
            case SQL_ATTR_METADATA_ID:
            case SQL_ATTR_ASYNC_ENABLE:
                return SQL_SUCCESS;
            default:
                fail("HYC00",
                     "connection attribute " + std::to_string(attribute) + " is not supported");
        }
    });
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER bufLen, SQLINTEGER* length) {
    Dbc* d = asDbc(dbc);
    return guarded(d, [&]() -> SQLRETURN {
        SQLUINTEGER v = 0;
        switch (attribute) {
            case SQL_ATTR_AUTOCOMMIT:
                v = d->autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
                break;
            case SQL_ATTR_CONNECTION_DEAD:
                // Reports whether a database is open on the handle; no round trip is made to find
                // out.
                v = d->db ? SQL_CD_FALSE : SQL_CD_TRUE;
                break;
            case SQL_ATTR_TXN_ISOLATION:
                v = SQL_TXN_SERIALIZABLE;
                break;
            case SQL_ATTR_ACCESS_MODE:
                v = SQL_MODE_READ_WRITE;
                break;
            case SQL_ATTR_LOGIN_TIMEOUT:
            case SQL_ATTR_CONNECTION_TIMEOUT:
            case SQL_ATTR_ASYNC_ENABLE:
            case SQL_ATTR_METADATA_ID:
                v = 0;
                break;
            case SQL_ATTR_CURRENT_CATALOG: {
                // The one attribute here that is a text. It returns at once, because the code
                // below the switch would write a 32-bit number into the buffer.
                copyOut(std::string(), value, bufLen, length);
                return SQL_SUCCESS;
            }
            default:
                fail("HYC00",
                     "connection attribute " + std::to_string(attribute) + " is not supported");
        }
        if (value)
            *static_cast<SQLUINTEGER*>(value) = v;
        if (length)
            *length = sizeof v;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufLen,
                             SQLSMALLINT* length) {
    Dbc* d = asDbc(dbc);
    return guarded(d, [&]() -> SQLRETURN {
        // The buffer length has a meaning only for strings. Numbers are written in the width of
        // their type, since the application is expected to supply a buffer of that size.
        if (isStringInfo(type)) {
            copyOutWarn(d, stringInfo(d, type), value, bufLen, length);
            return SQL_SUCCESS;
        }
        SQLUINTEGER v = 0;
        bool small = false;
        if (!numericInfo(d, type, v, small))
            fail("HY096", "information type " + std::to_string(type) + " is not supported");
        if (small) {
            if (value)
                *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(v);
            if (length)
                *length = sizeof(SQLUSMALLINT);
        } else {
            if (value)
                *static_cast<SQLUINTEGER*>(value) = v;
            if (length)
                *length = sizeof(SQLUINTEGER);
        }
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLGetFunctions(SQLHDBC dbc, SQLUSMALLINT id, SQLUSMALLINT* supported) {
    // The answers come from this table alone, so an entry point that is added to the driver has to
    // be added here as well to be reported as supported.
    static const SQLUSMALLINT ours[] = {
        SQL_API_SQLALLOCHANDLE,   SQL_API_SQLFREEHANDLE,     SQL_API_SQLSETENVATTR,
        SQL_API_SQLGETENVATTR,    SQL_API_SQLCONNECT,        SQL_API_SQLDRIVERCONNECT,
        SQL_API_SQLDISCONNECT,    SQL_API_SQLSETCONNECTATTR, SQL_API_SQLGETCONNECTATTR,
        SQL_API_SQLGETINFO,       SQL_API_SQLGETFUNCTIONS,   SQL_API_SQLSETSTMTATTR,
        SQL_API_SQLGETSTMTATTR,   SQL_API_SQLPREPARE,        SQL_API_SQLEXECUTE,
        SQL_API_SQLEXECDIRECT,    SQL_API_SQLBINDPARAMETER,  SQL_API_SQLNUMPARAMS,
        SQL_API_SQLDESCRIBEPARAM, SQL_API_SQLNUMRESULTCOLS,  SQL_API_SQLDESCRIBECOL,
        SQL_API_SQLCOLATTRIBUTE,  SQL_API_SQLBINDCOL,        SQL_API_SQLFETCH,
        SQL_API_SQLFETCHSCROLL,   SQL_API_SQLGETDATA,        SQL_API_SQLROWCOUNT,
        SQL_API_SQLMORERESULTS,   SQL_API_SQLFREESTMT,       SQL_API_SQLCLOSECURSOR,
        SQL_API_SQLCANCEL,        SQL_API_SQLENDTRAN,        SQL_API_SQLGETDIAGREC,
        SQL_API_SQLGETDIAGFIELD,  SQL_API_SQLGETTYPEINFO,
    };
    Dbc* d = asDbc(dbc);
    return guarded(d, [&]() -> SQLRETURN {
        if (!supported)
            return SQL_SUCCESS;
        // ODBC 3 format, a bitmap of 16-bit words: the id divided by 16 selects the word and its
        // low four bits the position. SQLFetch with id 13 is bit 13 of word 0; SQLAllocHandle with
        // id 1001 is bit 9 of word 62.
        if (id == SQL_API_ODBC3_ALL_FUNCTIONS) {
            std::fill(supported, supported + SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, 0);
            for (SQLUSMALLINT f : ours)
                supported[f >> 4] |= static_cast<SQLUSMALLINT>(1 << (f & 0xF));
        } else if (id == SQL_API_ALL_FUNCTIONS) {
            // The older format is an array of 100 flags indexed by the id. Ids from 100 upward
            // have no place in it and are left out.
            std::fill(supported, supported + 100, 0);
            for (SQLUSMALLINT f : ours)
                if (f < 100)
                    supported[f] = SQL_TRUE;
        } else {
            *supported = std::find(std::begin(ours), std::end(ours), id) != std::end(ours)
                             ? SQL_TRUE
                             : SQL_FALSE;
        }
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        // The same argument carries a number or an address, depending on the attribute. Addresses
        // are only stored here and used by later executions and fetches, so the application has to
        // keep the memory valid until it changes the attribute.
        auto n = reinterpret_cast<SQLULEN>(value);
        switch (attribute) {
            case SQL_ATTR_ROW_ARRAY_SIZE:
            case SQL_ROWSET_SIZE:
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
                // Either SQL_BIND_BY_COLUMN or the size of the structure that holds one row;
                // boundAddress and boundIndicator use it as the distance between rows.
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
            case SQL_ATTR_CURSOR_TYPE:
                // Other cursor types are not refused: the driver keeps its forward-only cursor and
                // says so with 01S02. SQLGetStmtAttr then shows the value really in use.
                // Concurrency and scrollability are handled the same way.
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
            case SQL_ATTR_USE_BOOKMARKS:
                if (n != SQL_UB_OFF)
                    fail("HYC00", "bookmarks are not supported");
                break;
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
        // Writes as many bytes as the type of its argument has, so the casts in the cases below
        // decide the width the application receives. A bare int constant would fill only part of
        // an SQLULEN.
        auto put = [&](auto v) {
            if (value)
                std::memcpy(value, &v, sizeof v);
            if (length)
                *length = sizeof v;
            return SQL_SUCCESS;
        };
        switch (attribute) {
            // The four descriptors are members of the statement, so these handles end with it and
            // are never freed on their own; SQLFreeHandle has no case for them.
            case SQL_ATTR_APP_ROW_DESC:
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

SQLRETURN SQL_API SQLPrepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        // Only stores the text. It is compiled when the application asks for columns or
        // parameters, or else at execution, so an error in the SQL shows up there and not here.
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
        // SQLExecDirect clears this flag, so an SQLExecute after it is refused with HY010 until
        // the next SQLPrepare.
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
        // The compiled statement is kept when the same text comes again. vmText holds the text
        // after translation, so this matches for statements the driver passes on unchanged;
        // prepareVm then compares again before it uses the statement.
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
        // Stores addresses and not values: readParam looks at the buffers during the execution, so
        // the application can bind once and change the contents between runs. Binding a number
        // again replaces the earlier entry.
        s->params[number] = BoundParam{cType, sqlType, value, bufLen, ind};
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT stmt, SQLSMALLINT* count) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        SQLSMALLINT n = 0;
        // Calls and version queries are never compiled by SQLite and report 0 parameters.
        if (s->prepared && !parseCall(s->sql) && !isVersionQuery(s->sql)) {
            std::string text = translateEscapes(s->sql);
            // Builds the same text as runCreateAs, because the original may hold a WITH DATA
            // clause SQLite cannot compile. Using the same form also lets the execution find its
            // statement already compiled.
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
    // The answer is the same for every parameter, since SQLite parameters have no declared type.
    // stringInfo fits this by answering "N" to SQL_DESCRIBE_PARAMETER.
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

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT stmt, SQLSMALLINT* count) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        // Works after SQLPrepare as well as after an execution. A count of 0 tells the application
        // that the statement opens no result.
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
        // A name that does not fit adds 01004, and the other outputs are still filled in.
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
        // Both pointers null remove the binding. With the indicator alone the binding stays, and
        // fetch reports just the lengths of the values.
        if (!value && !ind)
            s->boundColumns.erase(col);
        else
            s->boundColumns[col] = BoundColumn{cType, value, bufLen, ind};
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
        // Results are read once from front to back, so no other direction is possible.
        if (orientation != SQL_FETCH_NEXT)
            fail("HY106", "only SQL_FETCH_NEXT is supported");
        return fetch(s);
    });
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT stmt, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER value,
                             SQLLEN bufLen, SQLLEN* ind) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        // There is no row before the first fetch and none after a fetch that found the end,
        // because fetch empties the rowset before it reads.
        if (!s->hasResult || s->rowset.empty())
            fail("24000", "invalid cursor state: no row");
        if (col < 1 || col > s->columns.size())
            fail("07009", "invalid column number");
        // Moving to another column restarts the reading, so a column can be read again in full by
        // going to a different one and back. Within one column the offset goes on from call to
        // call.
        if (s->getDataColumn != col) {
            s->getDataColumn = col;
            s->getDataOffset = 0;
            s->getDataDone = false;
        }
        if (s->getDataDone)
            return SQL_NO_DATA;
        // Reads the first row of the rowset, also when several were fetched.
        const Value& v = s->rowset.front()[col - 1];
        SQLSMALLINT type =
            cType == SQL_C_DEFAULT ? defaultCType(s->columns[col - 1].sqlType) : cType;
        bool piecewise = type == SQL_C_CHAR || type == SQL_C_BINARY;
        Put p =
            putValue(v, type, s->columns[col - 1].sqlType, value, bufLen, ind, &s->getDataOffset);
        // The column is not finished: getDataDone stays false, and the next call goes on at the
        // offset putValue has moved. The warning makes this a success with information, which
        // tells the application to call again.
        if (p == Put::Truncated && piecewise) {
            addDiag(s, "01004", "string data, right truncated");
            return SQL_SUCCESS;
        }
        // The value was delivered in full, so another call for the same column answers
        // SQL_NO_DATA, which ends the usual read loop.
        s->getDataDone = true;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT stmt, SQLLEN* count) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        // It is -1 for an open result, and for a parameter array the changes of all its rows added
        // up.
        if (count)
            *count = s->rowCount;
        return SQL_SUCCESS;
    });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT stmt) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        // A statement opens at most one result here, so asking for the next one closes the cursor
        // and reports the end.
        closeCursor(s);
        return SQL_NO_DATA;
    });
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
    Stmt* s = asStmt(stmt);
    if (!s)
        return SQL_INVALID_HANDLE;
    // Handled before guarded, which would write its return code into the deleted statement.
    if (option == SQL_DROP) {
        freeStmt(s);
        return SQL_SUCCESS;
    }
    return guarded(s, [&]() -> SQLRETURN {
        switch (option) {
            // Closing without an open cursor is no error here, unlike in SQLCloseCursor, which
            // answers 24000.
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

// May be called from another thread while a call runs on the statement: it only raises the
// connection's interrupt flag; the running call then fails with HY008.
SQLRETURN SQL_API SQLCancel(SQLHSTMT stmt) {
    Stmt* s = asStmt(stmt);
    if (!s)
        return SQL_INVALID_HANDLE;
    // With no call in progress there is nothing to stop, and the flag stays down so that it cannot
    // hit a later call. guarded is not used, because clearing the diagnostics from this thread
    // would collide with the running call that may be adding to them.
    if (s->executing) {
        Dbc* d = s->dbc;
        {
            // Setting the flag under the mutex closes a gap: a waiting thread could otherwise test
            // the flag, find it down and fall asleep just after the notification, missing it.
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

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
    if (type == SQL_HANDLE_DBC) {
        Dbc* d = asDbc(handle);
        return guarded(d, [&]() -> SQLRETURN { return endTran(d, completion); });
    }
    if (type == SQL_HANDLE_ENV) {
        Env* e = asEnv(handle);
        return guarded(e, [&]() -> SQLRETURN {
            // Connections that are not open are skipped, as endTran would raise 08003 for them. An
            // error is recorded on the environment, the handle the application passed in.
            for (Dbc* d : e->dbcs)
                if (d->db)
                    endTran(d, completion);
            return SQL_SUCCESS;
        });
    }
    return SQL_ERROR;
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number,
                                SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                                SQLSMALLINT bufLen, SQLSMALLINT* textLen) {
    // Not run inside guarded, which would clear the very records that are being read.
    Handle* h = asHandle(type, handle);
    if (!h)
        return SQL_INVALID_HANDLE;
    if (number < 1 || bufLen < 0)
        return SQL_ERROR;
    if (static_cast<std::size_t>(number) > h->diags.size())
        return SQL_NO_DATA;
    const DiagRecord& r = h->diags[static_cast<std::size_t>(number - 1)];
    if (state) {
        // The application's buffer holds six bytes, five for the state and one for the terminator.
        // Filling it with zeros first ends a shorter state properly too.
        std::memset(state, 0, 6);
        std::memcpy(state, r.state.data(), std::min<std::size_t>(r.state.size(), 5));
    }
    if (native)
        *native = r.native;
    bool truncated = copyOut(r.message, message, bufLen, textLen);
    // A null message buffer is a length query and not a truncation. The warning is given by the
    // return code alone, since a record added here would change the list being read.
    return truncated && message ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number,
                                  SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT bufLen,
                                  SQLSMALLINT* length) {
    Handle* h = asHandle(type, handle);
    if (!h)
        return SQL_INVALID_HANDLE;
    // These fields describe the whole call, so the record number is not looked at. The ones in the
    // second switch belong to a single record and need a valid number.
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
            // asStmt answers null for other handle types, which then report 0 rows.
            Stmt* s = asStmt(handle);
            if (info)
                *static_cast<SQLLEN*>(info) = s ? s->rowCount : 0;
            return SQL_SUCCESS;
        }
        case SQL_DIAG_CURSOR_ROW_COUNT:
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
    if (number < 1)
        return SQL_ERROR;
    if (static_cast<std::size_t>(number) > h->diags.size())
        return SQL_NO_DATA;
    const DiagRecord& r = h->diags[static_cast<std::size_t>(number - 1)];
    auto text = [&](const std::string& t) {
        // Mirrors SQLGetDiagRec: a text that was cut answers SQL_SUCCESS_WITH_INFO, a pure length
        // query SQL_SUCCESS.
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
            // States that begin with IM are defined by ODBC itself, the others by the SQL
            // standard. rfind with position 0 tests for the prefix only.
            return text(r.state.rfind("IM", 0) == 0 ? "ODBC 3.0" : "ISO 9075");
        case SQL_DIAG_CONNECTION_NAME:
            return text("");
        case SQL_DIAG_SERVER_NAME: {
            // The name comes from the connection, directly or through the statement; for an
            // environment or descriptor handle it is empty.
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

SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT stmt, SQLSMALLINT wanted) {
    Stmt* s = asStmt(stmt);
    return guarded(s, [&]() -> SQLRETURN {
        // Builds its answer in memory and opens it like any other result, so fetching and column
        // descriptions work as usual. An earlier cursor has to be closed first, as openBuffered
        // leaves the fetch state alone.
        closeCursor(s);
        ResultSet rs;
        const char* names[] = {
            "TYPE_NAME",        "DATA_TYPE",          "COLUMN_SIZE",       "LITERAL_PREFIX",
            "LITERAL_SUFFIX",   "CREATE_PARAMS",      "NULLABLE",          "CASE_SENSITIVE",
            "SEARCHABLE",       "UNSIGNED_ATTRIBUTE", "FIXED_PREC_SCALE",  "AUTO_UNIQUE_VALUE",
            "LOCAL_TYPE_NAME",  "MINIMUM_SCALE",      "MAXIMUM_SCALE",     "SQL_DATA_TYPE",
            "SQL_DATETIME_SUB", "NUM_PREC_RADIX",     "INTERVAL_PRECISION"};
        for (int i = 0; i < 19; ++i) {
            // The positions of the text columns count from 0: the type name, the two literal
            // affixes, the creation parameters and the local name. They must be adjusted if the
            // list of names changes.
            bool text = i == 0 || i == 3 || i == 4 || i == 5 || i == 12;
            rs.columns.push_back({names[i], text ? ColumnType::Text : ColumnType::Integer});
        }
        struct T {
            const char* name;
            SQLSMALLINT type;
            std::int64_t size;
            const char* prefix;
            const char* params;
            SQLSMALLINT sqlType;
            SQLSMALLINT sub;
        };
        // The three date and time types carry SQL_DATETIME plus a subcode in their last two
        // fields, the same split that columnAttribute makes. Rows for the other types have subcode
        // 0, which is turned into NULL below.
        const T types[] = {
            {"BIGINT", SQL_BIGINT, 19, nullptr, nullptr, SQL_BIGINT, 0},
            {"VARCHAR", SQL_VARCHAR, 65535, "'", "max length", SQL_VARCHAR, 0},
            {"DOUBLE", SQL_DOUBLE, 15, nullptr, nullptr, SQL_DOUBLE, 0},
            {"DATE", SQL_TYPE_DATE, 10, "'", nullptr, SQL_DATETIME, SQL_CODE_DATE},
            {"TIME", SQL_TYPE_TIME, 8, "'", nullptr, SQL_DATETIME, SQL_CODE_TIME},
            {"TIMESTAMP", SQL_TYPE_TIMESTAMP, 26, "'", nullptr, SQL_DATETIME, SQL_CODE_TIMESTAMP},
        };
        auto opt = [](const char* p) { return p ? Value(std::string(p)) : Value(); };
        for (const T& t : types) {
            // A type that is not in the table leaves the result empty, which is no error: the
            // application sees the columns and no row.
            if (wanted != SQL_ALL_TYPES && wanted != t.type)
                continue;
            // The 19 values follow the order of the column names above one by one, so a change to
            // either list needs the same change in the other. The prefix is used twice because the
            // literal ends with the same quote it begins with.
            rs.rows.push_back({Value(std::string(t.name)), Value(std::int64_t{t.type}),
                               Value(t.size), opt(t.prefix), opt(t.prefix), opt(t.params),
                               Value(std::int64_t{SQL_NULLABLE}),
                               Value(std::int64_t{t.type == SQL_VARCHAR}),
                               Value(std::int64_t{SQL_SEARCHABLE}), Value(), Value(std::int64_t{0}),
                               Value(), Value(), Value(), Value(), Value(std::int64_t{t.sqlType}),
                               t.sub ? Value(std::int64_t{t.sub}) : Value(), Value(), Value()});
        }
        openBuffered(s, std::move(rs));
        return SQL_SUCCESS;
    });
}

}  // extern "C"
