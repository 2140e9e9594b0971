// Dense linear algebra for the fitting procedures: a matrix, a direct solver, the
// eigen-decomposition of a symmetric matrix and the minimum-norm solver built on it.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace crvsim {

// A dense matrix, row by row.
class Matrix {
public:
    explicit Matrix(std::size_t n) : Matrix(n, n) {}
    Matrix(std::size_t rows, std::size_t columns)
        : rows_(rows), columns_(columns), cells_(rows * columns, 0.0) {}
    std::size_t rows() const { return rows_; }
    std::size_t columns() const { return columns_; }
    double& operator()(std::size_t r, std::size_t c) { return cells_[r * columns_ + c]; }
    double operator()(std::size_t r, std::size_t c) const { return cells_[r * columns_ + c]; }
    void swapRows(std::size_t a, std::size_t b) {
        for (std::size_t c = 0; c < columns_; ++c)
            std::swap(cells_[a * columns_ + c], cells_[b * columns_ + c]);
    }

private:
    std::size_t rows_;
    std::size_t columns_;
    std::vector<double> cells_;
};

// Solves a * x = b (a square) by Gaussian elimination with partial pivoting; nothing when a is
// singular relative to its own scale (a pivot at most 1e-12 times the largest diagonal value,
// or 1e-12 when that is below 1).
std::optional<std::vector<double>> solveDirect(Matrix a, std::vector<double> b);

struct SymmetricEigen {
    std::vector<double> values;  // in no particular order
    Matrix vectors;              // column j is the unit eigenvector of values[j]
};

// The eigen-decomposition of a symmetric matrix by cyclic Jacobi rotations.
SymmetricEigen symmetricEigen(Matrix a);

// The minimum-norm solution of a * x = b for a symmetric positive semi-definite a: the
// eigen-directions whose eigenvalue is at most n * 1e-12 times the largest are left out (the
// directions the data do not determine). The normal-equation form of solving by singular values.
std::vector<double> solveMinimumNorm(Matrix a, const std::vector<double>& b);

struct SingularValues {
    std::vector<double> values;  // one per column of the matrix, in no particular order
    Matrix vectors;              // column j is the right singular vector of values[j]
};

// The singular values and right singular vectors of a (rows by columns) by one-sided Jacobi
// rotations of its columns, without forming a's cross-product matrix.
SingularValues singularValues(Matrix a);

}  // namespace crvsim
