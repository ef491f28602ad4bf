// Dense linear algebra on row-major matrices of plain doubles.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "math/solvers/solvertraits.hpp"
#include "utils/errors.hpp"

namespace kestrix::math {

// Lower-triangular L with L L^T = a, row by row. A positive semi-definite matrix is accepted:
// a pivot that rounding pushed slightly below zero becomes 0, and the column below a pivot of
// magnitude at most 1e-14 stays 0 (perfectly correlated factors). A matrix that is not square,
// or clearly indefinite, is refused with InvalidValueErr.
[[nodiscard]] utils::Result<Matrix> cholesky(const Matrix& a);

// Solution of A x = b by LU factorisation with full pivoting; absent when A is singular.
// `a_row_major` holds the n x n matrix row after row.
[[nodiscard]] std::optional<std::vector<double>> lu_solve(std::span<const double> a_row_major,
                                                          std::span<const double> b);

}  // namespace kestrix::math
