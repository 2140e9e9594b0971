// The simulator driver (ANSI ODBC entry points): types and conversions between SQLite values and
// application buffers.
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
#include <string_view>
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

// Converts between SQLite's columns and values, the driver's Cell and the C buffers of the
// application. On the way out, cellOf wraps a value of a buffered result or a live row, and
// putValue writes it as the wanted C type with the help of the cell functions and parseDateTime.
// On the way in, bindParam reads one parameter of one row and binds it. Dates and times are kept
// as ISO text, so what putDate and putTime write has to stay readable for parseStoredForm and
// parseDateTime. Impossible conversions throw with an SQLSTATE.
ColumnMeta metaFromDecl(const char* name, const char* decl, int valueType) {
    ColumnMeta m;
    m.name = name ? name : "";
    std::string d = decl ? lower(decl) : "";
    // Looks for a word within the lower-cased declaration, much as SQLite derives its affinities,
    // so VARCHAR(20) and BIGINT need no entries of their own. The first match wins, which makes
    // the order of the branches part of the rule.
    auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
    auto width = [&]() -> SQLULEN {
        std::size_t open = d.find('(');
        if (open == std::string::npos)
            return 0;
        // strtoul stops at the first character that is not a digit: (20) gives 20 and (10,2) gives
        // 10. A result of 0 makes the text branch below use 65535.
        return std::strtoul(d.c_str() + open + 1, nullptr, 10);
    };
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
            // This branch has to stand before those for date and time, because timestamp contains
            // time and datetime contains both words.
            m.sqlType = SQL_TYPE_TIMESTAMP;
            m.size = 26;
            // Six digits, since bindParam stores fractions in microseconds.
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
    // An expression in a query has no declared type, so the type of the value at hand decides.
    // Text and null both end as VARCHAR.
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

// Describes a column of a result the driver built itself, such as the one of SQLGetTypeInfo. The
// sizes are those of metaFromDecl, so both kinds of result look alike to the application.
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

namespace {

// The date and time parts of `ts`; the fraction is left as it is.
void setParts(SQL_TIMESTAMP_STRUCT& ts, unsigned y, unsigned mo, unsigned d, unsigned h,
              unsigned mi, unsigned se) {
    // The casts to 16 bits lose nothing, because the parsers read at most four digits for the year
    // and two for the other parts.
    ts.year = static_cast<SQLSMALLINT>(y);
    ts.month = static_cast<SQLUSMALLINT>(mo);
    ts.day = static_cast<SQLUSMALLINT>(d);
    ts.hour = static_cast<SQLUSMALLINT>(h);
    ts.minute = static_cast<SQLUSMALLINT>(mi);
    ts.second = static_cast<SQLUSMALLINT>(se);
}

// The digits at s[at, at + count) as a number; false when one is not a digit.
bool fixedDigits(std::string_view s, std::size_t at, std::size_t count, unsigned& out) {
    unsigned n = 0;
    // There is no bounds check here: the caller has to make sure that at + count lies within s, as
    // parseStoredForm does by testing the length.
    for (std::size_t i = at; i < at + count; ++i) {
        // A character below 0 wraps round to a huge unsigned number, so the one comparison rejects
        // both sides of the digit range: a slash gives 4294967295.
        const auto digit = static_cast<unsigned>(s[i] - '0');
        if (digit > 9)
            return false;
        n = n * 10 + digit;
    }
    out = n;
    return true;
}

}  // namespace

// The forms the driver itself stores, read without the general parse.
bool parseStoredForm(std::string_view s, SQL_TIMESTAMP_STRUCT& ts) {
    // The length test stands first because the character tests index directly. Ten characters are
    // a date, nineteen a date with a time; a text with a fraction is longer and is left to the
    // general parse.
    if ((s.size() != 10 && s.size() != 19) || s[4] != '-' || s[7] != '-')
        return false;
    unsigned y, mo, d, h = 0, mi = 0, se = 0;
    if (!fixedDigits(s, 0, 4, y) || !fixedDigits(s, 5, 2, mo) || !fixedDigits(s, 8, 2, d))
        return false;
    if (s.size() == 19 && (s[10] != ' ' || s[13] != ':' || s[16] != ':' ||
                           !fixedDigits(s, 11, 2, h) || !fixedDigits(s, 14, 2, mi) ||
                           !fixedDigits(s, 17, 2, se)))
        return false;
    // Written after the parts have been read, so a refused text leaves ts untouched. Clearing it
    // sets the fraction to zero, which setParts does not do.
    ts = {};
    setParts(ts, y, mo, d, h, mi, se);
    return true;
}

// A value that is none of the three types leaves the cell as constructed, which stands for null
// just as in the other cellOf.
Cell cellOf(const Value& v) {
    Cell c;
    if (const auto* n = std::get_if<std::int64_t>(&v)) {
        c.type = Cell::Integer;
        c.integer = *n;
    } else if (const auto* d = std::get_if<double>(&v)) {
        c.type = Cell::Real;
        c.real = *d;
    } else if (const auto* s = std::get_if<std::string>(&v)) {
        c.type = Cell::Text;
        c.text = *s;
    }
    return c;
}

Cell cellOf(sqlite3_stmt* vm, int column) {
    // One look-up of the column's value; the value calls are safe here because the driver's
    // per-connection lock serializes every use of the SQLite handle.
    sqlite3_value* value = sqlite3_column_value(vm, column);
    Cell c;
    switch (sqlite3_value_type(value)) {
        case SQLITE_NULL:
            break;
        case SQLITE_INTEGER:
            c.type = Cell::Integer;
            c.integer = sqlite3_value_int64(value);
            break;
        case SQLITE_FLOAT:
            c.type = Cell::Real;
            c.real = sqlite3_value_double(value);
            break;
        default: {
            // Text or blob, as bytes (the pointer first, then the length).
            const auto* p = static_cast<const char*>(sqlite3_value_blob(value));
            auto len = static_cast<std::size_t>(sqlite3_value_bytes(value));
            c.type = Cell::Text;
            // SQLite gives a null pointer for a blob of length zero. It becomes an empty text,
            // distinct from null because the type has been set.
            c.text = p ? std::string_view(p, len) : std::string_view();
        }
    }
    return c;
}

// Gives the text form without allocating. Numbers are written into buf and the view points there;
// a text is returned as it stands in the cell. Both buf and the cell have to outlive the view.
// Null gives an empty view.
std::string_view cellText(const Cell& c, CellBuffer& buf) {
    switch (c.type) {
        case Cell::Integer: {
            auto r = std::to_chars(buf.data(), buf.data() + buf.size(), c.integer);
            return {buf.data(), static_cast<std::size_t>(r.ptr - buf.data())};
        }
        case Cell::Real: {
            // to_chars picks the shortest digits that read back as the same number and ignores the
            // locale: 0.1 stays 0.1 and 2.0 becomes 2. CellBuffer has to hold the longest result,
            // 24 characters as in -1.7976931348623157e+308.
            auto r = std::to_chars(buf.data(), buf.data() + buf.size(), c.real);
            return {buf.data(), static_cast<std::size_t>(r.ptr - buf.data())};
        }
        case Cell::Text:
            return c.text;
        default:
            return {};
    }
}

namespace {

std::string cellString(const Cell& c) {
    CellBuffer buf;
    return std::string(cellText(c, buf));
}

// Real numbers are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. Text is tried as a whole
// number first and as a real number second, so 12.7 gives 12; an empty text or one with trailing
// characters is refused.
bool cellInteger(const Cell& c, std::int64_t& out) {
    if (c.type == Cell::Integer) {
        out = c.integer;
        return true;
    }
    if (c.type == Cell::Real) {
        if (!std::isfinite(c.real))
            return false;
        out = static_cast<std::int64_t>(c.real);
        return true;
    }
    // strtoll and strtod need a terminated string, and the text of a cell need not end with a zero
    // byte.
    const std::string s(c.text);
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value has to go
    // before the test below.
    errno = 0;
    // Whole numbers do not go through double, which holds 53 bits: 9007199254740993 would come
    // back as 9007199254740992.
    long long n = std::strtoll(s.c_str(), &end, 10);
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

// Unlike cellInteger it accepts the infinities that strtod understands. For text, out is written
// before the check, so callers have to go by the returned flag.
bool cellReal(const Cell& c, double& out) {
    if (c.type == Cell::Integer) {
        out = static_cast<double>(c.integer);
        return true;
    }
    if (c.type == Cell::Real) {
        out = c.real;
        return true;
    }
    const std::string s(c.text);
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end != s.c_str() && *end == '\0';
}

// Reads an unsigned number of one to `maxDigits` digits after optional blanks; false when there
// is no digit.
bool readNumber(const char*& p, const char* end, int maxDigits, unsigned& out) {
    // Reading stops after maxDigits even if more digits follow: with four allowed, 20240-01 yields
    // 2024 and leaves the 0, on which the next readChar for the hyphen fails.
    while (p < end && isBlank(*p))
        ++p;
    unsigned n = 0;
    int digits = 0;
    while (p < end && digits < maxDigits && *p >= '0' && *p <= '9') {
        n = n * 10 + static_cast<unsigned>(*p - '0');
        ++digits;
        ++p;
    }
    out = n;
    return digits > 0;
}

// Moves p on a match alone, so it serves for a required separator and also for an optional one,
// such as the point before a fraction.
bool readChar(const char*& p, const char* end, char c) {
    if (p < end && *p == c) {
        ++p;
        return true;
    }
    return false;
}

// "YYYY-MM-DD[ HH:MM:SS[.fraction]]" or "HH:MM:SS".
bool parseDateTime(std::string_view s, SQL_TIMESTAMP_STRUCT& ts, bool timeOnly) {
    // Texts in the driver's own form take the short way. What parseStoredForm refuses, for
    // instance 2024-3-5 or a text with a fraction, is read piece by piece below.
    if (!timeOnly && parseStoredForm(s, ts))
        return true;
    ts = {};
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    const char* p = s.data();
    const char* end = p + s.size();
    if (!timeOnly) {
        if (!readNumber(p, end, 4, y) || !readChar(p, end, '-') || !readNumber(p, end, 2, mo) ||
            !readChar(p, end, '-') || !readNumber(p, end, 2, d))
            return false;
        // Blanks or the T of ISO 8601 may stand between date and time. A text with a date alone
        // ends here and keeps its time parts at zero.
        while (p < end && (*p == ' ' || *p == 'T'))
            ++p;
    }
    if (p < end) {
        if (!readNumber(p, end, 2, h) || !readChar(p, end, ':') || !readNumber(p, end, 2, mi) ||
            !readChar(p, end, ':') || !readNumber(p, end, 2, se))
            return false;
        if (readChar(p, end, '.')) {
            unsigned long frac = 0;
            int digits = 0;
            while (p < end && *p >= '0' && *p <= '9' && digits < 9) {
                frac = frac * 10 + static_cast<unsigned long>(*p - '0');
                ++digits;
                ++p;
            }
            // Scales the digits up to nanoseconds: .5 was read as 5 with one digit and is
            // multiplied by ten eight times, giving 500000000. Six digits such as .123456 need
            // three rounds and give 123456000.
            while (digits++ < 9)
                frac *= 10;
            ts.fraction = static_cast<SQLUINTEGER>(frac);
        }
    }
    setParts(ts, y, mo, d, h, mi, se);
    return true;
}

// Writes `n` in decimal with at least `width` characters, zero-padded after a minus sign.
char* putDigits(char* out, long n, int width) {
    // The two short ways write fixed positions without a loop. The general way below handles other
    // widths, negative numbers and numbers with more digits than asked for.
    if (width == 2 && n >= 0 && n < 100) {  // the parts of dates and times
        out[0] = static_cast<char>('0' + n / 10);
        out[1] = static_cast<char>('0' + n % 10);
        return out + 2;
    }
    if (width == 4 && n >= 0 && n < 10000) {
        out[0] = static_cast<char>('0' + n / 1000);
        out[1] = static_cast<char>('0' + n / 100 % 10);
        out[2] = static_cast<char>('0' + n / 10 % 10);
        out[3] = static_cast<char>('0' + n % 10);
        return out + 4;
    }
    // The minus sign counts towards the width, so -5 with width 4 becomes -005.
    if (n < 0) {
        *out++ = '-';
        n = -n;
        --width;
    }
    char tmp[24];
    int len = 0;
    // Digits come out last first, hence the detour through tmp and the reversed copy at the end.
    // The body runs at least once, so 0 gets a digit too.
    do {
        tmp[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    // Pads a short number and does nothing for a long one, which is written whole: 12345 with
    // width 4 keeps its five digits.
    for (int i = len; i < width; ++i)
        *out++ = '0';
    while (len > 0)
        *out++ = tmp[--len];
    return out;
}

// "YYYY-MM-DD"
char* putDate(char* out, long year, unsigned month, unsigned day) {
    // The put functions write no terminator and return the position after their last character.
    // Callers chain them and take the length from the pointers.
    out = putDigits(out, year, 4);
    *out++ = '-';
    out = putDigits(out, month, 2);
    *out++ = '-';
    return putDigits(out, day, 2);
}

// "HH:MM:SS"
char* putTime(char* out, unsigned hour, unsigned minute, unsigned second) {
    out = putDigits(out, hour, 2);
    *out++ = ':';
    out = putDigits(out, minute, 2);
    *out++ = ':';
    return putDigits(out, second, 2);
}

}  // namespace

// Chooses the C type behind SQL_C_DEFAULT, for results in putValue and for parameters in
// bindParam. A type not listed here, such as SQL_DECIMAL, travels as characters.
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
    // A 0 makes bindParam use the buffer length as the distance between rows. putValue picks its
    // copy width from this size, so an integer type added there needs an entry here as well; with
    // 0 it would be handled as a single byte.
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

// Writes a value as C type `cType`. `offset` is where a piecewise character read stands; it is
// advanced. Throws SqlError for impossible conversions.
Put putValue(const Cell& v, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLPOINTER ptr, SQLLEN bufLen,
             SQLLEN* ind, std::size_t* offset) {
    // Null is reported through the indicator and not in the data buffer, which is why a missing
    // indicator is an error. The buffer and the offset stay as they are.
    if (v.type == Cell::Null) {
        if (!ind)
            fail("22002", "indicator variable required but not supplied");
        *ind = SQL_NULL_DATA;
        return Put::Ok;
    }
    if (cType == SQL_C_DEFAULT)
        cType = defaultCType(sqlType);
    auto setLen = [&](SQLLEN n) {
        if (ind)
            *ind = n;
    };
    switch (cType) {
        case SQL_C_CHAR:
        case SQL_C_BINARY: {
            CellBuffer buf;
            std::string_view s = cellText(v, buf);
            // Reading abcdef with a buffer of 4, the first call writes abc, reports 6 in ind,
            // moves the offset to 3 and answers Truncated; the second writes def, reports 3 and
            // answers Ok. A third call finds nothing left, reports 0 and answers Ok too, so the
            // end of the data is for the caller to detect.
            std::size_t from = offset ? std::min(*offset, s.size()) : 0;
            std::size_t left = s.size() - from;
            setLen(static_cast<SQLLEN>(left));
            bool term = cType == SQL_C_CHAR;
            // One byte is kept back for the terminator of character data; binary data has none. A
            // character buffer of one byte therefore receives the terminator and no text.
            std::size_t room = bufLen > 0 ? static_cast<std::size_t>(bufLen) - (term ? 1 : 0) : 0;
            std::size_t n = std::min(left, room);
            if (ptr && bufLen > 0) {
                if (n > 0)  // an empty text may have no data pointer
                    std::memcpy(ptr, s.data() + from, n);
                if (term)
                    static_cast<char*>(ptr)[n] = '\0';
            } else {
                // Without a buffer the call just asks for the length: the offset does not move,
                // and the answer is Truncated as long as data is left.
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
            std::int64_t n = 0;
            if (!cellInteger(v, n))
                fail("22018", "invalid character value for cast: '" + cellString(v) + "'");
            std::size_t size = fixedSize(cType);
            if (size == 8) {
                // memcpy makes no demand on the alignment of the application's buffer. Signed and
                // unsigned targets receive the same 64 bits.
                std::memcpy(ptr, &n, 8);
            } else if (size == 4) {
                if (n < INT32_MIN || n > static_cast<std::int64_t>(UINT32_MAX))
                    fail("22003", "numeric value out of range");
                auto m = static_cast<std::int32_t>(n);
                std::memcpy(ptr, &m, 4);
            } else if (size == 2) {
                // The limits run from the signed minimum to the unsigned maximum because one
                // branch serves both kinds. 65535 is stored with all 16 bits set, which an
                // unsigned variable reads as 65535 again.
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
            // A fixed-size value has no pieces, so the offset does not count bytes here; a nonzero
            // value records that it has been delivered.
            if (offset)
                *offset = 1;
            return Put::Ok;
        }
        case SQL_C_DOUBLE:
        case SQL_C_FLOAT: {
            double d = 0;
            if (!cellReal(v, d))
                fail("22018", "invalid character value for cast: '" + cellString(v) + "'");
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
            bool timeOnly = cType == SQL_C_TYPE_TIME || cType == SQL_C_TIME;
            SQL_TIMESTAMP_STRUCT ts{};
            // For a time target a hyphen shows that the text starts with a date, so 2024-03-05
            // 10:20:30 is parsed in full and its time part is taken; a plain 10:20:30 is parsed as
            // a time. Numbers are refused, since dates and times are stored as text.
            if (v.type != Cell::Text ||
                !parseDateTime(v.text, ts, timeOnly && v.text.find('-') == std::string_view::npos))
                fail("22018", "invalid datetime value: '" + cellString(v) + "'");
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

// Binds parameter `index` of `vm` (the statement's own or a multi-row form of it) from row `row`
// of the statement's application buffers. Texts and binary data are bound in place when
// `inPlace` (the buffer outlives every step that reads them), copied otherwise; so are date
// and time texts written into the statement's room for that parameter (paramText). Answers SQLite's result code.
int bindParam(Stmt* s, sqlite3_stmt* vm, const BoundParam& p, SQLULEN row, int index,
              bool inPlace) {
    // One number of the application shifts its bound buffers; it is added to the data and to the
    // indicator address alike.
    SQLLEN bindOffset = s->paramBindOffsetPtr ? *s->paramBindOffsetPtr : 0;
    SQLSMALLINT cType = p.cType == SQL_C_DEFAULT ? defaultCType(p.sqlType) : p.cType;
    std::size_t elem = fixedSize(cType);
    std::size_t dataStride, indStride;
    // Column-wise, the values of a parameter lie side by side: row 3 of a four-byte integer starts
    // at byte 12, its indicator at 3 * sizeof(SQLLEN). Row-wise, paramBindType is the size of one
    // row structure and gives the distance for both.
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
    // Tested before the data pointer, so a null can be bound without a data buffer.
    if (ind && *ind == SQL_NULL_DATA)
        return sqlite3_bind_null(vm, index);
    if (!data)
        fail("HY009", "parameter without data buffer");
    auto integer = [&](std::int64_t n) { return sqlite3_bind_int64(vm, index, n); };
    switch (cType) {
        case SQL_C_CHAR:
        case SQL_C_BINARY: {
            std::size_t len;
            // Without an indicator, character data ends at its zero byte and binary data fills the
            // buffer length. Other negative indicators, such as SQL_DATA_AT_EXEC, are refused
            // below, so a parameter cannot be sent in parts.
            if (!ind || *ind == SQL_NTS) {
                len = cType == SQL_C_CHAR ? std::strlen(data)
                                          : static_cast<std::size_t>(p.bufferLength);
            } else if (*ind < 0) {
                fail("HY090", "invalid string or buffer length");
            } else {
                len = static_cast<std::size_t>(*ind);
            }
            auto lifetime = inPlace ? SQLITE_STATIC : SQLITE_TRANSIENT;
            if (cType == SQL_C_BINARY)
                return sqlite3_bind_blob(vm, index, data, static_cast<int>(len), lifetime);
            return sqlite3_bind_text(vm, index, data, static_cast<int>(len), lifetime);
        }
        case SQL_C_SBIGINT: {
            std::int64_t n;
            // Copied out instead of read through a cast pointer, since an address made of offsets
            // and row distances need not be aligned for the type. The cases below do the same.
            std::memcpy(&n, data, 8);
            return integer(n);
        }
        case SQL_C_UBIGINT: {
            std::uint64_t n;
            std::memcpy(&n, data, 8);
            // SQLite integers are signed, so a value above 9223372036854775807 is stored as a
            // negative number with the same bits. putValue with SQL_C_UBIGINT gives the original
            // back.
            return integer(static_cast<std::int64_t>(n));
        }
        case SQL_C_LONG:
        case SQL_C_SLONG: {
            std::int32_t n;
            std::memcpy(&n, data, 4);
            return integer(n);
        }
        case SQL_C_ULONG: {
            std::uint32_t n;
            std::memcpy(&n, data, 4);
            return integer(n);
        }
        case SQL_C_SHORT:
        case SQL_C_SSHORT: {
            std::int16_t n;
            std::memcpy(&n, data, 2);
            return integer(n);
        }
        case SQL_C_USHORT: {
            std::uint16_t n;
            std::memcpy(&n, data, 2);
            return integer(n);
        }
        case SQL_C_TINYINT:
        case SQL_C_STINYINT:
            // The cast settles the sign, which plain char leaves to the platform: the byte 0xFF is
            // -1 here and 255 for the unsigned types below.
            return integer(static_cast<signed char>(*data));
        case SQL_C_UTINYINT:
        case SQL_C_BIT:
            return integer(static_cast<unsigned char>(*data));
        case SQL_C_DOUBLE: {
            double d;
            std::memcpy(&d, data, sizeof d);
            return sqlite3_bind_double(vm, index, d);
        }
        case SQL_C_FLOAT: {
            float f;
            std::memcpy(&f, data, sizeof f);
            return sqlite3_bind_double(vm, index, static_cast<double>(f));
        }
        case SQL_C_TYPE_DATE:
        case SQL_C_DATE:
        case SQL_C_TYPE_TIME:
        case SQL_C_TIME:
        case SQL_C_TYPE_TIMESTAMP:
        case SQL_C_TIMESTAMP: {
            // Stored as ISO text; the fraction in microseconds, left out below one microsecond.
            // Bound in place from the statement's own room for this parameter when the text
            // needs to live only through the step.
            char local[64];
            // SQLite counts parameters from 1, paramText from 0. An index beyond the rooms falls
            // back to the local buffer, which ends with this call, so SQLite has to copy the text
            // then.
            const auto slot = static_cast<std::size_t>(index - 1);
            const bool own = inPlace && slot < s->paramText.size();
            // Even with field values far outside the calendar the longest text has 44 characters,
            // which fits the 64 of local; a room in paramText has to hold as much.
            char* buf = own ? s->paramText[slot].data() : local;
            char* end = buf;
            if (cType == SQL_C_TYPE_DATE || cType == SQL_C_DATE) {
                SQL_DATE_STRUCT d;
                std::memcpy(&d, data, sizeof d);
                end = putDate(end, d.year, d.month, d.day);
            } else if (cType == SQL_C_TYPE_TIME || cType == SQL_C_TIME) {
                SQL_TIME_STRUCT t;
                std::memcpy(&t, data, sizeof t);
                end = putTime(end, t.hour, t.minute, t.second);
            } else {
                SQL_TIMESTAMP_STRUCT t;
                std::memcpy(&t, data, sizeof t);
                end = putDate(end, t.year, t.month, t.day);
                *end++ = ' ';
                end = putTime(end, t.hour, t.minute, t.second);
                // 999 nanoseconds leave no fraction, 1500 give .000001 and 123456789 give .123456.
                // A timestamp without a fraction normally has 19 characters, the length
                // parseStoredForm reads on its short way.
                if (t.fraction >= 1000) {
                    *end++ = '.';
                    end = putDigits(end, static_cast<long>(t.fraction / 1000), 6);
                }
            }
            return sqlite3_bind_text(vm, index, buf, static_cast<int>(end - buf),
                                     own ? SQLITE_STATIC : SQLITE_TRANSIENT);
        }
        default:
            fail("HY003", "unsupported C type " + std::to_string(cType));
    }
}

}  // namespace crvsim::driver
