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

ColumnMeta metaFromDecl(const char* name, const char* decl, int valueType) {
    ColumnMeta m;
    m.name = name ? name : "";
    std::string d = decl ? lower(decl) : "";
    auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
    auto width = [&]() -> SQLULEN {
        std::size_t open = d.find('(');
        if (open == std::string::npos)
            return 0;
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

std::string realText(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string valueText(const Value& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v))
        return std::to_string(*n);
    if (const auto* d = std::get_if<double>(&v))
        return realText(*d);
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    return {};
}

namespace {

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
    errno = 0;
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
    ts = {};
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    int used = 0;
    const char* p = s.c_str();
    if (!timeOnly) {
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

}  // namespace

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
Put putValue(const Value& v, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLPOINTER ptr, SQLLEN bufLen,
             SQLLEN* ind, std::size_t* offset) {
    if (std::holds_alternative<std::monostate>(v)) {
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
            std::string s = valueText(v);
            std::size_t from = offset ? std::min(*offset, s.size()) : 0;
            std::size_t left = s.size() - from;
            setLen(static_cast<SQLLEN>(left));
            bool term = cType == SQL_C_CHAR;
            std::size_t room = bufLen > 0 ? static_cast<std::size_t>(bufLen) - (term ? 1 : 0) : 0;
            std::size_t n = std::min(left, room);
            if (ptr && bufLen > 0) {
                std::memcpy(ptr, s.data() + from, n);
                if (term)
                    static_cast<char*>(ptr)[n] = '\0';
            } else {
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
            if (!valueInteger(v, n))
                fail("22018", "invalid character value for cast: '" + valueText(v) + "'");
            std::size_t size = fixedSize(cType);
            if (size == 8) {
                std::memcpy(ptr, &n, 8);
            } else if (size == 4) {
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
            const auto* s = std::get_if<std::string>(&v);
            bool timeOnly = cType == SQL_C_TYPE_TIME || cType == SQL_C_TIME;
            SQL_TIMESTAMP_STRUCT ts{};
            if (!s || !parseDateTime(*s, ts, timeOnly && s->find('-') == std::string::npos))
                fail("22018", "invalid datetime value: '" + valueText(v) + "'");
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
    isBlob = false;
    SQLLEN bindOffset = s->paramBindOffsetPtr ? *s->paramBindOffsetPtr : 0;
    SQLSMALLINT cType = p.cType == SQL_C_DEFAULT ? defaultCType(p.sqlType) : p.cType;
    std::size_t elem = fixedSize(cType);
    std::size_t dataStride, indStride;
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
    if (ind && *ind == SQL_NULL_DATA)
        return Value();
    if (!data)
        fail("HY009", "parameter without data buffer");
    switch (cType) {
        case SQL_C_CHAR:
        case SQL_C_BINARY: {
            std::size_t len;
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

}  // namespace crvsim::driver
