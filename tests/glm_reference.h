// The tests' own generalized-linear-model fit: IRLS whose every step is a
// weighted least-squares fit by QR (modified Gram-Schmidt), unlike the
// simulator's Cholesky solve of the normal equations.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "build_fixture.h"

namespace glmtest {

// A link for the reference fit: g^-1 and d mu / d eta as functions of eta, g of mu.
struct RefLink {
    std::function<double(double)> g;
    std::function<double(double)> mu;
    std::function<double(double)> dmu;
};
inline const RefLink kLog{[](double m) { return std::log(m); },
                          [](double e) { return std::exp(e); },
                          [](double e) { return std::exp(e); }};
inline const RefLink kLogit{[](double m) { return std::log(m / (1 - m)); },
                            [](double e) { return 1 / (1 + std::exp(-e)); },
                            [](double e) {
                                const double m = 1 / (1 + std::exp(-e));
                                return m * (1 - m);
                            }};
inline const RefLink kInverse{[](double m) { return 1 / m; }, [](double e) { return 1 / e; },
                              [](double e) { return -1 / (e * e); }};

// The reference IRLS: each step a weighted least-squares fit by QR (modified Gram-Schmidt of
// the test fixture), iterated until the coefficients stop moving.
inline std::vector<double> ReferenceIrls(const std::vector<std::vector<double>>& x,
                                         const std::vector<double>& y,
                                         const std::vector<double>& prior,
                                         const std::function<double(double)>& variance,
                                         const RefLink& link, std::vector<double> mu) {
    std::vector<double> beta(x.size(), 0.0);
    std::vector<double> eta(y.size());
    for (std::size_t r = 0; r < y.size(); ++r)
        eta[r] = link.g(mu[r]);
    for (int iteration = 0; iteration < 200; ++iteration) {
        std::vector<std::vector<double>> wx(x.size(), std::vector<double>(y.size()));
        std::vector<double> wz(y.size());
        for (std::size_t r = 0; r < y.size(); ++r) {
            const double d = link.dmu(eta[r]);
            const double w = std::sqrt(prior[r] * d * d / variance(mu[r]));
            wz[r] = w * (eta[r] + (y[r] - mu[r]) / d);
            for (std::size_t j = 0; j < x.size(); ++j)
                wx[j][r] = w * x[j][r];
        }
        const std::vector<double> next = buildtest::LeastSquares(wx, wz, false);
        double change = 0.0;
        for (std::size_t j = 0; j < beta.size(); ++j)
            change = std::max(change, std::fabs(next[j] - beta[j]));
        beta = next;
        for (std::size_t r = 0; r < y.size(); ++r) {
            eta[r] = 0.0;
            for (std::size_t j = 0; j < x.size(); ++j)
                eta[r] += beta[j] * x[j][r];
            mu[r] = link.mu(eta[r]);
        }
        if (change < 1e-14)
            break;
    }
    return beta;
}

}  // namespace glmtest
