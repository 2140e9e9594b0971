// Time-series models built by the builder and read back by the applier,
// through the exports, on both kinds: the forecasts (and interpolated values)
// of series whose continuation the test knows or computes itself. Each
// model's rows are read inside the host's statement (execute and validation
// runs) and on execution, and must be the same.
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "timeseries_fixture.h"

namespace tstest {
namespace {

using Cells = std::vector<std::optional<double>>;

// One value per time 1..n of series 1.
std::vector<Point> Series(int n, const std::function<double(int)>& f, std::int64_t series = 1) {
    // Times are consecutive from 1, so the point for time t sits at index t - 1; n of zero gives
    // an empty series.
    std::vector<Point> points;
    for (int t = 1; t <= n; ++t) {
        points.push_back({series, t, f(t)});
    }
    return points;
}

// Holt-Winters with additive trend and season of period m, started from the
// first season: the slope is the mean step between the first two seasons,
// the level the first season's mean carried to its last point, the season
// each first-season value's distance from that line. The one-step squared
// error from the second season on is minimised over the grid 0.05..0.95 by
// 0.05 of alpha, beta and gamma (the first best in that order). Forecasts
// h = 1..horizon after the last point.
std::vector<double> HoltWinters(const std::vector<double>& y, std::size_t m, int horizon) {
    // Slope and level are running values, while season holds m slots that are overwritten in turn
    // as the smoothing passes each phase of the period.
    struct State {
        double level = 0.0, slope = 0.0;
        std::vector<double> season;
    };
    // Both sums read y[m + i], so y needs at least 2m values. Check with 5, 7, 9, 11, 13, 15, 17,
    // 19 and m = 4: each pair differs by 8, so the slope is 4 * 8 / 16 = 2, the mean is 8, and the
    // level becomes 8 + 2 * 1.5 = 11, the fourth value.
    State start;
    double mean = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        mean += y[i] / double(m);
        start.slope += (y[m + i] - y[i]) / double(m * m);
    }
    start.level = mean + start.slope * double(m - 1) / 2.0;
    for (std::size_t i = 0; i < m; ++i) {
        start.season.push_back(y[i] - (start.level - double(m - 1 - i) * start.slope));
    }
    // Replays the series from the second season on with one set of weights and returns the summed
    // squared error. It resets s from start first, so runs do not influence one another, and
    // leaves the final state in s for the caller.
    auto run = [&](double a, double b, double g, State& s) {
        s = start;
        double sse = 0.0;
        for (std::size_t t = m; t < y.size(); ++t) {
            double& season = s.season[t % m];
            const double base = s.level + s.slope;
            sse += (y[t] - base - season) * (y[t] - base - season);
            // The order of these updates matters. The new level needs the old season, the slope
            // needs the new level beside the old one still in s.level, and the season is measured
            // from the new level. Hence s.level is stored last.
            const double level = a * (y[t] - season) + (1 - a) * base;
            s.slope = b * (level - s.level) + (1 - b) * s.slope;
            season = g * (y[t] - level) + (1 - g) * season;
            s.level = level;
        }
        return sse;
    };
    double best = INFINITY;
    int ba = 1, bb = 1, bg = 1;
    State s;
    // Integer counters divided by 20 hit the grid values without accumulating rounding error. The
    // strict comparison below keeps the earliest of equal errors, with i varying slowest, so ties
    // resolve the same way on every run.
    for (int i = 1; i <= 19; ++i) {
        for (int j = 1; j <= 19; ++j) {
            for (int k = 1; k <= 19; ++k) {
                const double sse = run(i / 20.0, j / 20.0, k / 20.0, s);
                if (sse < best) {
                    best = sse;
                    ba = i;
                    bb = j;
                    bg = k;
                }
            }
        }
    }
    // After the search s holds the state of the last grid point tried, not of the best one, so the
    // winning weights are run once more before forecasting from s.
    run(ba / 20.0, bb / 20.0, bg / 20.0, s);
    std::vector<double> out;
    for (int h = 1; h <= horizon; ++h) {
        // The index of the point h steps ahead is y.size() - 1 + h, and its remainder picks the
        // season slot. With 24 values and m = 4, h = 1 is index 24 and uses slot 0.
        out.push_back(s.level + h * s.slope + s.season[(y.size() - 1 + h) % m]);
    }
    return out;
}

// The natural cubic spline through (x, y) at `at`.
double NaturalSpline(const std::vector<double>& x, const std::vector<double>& y, double at) {
    // Needs at least two knots with strictly increasing x, since every interval length is a
    // divisor. The unknowns are the quadratic coefficients c of the pieces; the rest of each cubic
    // follows from them.
    const std::size_t n = x.size();
    std::vector<double> h(n - 1), alpha(n, 0.0), l(n, 1.0), mu(n, 0.0), z(n, 0.0), c(n, 0.0);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        h[i] = x[i + 1] - x[i];
    }
    // Forward elimination of the tridiagonal system for the inner knots. The starting values l =
    // 1, mu = 0 and z = 0 at index 0 encode the natural end condition, a zero second derivative at
    // the first knot.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        alpha[i] = 3 / h[i] * (y[i + 1] - y[i]) - 3 / h[i - 1] * (y[i] - y[i - 1]);
        l[i] = 2 * (x[i + 1] - x[i - 1]) - h[i - 1] * mu[i - 1];
        mu[i] = h[i] / l[i];
        z[i] = (alpha[i] - h[i - 1] * z[i - 1]) / l[i];
    }
    // Back substitution from j = n - 2 down to 0; c[n - 1] stays 0, the natural condition at the
    // last knot. The decrement inside the test keeps the unsigned index from wrapping.
    for (std::size_t j = n - 1; j-- > 0;) {
        c[j] = z[j] - mu[j] * c[j + 1];
    }
    // Finds the piece holding `at`, stopping at the last one so that i + 1 stays a valid knot. For
    // knots 1, 2, 3, 6, 7 and a time of 4 this ends at i = 2, the piece from 3 to 6, and dx is 1.
    std::size_t i = 0;
    while (i + 2 < n && at > x[i + 1]) {
        ++i;
    }
    const double b = (y[i + 1] - y[i]) / h[i] - h[i] * (c[i + 1] + 2 * c[i]) / 3;
    const double d = (c[i + 1] - c[i]) / (3 * h[i]);
    const double dx = at - x[i];
    return y[i] + b * dx + c[i] * dx * dx + d * dx * dx * dx;
}

// One model to build and the rows it must yield. `settings` changes only the builder's settings,
// so a by-field case must set ByField there and also set `by`, which reaches the applier.
// `tolerance` is relative for expected values above 1 in size and absolute below that.
struct ForecastCase {
    const char* name;
    std::function<void(Settings&)> settings;
    std::vector<Point> points;
    bool fromSql;
    bool by;
    // Expected (TSID, TIME, value) rows: forecasts, or interpolated values
    // with `interpolated`.
    std::function<std::vector<Cells>(const std::vector<Point>&)> expected;
    bool interpolated = false;
    double tolerance = 1e-8;
};

// `last` is the final time to forecast, not a number of steps: 15 for a series ending at 12
// expects the three rows 13, 14 and 15.
Settings& Horizon(Settings& s, int last) {
    return s.set("useforecastMethod", "forecasthorizon")
        .set("ParsedForecast", std::to_string(last));
}

// Both ends are included, and f receives the time itself, so the function that generated a series
// also states its continuation.
std::vector<Cells> Continue(std::int64_t series, int from, int to,
                            const std::function<double(int)>& f) {
    std::vector<Cells> rows;
    for (int t = from; t <= to; ++t) {
        rows.push_back({double(series), double(t), f(t)});
    }
    return rows;
}

double Line(int t) {
    return 3.0 + 2.0 * t;
}
// The four offsets sum to zero, so they add no level of their own to the trend. Time 1 takes slot
// 1, which makes TrendSeason(1) = 1 + 0.5 - 1 = 0.5.
const double kSeason[4] = {2.0, -1.0, -3.0, 2.0};
double TrendSeason(int t) {
    return 1.0 + 0.5 * t + kSeason[t % 4];
}
// The sine repeats every 8 steps, so the 32 points used below cover four full cycles.
double Harmonic(int t) {
    return 2.0 + 0.3 * t + 1.5 * std::sin(2 * std::numbers::pi * t / 8.0);
}
// Each value is 0.8 times the one before, starting at 8 for time 1, which is an exact first-order
// recursion without noise.
double Ar1(int t) {
    return 10.0 * std::pow(0.8, t);
}
// The sine of a squared time disturbs the pattern irregularly yet repeatably. No formula continues
// such a fitted series, so its case takes the expected rows from HoltWinters instead.
double Noisy(int t) {
    return 20.0 + 0.4 * t + kSeason[t % 4] + 0.3 * std::sin(1.7 * t * t);
}

// KindCase keeps pointers to these elements, so the table must stay at namespace scope. Each name
// becomes part of a test name and must be unique and made of characters GoogleTest accepts there.
const ForecastCase kCases[] = {
    {"SmoothingContinuesALine",
     [](Settings& s) {
         s.set("trendName", "additive").set("seasonalityName", "none");
         s.set("interpolationMethod", "linear");
         Horizon(s, 15);
     },
     Series(12, Line), false, false,
     [](const std::vector<Point>&) { return Continue(1, 13, 15, Line); }},
    {"DecompositionContinuesTrendAndSeason",
     [](Settings& s) {
         s.set("algorithmName", "seasonaltrenddecomposition").set("interpolationMethod", "linear");
         s.setDouble("Period", 4.0).set("unitName", "quarter");
         Horizon(s, 20);
     },
     Series(16, TrendSeason), true, false,
     [](const std::vector<Point>&) { return Continue(1, 17, 20, TrendSeason); }},
    {"HoltWintersContinuesTrendAndSeason",
     [](Settings& s) {
         s.set("trendName", "additive").set("seasonalityName", "additive");
         s.set("interpolationMethod", "linear").setDouble("Period", 4.0).set("unitName", "");
         Horizon(s, 20);
     },
     Series(16, TrendSeason), false, false,
     [](const std::vector<Point>&) { return Continue(1, 17, 20, TrendSeason); }},
    {"SpectralContinuesTrendAndHarmonic",
     [](Settings& s) {
         s.set("algorithmName", "spectralanalysis").set("interpolationMethod", "linear");
     },
     Series(32, Harmonic), true, false,
     // Without a period the horizon is one step.
     [](const std::vector<Point>&) { return Continue(1, 33, 33, Harmonic); }},
    {"ArimaContinuesANoiseFreeAr1",
     [](Settings& s) {
         s.set("algorithmName", "arima").set("arimaSet", "SP").set("interpolationMethod", "linear");
         s.set("pValue", "1").set("pName", "");
         s.set("dValue", "1").set("dName", "less");
         s.set("qValue", "1").set("qName", "less");
         s.set("spValue", "0").set("sdValue", "0").set("sqValue", "0");
         Horizon(s, 23);
     },
     Series(20, Ar1), false, false,
     [](const std::vector<Point>&) { return Continue(1, 21, 23, Ar1); }, false, 1e-6},
    {"HoltWintersOnANoisySeries",
     [](Settings& s) {
         s.set("trendName", "additive").set("seasonalityName", "additive");
         s.set("interpolationMethod", "linear").setDouble("Period", 4.0).set("unitName", "");
         Horizon(s, 28);
     },
     Series(24, Noisy), true, false,
     [](const std::vector<Point>& points) {
         std::vector<double> y;
         for (const Point& p : points) {
             y.push_back(*p.value);
         }
         // The reference is fitted to the same 24 points as the model, with period 4, and gives
         // times 25 to 28. f[0] belongs to time 25.
         const std::vector<double> f = HoltWinters(y, 4, 4);
         std::vector<Cells> rows;
         for (int h = 1; h <= 4; ++h) {
             rows.push_back({1.0, double(24 + h), f[h - 1]});
         }
         return rows;
     },
     false, 1e-6},
    {"TwoSeriesUnderAByField",
     [](Settings& s) {
         s.set("ByField", "G").set("trendName", "additive").set("seasonalityName", "none");
         s.set("interpolationMethod", "linear");
         Horizon(s, 12);
     },
     [] {
         // The two series slope in opposite directions, so mixing up their rows or their fits
         // would show in the values as well as in the ids.
         std::vector<Point> points = Series(10, Line, 1);
         for (const Point& p : Series(
                  10, [](int t) { return 50.0 - 1.5 * t; }, 2)) {
             points.push_back(p);
         }
         return points;
     }(),
     false, true,
     [](const std::vector<Point>&) {
         std::vector<Cells> rows = Continue(1, 11, 12, Line);
         for (const Cells& r : Continue(2, 11, 12, [](int t) { return 50.0 - 1.5 * t; })) {
             rows.push_back(r);
         }
         return rows;
     }},
    {"GapInterpolatedLinearly",
     [](Settings& s) {
         s.set("trendName", "additive").set("seasonalityName", "none");
         s.set("interpolationMethod", "linear");
     },
     {{1, 1, 1.0}, {1, 2, 4.0}, {1, 3, 9.0}, {1, 4, std::nullopt}, {1, 6, 36.0}, {1, 7, 49.0}},
     false,
     false,
     [](const std::vector<Point>&) {
         // Time 4 is present with a null and time 5 has no row at all; both must be filled. The
         // line from 9 at time 3 to 36 at time 6 rises 9 per step, giving 18 and 27.
         return std::vector<Cells>{{1.0, 4.0, 9.0 + 27.0 / 3.0}, {1.0, 5.0, 9.0 + 54.0 / 3.0}};
     },
     true},
    {"GapInterpolatedBySpline",
     [](Settings& s) {
         s.set("trendName", "additive").set("seasonalityName", "none");
         s.set("interpolationMethod", "CubicSpline");
     },
     {{1, 1, 1.0}, {1, 2, 4.0}, {1, 3, 9.0}, {1, 4, std::nullopt}, {1, 6, 36.0}, {1, 7, 49.0}},
     true,
     false,
     [](const std::vector<Point>&) {
         // Only the observed times are knots. The values are squares of the time, but a natural
         // spline has no curvature at its ends, so 16 and 25 cannot simply be expected and the
         // reference is computed.
         const std::vector<double> x = {1, 2, 3, 6, 7}, y = {1, 4, 9, 36, 49};
         return std::vector<Cells>{{1.0, 4.0, NaturalSpline(x, y, 4)},
                                   {1.0, 5.0, NaturalSpline(x, y, 5)}};
     },
     true},
};

// `forecast` points into kCases and owns nothing.
struct KindCase {
    sim::Kind kind;
    const ForecastCase* forecast;
};

class Forecast : public TimeseriesTest, public ::testing::WithParamInterface<KindCase> {
protected:
    // Integers and reals both become doubles, so these rows compare directly with those of
    // FromSql, and nulls stay empty cells. Sorting removes any dependence on the order in which
    // rows arrive.
    static std::vector<Cells> FromRecords(const std::vector<Row>& rows) {
        std::vector<Cells> out;
        for (const Row& row : rows) {
            Cells cells;
            for (const FieldValue& v : row) {
                cells.push_back(v.isNull() ? std::nullopt
                                : v.kind() == FieldValue::Kind::Integer
                                    ? std::optional<double>(double(v.asInteger()))
                                    : std::optional<double>(v.asReal()));
            }
            out.push_back(cells);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<Cells> FromSql(const std::vector<testhost::SqlRow>& rows) {
        std::vector<Cells> out;
        for (const testhost::SqlRow& row : rows) {
            Cells cells;
            for (const testhost::SqlValue& v : row) {
                cells.push_back(v ? std::optional<double>(testhost::asDouble(v)) : std::nullopt);
            }
            out.push_back(cells);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Builds the model, then reads it through one applier in two ways: by running its generated SQL
// and by executing it on records. The two must agree before the values are held against the
// expected rows.
TEST_P(Forecast, MatchesTheTestsOwnContinuation) {
    const ForecastCase& c = *GetParam().forecast;
    Open(GetParam().kind);
    Settings build = BuilderSettings();
    c.settings(build);
    const Result built = Build(build, c.points, c.fromSql);
    ASSERT_EQ(built.result, 0u) << testhost::describe(lastMessages);
    EXPECT_TRUE(lastMessages.empty()) << testhost::describe(lastMessages);

    // With interpolation the history comes along; its rows are dropped here.
    Settings apply = ApplierSettings(c.interpolated, c.interpolated, c.by)
                         .list("InputFieldList", {"G", "T", "Y"});
    TestComponent& applier = Make("timeseriesapplier", apply);
    applier.setRecords(Rows(c.points));
    // A build from SQL has already created SRC in Build; creating it again here would collide.
    // Either way the applier's statement finds the same points in the table.
    if (!c.fromSql) {
        CreateSource(c.points);
    }
    applier.setInputSqlGeneration(SourceSql());

    const testhost::TextResult answer = applier.getSQLGeneration();
    ASSERT_EQ(answer.result, 0u) << testhost::describe(applier.getMessages().messages);
    testhost::SqlRunner runner(db->dsn(), kUser, kPassword);
    const testhost::SqlRunResult run = runner.run(answer.text);
    ASSERT_TRUE(run.ok) << run.error;
    const testhost::SqlRunResult validation =
        runner.run(answer.text, testhost::SqlRunMode::Validate);
    ASSERT_TRUE(validation.ok) << validation.error;
    ASSERT_EQ(applier.beginExecution().result, 0u)
        << testhost::describe(applier.getMessages().messages);
    const Records records =
        applier.readRecords(TestComponent::storagesOf(applier.getDataModel().text));
    ASSERT_EQ(records.end.result, 9u);
    applier.endExecution();

    const std::vector<Cells> executed = FromRecords(records.rows);
    // These comparisons are exact, without a tolerance: running the statement in either mode must
    // give the very doubles that execution returns.
    EXPECT_EQ(FromSql(run.rows), executed);
    EXPECT_EQ(FromSql(validation.rows), executed);

    // TSID, TIME and the forecast (or the interpolated value).
    std::vector<Cells> got;
    // In interpolation cases the fourth cell carries the interpolated value, and rows where it is
    // null are left out. It is read only in those cases; otherwise the third cell is the forecast.
    for (const Cells& row : executed) {
        if (!c.interpolated) {
            got.push_back(row);
        } else if (row[3]) {
            got.push_back({row[0], row[1], row[3]});
        }
    }
    std::vector<Cells> expected = c.expected(c.points);
    std::sort(expected.begin(), expected.end());
    // Must stop the test on a mismatch, because the loop indexes both lists by the same i.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i][0], expected[i][0]) << "row " << i;
        EXPECT_EQ(got[i][1], expected[i][1]) << "row " << i;
        ASSERT_TRUE(got[i][2].has_value()) << "row " << i;
        // For an expected 29 and a tolerance of 1e-8 the allowed difference is 2.9e-7. The ARIMA
        // values, about 0.09 and smaller, fall under the floor of 1 and get 1e-6 itself.
        EXPECT_NEAR(*got[i][2], *expected[i][2],
                    c.tolerance * std::max(1.0, std::fabs(*expected[i][2])))
            << "row " << i;
    }
}

// The inner loop variable must stay a reference, so that &c is the address of the table element
// and outlives the loop. Nine cases on two kinds give 18 tests.
std::vector<KindCase> KindCases() {
    std::vector<KindCase> out;
    for (sim::Kind k : {sim::Kind::Corvane, sim::Kind::Lomba}) {
        for (const ForecastCase& c : kCases) {
            out.push_back({k, &c});
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Models, Forecast, ::testing::ValuesIn(KindCases()),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             // The kind in front keeps the names distinct, as in
                             // LombaGapInterpolatedBySpline; GoogleTest rejects duplicates within
                             // a suite.
                             return std::string(info.param.kind == sim::Kind::Lomba ? "Lomba"
                                                                                    : "Corvane") +
                                    info.param.forecast->name;
                         });

}  // namespace
}  // namespace tstest
