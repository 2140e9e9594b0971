// TIMESERIES: models a table's target column over its time column, one series per value of the
// by column, and stores the forecasts.
//
//   CALL crv..TIMESERIES('model=M,intable=I,time=T,target=Y[,by=B][,algorithm=A]
//                         [,p<=2,d=1,q<2,SP=...,SD=...,SQ=...][,trend=...,seasonality=...]
//                         [,interpolationmethod=linear|cubicspline][,from=..][,to=..]
//                         [,period=12,unit=month][,forecasthorizon=..|forecasttimes=t1;t2]')
//
// on both kinds under this one name. Times are integers, reals, dates or timestamps (dates as day
// numbers, timestamps as second numbers, written back in their own form); each series lies on a
// grid whose step is the most common difference of its times. Gaps and NULL targets inside a
// series are interpolated first. The algorithm is arima, spectralanalysis,
// seasonaltrenddecomposition or, without the parameter, exponential smoothing
// (timeseries_methods.h). The model's tables:
//   CRV_META_<H>_TIMESERIES     NAME, VALUE: the call's settings and the chosen form
//   CRV_META_<H>_TS_PARAMETERS  TSID, NAME, VALUE: per series orders, coefficients, smoothing
//                               values, frequencies
//   CRV_META_<M>_FORECAST       TSID, TIME, FORECAST
//   CRV_META_<M>_INTERPOLATED   TSID, TIME, INTERPOLATED (always made; empty when no gap)
// H is the hexadecimal model name (shared/model_tables.h); the last two are named by the plain
// model name, as the time-series applier reads them.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "simdb/catalogue.h"
#include "simdb/procedure.h"
#include "simdb/procs/shared/columns.h"
#include "simdb/procs/shared/model_tables.h"
#include "simdb/procs/shared/output.h"
#include "simdb/procs/shared/values.h"
#include "simdb/procs/timeseries_methods.h"
#include "simdb/sqlite_util.h"

namespace crvsim {
namespace {

// Native codes for SqlError, set beside a SQLSTATE that can differ for the same code: kBadTime
// goes with 22018 as well as 22023. kModelExists also covers a leftover table that has one of the
// model's table names.
constexpr std::int32_t kBadParameter = 2101;
constexpr std::int32_t kModelExists = 2102;
constexpr std::int32_t kNoTable = 2103;
constexpr std::int32_t kNoColumn = 2104;
constexpr std::int32_t kNotNumeric = 2105;
constexpr std::int32_t kTooFewPoints = 2106;
constexpr std::int32_t kBadTime = 2107;

// Being noreturn lets parseTrend and parseSeason end in this call without returning a value.
[[noreturn]] void badParameter(const std::string& name, const std::string& why) {
    throw SqlError("22023", "parameter '" + name + "' " + why, kBadParameter);
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 can be.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- time values ----

enum class TimeForm { Integer, Real, Date, Timestamp };

// The word serves both the error messages and the stored TIMEFORM setting, so changing it changes
// stored data.
const char* formName(TimeForm f) {
    switch (f) {
        case TimeForm::Integer:
            return "integer";
        case TimeForm::Real:
            return "real";
        case TimeForm::Date:
            return "date";
        case TimeForm::Timestamp:
            return "timestamp";
    }
    return "real";
}

// Declared type of the TIME columns in the output tables. timeForm maps each of these types back
// to the same form, so a forecast table can be used as an input in its turn.
const char* formType(TimeForm f) {
    switch (f) {
        case TimeForm::Integer:
            return "INTEGER";
        case TimeForm::Real:
            return "REAL";
        case TimeForm::Date:
            return "DATE";
        case TimeForm::Timestamp:
            return "TIMESTAMP";
    }
    return "REAL";
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // January and February count as months of the year before, which puts the leap day at the very
    // end of the shifted year.
    y -= m <= 2;
    // Division rounds toward zero, so negative years are moved down first: year -1 belongs to era
    // -1, not 0.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days before the month, counted from March: March gives 2 / 5 = 0, April 155 / 5 = 31, May
    // 308 / 5 = 61.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days, and the last term moves day 0 to 1970-01-01. That date
    // has era 4 and doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Inverse of daysFromCivil, with the same March-based year. parseDateTime relies on the two
// agreeing exactly to detect impossible days.
void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The leap days are taken out before dividing by 365, as otherwise the last days of a year
    // would spill into the next. For 1970-01-01, (135080 - 92 + 3 - 0) / 365 gives 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the calendar year they belong to: 369 + 1600 + 1 = 1970 for
    // month 1.
    y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
}

// A text "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS[.fraction]" as seconds since 1970-01-01;
// `withTime` tells which form it had.
std::optional<double> parseDateTime(const std::string& s, bool& withTime) {
    int y = 0, mo = 0, d = 0, used = 0;
    // %n stores how many characters were read and does not count as a conversion, hence the 3. The
    // range test comes before the casts to unsigned below.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || mo < 1 || mo > 12 ||
        d < 1 || d > 31)
        return std::nullopt;
    // A day past the end of its month rolls over, so 2023-02-30 comes back as March 2 and the
    // comparison below refuses it.
    const long long days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    long long cy = 0;
    unsigned cm = 0, cd = 0;
    civilFromDays(days, cy, cm, cd);
    if (cy != y || cm != static_cast<unsigned>(mo) || cd != static_cast<unsigned>(d))
        return std::nullopt;  // no such day (February 30)
    double seconds = static_cast<double>(days) * 86400.0;
    withTime = false;
    const char* rest = s.c_str() + used;
    if (*rest == '\0')
        return seconds;
    if (*rest != ' ' && *rest != 'T')
        return std::nullopt;
    int h = 0, mi = 0;
    double se = 0;
    used = 0;
    // Both the scan and `used` start after the separator, so rest[1 + used] is the first character
    // behind the seconds and has to be the end. Seconds are required: "12:30" fills only two
    // fields and fails. Seconds below 61 admit a leap second, which counts into the next minute.
    if (std::sscanf(rest + 1, "%2d:%2d:%lf%n", &h, &mi, &se, &used) != 3 || rest[1 + used] != '\0' ||
        h > 23 || mi > 59 || se < 0 || se >= 61 || h < 0 || mi < 0)
        return std::nullopt;
    withTime = true;
    return seconds + h * 3600.0 + mi * 60.0 + se;
}

// A number written in full ("12", "-1.5e3").
std::optional<double> parseNumber(const std::string& s) {
    // strtod would leave `end` at the terminator of an empty text, which the test below would
    // accept as 0.
    if (s.empty())
        return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return *end == '\0' ? std::optional<double>(v) : std::nullopt;
}

// A time value (from a row or from a parameter) as the number the grid uses: the value itself,
// days for a date, seconds for a timestamp.
std::optional<double> readTime(const Value& v, TimeForm form) {
    // Texts are read here too, because parameter times arrive as text even when the column holds
    // numbers.
    if (form == TimeForm::Integer || form == TimeForm::Real) {
        if (const auto* i = std::get_if<std::int64_t>(&v))
            return static_cast<double>(*i);
        if (const auto* r = std::get_if<double>(&v))
            return *r;
        if (const auto* s = std::get_if<std::string>(&v))
            return parseNumber(*s);
        return std::nullopt;
    }
    // Dates and timestamps are read from text alone; a number in such a column gives nothing,
    // which the caller reports as an error.
    const auto* s = std::get_if<std::string>(&v);
    if (!s)
        return std::nullopt;
    bool withTime = false;
    const std::optional<double> seconds = parseDateTime(*s, withTime);
    if (!seconds)
        return std::nullopt;
    if (form == TimeForm::Date) {
        // A date column may hold "2024-03-05 00:00:00", which is still a whole day. Any other time
        // of day is refused, as day numbers are meant to be whole.
        if (withTime && std::fmod(*seconds, 86400.0) != 0.0)
            return std::nullopt;
        return *seconds / 86400.0;
    }
    return seconds;
}

// Tries more digits until the text reads back as the same double, so 0.25 prints as "0.25" after
// "0.2" has failed. 17 digits are enough for any finite double.
std::string showNumber(double v) {
    char buf[40];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        if (std::strtod(buf, nullptr) == v)
            break;
    }
    return buf;
}

// The time value in its own form, for the output tables.
Value writeTime(double t, TimeForm form) {
    switch (form) {
        case TimeForm::Integer:
            return Value(static_cast<std::int64_t>(std::llround(t)));
        case TimeForm::Real:
            return Value(t);
        case TimeForm::Date:
        case TimeForm::Timestamp: {
            // Day numbers are rounded because grid times come from origin + k * step and may be
            // off by a tiny fraction.
            const double seconds = form == TimeForm::Date ? std::round(t) * 86400.0 : t;
            const long long whole = static_cast<long long>(std::floor(seconds));
            // Division truncates toward zero, so times before 1970 need the correction below: -1
            // second gives day 0 and rest -1, which becomes day -1 and rest 86399, that is
            // 1969-12-31 23:59:59.
            long long days = whole / 86400;
            long long rest = whole % 86400;
            if (rest < 0) {
                rest += 86400;
                --days;
            }
            long long y = 0;
            unsigned m = 0, d = 0;
            civilFromDays(days, y, m, d);
            char buf[64];
            if (form == TimeForm::Date) {
                std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", y, m, d);
                return Value(std::string(buf));
            }
            int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld", y, m,
                                  d, rest / 3600, rest / 60 % 60, rest % 60);
            std::string out(buf, static_cast<std::size_t>(n));
            // Whole seconds are written without a decimal part; a fraction appears only when it
            // rounds to a microsecond or more.
            const long long micros = std::llround((seconds - static_cast<double>(whole)) * 1e6);
            if (micros > 0 && micros < 1000000) {
                std::snprintf(buf, sizeof buf, ".%06lld", micros);
                out += buf;
            }
            return Value(out);
        }
    }
    return Value(t);
}

// Time text for error messages, in the same form as the output tables show it.
std::string showTime(double t, TimeForm form) {
    const Value v = writeTime(t, form);
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return std::to_string(*i);
    return showNumber(t);
}

// The form of the time column: by its declared type, else by its values.
TimeForm timeForm(const TableColumn& column, const std::vector<Value>& times) {
    const std::string type = lower(column.type);
    auto has = [&](const char* part) { return type.find(part) != std::string::npos; };
    // The order of these tests matters, as they look for parts of the type's name: "datetime" also
    // contains "date", and both "timestamp" and "datetime" contain "time", which is an error
    // further down.
    if (has("timestamp") || has("datetime"))
        return TimeForm::Timestamp;
    if (has("date"))
        return TimeForm::Date;
    if (has("time"))
        throw SqlError("22018",
                       "time column " + quoteIdentifier(column.name) +
                           " holds times of day, not points in time",
                       kBadTime);
    if (has("int"))
        return TimeForm::Integer;
    if (has("real") || has("floa") || has("doub") || has("num") || has("dec"))
        return TimeForm::Real;
    // No known type was declared, so the values decide. One text that reads as a date makes the
    // column a date column, and one with a time of day makes it timestamps, where plain dates then
    // mean midnight. Other texts, such as "12", count as reals. Numbers mixed with dates do not
    // fail here but later, when readTime refuses them.
    bool texts = false, withTime = false, reals = false;
    for (const Value& v : times) {
        if (std::holds_alternative<double>(v))
            reals = true;
        if (const auto* s = std::get_if<std::string>(&v)) {
            bool timed = false;
            if (parseDateTime(*s, timed)) {
                texts = true;
                withTime = withTime || timed;
            } else {
                reals = true;
            }
        }
    }
    if (texts)
        return withTime ? TimeForm::Timestamp : TimeForm::Date;
    return reals ? TimeForm::Real : TimeForm::Integer;
}

// ---- series keys ----

struct KeyLess {
    // Order between kinds of keys: NULL first, then numbers, then texts.
    static int rank(const Value& v) {
        if (std::holds_alternative<std::monostate>(v))
            return 0;
        return std::holds_alternative<std::string>(v) ? 2 : 1;
    }
    // Integers and reals are compared as doubles, so the keys 1 and 1.0 fall into one series,
    // stored under the key that was read first.
    static double number(const Value& v) {
        if (const auto* i = std::get_if<std::int64_t>(&v))
            return static_cast<double>(*i);
        return std::get<double>(v);
    }
    bool operator()(const Value& a, const Value& b) const {
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        if (rank(a) == 1)
            return number(a) < number(b);
        if (rank(a) == 2)
            return std::get<std::string>(a) < std::get<std::string>(b);
        // NULLs are equal to one another, so rows with a NULL key form a series of their own.
        return false;
    }
};

// Quotes around texts keep the key '1' apart from the number 1 in messages.
std::string showKey(const Value& key) {
    if (std::holds_alternative<std::monostate>(key))
        return "NULL";
    if (const auto* i = std::get_if<std::int64_t>(&key))
        return std::to_string(*i);
    if (const auto* r = std::get_if<double>(&key))
        return showNumber(*r);
    return "'" + std::get<std::string>(key) + "'";
}

// ---- the call ----

enum class Algorithm { Smoothing, Arima, Spectral, Decomposition };

// The name for smoothing is only stored, not accepted: readSettings refuses it as an algorithm
// value, and smoothing is chosen by leaving the parameter out.
const char* algorithmName(Algorithm a) {
    switch (a) {
        case Algorithm::Smoothing:
            return "exponentialsmoothing";
        case Algorithm::Arima:
            return "arima";
        case Algorithm::Spectral:
            return "spectralanalysis";
        case Algorithm::Decomposition:
            return "seasonaltrenddecomposition";
    }
    return "";
}

// A name's position here is its index in Settings::orders and orderGiven, and fitSeries hands the
// orders to the ARIMA search by the same positions. From index 3 on they are the seasonal orders,
// which need a period. Names are compared exactly, so the letter case must match the registered
// parameters.
const char* const kOrderNames[] = {"p", "d", "q", "SP", "SD", "SQ"};

// The call's parameters once they have passed the checks that need no table. Times stay texts
// here, because they can be read only when the form of the time column is known.
struct Settings {
    std::string model, table, time, target, by;
    Algorithm algorithm = Algorithm::Smoothing;
    ts::Trend trend = ts::Trend::Additive;
    std::optional<ts::Season> season;  // nothing: by the period
    bool spline = false;
    std::optional<std::string> from, to, horizon;
    std::vector<std::string> times;  // forecasttimes
    // 0 means that no period is set; the decomposition then looks for one in each series.
    long period = 0;                 // steps
    std::optional<std::string> unit;
    // Lowest and highest order to try, both included. These are filled in for arima only.
    ts::OrderRange orders[6];
    // Tells an order given in the call from a default, both when defaults are filled in and when
    // the settings are stored.
    bool orderGiven[6] = {};
};

// Letter case is ignored, while the error shows the value as it was written.
ts::Trend parseTrend(const std::string& v) {
    const std::string l = lower(v);
    if (l == "none")
        return ts::Trend::None;
    if (l == "additive")
        return ts::Trend::Additive;
    if (l == "damped")
        return ts::Trend::Damped;
    badParameter("trend", "must be none, additive or damped, not '" + v + "'");
}

ts::Season parseSeason(const std::string& v) {
    const std::string l = lower(v);
    if (l == "none")
        return ts::Season::None;
    if (l == "additive")
        return ts::Season::Additive;
    if (l == "multiplicative")
        return ts::Season::Multiplicative;
    badParameter("seasonality", "must be none, additive or multiplicative, not '" + v + "'");
}

// Reads and checks everything that can be judged from the call alone, so a bad combination fails
// before any table is looked at. The algorithm is settled first, since the checks on trend,
// seasonality, orders and period depend on it.
Settings readSettings(const Parameters& params) {
    for (const Parameter& p : params.list()) {
        const bool isOrder = std::find(std::begin(kOrderNames), std::end(kOrderNames), p.name) !=
                             std::end(kOrderNames);
        // Only the orders can be given as a range. Any other parameter written with a relation
        // such as <= is refused rather than read as =.
        if (isOrder && p.relation != Relation::Eq && p.relation != Relation::Le &&
            p.relation != Relation::Lt)
            badParameter(p.name, std::string("takes =, <= or <, not ") + relationText(p.relation));
        if (!isOrder && p.relation != Relation::Eq)
            badParameter(p.name, std::string("takes no relation ") + relationText(p.relation));
    }
    Settings s;
    s.model = params.identifier("model");
    s.table = params.identifier("intable");
    s.time = params.identifier("time");
    s.target = params.identifier("target");
    s.by = params.optionalText("by").value_or("");
    if (s.model.empty())
        badParameter("model", "is empty");

    if (const auto a = params.optionalText("algorithm")) {
        const std::string l = lower(*a);
        if (l == "arima")
            s.algorithm = Algorithm::Arima;
        else if (l == "spectralanalysis")
            s.algorithm = Algorithm::Spectral;
        else if (l == "seasonaltrenddecomposition")
            s.algorithm = Algorithm::Decomposition;
        else
            badParameter("algorithm",
                         "must be arima, spectralanalysis or seasonaltrenddecomposition, not '" +
                             *a + "'");
    }
    // A parameter of another algorithm is an error, not ignored, so the caller learns that it
    // would have had no effect.
    if (s.algorithm != Algorithm::Smoothing) {
        for (const char* name : {"trend", "seasonality"})
            if (params.has(name))
                badParameter(name, "applies to exponential smoothing only");
    }
    if (const auto t = params.optionalText("trend"))
        s.trend = parseTrend(*t);
    if (const auto t = params.optionalText("seasonality"))
        s.season = parseSeason(*t);

    for (std::size_t i = 0; i < 6; ++i) {
        const char* name = kOrderNames[i];
        if (!params.has(name))
            continue;
        if (s.algorithm != Algorithm::Arima)
            badParameter(name, "applies to arima only");
        const std::int64_t v = params.integer(name);
        if (v < 0 || v > 10)
            badParameter(name, "must lie between 0 and 10, not " + std::to_string(v));
        const int n = static_cast<int>(v);
        // p<=2 becomes the range 0 to 2, q<2 becomes 0 to 1, and d=1 becomes 1 to 1, which leaves
        // nothing to search.
        switch (params.relation(name)) {
            case Relation::Le:
                s.orders[i] = {0, n};
                break;
            case Relation::Lt:
                if (n == 0)
                    badParameter(name, "< 0 leaves no order");
                s.orders[i] = {0, n - 1};
                break;
            default:
                s.orders[i] = {n, n};
                break;
        }
        s.orderGiven[i] = true;
    }

    if (const auto m = params.optionalText("interpolationmethod")) {
        const std::string l = lower(*m);
        if (l == "cubicspline")
            s.spline = true;
        else if (l != "linear")
            badParameter("interpolationmethod", "must be linear or cubicspline, not '" + *m + "'");
    }
    s.from = params.optionalText("from");
    s.to = params.optionalText("to");
    // The period is a whole number of grid steps, rounded from the value given: 11.6 becomes 12,
    // and 0.4 becomes 0, the same as no period.
    if (const auto period = params.optionalReal("period")) {
        if (*period < 0 || !std::isfinite(*period) || *period > 1e6)
            badParameter("period", "must be 0 or more, not " + showNumber(*period));
        s.period = std::lround(*period);
    }
    // The unit is only stored with the model. The period counts grid steps whatever the unit says.
    s.unit = params.optionalText("unit");
    s.horizon = params.optionalText("forecasthorizon");
    if (const auto times = params.optionalText("forecasttimes")) {
        if (s.horizon)
            badParameter("forecasttimes", "cannot be given with forecasthorizon");
        s.times = splitIdentifiers(*times);
    }
    if (s.horizon && s.horizon->empty())
        badParameter("forecasthorizon", "is empty");

    // Only a seasonality named in the call is refused here; without one, fitSeries derives it from
    // the period.
    if (s.algorithm == Algorithm::Smoothing && s.season && *s.season != ts::Season::None &&
        s.period < 2)
        badParameter("seasonality", "needs a period of 2 or more");
    // 0 is let through, as it asks fitSeries to find the period itself.
    if (s.algorithm == Algorithm::Decomposition && s.period == 1)
        badParameter("period", "must be 2 or more for the decomposition");
    if (s.algorithm == Algorithm::Arima) {
        // Search ranges for orders that the call leaves out, in the sequence of kOrderNames.
        const ts::OrderRange defaults[6] = {{0, 2}, {0, 1}, {0, 2}, {0, 1}, {0, 1}, {0, 1}};
        for (std::size_t i = 0; i < 6; ++i) {
            if (!s.orderGiven[i])
                s.orders[i] = defaults[i];
            // Without a usable period there can be no seasonal part. A call that demands one, such
            // as SP=1, fails, while a range that includes 0, such as SP<=1 or the default, shrinks
            // to 0.
            if (i >= 3 && s.period < 2) {
                if (s.orders[i].low > 0)
                    badParameter(kOrderNames[i], "needs a period of 2 or more");
                s.orders[i].high = 0;
            }
        }
    }
    return s;
}

// ---- one series ----

struct Point {
    // A row's time as a grid number, with no value when its target is NULL.
    double time = 0;
    std::optional<double> value;
};

// What one series contributes to the output tables. The results are kept in memory until every
// series has been fitted, so that a failing series leaves no tables behind.
struct SeriesResult {
    Value key;
    double step = 0;
    std::vector<std::pair<double, double>> interpolated;  // time, value
    std::vector<std::pair<double, double>> forecasts;     // time, value
    std::vector<ts::NamedValue> parameters;
};

// The tolerance, measured in steps, absorbs rounding in the division: 0.3 / 0.1 gives
// 2.9999999999999996, which has to count as 3.
bool nearInteger(double x) {
    return std::fabs(x - std::round(x)) <= 1e-6;
}

// Carries one series from raw points to forecasts: cut to the from/to window, sort, trim unknown
// ends, derive the step, lay the points on an even grid, fill the holes, then fit. The fitting
// methods see only values by position and step numbers; times are turned into indexes before them
// and back into times after. `points` is taken by value because it is trimmed in place.
SeriesResult fitSeries(const Settings& s, const Value& key, std::vector<Point> points,
                       TimeForm form, const std::optional<double>& from,
                       const std::optional<double>& to, const std::optional<double>& horizon,
                       const std::vector<double>& times) {
    const std::string series = "series " + showKey(key);
    // Builds the error without throwing it, so that each use reads as a throw.
    auto tooFew = [&](const std::string& why) -> SqlError {
        return SqlError("22000", series + ": " + why, kTooFewPoints);
    };
    // Both bounds are included. The cut comes before the step is derived, so rows outside the
    // window have no say in the grid.
    std::erase_if(points, [&](const Point& p) {
        return (from && p.time < *from) || (to && p.time > *to);
    });
    // The rows were selected without an ORDER BY, so their order cannot be relied on.
    std::sort(points.begin(), points.end(),
              [](const Point& a, const Point& b) { return a.time < b.time; });
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (points[i].time - points[i - 1].time <=
            1e-9 * std::max(1.0, std::fabs(points[i].time)))
            throw SqlError("22023",
                           "time " + showTime(points[i].time, form) + " appears twice in " +
                               series,
                           kBadTime);
    }
    // The series runs from its first to its last known value.
    while (!points.empty() && !points.front().value)
        points.erase(points.begin());
    // With both ends known, every hole left in the grid has a known value on either side to
    // interpolate between.
    while (!points.empty() && !points.back().value)
        points.pop_back();
    // At least two points are needed to have a difference, and so a step; gaps.front() below
    // depends on it.
    if (points.size() < 2)
        throw tooFew("has " + std::to_string(points.size()) + " points with a value");

    // The step: the most common difference (the smallest of equally common ones).
    std::vector<double> gaps;
    // Points with a NULL target count here as well, since their times belong to the grid.
    for (std::size_t i = 1; i < points.size(); ++i)
        gaps.push_back(points[i].time - points[i - 1].time);
    // Sorting puts equal differences side by side, so each group can be counted in a single pass.
    std::sort(gaps.begin(), gaps.end());
    double step = gaps.front();
    std::size_t bestCount = 0;
    for (std::size_t i = 0; i < gaps.size();) {
        std::size_t j = i;
        // Differences that vary only by rounding count as one. A group contains at least gaps[i]
        // itself, so the outer loop moves on each time.
        while (j < gaps.size() && gaps[j] - gaps[i] <= 1e-9 * gaps[i])
            ++j;
        // The strict comparison keeps the earlier, smaller difference on a tie: for gaps 10 and 20
        // the step is 10.
        if (j - i > bestCount) {
            bestCount = j - i;
            step = gaps[i];
        }
        i = j;
    }
    const double origin = points.front().time;
    const double span = (points.back().time - origin) / step;
    // Bounds the memory for the grid. Times 0, 1 and 2000001 give a step of 1 and would ask for
    // some two million slots.
    if (span > 1e6)
        throw tooFew("its gaps span " + showNumber(span) + " steps of " + showNumber(step));
    // Both ends take a slot: times 10, 20 and 40 with step 10 span 3 steps and need 4 slots, of
    // which the one for 30 stays empty.
    const std::size_t n = static_cast<std::size_t>(std::llround(span)) + 1;
    std::vector<std::optional<double>> values(n);
    for (const Point& p : points) {
        // Every point has to fall on a slot. Times 0, 10, 20 and 25 have step 10, and 25 would
        // land at index 2.5, so the series is refused rather than shifted.
        const double index = (p.time - origin) / step;
        if (!nearInteger(index))
            throw SqlError("22023",
                           "time " + showTime(p.time, form) + " is off the grid of " + series +
                               " (step " + showNumber(step) + ")",
                           kBadTime);
        values[static_cast<std::size_t>(std::llround(index))] = p.value;
    }
    // Missing rows and NULL targets look the same from here on, both being empty slots.
    const std::vector<double> filled = ts::interpolate(values, s.spline);

    SeriesResult result;
    result.key = key;
    result.step = step;
    // `values` still shows which slots were empty, so only the filled ones are reported, not the
    // known points.
    for (std::size_t i = 0; i < n; ++i)
        if (!values[i])
            result.interpolated.push_back({origin + static_cast<double>(i) * step, filled[i]});

    // A copy, because a period found here belongs to this series alone while the settings are
    // shared by all of them.
    long period = s.period;
    if (s.algorithm == Algorithm::Decomposition && period == 0) {
        period = ts::dominantPeriod(filled);
        if (period < 2)
            throw tooFew("shows no period of 2 or more");
    }

    // The steps to forecast.
    const double end = points.back().time;
    // Counted from the last known value, 1 being the next grid time. Trailing rows with a NULL
    // target were trimmed, so their times can be forecast.
    std::vector<long> steps;
    if (horizon) {
        // The horizon itself is included, with a little slack for rounding. With the end at 100,
        // step 10 and horizon 125, the steps are 1 and 2, for times 110 and 120.
        for (long k = 1; end + static_cast<double>(k) * step <= *horizon + 1e-9 * step; ++k) {
            steps.push_back(k);
            if (k > 1000000)
                badParameter("forecasthorizon", "lies too far after the end of " + series);
        }
        // One horizon applies to all series, so a single series that already reaches it makes the
        // whole call fail.
        if (steps.empty())
            badParameter("forecasthorizon", "does not lie after the end of " + series);
    } else if (!times.empty()) {
        for (double t : times) {
            // Each time must lie on this series' own grid: with the end at 100 and step 10, 130 is
            // step 3, while 125 is refused.
            const double k = (t - end) / step;
            if (!nearInteger(k) || std::llround(k) < 1 || k > 1e6)
                badParameter("forecasttimes", "time " + showTime(t, form) +
                                                  " is not a grid time after the end of " +
                                                  series);
            steps.push_back(std::lround(k));
        }
        // Times may be given in any order and more than once; each grid time is forecast once.
        std::sort(steps.begin(), steps.end());
        steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    } else {
        // With neither a horizon nor times, one full period is forecast, or a single step when
        // there is no period. A period found for the decomposition counts here too.
        for (long k = 1; k <= std::max(period, 1L); ++k)
            steps.push_back(k);
    }

    ts::Fit fit;
    try {
        switch (s.algorithm) {
            case Algorithm::Smoothing: {
                // The stored SEASONALITY setting repeats this default in timeseries, so the two
                // have to change together.
                const ts::Season season =
                    s.season.value_or(period >= 2 ? ts::Season::Additive : ts::Season::None);
                // The filled series is tested, not just the known points, as a cubic spline can
                // dip to zero or below between positive values.
                if (season == ts::Season::Multiplicative &&
                    std::any_of(filled.begin(), filled.end(), [](double v) { return v <= 0; }))
                    badParameter("seasonality",
                                 "multiplicative needs a positive series; " + series +
                                     " is not positive");
                fit = ts::exponentialSmoothing(filled, steps, s.trend, season, period);
                break;
            }
            case Algorithm::Arima: {
                // Filled by position, so the indexes must keep to the sequence of kOrderNames.
                ts::ArimaSearch search{s.orders[0], s.orders[1], s.orders[2],
                                       s.orders[3], s.orders[4], s.orders[5], period};
                fit = ts::arima(filled, steps, search);
                break;
            }
            // The method is not given the period; it still sets how many steps are forecast by
            // default.
            case Algorithm::Spectral:
                fit = ts::spectral(filled, steps);
                break;
            case Algorithm::Decomposition:
                fit = ts::seasonalTrendDecomposition(filled, steps, period);
                break;
        }
    } catch (const ts::TooFewPoints& e) {
        // The method knows nothing of series keys, so its message is thrown again with the series
        // named and the native code added.
        throw tooFew(e.what());
    }
    // Relies on the fit returning one forecast for each entry of `steps`, in the same order.
    for (std::size_t i = 0; i < steps.size(); ++i)
        result.forecasts.push_back({end + static_cast<double>(steps[i]) * step, fit.forecasts[i]});
    result.parameters = std::move(fit.parameters);
    // STEP is in the units of the grid: 7 means a week for dates but seven seconds for timestamps.
    result.parameters.insert(result.parameters.begin(), {"STEP", step});
    return result;
}

// ---- the procedure ----

void timeseries(ProcedureContext& ctx) {
    sqlite3* db = ctx.db();
    ensureCatalogue(db);
    const Parameters& params = ctx.params();
    const Settings s = readSettings(params);

    // Existing models and tables are never overwritten. The table names are tested separately
    // below, as a table can exist without a registered model.
    if (modelExists(db, s.model))
        throw SqlError("42S01", "model " + quoteIdentifier(s.model) + " already exists",
                       kModelExists);
    const std::string infoTable = modelTableName(s.model, "TIMESERIES");
    const std::string parameterTable = modelTableName(s.model, "TS_PARAMETERS");
    // Made from the plain name, which SQLite compares without letter case, so models "m" and "M"
    // cannot both exist although their hexadecimal tables would differ.
    const std::string forecastTable = "CRV_META_" + s.model + "_FORECAST";
    const std::string interpolatedTable = "CRV_META_" + s.model + "_INTERPOLATED";
    for (const std::string& table : {infoTable, parameterTable, forecastTable, interpolatedTable})
        if (tableExists(db, table))
            throw SqlError("42S01", "table " + quoteIdentifier(table) + " already exists",
                           kModelExists);

    const std::vector<TableColumn> columns = tableColumns(db, s.table, kNoTable);
    const TableColumn timeColumn = findColumn(columns, s.time, "time", kNoColumn);
    const TableColumn targetColumn = findColumn(columns, s.target, "target", kNoColumn);
    std::optional<TableColumn> byColumn;
    if (!s.by.empty())
        byColumn = findColumn(columns, s.by, "by", kNoColumn);

    // Every row: time, target, series key.
    std::string select = "SELECT " + quoteIdentifier(timeColumn.name) + ", " +
                         quoteIdentifier(targetColumn.name);
    // The key is the third result column and exists only with a by column, which is why its read
    // below depends on the same condition.
    if (byColumn)
        select += ", " + quoteIdentifier(byColumn->name);
    Statement rows(db, select + " FROM " + quoteIdentifier(s.table));
    // The time stays as it was stored, because its form may depend on the values of all rows.
    struct Row {
        Value time;
        std::optional<double> value;
        Value key;
    };
    std::vector<Row> read;
    std::vector<Value> times;
    while (rows.step()) {
        // The target is read before the test for a missing time, so a target that is not numeric
        // fails the call even in a row that would be skipped. Without a by column all rows share
        // the key 1, which becomes their TSID.
        Row row{rows.value(0), numericValue(rows.get(), 1, targetColumn.name, kNotNumeric),
                byColumn ? rows.value(2) : Value(std::int64_t{1})};
        if (std::holds_alternative<std::monostate>(row.time))
            continue;  // a row without a time has no place in its series
        times.push_back(row.time);
        read.push_back(std::move(row));
    }
    const TimeForm form = timeForm(timeColumn, times);

    // Parameter times are read in the form of the column, so against dates 2024-01-01 becomes day
    // 19723. The horizon is thus a point in time too: "24" is refused for a date column, not taken
    // as 24 steps.
    auto parameterTime = [&](const char* name, const std::string& text) {
        const std::optional<double> t = readTime(Value(text), form);
        if (!t)
            badParameter(name, "'" + text + "' is not a " + formName(form) + " time");
        return *t;
    };
    std::optional<double> from, to, horizon;
    if (s.from)
        from = parameterTime("from", *s.from);
    if (s.to)
        to = parameterTime("to", *s.to);
    if (s.horizon)
        horizon = parameterTime("forecasthorizon", *s.horizon);
    std::vector<double> forecastTimes;
    for (const std::string& t : s.times)
        forecastTimes.push_back(parameterTime("forecasttimes", t));

    // Ordered by KeyLess, so series are fitted, and their rows written, in key order.
    std::map<Value, std::vector<Point>, KeyLess> series;
    for (const Row& row : read) {
        // One unreadable time fails the call, even in a row that from or to would have cut away.
        const std::optional<double> t = readTime(row.time, form);
        if (!t)
            throw SqlError("22018",
                           "time column " + quoteIdentifier(timeColumn.name) + " holds '" +
                               showKey(row.time) + "', which is not a " + formName(form) +
                               " time",
                           kBadTime);
        series[row.key].push_back({*t, row.value});
    }
    // Happens when the table is empty or every row has a NULL time.
    if (series.empty())
        throw SqlError("22000", "table " + quoteIdentifier(s.table) + " holds no series",
                       kTooFewPoints);
    std::vector<SeriesResult> results;
    // An error in any series leaves the loop, and with it the call, before the first table is
    // created.
    for (auto& [key, points] : series)
        results.push_back(fitSeries(s, key, std::move(points), form, from, to, horizon,
                                    forecastTimes));

    // The model's tables, written only once every series is fitted.
    const std::string keyType = byColumn ? byColumn->type : "INTEGER";
    createTable(db, infoTable, {{"NAME", "TEXT"}, {"VALUE", "TEXT"}});
    // TSID takes the declared type of the by column, so its values are stored under the same type
    // as in the input table.
    createTable(db, parameterTable, {{"TSID", keyType}, {"NAME", "TEXT"}, {"VALUE", "REAL"}});
    createTable(db, forecastTable,
                {{"TSID", keyType}, {"TIME", formType(form)}, {"FORECAST", "REAL"}});
    createTable(db, interpolatedTable,
                {{"TSID", keyType}, {"TIME", formType(form)}, {"INTERPOLATED", "REAL"}});

    Statement info = insertInto(db, infoTable, 2);
    auto setting = [&](const std::string& name, const std::string& value) {
        // The one statement is used for every setting, and SQLite refuses new bindings on a
        // statement that has been stepped until it is reset.
        info.reset();
        info.bind(1, std::string_view(name)).bind(2, std::string_view(value)).step();
    };
    setting("MODEL", s.model);
    setting("INTABLE", s.table);
    // The column names as the table spells them, which may differ from the call.
    setting("TIME", timeColumn.name);
    setting("TARGET", targetColumn.name);
    if (byColumn)
        setting("BY", byColumn->name);
    setting("TIMEFORM", formName(form));
    setting("ALGORITHM", algorithmName(s.algorithm));
    if (s.algorithm == Algorithm::Smoothing) {
        // Indexed by the numeric value of the enumerators, so the order must follow ts::Trend and
        // ts::Season.
        const char* trends[] = {"none", "additive", "damped"};
        const char* seasons[] = {"none", "additive", "multiplicative"};
        setting("TREND", trends[static_cast<int>(s.trend)]);
        setting("SEASONALITY",
                s.season ? seasons[static_cast<int>(*s.season)]
                         : (s.period >= 2 ? "additive" : "none"));
    }
    // Only orders given in the call are stored, as the relation followed by the value; default
    // ranges leave no row.
    for (std::size_t i = 0; i < 6; ++i)
        if (s.orderGiven[i])
            setting(kOrderNames[i], std::string(relationText(params.relation(kOrderNames[i]))) +
                                        params.text(kOrderNames[i]));
    setting("INTERPOLATIONMETHOD", s.spline ? "cubicspline" : "linear");
    if (s.from)
        setting("FROM", *s.from);
    if (s.to)
        setting("TO", *s.to);
    // The period of the call in whole steps. It stays 0 when the decomposition finds its own,
    // which may differ from series to series.
    setting("PERIOD", std::to_string(s.period));
    if (s.unit)
        setting("UNIT", *s.unit);
    if (s.horizon)
        setting("FORECASTHORIZON", *s.horizon);
    if (!s.times.empty())
        setting("FORECASTTIMES", params.text("forecasttimes"));

    Statement parameter = insertInto(db, parameterTable, 3);
    Statement forecast = insertInto(db, forecastTable, 3);
    Statement interpolated = insertInto(db, interpolatedTable, 3);
    // The time numbers return to the form of the column here, so dates are written as dates again,
    // and all rows of a series carry its key as TSID.
    for (const SeriesResult& r : results) {
        for (const ts::NamedValue& p : r.parameters) {
            parameter.reset();
            parameter.bind(1, r.key).bind(2, std::string_view(p.name)).bind(3, p.value).step();
        }
        for (const auto& [time, value] : r.forecasts) {
            forecast.reset();
            forecast.bind(1, r.key).bind(2, writeTime(time, form)).bind(3, value).step();
        }
        for (const auto& [time, value] : r.interpolated) {
            interpolated.reset();
            interpolated.bind(1, r.key).bind(2, writeTime(time, form)).bind(3, value).step();
        }
    }
    // Comes last, when all four tables are filled, so a failure on the way registers no model.
    registerModel(db, s.model, "TIMESERIES", "FORECASTING",
                  {infoTable, parameterTable, forecastTable, interpolatedTable}, ctx.user());
}

// Constructed at program start, before any call. A new parameter has to be listed here and also
// read in readSettings to take effect.
const Registrar kTimeseries({
    .names = {{"crv..TIMESERIES", Kinds::Both}},
    .parameters = {{"model", Need::Required},
                   {"intable", Need::Required},
                   {"time", Need::Required},
                   {"target", Need::Required},
                   {"by", Need::Optional},
                   {"algorithm", Need::Optional},
                   {"p", Need::Optional},
                   {"d", Need::Optional},
                   {"q", Need::Optional},
                   {"SP", Need::Optional},
                   {"SD", Need::Optional},
                   {"SQ", Need::Optional},
                   {"trend", Need::Optional},
                   {"seasonality", Need::Optional},
                   {"interpolationmethod", Need::Optional},
                   {"from", Need::Optional},
                   {"to", Need::Optional},
                   {"period", Need::Optional},
                   {"unit", Need::Optional},
                   {"forecasthorizon", Need::Optional},
                   {"forecasttimes", Need::Optional}},
    .anyParameters = false,
    .form = Form::Call,
    .accepts = {},
    .run = timeseries,
});

}  // namespace
}  // namespace crvsim
