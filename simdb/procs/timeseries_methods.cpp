/*
 * Fills gaps in a series and forecasts it with exponential smoothing, ARIMA models, a trend with
 * harmonics, or a seasonal decomposition. The forecasting functions take the values at indices 0
 * to n - 1 and steps h counted from the last one, so step h means index n - 1 + h, and return
 * forecasts in the order of the steps together with named parameters. They throw TooFewPoints when
 * the series cannot support the model. The regressions form normal equations and leave the solving
 * to the shared linear algebra, and the periodogram serves both the spectral forecast and the
 * search for a period. Nothing is kept between calls.
 */
#include "simdb/procs/timeseries_methods.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "simdb/procs/shared/linalg.h"

namespace crvsim::ts {
namespace {

std::string points(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " point" : " points");
}

// An empty list gives 0, which arima then uses as a forecast horizon of no steps.
long maxStep(const std::vector<long>& steps) {
    long most = 0;
    for (long s : steps)
        most = std::max(most, s);
    return most;
}

// Least squares of y on the columns of x (one row per observation) by the normal equations;
// nothing when the columns are dependent.
std::optional<std::vector<double>> leastSquares(const std::vector<std::vector<double>>& x,
                                                const std::vector<double>& y) {
    // The first row sets the width, so the rows must all be equally long, and y needs a value for
    // each of them.
    const std::size_t k = x.empty() ? 0 : x.front().size();
    Matrix xtx(k);
    std::vector<double> xty(k, 0.0);
    for (std::size_t r = 0; r < x.size(); ++r) {
        for (std::size_t i = 0; i < k; ++i) {
            xty[i] += x[r][i] * y[r];
            for (std::size_t j = 0; j < k; ++j)
                xtx(i, j) += x[r][i] * x[r][j];
        }
    }
    return solveDirect(std::move(xtx), std::move(xty));
}

// The least-squares line through (t, y[t]), t = first, first + 1, ...: intercept and slope.
std::pair<double, double> fitLine(const std::vector<double>& y, std::size_t first = 0) {
    // Works with deviations from the two means. For y = {1, 3, 5} and first = 2 the means are t =
    // 3 and y = 3, stt is 2 and sty is 4, so the slope is 2 and the intercept -3, which gives 1
    // back at t = 2.
    const double n = static_cast<double>(y.size());
    double st = 0, sy = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        st += static_cast<double>(first + i);
        sy += y[i];
    }
    const double mt = st / n, my = sy / n;
    double stt = 0, sty = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double dt = static_cast<double>(first + i) - mt;
        stt += dt * dt;
        sty += dt * (y[i] - my);
    }
    // A single point has no spread in t; the line is then flat through it instead of 0 / 0.
    const double slope = stt > 0 ? sty / stt : 0.0;
    return {my - slope * mt, slope};
}

// The periodogram of the series less its least-squares line at k = 1 .. n / 2 (index k - 1).
std::vector<double> detrendedPeriodogram(const std::vector<double>& y) {
    // The line goes first because a trend would otherwise show up as strong power at the lowest
    // frequencies and hide the real cycles.
    const auto [a, b] = fitLine(y);
    const std::size_t n = y.size();
    std::vector<double> out;
    // k counts whole cycles over the series, so its period is n / k values; n / 2 is the fastest
    // cycle that samples one step apart can show.
    for (std::size_t k = 1; k <= n / 2; ++k) {
        double c = 0, s = 0;
        for (std::size_t t = 0; t < n; ++t) {
            const double r = y[t] - a - b * static_cast<double>(t);
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(k * t) /
                                 static_cast<double>(n);
            c += r * std::cos(angle);
            s += r * std::sin(angle);
        }
        out.push_back((c * c + s * s) / static_cast<double>(n));
    }
    return out;
}

// The largest periodogram value counts only above roundoff of the series' own size.
bool periodic(const std::vector<double>& y, double largest) {
    // A constant or straight series leaves only rounding errors after the line is removed, and
    // those must not pass for a cycle. With a sum of squares of 100 the largest value has to
    // exceed 1e-16.
    double power = 0;
    for (double v : y)
        power += v * v;
    return largest > 1e-18 * power && largest > 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::vector<double> interpolate(const std::vector<std::optional<double>>& values, bool spline) {
    // The present values become knots placed at their own indices. A gap is computed from the
    // knots around it, so the caller must supply a series whose first and last values are present.
    std::vector<double> knotsX, knotsY;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i]) {
            knotsX.push_back(static_cast<double>(i));
            knotsY.push_back(*values[i]);
        }
    }
    const std::size_t k = knotsX.size();
    // Second derivatives at the knots; zero at both ends (natural), all zero for linear.
    std::vector<double> m(k, 0.0);
    // With two knots there is no interior knot to solve for, and the spline is the same straight
    // line as the linear case.
    if (spline && k > 2) {
        // Tridiagonal system for the interior knots, solved by elimination (Thomas).
        std::vector<double> diag(k, 0.0), upper(k, 0.0), rhs(k, 0.0);
        // Row i reads h0 * m[i - 1] + 2 * (h0 + h1) * m[i] + h1 * m[i + 1] = rhs, which makes the
        // first derivative continuous at knot i. Spacings differ because gaps differ in length.
        for (std::size_t i = 1; i + 1 < k; ++i) {
            const double h0 = knotsX[i] - knotsX[i - 1], h1 = knotsX[i + 1] - knotsX[i];
            diag[i] = 2.0 * (h0 + h1);
            upper[i] = h1;
            rhs[i] = 6.0 * ((knotsY[i + 1] - knotsY[i]) / h1 - (knotsY[i] - knotsY[i - 1]) / h0);
            // Subtracts the reduced row above to remove m[i - 1]. The first interior row needs
            // none of this, because m[0] is zero.
            if (i > 1) {
                const double factor = h0 / diag[i - 1];
                diag[i] -= factor * upper[i - 1];
                rhs[i] -= factor * rhs[i - 1];
            }
        }
        // Back substitution from the last interior knot; it starts from m[k - 1] = 0, so the order
        // must run downwards.
        for (std::size_t i = k - 2; i >= 1; --i) {
            m[i] = (rhs[i] - upper[i] * m[i + 1]) / diag[i];
            if (i == 1)
                break;
        }
    }
    std::vector<double> out(values.size());
    std::size_t seg = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Known values are copied, so they come back exactly and not through the rounding of the
        // formula.
        if (values[i]) {
            out[i] = *values[i];
            continue;
        }
        const double x = static_cast<double>(i);
        // The indices rise, so seg only moves forward and the knots are walked once for the whole
        // series.
        while (seg + 1 < k && knotsX[seg + 1] < x)
            ++seg;
        const double x0 = knotsX[seg], x1 = knotsX[seg + 1], h = x1 - x0;
        const double y0 = knotsY[seg], y1 = knotsY[seg + 1];
        const double m0 = m[seg], m1 = m[seg + 1];
        // With m0 = m1 = 0 this is the straight line between the knots. For knots (0, 0), (1, 1),
        // (3, 0) the system gives m[1] = -9 / 6 = -1.5, and x = 2 gets -0.125 + 1 = 0.875 where
        // the line would give 0.5.
        out[i] = m0 * std::pow(x1 - x, 3) / (6 * h) + m1 * std::pow(x - x0, 3) / (6 * h) +
                 (y0 / h - m0 * h / 6) * (x1 - x) + (y1 / h - m1 * h / 6) * (x - x0);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

Fit exponentialSmoothing(const std::vector<double>& y, const std::vector<long>& steps,
                         Trend trend, Season season, long period) {
    const std::size_t n = y.size();
    const bool hasTrend = trend != Trend::None;
    const bool hasSeason = season != Season::None;
    // An undamped trend is the damped recursion with phi = 1, so one set of formulas serves both.
    // Without a trend the slope stays 0 and phi has no effect.
    const double phi = trend == Trend::Damped ? kDampedPhi : 1.0;
    // A period of 1 without a season keeps t % m valid; the single slot holds a neutral value that
    // is not updated.
    const std::size_t m = hasSeason ? static_cast<std::size_t>(period) : 1;
    // A seasonal trend compares two whole periods to get its first slope; the other cases need one
    // value more than their start states use. For a period of 12 that is 24 with a trend and 13
    // without.
    const std::size_t need = hasSeason ? (hasTrend ? 2 * m : m + 1) : (hasTrend ? 3 : 2);
    if (n < need)
        throw TooFewPoints(points(n) + " where the smoothing needs " + std::to_string(need));

    // Start states at index `origin`.
    std::size_t origin = 0;
    double level = y[0], slope = 0.0;
    std::vector<double> seasons(m, season == Season::Multiplicative ? 1.0 : 0.0);
    if (hasSeason) {
        // The start states describe the end of the first period, so smoothing begins at index m.
        origin = m - 1;
        double mean = 0;
        for (std::size_t i = 0; i < m; ++i)
            mean += y[i];
        mean /= static_cast<double>(m);
        if (hasTrend) {
            // Averages the change from one period to the next and divides by m again to get it per
            // step. With m = 4 and a rise of 2 per step the differences sum to 32, and 32 / 16 =
            // 2.
            for (std::size_t i = 0; i < m; ++i)
                slope += y[m + i] - y[i];
            slope /= static_cast<double>(m * m);
        }
        // The mean belongs to the middle of the period, so it is carried (m - 1) / 2 steps on to
        // the last index. Values 10, 12, 14, 16 have mean 13, and 13 + 2 * 1.5 = 16.
        level = mean + slope * static_cast<double>(m - 1) / 2.0;
        for (std::size_t i = 0; i < m; ++i) {
            // The trend line at index i, counted back from the level at m - 1; what the line does
            // not explain is the season of that slot.
            const double line = level - static_cast<double>(m - 1 - i) * slope;
            seasons[i] = season == Season::Additive ? y[i] - line : y[i] / line;
        }
    } else if (hasTrend) {
        origin = 1;
        level = y[1];
        slope = y[1] - y[0];
    }

    struct State {
        double level, slope;
        std::vector<double> seasons;
    };
    // One pass over the series that returns the sum of squared one-step errors. It resets s first,
    // so passes do not affect each other, and leaves in s the states at the last index.
    auto run = [&](double alpha, double beta, double gamma, State& s) {
        s = {level, slope, seasons};
        double sse = 0;
        for (std::size_t t = origin + 1; t < n; ++t) {
            // Holds the season from one period earlier until it is updated below, so the
            // prediction uses nothing later than t - 1.
            double& si = s.seasons[t % m];
            const double base = s.level + phi * s.slope;
            double predicted = base, newLevel = 0;
            switch (season) {
                case Season::None:
                    newLevel = alpha * y[t] + (1 - alpha) * base;
                    break;
                case Season::Additive:
                    predicted = base + si;
                    newLevel = alpha * (y[t] - si) + (1 - alpha) * base;
                    break;
                case Season::Multiplicative:
                    predicted = base * si;
                    newLevel = alpha * y[t] / si + (1 - alpha) * base;
                    break;
            }
            const double error = y[t] - predicted;
            sse += error * error;
            // Needs the previous level, which is why s.level and s.slope are overwritten only at
            // the end of the step.
            const double newSlope = hasTrend ? beta * (newLevel - s.level) + (1 - beta) * phi * s.slope : 0.0;
            if (season == Season::Additive)
                si = gamma * (y[t] - newLevel) + (1 - gamma) * si;
            else if (season == Season::Multiplicative)
                si = gamma * y[t] / newLevel + (1 - gamma) * si;
            s.level = newLevel;
            s.slope = newSlope;
        }
        return sse;
    };

    // A weight that the model does not use gets one turn instead of 19, so the search makes 19,
    // 361 or 6859 passes.
    const int betas = hasTrend ? 19 : 1, gammas = hasSeason ? 19 : 1;
    double best = std::numeric_limits<double>::infinity();
    double bestAlpha = 0.05, bestBeta = 0.05, bestGamma = 0.05;
    State state;
    for (int a = 1; a <= 19; ++a) {
        for (int b = 1; b <= betas; ++b) {
            for (int g = 1; g <= gammas; ++g) {
                const double sse = run(a / 20.0, b / 20.0, g / 20.0, state);
                // A multiplicative season can divide by zero, and a combination whose sum turns
                // infinite or NaN is passed over. Ties keep the combination tried first, the one
                // with the smaller weights.
                if (std::isfinite(sse) && sse < best) {
                    best = sse;
                    bestAlpha = a / 20.0;
                    bestBeta = b / 20.0;
                    bestGamma = g / 20.0;
                }
            }
        }
    }
    if (!std::isfinite(best))
        throw TooFewPoints("no smoothing values fit the series");
    // The state is left from the last combination tried, so the best one is run again before
    // forecasting.
    run(bestAlpha, bestBeta, bestGamma, state);

    Fit fit;
    for (long h : steps) {
        double trendPart = 0;
        if (trend == Trend::Damped) {
            double power = 1;
            // The slope fades with each step: for h = 3 it is weighted by phi + phi^2 + phi^3
            // instead of 3.
            for (long j = 1; j <= h; ++j) {
                power *= phi;
                trendPart += power;
            }
            trendPart *= state.slope;
        } else if (hasTrend) {
            trendPart = static_cast<double>(h) * state.slope;
        }
        const double base = state.level + trendPart;
        // The slot is that of the target index n - 1 + h, so steps beyond one period reuse the
        // same seasons.
        const double si = state.seasons[(n - 1 + static_cast<std::size_t>(h)) % m];
        fit.forecasts.push_back(season == Season::Additive         ? base + si
                                : season == Season::Multiplicative ? base * si
                                                                   : base);
    }
    fit.parameters.push_back({"ALPHA", bestAlpha});
    if (hasTrend)
        fit.parameters.push_back({"BETA", bestBeta});
    if (hasSeason)
        fit.parameters.push_back({"GAMMA", bestGamma});
    if (trend == Trend::Damped)
        fit.parameters.push_back({"PHI", phi});
    if (hasSeason)
        fit.parameters.push_back({"PERIOD", static_cast<double>(m)});
    fit.parameters.push_back({"SSE", best});
    return fit;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The first three are the autoregressive, differencing and moving-average orders at lags of one
// step; the last three are the same at multiples of the period.
struct Orders {
    int p, d, q, sp, sd, sq;
};

// Differencing i turns levels[i] into levels[i + 1], so levels has one entry more than
// differenceLags. The coefficients follow the order of arLags and then maLags, and fitting,
// forecasting and reporting all rely on that.
struct ArimaModel {
    Orders orders{};
    std::vector<std::vector<double>> levels;  // the series before each differencing, then w
    std::vector<long> differenceLags;         // the lag of each differencing
    std::vector<long> arLags, maLags;
    std::vector<double> coefficients;  // constant, AR lags, MA lags
    std::vector<double> residuals;     // of w; 0 before the first fitted row
    double aic = 0, sigma2 = 0;
};

// The result is shorter by lag, and empty when x has no more than lag values.
std::vector<double> difference(const std::vector<double>& x, long lag) {
    std::vector<double> out;
    for (std::size_t t = static_cast<std::size_t>(lag); t < x.size(); ++t)
        out.push_back(x[t] - x[t - static_cast<std::size_t>(lag)]);
    return out;
}

std::optional<ArimaModel> fitArima(const std::vector<double>& y, const Orders& o, long period,
                                   double floor) {
    ArimaModel model;
    model.orders = o;
    model.levels.push_back(y);
    // Seasonal differences come first, then those of lag 1; differenceLags records the order for
    // forecastArima to undo.
    for (int i = 0; i < o.sd + o.d; ++i) {
        const long lag = i < o.sd ? period : 1;
        model.levels.push_back(difference(model.levels.back(), lag));
        model.differenceLags.push_back(lag);
    }
    // Refers into levels, so nothing may be added to levels from here on.
    const std::vector<double>& w = model.levels.back();
    const long n = static_cast<long>(w.size());
    for (int i = 1; i <= o.p; ++i)
        model.arLags.push_back(i);
    // Seasonal lags are added to the plain ones as separate terms, without products: p = 2, sp = 1
    // and a period of 12 give lags 1, 2 and 12.
    for (int i = 1; i <= o.sp; ++i)
        model.arLags.push_back(i * period);
    for (int i = 1; i <= o.q; ++i)
        model.maLags.push_back(i);
    for (int i = 1; i <= o.sq; ++i)
        model.maLags.push_back(i * period);
    const long maxAr = model.arLags.empty() ? 0 : model.arLags.back();
    const long maxMa = model.maLags.empty() ? 0 : model.maLags.back();

    // Stage 1: the residuals of a long autoregression stand in for the innovations.
    std::vector<double> innovations(static_cast<std::size_t>(std::max(n, 0L)), 0.0);
    long start = maxAr;
    if (maxMa > 0) {
        // Ten lags beyond the model's own, but at most a third of the values. With maxAr = 2 and
        // maxMa = 1, 60 values give k = 12 and 30 values give k = 10.
        const long k = std::min(std::max(maxAr, maxMa) + 10, n / 3);
        if (k < maxMa)
            return std::nullopt;
        Matrix xtx(static_cast<std::size_t>(k + 1));
        std::vector<double> xty(static_cast<std::size_t>(k + 1), 0.0);
        std::vector<double> row(static_cast<std::size_t>(k + 1));
        for (long t = k; t < n; ++t) {
            row[0] = 1.0;
            for (long l = 1; l <= k; ++l)
                row[static_cast<std::size_t>(l)] = w[static_cast<std::size_t>(t - l)];
            for (std::size_t i = 0; i < row.size(); ++i) {
                xty[i] += row[i] * w[static_cast<std::size_t>(t)];
                for (std::size_t j = 0; j < row.size(); ++j)
                    xtx(i, j) += row[i] * row[j];
            }
        }
        // A series that an autoregression fits exactly leaves the long one undetermined; any
        // of its solutions gives the same (zero) residuals.
        std::optional<std::vector<double>> direct = solveDirect(xtx, xty);
        // The system had to survive the direct attempt because the fallback solves the same one.
        const std::vector<double> longAr =
            direct ? std::move(*direct) : solveMinimumNorm(std::move(xtx), xty);
        for (long t = k; t < n; ++t) {
            double fitted = longAr[0];
            for (long l = 1; l <= k; ++l)
                fitted += longAr[static_cast<std::size_t>(l)] * w[static_cast<std::size_t>(t - l)];
            innovations[static_cast<std::size_t>(t)] = w[static_cast<std::size_t>(t)] - fitted;
        }
        // At this row lag maxMa reaches index k, the first innovation computed above; the earlier
        // ones are just zeros.
        start = std::max(maxAr, k + maxMa);
    }

    // Stage 2: the model's own regression on lagged values and lagged innovations.
    const std::size_t coefficients = 1 + model.arLags.size() + model.maLags.size();
    // Signed, because a short series can make it negative. There must be more rows than
    // coefficients: one AR and one MA lag make three with the constant, so four rows are the
    // least.
    const long rows = n - start;
    if (rows <= static_cast<long>(coefficients))
        return std::nullopt;
    std::vector<std::vector<double>> x;
    std::vector<double> target;
    for (long t = start; t < n; ++t) {
        std::vector<double> row{1.0};
        for (long l : model.arLags)
            row.push_back(w[static_cast<std::size_t>(t - l)]);
        for (long l : model.maLags)
            row.push_back(innovations[static_cast<std::size_t>(t - l)]);
        x.push_back(std::move(row));
        target.push_back(w[static_cast<std::size_t>(t)]);
    }
    std::optional<std::vector<double>> beta = leastSquares(x, target);
    if (!beta)
        return std::nullopt;
    model.coefficients = std::move(*beta);
    // Kept at the length of w so that the same index finds a value and its residual.
    model.residuals.assign(static_cast<std::size_t>(n), 0.0);
    double sse = 0;
    for (std::size_t r = 0; r < x.size(); ++r) {
        double fitted = 0;
        for (std::size_t i = 0; i < coefficients; ++i)
            fitted += model.coefficients[i] * x[r][i];
        const double e = target[r] - fitted;
        model.residuals[static_cast<std::size_t>(start) + r] = e;
        sse += e * e;
    }
    const double ne = static_cast<double>(rows);
    model.sigma2 = sse / ne;
    // The floor keeps the logarithm finite when the fit is exact. The extra 1 in the penalty
    // counts the variance as an estimated parameter.
    model.aic = ne * std::log(std::max(model.sigma2, floor)) +
                2.0 * static_cast<double>(coefficients + 1);
    return model;
}

// Runs the fitted equation forward on the differenced series. Forecasts are appended and feed
// later steps as lagged values, while future residuals are taken as their expected value, zero.
std::vector<double> forecastArima(const ArimaModel& model, long horizon) {
    std::vector<double> w = model.levels.back();
    std::vector<double> e = model.residuals;
    const std::size_t n = w.size();
    for (long h = 0; h < horizon; ++h) {
        const std::size_t t = n + static_cast<std::size_t>(h);
        double value = model.coefficients[0];
        std::size_t c = 1;
        for (long l : model.arLags)
            value += model.coefficients[c++] * w[t - static_cast<std::size_t>(l)];
        for (long l : model.maLags)
            value += model.coefficients[c++] * e[t - static_cast<std::size_t>(l)];
        w.push_back(value);
        e.push_back(0.0);
    }
    std::vector<double> future(w.end() - horizon, w.end());
    // Undo the differencing, the last one first.
    for (std::size_t i = model.differenceLags.size(); i-- > 0;) {
        // Each restored value is appended so that steps further ahead than lag can build on it.
        // After 1, 4, 9 with lag 1, differences 5 and 5 give 14 and then 19.
        std::vector<double> series = model.levels[i];
        const std::size_t lag = static_cast<std::size_t>(model.differenceLags[i]);
        for (double f : future)
            series.push_back(f + series[series.size() - lag]);
        future.assign(series.end() - horizon, series.end());
    }
    return future;
}

}  // namespace

// Fits each combination of orders in the search ranges and forecasts with the one of lowest AIC.
// Combinations that cannot be fitted are skipped, and ties keep the earlier one. Steps must be 1
// or more, since step h is read at index h - 1.
Fit arima(const std::vector<double>& y, const std::vector<long>& steps, const ArimaSearch& search) {
    double meanSquare = 0;
    for (double v : y)
        meanSquare += v * v;
    meanSquare /= static_cast<double>(y.size());
    // Scaled to the series so that exact fits are not ranked by rounding noise: a mean square of
    // 100 gives 1e-12. The smallest normal double keeps it positive for a series of zeros.
    const double floor = std::max(1e-14 * meanSquare, std::numeric_limits<double>::min());

    std::optional<ArimaModel> best;
    for (int p = search.p.low; p <= search.p.high; ++p)
        for (int d = search.d.low; d <= search.d.high; ++d)
            for (int q = search.q.low; q <= search.q.high; ++q)
                for (int sp = search.sp.low; sp <= search.sp.high; ++sp)
                    for (int sd = search.sd.low; sd <= search.sd.high; ++sd)
                        for (int sq = search.sq.low; sq <= search.sq.high; ++sq) {
                            std::optional<ArimaModel> m =
                                fitArima(y, {p, d, q, sp, sd, sq}, search.period, floor);
                            if (m && std::isfinite(m->aic) && (!best || m->aic < best->aic))
                                best = std::move(m);
                        }
    if (!best)
        throw TooFewPoints(points(y.size()) + " are too few for the ARIMA orders");

    // One recursion up to the furthest step covers the nearer ones too.
    const std::vector<double> future = forecastArima(*best, maxStep(steps));
    Fit fit;
    for (long h : steps)
        fit.forecasts.push_back(future[static_cast<std::size_t>(h - 1)]);
    const Orders& o = best->orders;
    fit.parameters = {{"P", double(o.p)},   {"D", double(o.d)},   {"Q", double(o.q)},
                      {"SP", double(o.sp)}, {"SD", double(o.sd)}, {"SQ", double(o.sq)},
                      {"CONSTANT", best->coefficients[0]}};
    // Walks the coefficients in the order fitArima laid them down, so these four loops cannot be
    // rearranged alone.
    std::size_t c = 1;
    for (int i = 1; i <= o.p; ++i)
        fit.parameters.push_back({"AR" + std::to_string(i), best->coefficients[c++]});
    for (int i = 1; i <= o.sp; ++i)
        fit.parameters.push_back({"SAR" + std::to_string(i), best->coefficients[c++]});
    for (int i = 1; i <= o.q; ++i)
        fit.parameters.push_back({"MA" + std::to_string(i), best->coefficients[c++]});
    for (int i = 1; i <= o.sq; ++i)
        fit.parameters.push_back({"SMA" + std::to_string(i), best->coefficients[c++]});
    fit.parameters.push_back({"SIGMA2", best->sigma2});
    fit.parameters.push_back({"AIC", best->aic});
    return fit;
}

// ---------------------------------------------------------------------------------------------

Fit spectral(const std::vector<double>& y, const std::vector<long>& steps) {
    const std::size_t n = y.size();
    if (n < 4)
        throw TooFewPoints(points(n) + " where spectral analysis needs 4");
    const std::vector<double> power = detrendedPeriodogram(y);
    const double largest = *std::max_element(power.begin(), power.end());
    std::vector<std::size_t> order(power.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Strongest first; equal powers keep the lower frequency ahead.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return power[a] > power[b]; });
    std::vector<std::size_t> chosen;  // frequencies k
    // Starts at 2 for the intercept and the slope.
    std::size_t columns = 2;
    if (periodic(y, largest)) {
        for (std::size_t i : order) {
            const std::size_t k = i + 1;
            // At k = n / 2 the sine is zero at every index and would make the regression singular,
            // so that harmonic has only a cosine.
            const std::size_t more = 2 * k == n ? 1 : 2;
            // Stops at the first harmonic that is too weak, is the sixth, or would leave no more
            // values than columns. With n = 8, two full harmonics make 6 columns and a third would
            // reach 8.
            if (power[i] < largest / 5.0 || chosen.size() == 5 || columns + more >= n)
                break;
            chosen.push_back(k);
            columns += more;
        }
    }
    // Builds the regression row for fitting and forecasting alike, so the columns always match the
    // coefficients.
    auto row = [&](double t) {
        std::vector<double> r{1.0, t};
        for (std::size_t k : chosen) {
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) * t /
                                 static_cast<double>(n);
            r.push_back(std::cos(angle));
            if (2 * k != n)
                r.push_back(std::sin(angle));
        }
        return r;
    };
    std::vector<std::vector<double>> x;
    for (std::size_t t = 0; t < n; ++t)
        x.push_back(row(static_cast<double>(t)));
    // Trend and harmonics are fitted together on the original values, because over a finite series
    // they overlap; the line removed earlier only served to find the frequencies.
    const std::optional<std::vector<double>> beta = leastSquares(x, y);
    if (!beta)
        throw TooFewPoints(points(n) + " cannot separate the trend and the harmonics");

    Fit fit;
    for (long h : steps) {
        const std::vector<double> r = row(static_cast<double>(n - 1) + static_cast<double>(h));
        double value = 0;
        for (std::size_t i = 0; i < r.size(); ++i)
            value += (*beta)[i] * r[i];
        fit.forecasts.push_back(value);
    }
    fit.parameters = {{"INTERCEPT", (*beta)[0]}, {"SLOPE", (*beta)[1]},
                      {"HARMONICS", double(chosen.size())}};
    // Follows the column order of row. Where there is no sine column, SIN is reported as 0 and c
    // stays put.
    std::size_t c = 2;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        fit.parameters.push_back(
            {"FREQUENCY" + number, static_cast<double>(chosen[i]) / static_cast<double>(n)});
        fit.parameters.push_back({"COS" + number, (*beta)[c++]});
        fit.parameters.push_back({"SIN" + number, 2 * chosen[i] == n ? 0.0 : (*beta)[c++]});
    }
    return fit;
}

// Returns the period of the strongest cycle in steps, or 0 when the series has fewer than 4 values
// or shows no cycle. The result lies between 2 and n, so it can be too long for
// seasonalTrendDecomposition, which needs two whole periods.
long dominantPeriod(const std::vector<double>& y) {
    if (y.size() < 4)
        return 0;
    const std::vector<double> power = detrendedPeriodogram(y);
    const auto largest = std::max_element(power.begin(), power.end());
    if (!periodic(y, *largest))
        return 0;
    const std::size_t k = static_cast<std::size_t>(largest - power.begin()) + 1;
    // Rounded to whole steps, with halves going up: 50 values and k = 4 give 12.5 and so 13.
    return std::lround(static_cast<double>(y.size()) / static_cast<double>(k));
}

// ---------------------------------------------------------------------------------------------

Fit seasonalTrendDecomposition(const std::vector<double>& y, const std::vector<long>& steps,
                               long period) {
    const std::size_t n = y.size();
    const std::size_t m = static_cast<std::size_t>(period);
    // Two periods leave at least m consecutive averages, so each slot gets a value and no
    // seasonCount is zero. With m = 12 and n = 24 the averages cover indices 6 to 17.
    if (n < 2 * m)
        throw TooFewPoints(points(n) + " where the decomposition needs two periods of " +
                           std::to_string(m));
    const std::size_t half = m / 2;
    // The centred moving average, at half .. n - 1 - half.
    std::vector<double> trend;
    for (std::size_t t = half; t + half < n; ++t) {
        double sum = 0;
        if (m % 2 == 1) {
            for (std::size_t i = t - half; i <= t + half; ++i)
                sum += y[i];
        } else {
            // An even period has no middle value, so the window spans m + 1 values with half
            // weight at the ends. For m = 4 the weights 0.5, 1, 1, 1, 0.5 add up to 4 and count
            // each slot equally.
            sum = 0.5 * (y[t - half] + y[t + half]);
            for (std::size_t i = t - half + 1; i < t + half; ++i)
                sum += y[i];
        }
        trend.push_back(sum / static_cast<double>(m));
    }
    std::vector<double> seasonSum(m, 0.0), seasonCount(m, 0.0);
    for (std::size_t i = 0; i < trend.size(); ++i) {
        // trend[i] belongs to index half + i; slots are numbered by series index, as the forecasts
        // below expect.
        const std::size_t t = half + i;
        seasonSum[t % m] += y[t] - trend[i];
        seasonCount[t % m] += 1.0;
    }
    std::vector<double> season(m);
    double mean = 0;
    for (std::size_t p = 0; p < m; ++p) {
        season[p] = seasonSum[p] / seasonCount[p];
        mean += season[p] / static_cast<double>(m);
    }
    // The seasons are made to sum to zero so that they carry no level of their own.
    for (double& s : season)
        s -= mean;
    // Starting at half expresses the line in series indices, so it can be extended directly to the
    // index of a forecast.
    const auto [intercept, slope] = fitLine(trend, half);

    Fit fit;
    for (long h : steps) {
        const std::size_t t = n - 1 + static_cast<std::size_t>(h);
        fit.forecasts.push_back(intercept + slope * static_cast<double>(t) + season[t % m]);
    }
    fit.parameters = {{"PERIOD", double(m)}, {"INTERCEPT", intercept}, {"SLOPE", slope}};
    for (std::size_t p = 0; p < m; ++p)
        fit.parameters.push_back({"SEASON" + std::to_string(p + 1), season[p]});
    return fit;
}

}  // namespace crvsim::ts
