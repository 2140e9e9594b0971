// The simulator's time-series procedure called directly: forecasts of series whose future the
// test knows in closed form, the test's own Holt-Winters search on a noisy series, gaps filled
// linearly and by the test's own natural cubic spline, two series under a by column in date and
// timestamp times, and the refusals, which leave nothing behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/simenv.h"
#include "support/simodbc.h"

namespace {

using simodbc::Connection;
using simodbc::Row;
using simodbc::Statement;

// The result also ends the name of each test instance, where gtest accepts only letters, digits
// and underscores.
std::string KindName(sim::Kind kind) {
    return kind == sim::Kind::Lomba ? "Lomba" : "Corvane";
}

// A NULL cell fails the test here and yields NaN. NaN compares false with everything, so an
// EXPECT_NEAR on the result fails as well instead of passing by chance.
double Number(const simodbc::Cell& cell) {
    EXPECT_TRUE(cell.has_value());
    return cell ? std::strtod(cell->c_str(), nullptr) : std::nan("");
}

// Upper-case hex of the name's bytes, as the parameter and model tables carry it: "M1" becomes
// "4D31". The loop variable is unsigned because a negative char would index before the start of
// the digits.
std::string Hex(const std::string& name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        out += digits[c >> 4];
        out += digits[c & 0x0f];
    }
    return out;
}

// Each test runs once per database kind, on a database and connection of its own, so tables and
// models made by one test cannot be seen by another.
class SimdbTimeseries : public ::testing::TestWithParam<sim::Kind> {
protected:
    void SetUp() override {
        // Static, so the number keeps rising over the tests of one process and no two of them
        // create a database of the same name.
        static int counter = 0;
        db.emplace(sim::SimDatabase::create(
            "SIM_TS_" + KindName(GetParam()) + std::to_string(++counter), GetParam(), "3.0.2"));
        conn = std::make_unique<Connection>();
        conn->open(db->dsn());
    }
    // The connection goes first, while the database it was opened on still exists.
    void TearDown() override { conn.reset(); }

    // Creates `table` (TM INTEGER, Y REAL) holding y at the times 100, 105, ... for i < n.
    void Series(const std::string& table, int n, double (*y)(double)) {
        // All rows go into one INSERT, so n must be at least 1; with 0 the VALUES list would be
        // empty.
        simodbc::run(*conn, "CREATE TABLE " + table + " (TM INTEGER, Y REAL)");
        std::string values;
        for (int i = 0; i < n; ++i)
            values += (i ? ", (" : "(") + std::to_string(100 + 5 * i) + ", " + Text(y(i)) + ")";
        simodbc::run(*conn, "INSERT INTO " + table + " VALUES " + values);
    }

    // Seventeen significant digits bring a double back unchanged from its text, so the procedure
    // works on the same numbers as the test's own calculations. The longest such text is about 24
    // characters and fits the buffer.
    static std::string Text(double v) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return buf;
    }

    // Returns nothing on success and the diagnostic on refusal. The parameters stand unescaped
    // inside an SQL string literal, so they must not contain a single quote; double quotes for
    // names are fine. The diagnostic is fetched before the statement goes out of scope.
    std::optional<simodbc::Diag> Call(const std::string& params) {
        Statement s(*conn);
        if (simodbc::ok(s.exec("CALL crv..TIMESERIES('" + params + "')")))
            return std::nullopt;
        return s.diag();
    }

    // For calls that have to succeed. The fatal assertion ends this helper but not the test that
    // called it, so the checks after it still run and may report follow-on failures.
    void Build(const std::string& params) {
        const auto failure = Call(params);
        ASSERT_FALSE(failure) << failure->state << " " << failure->message;
    }

    // TSID, TIME, value of the model's forecast or interpolated table, ordered.
    std::vector<Row> Read(const std::string& model, const char* what) {
        // The argument serves both as the value column's name and as the table's suffix. These
        // tables carry the model name as written, while Parameter looks under its hex form: model
        // M1 has CRV_META_M1_FORECAST but CRV_META_4D31_TS_PARAMETERS.
        return simodbc::query(*conn, std::string("SELECT TSID, TIME, ") + what +
                                         " FROM \"CRV_META_" + model + "_" + what +
                                         "\" ORDER BY TSID, TIME");
    }

    // The default "1" is the TSID of a series built without a by column. If the parameter is
    // missing, the count check fails and NaN comes back, so the caller's comparison fails too.
    double Parameter(const std::string& model, const std::string& name,
                     const std::string& tsid = "1") {
        const std::vector<Row> rows = simodbc::query(
            *conn, "SELECT VALUE FROM \"CRV_META_" + Hex(model) +
                       "_TS_PARAMETERS\" WHERE NAME = '" + name + "' AND TSID = '" + tsid + "'");
        EXPECT_EQ(rows.size(), 1u) << name;
        return rows.empty() ? std::nan("") : Number(rows[0][0]);
    }

    // Declared before the connection, so that members, which are destroyed in reverse order, also
    // release the connection first.
    std::optional<sim::SimDatabase> db;
    std::unique_ptr<Connection> conn;
};

INSTANTIATE_TEST_SUITE_P(BothKinds, SimdbTimeseries,
                         ::testing::Values(sim::Kind::Corvane, sim::Kind::Lomba),
                         [](const ::testing::TestParamInfo<sim::Kind>& info) {
                             return KindName(info.param);
                         });

// The argument of this and the following series functions is the grid index, not the time: index i
// stands at time 100 + 5 i.
double Line(double i) {
    return 3.0 + 2.0 * i;
}
// The four season values sum to 0, so the trend stays exactly 5 + 0.5 i and the slope a
// decomposition finds is 0.5. At i = 5 the value is 5 + 2.5 + 1 = 8.5.
double TrendSeason(double i) {
    static const double season[] = {3.0, 1.0, -3.0, -1.0};
    return 5.0 + 0.5 * i + season[static_cast<int>(i) % 4];
}
// Four full cycles over 48 points, a period of 12 steps and a frequency of 4/48, so the wave falls
// exactly on a frequency of the periodogram when the series has 48 points.
double Harmonic(double i) {
    return 2.0 + 0.3 * i + 4.0 * std::cos(2.0 * std::numbers::pi * 4.0 * i / 48.0 + 0.5);
}
// A second harmonic at a fifth of the first's power or more is taken, one below it is not.
double TwoHarmonics(double i) {
    // Power goes with the square of the amplitude: (2 / 4)^2 = 0.25 of the first harmonic, above
    // the fifth.
    return Harmonic(i) + 2.0 * std::sin(2.0 * std::numbers::pi * 9.0 * i / 48.0);
}
// Here the ratio is (1.5 / 4)^2, about 0.14, which is below the fifth, so one harmonic is
// expected.
double WeakSecondHarmonic(double i) {
    return Harmonic(i) + 1.5 * std::sin(2.0 * std::numbers::pi * 9.0 * i / 48.0);
}
// The constant of the recursion is 10 (1 - 0.7) = 3: the series starts at 20, and the next value
// is 3 + 0.7 * 20 = 17.
double Ar1(double i) {
    return 10.0 + 10.0 * std::pow(0.7, i);  // y - 10 = 0.7 (previous y - 10)
}

// Each algorithm continues a series that its form describes exactly; the forecasts are the
// series' own continuation at the asked grid times.
TEST_P(SimdbTimeseries, ForecastsContinueSeriesOfTheirForm) {
    struct Case {
        const char* what;
        std::string extra;
        int n;
        double (*y)(double);
        std::vector<int> steps;  // grid steps after the last point
        std::vector<std::pair<const char*, double>> parameters;
        // Needed where rows outside the fitted window hold other values: the from and to case puts
        // 1000 there, so a row wrongly let in would throw the forecast far off.
        double (*truth)(double) = nullptr;  // the continuation, when y differs from it
        // Zero stands for "use n - 1", so index 0 itself cannot be given as the last one.
        int last = 0;                       // the series' last grid index, when not n - 1
    };
    // Ten points end at time 145, so a horizon of 160 gives three steps, and the times 155 and 165
    // are steps 2 and 4. Without horizon or times the smoothing gives one step, or one whole
    // period when a period is set. The window 110 to 140 covers indices 2 to 8, which makes the
    // forecast index 9, time 145. A line differenced once is the constant 2, hence that CONSTANT
    // in the last case.
    const Case cases[] = {
        {"smoothing with additive trend, one step", "trend=additive", 10, Line, {1}, {}},
        {"smoothing, horizon", "forecasthorizon=160", 10, Line, {1, 2, 3}, {}},
        {"smoothing, forecast times", "forecasttimes=155;165", 10, Line, {2, 4}, {}},
        {"smoothing, empty forecast times", "forecasttimes=", 10, Line, {1}, {}},
        {"from and to bound the rows",
         "from=110,to=140",
         12,
         [](double i) { return i >= 2 && i <= 8 ? Line(i) : 1000.0; },
         {1},
         {},
         Line,
         8},
        {"Holt-Winters, period 4", "period=4,unit=quarter", 16, TrendSeason, {1, 2, 3, 4},
         {{"PERIOD", 4}}},
        {"decomposition, period 4", "algorithm=seasonaltrenddecomposition,period=4", 16,
         TrendSeason, {1, 2, 3, 4}, {{"PERIOD", 4}, {"SLOPE", 0.5}}},
        {"decomposition, period from the periodogram",
         "algorithm=seasonaltrenddecomposition,period=0", 16, TrendSeason, {1, 2, 3, 4},
         {{"PERIOD", 4}}},
        {"spectral, trend plus one harmonic", "algorithm=spectralanalysis,forecasthorizon=365",
         48, Harmonic, {1, 2, 3, 4, 5, 6}, {{"HARMONICS", 1}, {"FREQUENCY1", 4.0 / 48.0}}},
        {"spectral, two harmonics", "algorithm=spectralanalysis,forecasthorizon=350", 48,
         TwoHarmonics, {1, 2, 3}, {{"HARMONICS", 2}, {"FREQUENCY2", 9.0 / 48.0}}},
        {"spectral, a harmonic below a fifth of the largest is left out",
         "algorithm=spectralanalysis", 48, WeakSecondHarmonic, {}, {{"HARMONICS", 1}}},
        {"arima searched, noise-free AR(1)", "algorithm=arima,forecasthorizon=260", 30, Ar1,
         {1, 2, 3}, {{"P", 1}, {"D", 0}, {"Q", 0}, {"AR1", 0.7}, {"CONSTANT", 3.0}}},
        {"arima within bounds", "algorithm=arima,p<=2,d=0,q<1", 30, Ar1, {1},
         {{"P", 1}, {"Q", 0}, {"AR1", 0.7}}},
        {"arima, one difference of a line", "algorithm=arima,d=1,forecasthorizon=160", 10, Line,
         {1, 2, 3}, {{"D", 1}, {"CONSTANT", 2.0}}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own model and table name, because they all share one database and a
        // name that is already taken is refused.
        const std::string model = "M" + std::to_string(++number);
        const std::string table = "S" + std::to_string(number);
        Series(table, c.n, c.y);
        Build("model=" + model + ",intable=" + table + ",time=TM,target=Y" +
              (c.extra.empty() ? "" : "," + c.extra));
        const std::vector<Row> rows = Read(model, "FORECAST");
        // No steps: a fit that is not exact by design; only its parameters are checked.
        if (!c.steps.empty()) {
            // Fatal, because the loop below indexes the rows by step.
            ASSERT_EQ(rows.size(), c.steps.size());
        }
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            // For ten points and step 2 this is 9 + 2 = 11, so the row must hold time 155 and, for
            // Line, the value 25.
            const int index = (c.last ? c.last : c.n - 1) + c.steps[i];
            EXPECT_EQ(rows[i][0], "1");
            EXPECT_EQ(rows[i][1], std::to_string(100 + 5 * index));
            EXPECT_NEAR(Number(rows[i][2]), (c.truth ? c.truth : c.y)(index), 1e-6)
                << "step " << c.steps[i];
        }
        for (const auto& [name, value] : c.parameters)
            EXPECT_NEAR(Parameter(model, name), value, 1e-6) << name;
        // No grid point is missing inside the fitted rows, so nothing may be recorded as filled.
        EXPECT_TRUE(Read(model, "INTERPOLATED").empty());
    }
}

// The test's own Holt-Winters: the same start rule and grid, written out again.
struct OwnSmoothing {
    int trend;   // 0 none, 1 additive, 2 damped
    int season;  // 0 none, 1 additive, 2 multiplicative
    // Season length, at least 1 even without a season, because the index t % m is taken in all
    // cases.
    std::size_t m;

    // The lowest sum of squared one-step errors, the grid values that gave it, and the forecasts
    // from the state they ended in; forecasts[0] is one step ahead.
    struct Result {
        double sse, alpha, beta, gamma;
        std::vector<double> forecasts;
    };

    // Tries every combination of grid values and keeps the one with the least error, 19^3 = 6859
    // runs with both trend and season. A trend needs at least two values, a trend with a season at
    // least 2 m, because the start reads the whole second season.
    Result Fit(const std::vector<double>& y, int horizon) const {
        // With a factor of 1 the slope is carried on undamped, so one set of formulas serves all
        // three trends; without a trend the slope simply stays 0.
        const double phi = trend == 2 ? 0.98 : 1.0;
        Result best{std::numeric_limits<double>::infinity(), 0, 0, 0, {}};
        // Integer counters give the grid 0.05 to 0.95 without rounding that builds up. A parameter
        // the form does not use gets a single pass, so it costs no time and cannot change the
        // outcome.
        for (int a = 1; a <= 19; ++a)
            for (int b = 1; b <= (trend ? 19 : 1); ++b)
                for (int g = 1; g <= (season ? 19 : 1); ++g) {
                    const double alpha = a / 20.0, beta = b / 20.0, gamma = g / 20.0;
                    double level, slope = 0;
                    // The neutral season: 1 leaves a product unchanged, 0 a sum.
                    std::vector<double> s(m, season == 2 ? 1.0 : 0.0);
                    std::size_t t0;
                    if (season) {
                        double mean = 0;
                        for (std::size_t i = 0; i < m; ++i)
                            mean += y[i] / static_cast<double>(m);
                        if (trend) {
                            // The difference between two seasons is m steps of trend, and m
                            // differences are added up, hence the division by m squared. For
                            // TrendSeason each difference is 2, so the slope is 4 * 2 / 16 = 0.5.
                            for (std::size_t i = 0; i < m; ++i)
                                slope += (y[m + i] - y[i]) / static_cast<double>(m * m);
                        }
                        // The mean belongs to the middle of the first season and is moved (m - 1)
                        // / 2 steps on to its last point. For TrendSeason the first four values 8,
                        // 6.5, 3 and 5.5 have mean 5.75, and 5.75 + 0.5 * 1.5 = 6.5 is the trend
                        // at index 3.
                        level = mean + slope * (static_cast<double>(m) - 1) / 2;
                        for (std::size_t i = 0; i < m; ++i) {
                            // The trend line at index i, counted back from the season's last
                            // point. In the same example it is 6.5 - 1.5 = 5 at index 0, and 8 - 5
                            // = 3 is the first season value.
                            const double at = level - slope * static_cast<double>(m - 1 - i);
                            s[i] = season == 1 ? y[i] - at : y[i] / at;
                        }
                        // The values used for the start are not scored; errors count from the
                        // second season on.
                        t0 = m;
                    } else {
                        // With a trend the first two values fix level and slope, and scoring
                        // starts at the third; without one it starts at the second.
                        level = trend ? y[1] : y[0];
                        slope = trend ? y[1] - y[0] : 0;
                        t0 = trend ? 2 : 1;
                    }
                    double sse = 0;
                    for (std::size_t t = t0; t < y.size(); ++t) {
                        // A reference to the slot last written one season ago. The forecast and
                        // the deseasoned value below must read it before it is overwritten.
                        double& st = s[t % m];
                        const double base = level + phi * slope;
                        const double f = season == 1 ? base + st : season == 2 ? base * st : base;
                        // The error is taken before the state learns y[t], so it is a true
                        // one-step-ahead error.
                        sse += (y[t] - f) * (y[t] - f);
                        const double deseason = season == 1 ? y[t] - st : season == 2 ? y[t] / st : y[t];
                        const double next = alpha * deseason + (1 - alpha) * base;
                        // The slope needs the old level and the season the new one, which is why
                        // the new level waits in next and is stored last.
                        if (trend)
                            slope = beta * (next - level) + (1 - beta) * phi * slope;
                        if (season == 1)
                            st = gamma * (y[t] - next) + (1 - gamma) * st;
                        if (season == 2)
                            st = gamma * y[t] / next + (1 - gamma) * st;
                        level = next;
                    }
                    // Strictly less, so on a tie the combination tried first, with the smaller
                    // values, is kept. A NaN error compares false and is passed over.
                    if (sse < best.sse) {
                        best = {sse, alpha, beta, gamma, {}};
                        for (int h = 1; h <= horizon; ++h) {
                            // The damped slope adds up over the steps: at h = 2 the factor is 0.98
                            // + 0.9604 = 1.9404. Undamped it is just h.
                            double damp = 0;
                            for (int j = 1; j <= h; ++j)
                                damp += std::pow(phi, j);
                            const double base = level + (trend ? damp * slope : 0.0);
                            // Continues the t % m indexing past the end: with 24 values and a
                            // period of 4, the first step takes slot 24 % 4 = 0.
                            const double st = s[(y.size() - 1 + static_cast<std::size_t>(h)) % m];
                            best.forecasts.push_back(season == 1   ? base + st
                                                     : season == 2 ? base * st
                                                                   : base);
                        }
                    }
                }
        return best;
    }
};

// With noise there is no exact fit to fall back on: the procedure has to use the same start
// values, error sum and grid as Fit to end at the same parameters and forecasts.
TEST_P(SimdbTimeseries, SmoothingOfANoisySeriesMatchesOwnGridSearch) {
    struct Case {
        const char* what;
        std::string extra;
        OwnSmoothing own;
        int horizon;
    };
    // The last of the 24 times is 215, so horizons of 230 and 235 mean three and four steps; the
    // first case gets four from its period. The number in each row must agree with this, since Fit
    // is told it directly.
    const Case cases[] = {
        {"additive trend and season", "period=4", {1, 1, 4}, 4},
        {"damped trend, no season", "trend=damped,forecasthorizon=230", {2, 0, 1}, 3},
        {"multiplicative season, no trend",
         "trend=none,seasonality=Multiplicative,period=4,forecasthorizon=235", {0, 2, 4}, 4},
    };
    // y: a trend, a season and deterministic noise in [-1, 1).
    std::vector<double> y;
    // A fixed start and unsigned arithmetic, which wraps in a defined way, give the same series on
    // every run and platform.
    std::uint64_t state = 12345;
    for (int i = 0; i < 24; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift leaves 53 bits, which a double holds exactly; scaling by 2^-52 gives [0, 2),
        // and subtracting 1 gives [-1, 1).
        const double noise = static_cast<double>(state >> 11) * 0x1.0p-52 - 1.0;
        static const double season[] = {4.0, -2.0, 1.0, -3.0};
        y.push_back(30.0 + 0.6 * i + season[i % 4] + noise);
    }
    simodbc::run(*conn, "CREATE TABLE NOISY (TM INTEGER, Y REAL)");
    for (std::size_t i = 0; i < y.size(); ++i)
        simodbc::run(*conn, "INSERT INTO NOISY VALUES (" + std::to_string(100 + 5 * i) + ", " +
                                Text(y[i]) + ")");
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string model = "N" + std::to_string(++number);
        Build("model=" + model + ",intable=NOISY,time=TM,target=Y," + c.extra);
        const OwnSmoothing::Result own = c.own.Fit(y, c.horizon);
        // Both sides pick from the same grid, so the parameters must agree to the last few bits; a
        // neighbouring grid value would be 0.05 away.
        EXPECT_DOUBLE_EQ(Parameter(model, "ALPHA"), own.alpha);
        // Without a trend Fit's beta is merely the first loop value, 0.05, and means nothing; the
        // same holds for gamma without a season.
        if (c.own.trend) {
            EXPECT_DOUBLE_EQ(Parameter(model, "BETA"), own.beta);
        }
        if (c.own.season) {
            EXPECT_DOUBLE_EQ(Parameter(model, "GAMMA"), own.gamma);
        }
        const std::vector<Row> rows = Read(model, "FORECAST");
        ASSERT_EQ(rows.size(), own.forecasts.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Index 23 is the last observation, so the first forecast stands at 100 + 5 * 24 =
            // 220.
            EXPECT_EQ(rows[i][1], std::to_string(100 + 5 * (23 + static_cast<int>(i) + 1)));
            EXPECT_NEAR(Number(rows[i][2]), own.forecasts[i], 1e-9);
        }
    }
}

// Solves the square system whose rows end in their right-hand side (Gauss-Jordan with partial
// pivoting).
std::vector<double> Solve(std::vector<std::vector<double>> a) {
    // The matrix is a copy and is reduced in place; each row has size + 1 entries. The system must
    // have a unique solution, as a zero pivot would be divided by.
    const std::size_t size = a.size();
    for (std::size_t c = 0; c < size; ++c) {
        // Row exchange is required, not just more accurate: the spline system below has zeros on
        // its diagonal.
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < size; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        std::swap(a[c], a[pivot]);
        // Rows above the pivot are cleared as well as those below, so no back substitution is
        // needed and each unknown is one division at the end.
        for (std::size_t r = 0; r < size; ++r) {
            if (r == c)
                continue;
            const double f = a[r][c] / a[c][c];
            // The pivot row is already zero left of column c, so the update can start there; it
            // runs through the right-hand side at index size.
            for (std::size_t k = c; k <= size; ++k)
                a[r][k] -= f * a[c][k];
        }
    }
    std::vector<double> x(size);
    for (std::size_t i = 0; i < size; ++i)
        x[i] = a[i][size] / a[i][i];
    return x;
}

// The natural cubic spline through the knots, from its defining conditions solved as one dense
// system (values at both ends of each piece, equal first and second derivatives inside, zero
// second derivative at both ends).
double OwnSpline(const std::vector<std::pair<double, double>>& knots, double x) {
    // Each piece is a cubic in the distance from its left knot, with four coefficients. The
    // equations match that: 2 per piece for its end values, 2 per inner knot and 2 for the outer
    // ends, together 4 * pieces. The knots must be at least two, in rising order and without equal
    // positions.
    const std::size_t pieces = knots.size() - 1, size = 4 * pieces;
    std::vector<std::vector<double>> a(size, std::vector<double>(size + 1, 0.0));
    std::size_t row = 0;
    // Adds one piece's value or derivative at distance dx to the current row without moving on, so
    // that two calls can share an equation. The caller advances the row.
    auto put = [&](std::size_t piece, double dx, int derivative, double sign) {
        const double terms[3][4] = {{1, dx, dx * dx, dx * dx * dx},
                                    {0, 1, 2 * dx, 3 * dx * dx},
                                    {0, 0, 2, 6 * dx}};
        for (int k = 0; k < 4; ++k)
            a[row][4 * piece + k] += sign * terms[derivative][k];
    };
    for (std::size_t p = 0; p < pieces; ++p) {
        const double h = knots[p + 1].first - knots[p].first;
        put(p, 0, 0, 1);
        a[row++][size] = knots[p].second;
        put(p, h, 0, 1);
        a[row++][size] = knots[p + 1].second;
        if (p + 1 < pieces) {
            for (int derivative = 1; derivative <= 2; ++derivative) {
                // The left piece at its end minus the right piece at its start equals 0; the
                // right-hand side is still 0 from the initialisation.
                put(p, h, derivative, 1);
                put(p + 1, 0, derivative, -1);
                ++row;
            }
        }
    }
    put(0, 0, 2, 1);
    ++row;
    put(pieces - 1, knots.back().first - knots[pieces - 1].first, 2, 1);
    const std::vector<double> coefficients = Solve(std::move(a));
    std::size_t p = 0;
    // Stops at the piece whose right end is at or beyond x. With knots at 0, 1, 2 and 4, x = 3
    // falls in the piece starting at 2, with dx = 1.
    while (p + 1 < pieces && knots[p + 1].first < x)
        ++p;
    const double dx = x - knots[p].first;
    double value = 0;
    for (int k = 0; k < 4; ++k)
        value += coefficients[4 * p + k] * std::pow(dx, k);
    return value;
}

// Missing grid points and NULL targets inside the series are filled before the fit and stored;
// NULL targets at the series' ends are not part of it.
TEST_P(SimdbTimeseries, GapsAreInterpolatedLinearlyOrBySpline) {
    struct Case {
        const char* what;
        // Brings its own leading comma, so the empty default adds nothing to the parameter list.
        std::string extra;
        bool spline;
    };
    const Case cases[] = {
        {"linear by default", "", false},
        {"Linear", ",interpolationmethod=Linear", false},
        {"natural cubic spline", ",interpolationmethod=CubicSpline", true},
    };
    // A curved series, so that straight lines and the spline give different values in the gaps and
    // one method cannot pass for the other.
    auto y = [](double i) { return i * i / 4.0 + 3.0 * std::sin(i); };
    // Times 0 .. 11; no row at 3, 7 and 8, a NULL target at 5 and at the end (11).
    simodbc::run(*conn, "CREATE TABLE GAPS (TM INTEGER, Y REAL)");
    // The rows with a value, at 0, 1, 2, 4, 6, 9 and 10: what the procedure has to interpolate
    // from. The spline depends on all of them, the linear fill on the two neighbours.
    std::vector<std::pair<double, double>> knots;
    for (int i = 0; i <= 11; ++i) {
        if (i == 3 || i == 7 || i == 8)
            continue;
        const bool null = i == 5 || i == 11;
        simodbc::run(*conn, "INSERT INTO GAPS VALUES (" + std::to_string(i) + ", " +
                                (null ? std::string("NULL") : Text(y(i))) + ")");
        if (!null)
            knots.push_back({i, y(i)});
    }
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string model = "G" + std::to_string(++number);
        Build("model=" + model + ",intable=GAPS,time=TM,target=Y,trend=none" + c.extra);
        const std::vector<Row> rows = Read(model, "INTERPOLATED");
        // Single gaps at 3 and 5, one from a missing row and one from a NULL, and a double gap at
        // 7 and 8. Time 11 is not among them, since its NULL lies after the last value.
        const int gaps[] = {3, 5, 7, 8};
        ASSERT_EQ(rows.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            const double x = gaps[i];
            std::size_t k = 0;
            // The gaps lie strictly between the first and last knot, so the search stays in range.
            // Time 8 ends between the knots 6 and 9, two thirds of the way along.
            while (knots[k + 1].first < x)
                ++k;
            const auto [x0, y0] = knots[k];
            const auto [x1, y1] = knots[k + 1];
            const double expected =
                c.spline ? OwnSpline(knots, x) : y0 + (y1 - y0) * (x - x0) / (x1 - x0);
            EXPECT_EQ(rows[i][1], std::to_string(gaps[i]));
            EXPECT_NEAR(Number(rows[i][2]), expected, 1e-9) << "time " << gaps[i];
        }
        // The series ends at 10, so the one step ahead is 11.
        const std::vector<Row> forecast = Read(model, "FORECAST");
        ASSERT_EQ(forecast.size(), 1u);
        EXPECT_EQ(forecast[0][1], "11");
    }
}

// Autoregressions of orders 0 to 2 on a noisy AR(1), each fitted by the test's own least squares;
// the order of the lowest AIC (n ln(SSE / n) + 2 (coefficients + 1)) is chosen and continued.
TEST_P(SimdbTimeseries, ArimaOnANoisySeriesChoosesTheOwnLowestAic) {
    // The recursion settles around 5 / (1 - 0.6) = 12.5, so a start at 12 leaves no long run-in.
    std::vector<double> y{12.0};
    std::uint64_t state = 777;
    for (int i = 1; i < 40; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        y.push_back(5.0 + 0.6 * y.back() + static_cast<double>(state >> 11) * 0x1.0p-52 - 1.0);
    }
    simodbc::run(*conn, "CREATE TABLE AR (TM INTEGER, Y REAL)");
    for (std::size_t i = 0; i < y.size(); ++i)
        simodbc::run(*conn, "INSERT INTO AR VALUES (" + std::to_string(i) + ", " + Text(y[i]) + ")");
    // These bounds leave exactly the orders 0, 1 and 2 that the loop below tries. The last time is
    // 39, so a horizon of 42 gives three forecasts.
    Build("model=AR,intable=AR,time=TM,target=Y,algorithm=arima,p<=2,d=0,q<1,"
          "forecasthorizon=42");

    double bestAic = std::numeric_limits<double>::infinity();
    std::vector<double> best;  // constant, then AR coefficients
    for (std::size_t p = 0; p <= 2; ++p) {
        // The normal equations in the form Solve expects: one row per coefficient, the constant
        // first, with the right-hand side in the last column.
        std::vector<std::vector<double>> normal(p + 1, std::vector<double>(p + 2, 0.0));
        // Starts at p because the lags must exist, so orders 0, 1 and 2 are fitted on 40, 39 and
        // 38 values; n below follows this count.
        for (std::size_t t = p; t < y.size(); ++t)
            for (std::size_t i = 0; i <= p; ++i) {
                const double xi = i == 0 ? 1.0 : y[t - i];
                for (std::size_t j = 0; j <= p; ++j)
                    normal[i][j] += xi * (j == 0 ? 1.0 : y[t - j]);
                normal[i][p + 1] += xi * y[t];
            }
        const std::vector<double> beta = Solve(normal);
        double sse = 0;
        for (std::size_t t = p; t < y.size(); ++t) {
            double fitted = beta[0];
            for (std::size_t i = 1; i <= p; ++i)
                fitted += beta[i] * y[t - i];
            sse += (y[t] - fitted) * (y[t] - fitted);
        }
        const double n = static_cast<double>(y.size() - p);
        // There are p + 1 coefficients, so the penalty is 2 (p + 2), which is 6 for order 1.
        const double aic = n * std::log(sse / n) + 2.0 * static_cast<double>(p + 2);
        if (aic < bestAic) {
            bestAic = aic;
            best = beta;
        }
    }
    const std::size_t order = best.size() - 1;
    EXPECT_EQ(Parameter("AR", "P"), static_cast<double>(order));
    EXPECT_EQ(Parameter("AR", "Q"), 0.0);
    EXPECT_NEAR(Parameter("AR", "CONSTANT"), best[0], 1e-9);
    EXPECT_NEAR(Parameter("AR", "AIC"), bestAic, 1e-9);
    // Forecasts are appended to the observations, so that later steps use the earlier forecasts as
    // their lags.
    std::vector<double> path = y;
    const std::vector<Row> rows = Read("AR", "FORECAST");
    ASSERT_EQ(rows.size(), 3u);
    for (int h = 0; h < 3; ++h) {
        double next = best[0];
        for (std::size_t i = 1; i <= order; ++i)
            next += best[i] * path[path.size() - i];
        path.push_back(next);
        EXPECT_EQ(rows[h][1], std::to_string(40 + h));
        EXPECT_NEAR(Number(rows[h][2]), next, 1e-9);
    }
}

// One series per value of the by column, each on its own grid, in date and timestamp times
// written back in their own form; the model's tables belong to it in the catalogue.
TEST_P(SimdbTimeseries, SeriesUnderAByColumnInDateAndTimestampTimes) {
    struct Case {
        const char* what;
        const char* type;
        // The grids cross calendar borders: the days run over 29 February 2024 at i = 3, which is
        // A's missing row, and the hours reach the new year at i = 4, which is B's NULL.
        std::string (*time)(int i);  // an SQL expression for the i-th grid time
    };
    const Case cases[] = {
        {"daily dates", "DATE",
         [](int i) { return "date('2024-02-26', '+" + std::to_string(i) + " days')"; }},
        {"hourly timestamps", "TIMESTAMP",
         [](int i) {
             return "datetime('2024-12-31 20:00:00', '+" + std::to_string(i) + " hours')";
         }},
    };
    // The two kinds reach the drop procedure under different names, while TIMESERIES is called the
    // same way on both.
    const std::string drop = GetParam() == sim::Kind::Lomba ? "TELM.DROP_MODEL" : "crv..DROP_MODEL";
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string table = "BY" + std::to_string(++number);
        // The space in the name makes the double quotes in the calls necessary and shows that the
        // table names keep it.
        const std::string model = "Model " + std::to_string(number);
        simodbc::run(*conn, "CREATE TABLE " + table + " (REGION TEXT, TM " + c.type + ", Y REAL)");
        // The database itself works out the time text, so the expected values are in exactly the
        // form that was inserted.
        auto text = [&](int i) { return *simodbc::query(*conn, "SELECT " + c.time(i))[0][0]; };
        // A: 1 + i at i = 0 .. 9 without a row at 3; B: 50 - 2 i at i = 0 .. 7, NULL at 4.
        for (int i = 0; i < 10; ++i)
            if (i != 3)
                simodbc::run(*conn, "INSERT INTO " + table + " VALUES ('A', '" + text(i) + "', " +
                                        std::to_string(1 + i) + ")");
        for (int i = 0; i < 8; ++i)
            simodbc::run(*conn, "INSERT INTO " + table + " VALUES ('B', '" + text(i) + "', " +
                                    (i == 4 ? std::string("NULL") : std::to_string(50 - 2 * i)) +
                                    ")");
        Build("model=\"" + model + "\",intable=" + table + ",time=TM,target=Y,by=REGION");
        const std::vector<Row> forecast = Read(model, "FORECAST");
        // Rows come ordered by TSID. A continues 1 + i at i = 10 with 11, and B, which ends
        // earlier, continues 50 - 2 i at i = 8 with 34.
        ASSERT_EQ(forecast.size(), 2u);
        EXPECT_EQ(forecast[0][0], "A");
        EXPECT_EQ(forecast[0][1], text(10));
        EXPECT_NEAR(Number(forecast[0][2]), 11.0, 1e-6);
        EXPECT_EQ(forecast[1][0], "B");
        EXPECT_EQ(forecast[1][1], text(8));
        EXPECT_NEAR(Number(forecast[1][2]), 34.0, 1e-6);
        const std::vector<Row> filled = Read(model, "INTERPOLATED");
        // A's gap at 3 lies between 3 and 5, giving 4; B's at 4 lies between 44 and 40, giving 42.
        ASSERT_EQ(filled.size(), 2u);
        EXPECT_EQ(filled[0][0], "A");
        EXPECT_EQ(filled[0][1], text(3));
        EXPECT_NEAR(Number(filled[0][2]), 4.0, 1e-9);
        EXPECT_EQ(filled[1][1], text(4));
        EXPECT_NEAR(Number(filled[1][2]), 42.0, 1e-9);

        const auto models = db->control().models();
        // Exactly one, also in the second round, because each round drops its model at the end.
        // The table list below relies on the same.
        ASSERT_EQ(models.size(), 1u);
        EXPECT_EQ(models[0].algorithm, "TIMESERIES");
        EXPECT_EQ(models[0].miningFunction, "FORECASTING");
        const std::vector<Row> tables = simodbc::query(
            *conn, "SELECT TABLENAME FROM CRV_MODEL_TABLES ORDER BY TABLENAME");
        EXPECT_EQ(tables, (std::vector<Row>{{"CRV_META_" + Hex(model) + "_TIMESERIES"},
                                            {"CRV_META_" + Hex(model) + "_TS_PARAMETERS"},
                                            {"CRV_META_" + model + "_FORECAST"},
                                            {"CRV_META_" + model + "_INTERPOLATED"}}));
        Statement s(*conn);
        ASSERT_TRUE(simodbc::ok(s.exec("CALL " + drop + "('model=\"" + model + "\"')")));
        // Dropping the model must remove all four of its tables, the two with hex names and the
        // two with plain ones.
        for (const Row& t : tables)
            EXPECT_FALSE(db->control().exists(*t[0])) << *t[0];
    }
}

// Every refusal names what it refuses and leaves the data file as it was.
TEST_P(SimdbTimeseries, RefusalsNameTheirCauseAndLeaveNothing) {
    // Twelve points at the times 100 to 155, a sound series, so that a refusal on T comes from the
    // parameters.
    Series("T", 12, TrendSeason);
    simodbc::run(*conn, "CREATE TABLE WORDS (TM INTEGER, Y TEXT)");
    simodbc::run(*conn, "INSERT INTO WORDS VALUES (1, '2'), (2, 'many')");
    simodbc::run(*conn, "CREATE TABLE TWICE (TM INTEGER, Y REAL)");
    simodbc::run(*conn, "INSERT INTO TWICE VALUES (1, 1), (2, 2), (2, 3), (3, 4)");
    simodbc::run(*conn, "CREATE TABLE OFFGRID (TM REAL, Y REAL)");
    // The spacing is 2, 2 and then 1.5, so 5.5 does not fall on the grid of step 2 that starts at
    // 0.
    simodbc::run(*conn, "INSERT INTO OFFGRID VALUES (0, 1), (2, 2), (4, 3), (5.5, 4)");
    simodbc::run(*conn, "CREATE TABLE TWO (G TEXT, TM INTEGER, Y REAL)");
    // Series a has three points and b two, so the refusal must name b although a could be fitted.
    simodbc::run(*conn, "INSERT INTO TWO VALUES ('a', 1, 1), ('a', 2, 2), ('a', 3, 3), "
                        "('b', 1, 5), ('b', 2, 6)");
    simodbc::run(*conn, "CREATE TABLE NEG (TM INTEGER, Y REAL)");
    simodbc::run(*conn, "INSERT INTO NEG VALUES (1, 1), (2, -1), (3, 2), (4, 1), (5, 3)");
    // Built before the snapshot, so that its tables belong to the expected state and its name is
    // taken for the first two cases.
    Build("model=OLD,intable=T,time=TM,target=Y");
    const auto before = db->control().objects();
    const std::string base = "model=NEW,intable=T,time=TM,target=Y";
    struct Case {
        std::string params;
        const char* state;
        const char* names;  // in the message
    };
    // The quoted "old" has a different hex form from OLD, but its plain-named forecast table
    // clashes with OLD's apart from case. On T, a horizon of 120 lies before the last time 155,
    // 163 is off the grid of 5, a period of 8 would need 16 points for two seasons where there are
    // 12, and from=150 leaves two points. Options that belong to another algorithm, such as p
    // without arima or trend with it, are refused rather than ignored.
    const Case cases[] = {
        {"model=OLD,intable=T,time=TM,target=Y", "42S01", "\"OLD\""},
        {"model=\"old\",intable=T,time=TM,target=Y", "42S01", "\"CRV_META_old_FORECAST\""},
        {"model=NEW,intable=NOPE,time=TM,target=Y", "42S02", "\"NOPE\""},
        {"model=NEW,intable=T,time=WHEN,target=Y", "42S22", "\"WHEN\""},
        {"model=NEW,intable=T,time=TM,target=Y,by=G", "42S22", "\"G\""},
        {"model=NEW,intable=WORDS,time=TM,target=Y", "22018", "'many'"},
        {base + ",algorithm=holtwinters", "22023", "'algorithm'"},
        {base + ",algorithm=", "22023", "'algorithm'"},
        {base + ",trend=sideways", "22023", "'trend'"},
        {base + ",trend=", "22023", "'trend'"},
        {base + ",seasonality=", "22023", "'seasonality'"},
        {base + ",seasonality=additive", "22023", "'seasonality'"},
        {"model=NEW,intable=NEG,time=TM,target=Y,trend=none,seasonality=multiplicative,"
         "period=2",
         "22023", "'seasonality'"},
        {base + ",interpolationmethod=", "22023", "'interpolationmethod'"},
        {base + ",interpolationmethod=quadratic", "22023", "'interpolationmethod'"},
        {base + ",period<=4", "22023", "'period'"},
        {base + ",period=-1", "22023", "'period'"},
        {base + ",algorithm=arima,p>=1", "22023", "'p'"},
        {base + ",algorithm=arima,q<0", "22023", "'q'"},
        {base + ",algorithm=arima,SP=1", "22023", "'SP'"},
        {base + ",p=1", "22023", "'p'"},
        {base + ",algorithm=arima,trend=none", "22023", "'trend'"},
        {base + ",from=soon", "22023", "'from'"},
        {base + ",forecasthorizon=120", "22023", "'forecasthorizon'"},
        {base + ",forecasttimes=160;163", "22023", "'forecasttimes'"},
        {"model=NEW,intable=TWICE,time=TM,target=Y", "22023", "time 2 "},
        {"model=NEW,intable=OFFGRID,time=TM,target=Y", "22023", "time 5.5 "},
        {base + ",algorithm=seasonaltrenddecomposition,period=8", "22000", "series 1"},
        {"model=NEW,intable=TWO,time=TM,target=Y,by=G", "22000", "series 'b'"},
        {base + ",from=150", "22000", "series 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const auto failure = Call(c.params);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->state, c.state) << failure->message;
        EXPECT_NE(failure->message.find(c.names), std::string::npos) << failure->message;
        // Compared after each case, so anything left behind is reported under the parameters that
        // caused it.
        EXPECT_EQ(db->control().objects(), before);
        EXPECT_FALSE(db->control().modelExists("NEW"));
    }
}

}  // namespace
