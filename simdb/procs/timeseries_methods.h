// The fitting methods of TIMESERIES, on one series laid on its time grid: the values at grid
// points 0, 1, ..., n - 1 (gaps already filled) and the forecasts asked for as step counts after
// the last point (1 is the next grid point).
//
// Each method returns the forecasts at the asked steps, in their order, and its named parameters
// (orders, coefficients, smoothing values, frequencies). A series too short for the chosen form
// is refused by throwing TooFewPoints, which the procedure turns into its error naming the
// series.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace crvsim::ts {

struct TooFewPoints : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct NamedValue {
    std::string name;
    double value = 0.0;
};

struct Fit {
    std::vector<double> forecasts;  // one per asked step
    std::vector<NamedValue> parameters;
};

// Fills the missing values of `values` (nothing at a grid point) from the known ones: linearly
// between neighbours, or by the natural cubic spline through every known point. The first and
// last values must be known.
std::vector<double> interpolate(const std::vector<std::optional<double>>& values, bool spline);

// ---- exponential smoothing ----

enum class Trend { None, Additive, Damped };
enum class Season { None, Additive, Multiplicative };

inline constexpr double kDampedPhi = 0.98;

// Holt-Winters smoothing with the given trend and season (period in steps, 2 or more when there
// is a season). Alpha, beta and gamma minimise the sum of squared one-step errors over the grid
// 0.05, 0.10, ..., 0.95 (the first minimum in that order wins). Start values: without a season
// the level is the second point and the trend the difference of the first two; with one the
// level and the season come from the first season and the trend from the first two seasons
// (the mean of y[m + i] - y[i] over m, i < m), the level placed at the first season's last point.
Fit exponentialSmoothing(const std::vector<double>& y, const std::vector<long>& steps,
                         Trend trend, Season season, long period);

// ---- ARIMA ----

// The range of one order: the values from `low` to `high` are tried.
struct OrderRange {
    int low = 0;
    int high = 0;
};

struct ArimaSearch {
    OrderRange p, d, q, sp, sd, sq;
    long period = 0;  // steps; 0 or 1: no seasonal terms
};

// ARIMA(p, d, q)(SP, SD, SQ) at the period by Hannan-Rissanen two-stage least squares (a long
// autoregression's residuals stand in for the innovations), seasonal terms as lags at multiples
// of the period, with a constant. Every combination of the ranges is fitted; the lowest AIC
// (n ln(SSE / n) + 2 (coefficients + 1), the error variance floored at 1e-14 times the series'
// mean square) wins, the first in order on a tie.
Fit arima(const std::vector<double>& y, const std::vector<long>& steps, const ArimaSearch& search);

// ---- spectral analysis ----

// A least-squares linear trend plus the harmonics at the Fourier frequencies k / n whose
// periodogram value (of the detrended series) is at least a fifth of the largest, at most the
// five largest, fitted jointly by least squares and extrapolated.
Fit spectral(const std::vector<double>& y, const std::vector<long>& steps);

// The period, in steps, of the largest periodogram value of the detrended series (n / k
// rounded); 0 when the series has no periodic part.
long dominantPeriod(const std::vector<double>& y);

// ---- seasonal-trend decomposition ----

// Classical additive decomposition: the centred moving average of the period as the trend,
// seasonal means of the detrended values shifted to sum to 0; the forecast is the trend's
// least-squares line plus the season. Needs two full periods.
Fit seasonalTrendDecomposition(const std::vector<double>& y, const std::vector<long>& steps,
                               long period);

}  // namespace crvsim::ts
