// The principal components of two columns in closed form, for the tests of
// the principal-components procedures, builder and applier: the 2x2 matrix
// C = Z'Z / (n - 1) of the standardised columns and its eigenvalues and unit
// eigenvectors by the quadratic formula, signed so that the larger-magnitude
// loading is positive (the first when both are equal).
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace pcaref {

struct TwoColumns {
    double mean[2] = {0, 0};
    double deviation[2] = {0, 0};
    bool center = false;
    bool scale = false;
    double eigenvalue[2] = {0, 0};  // descending
    double loading[2][2] = {};      // loading[component][column]

    double z(int column, double value) const {
        double v = center ? value - mean[column] : value;
        return scale ? v / deviation[column] : v;
    }
    // Component `c` (0 or 1) of the row (x, y).
    double score(int c, double x, double y) const {
        return z(0, x) * loading[c][0] + z(1, y) * loading[c][1];
    }
};

inline TwoColumns Reference(const std::vector<double>& x, const std::vector<double>& y, bool center,
                            bool scale) {
    TwoColumns out;
    out.center = center;
    out.scale = scale;
    const double n = static_cast<double>(x.size());
    const std::vector<double>* columns[2] = {&x, &y};
    for (int c = 0; c < 2; ++c) {
        double sum = 0;
        for (double v : *columns[c])
            sum += v;
        out.mean[c] = sum / n;
        double squares = 0;
        for (double v : *columns[c])
            squares += (v - out.mean[c]) * (v - out.mean[c]);
        out.deviation[c] = std::sqrt(squares / (n - 1));
    }
    double a = 0, b = 0, d = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double zx = out.z(0, x[i]);
        const double zy = out.z(1, y[i]);
        a += zx * zx;
        b += zx * zy;
        d += zy * zy;
    }
    a /= n - 1;
    b /= n - 1;
    d /= n - 1;
    const double half = (a + d) / 2;
    const double root = std::sqrt((a - d) * (a - d) / 4 + b * b);
    out.eigenvalue[0] = half + root;
    out.eigenvalue[1] = half - root;
    for (int c = 0; c < 2; ++c) {
        // (C - lambda I) v = 0: v = (b, lambda - a), or (lambda - d, b), whichever is longer.
        double v0 = b, v1 = out.eigenvalue[c] - a;
        const double w0 = out.eigenvalue[c] - d, w1 = b;
        if (w0 * w0 + w1 * w1 > v0 * v0 + v1 * v1) {
            v0 = w0;
            v1 = w1;
        }
        if (v0 == 0 && v1 == 0) {  // C diagonal
            v0 = (c == 0) == (a >= d) ? 1 : 0;
            v1 = 1 - v0;
        }
        const double norm = std::hypot(v0, v1);
        v0 /= norm;
        v1 /= norm;
        const bool tie = std::fabs(std::fabs(v0) - std::fabs(v1)) <= 1e-9;
        const double lead = tie || std::fabs(v0) > std::fabs(v1) ? v0 : v1;
        if (lead < 0) {
            v0 = -v0;
            v1 = -v1;
        }
        out.loading[c][0] = v0;
        out.loading[c][1] = v1;
    }
    return out;
}

}  // namespace pcaref
