/*
 * Solves linear systems and decomposes matrices for callers that hold small dense problems in
 * memory. solveDirect gives up on a singular matrix, whereas solveMinimumNorm goes through
 * symmetricEigen and still answers. Both decompositions repeat sweeps of plane rotations over all
 * column pairs, collecting the rotations in a matrix that starts as the identity, and stop after
 * 100 sweeps at the latest. Matrices to be changed are taken by value, so the work happens on a
 * local copy.
 */
#include "simdb/procs/shared/linalg.h"

#include <algorithm>
#include <cmath>

namespace crvsim {

std::optional<std::vector<double>> solveDirect(Matrix a, std::vector<double> b) {
    const std::size_t n = b.size();
    double scale = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        scale = std::max(scale, std::fabs(a(i, i)));
    // A largest diagonal of 5e6 gives a tolerance of 5e-6; one of 0.01 gives 1e-12.
    const double tolerance = std::max(scale, 1.0) * 1e-12;
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        // Taking the largest remaining entry as pivot keeps every factor below at most 1 in size,
        // which limits the growth of rounding errors.
        for (std::size_t r = col + 1; r < n; ++r)
            if (std::fabs(a(r, col)) > std::fabs(a(pivot, col)))
                pivot = r;
        if (std::fabs(a(pivot, col)) <= tolerance)
            return std::nullopt;
        a.swapRows(col, pivot);
        std::swap(b[col], b[pivot]);
        for (std::size_t r = col + 1; r < n; ++r) {
            // Computed before the inner loop, which starts at `col` and so overwrites a(r, col)
            // with its eliminated value.
            const double factor = a(r, col) / a(col, col);
            for (std::size_t c = col; c < n; ++c)
                a(r, c) -= factor * a(col, c);
            b[r] -= factor * b[col];
        }
    }
    std::vector<double> x(n);
    // Back substitution runs from the last unknown up, since each row needs the ones after it.
    // Testing before decrementing lets the unsigned index reach 0 and stop without wrapping.
    for (std::size_t i = n; i-- > 0;) {
        double sum = b[i];
        for (std::size_t c = i + 1; c < n; ++c)
            sum -= a(i, c) * x[c];
        x[i] = sum / a(i, i);
    }
    return x;
}

// The input must be square and symmetric: convergence is judged on the upper triangle alone.
SymmetricEigen symmetricEigen(Matrix a) {
    const std::size_t n = a.rows();
    Matrix v(n);
    for (std::size_t i = 0; i < n; ++i)
        v(i, i) = 1.0;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0;
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q)
                off += a(p, q) * a(p, q);
        if (off < 1e-30)
            break;
        for (std::size_t p = 0; p < n; ++p) {
            for (std::size_t q = p + 1; q < n; ++q) {
                // An entry that is already zero needs no rotation, and would be a zero divisor in
                // theta.
                if (a(p, q) == 0.0)
                    continue;
                const double theta = (a(q, q) - a(p, p)) / (2.0 * a(p, q));
                // Picks the smaller of the two tangents that zero a(p, q), so the angle is at most
                // 45 degrees. For rows (2, 1) and (1, 2), theta is 0 and t is 1, and the diagonal
                // becomes 1 and 3, the eigenvalues.
                const double t =
                    (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                for (std::size_t k = 0; k < n; ++k) {
                    const double akp = a(k, p);
                    const double akq = a(k, q);
                    a(k, p) = c * akp - s * akq;
                    a(k, q) = s * akp + c * akq;
                }
                // Rotating the rows must follow the column pass and use its results; only both
                // together preserve symmetry and the eigenvalues.
                for (std::size_t k = 0; k < n; ++k) {
                    const double apk = a(p, k);
                    const double aqk = a(q, k);
                    a(p, k) = c * apk - s * aqk;
                    a(q, k) = s * apk + c * aqk;
                }
                // Only the columns of v turn, so column j stays paired with the diagonal entry
                // a(j, j).
                for (std::size_t k = 0; k < n; ++k) {
                    const double vkp = v(k, p);
                    const double vkq = v(k, q);
                    v(k, p) = c * vkp - s * vkq;
                    v(k, q) = s * vkp + c * vkq;
                }
            }
        }
    }
    SymmetricEigen out{std::vector<double>(n), std::move(v)};
    for (std::size_t i = 0; i < n; ++i)
        out.values[i] = a(i, i);
    return out;
}

std::vector<double> solveMinimumNorm(Matrix a, const std::vector<double>& b) {
    const std::size_t n = b.size();
    const SymmetricEigen eigen = symmetricEigen(std::move(a));
    double largest = 0.0;
    for (double value : eigen.values)
        largest = std::max(largest, std::fabs(value));
    // With 3 unknowns and a largest eigenvalue of 200 the cutoff is 6e-10. For an all-zero matrix
    // it is 0, the comparison still holds for each eigenvalue, and the result is the zero vector.
    const double cutoff = largest * static_cast<double>(n) * 1e-12;
    std::vector<double> x(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        if (std::fabs(eigen.values[j]) <= cutoff)
            continue;  // a direction the data do not determine
        // Measures b along the unit eigenvector, divides by the eigenvalue and adds that much of
        // the vector to x. Directions skipped above contribute nothing, which is what keeps the
        // norm minimal.
        double projection = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            projection += eigen.vectors(k, j) * b[k];
        projection /= eigen.values[j];
        for (std::size_t k = 0; k < n; ++k)
            x[k] += eigen.vectors(k, j) * projection;
    }
    return x;
}

SingularValues singularValues(Matrix a) {
    const std::size_t m = a.rows();
    const std::size_t n = a.columns();
    Matrix v(n);
    for (std::size_t i = 0; i < n; ++i)
        v(i, i) = 1.0;
    // Rotate pairs of columns until every pair is orthogonal to rounding; the column norms are
    // then the singular values and the accumulated rotations the right singular vectors.
    for (int sweep = 0; sweep < 100; ++sweep) {
        bool rotated = false;
        for (std::size_t p = 0; p < n; ++p) {
            for (std::size_t q = p + 1; q < n; ++q) {
                double alpha = 0.0;
                double beta = 0.0;
                double gamma = 0.0;
                for (std::size_t k = 0; k < m; ++k) {
                    alpha += a(k, p) * a(k, p);
                    beta += a(k, q) * a(k, q);
                    gamma += a(k, p) * a(k, q);
                }
                // The test is relative to the columns' lengths: with alpha 4 and beta 9 the limit
                // is 6e-15. The separate zero test also covers a column of zeros.
                if (gamma == 0.0 || std::fabs(gamma) <= 1e-15 * std::sqrt(alpha * beta))
                    continue;
                rotated = true;
                // The same tangent formula as in symmetricEigen, applied to the pair's 2 by 2
                // cross products, which are computed afresh for each pair.
                const double zeta = (beta - alpha) / (2.0 * gamma);
                const double t =
                    (zeta >= 0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
                const double c = 1.0 / std::sqrt(1.0 + t * t);
                const double s = c * t;
                for (std::size_t k = 0; k < m; ++k) {
                    const double akp = a(k, p);
                    const double akq = a(k, q);
                    a(k, p) = c * akp - s * akq;
                    a(k, q) = s * akp + c * akq;
                }
                // v has n rows while a has m, hence a loop of its own. The current a always equals
                // the original a times v, up to rounding.
                for (std::size_t k = 0; k < n; ++k) {
                    const double vkp = v(k, p);
                    const double vkq = v(k, q);
                    v(k, p) = c * vkp - s * vkq;
                    v(k, q) = s * vkp + c * vkq;
                }
            }
        }
        if (!rotated)
            break;
    }
    // There is one value per column even when the matrix has fewer rows than columns; the surplus
    // ones come out at about zero.
    SingularValues out{std::vector<double>(n, 0.0), std::move(v)};
    for (std::size_t j = 0; j < n; ++j) {
        double norm = 0.0;
        for (std::size_t k = 0; k < m; ++k)
            norm += a(k, j) * a(k, j);
        out.values[j] = std::sqrt(norm);
    }
    return out;
}

}  // namespace crvsim
