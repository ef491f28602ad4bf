// The Cholesky factor of a semi-definite matrix, with an indefiniteness tolerance scaled by its
// diagonal, and square solves by Eigen's fully pivoted LU.
#include "math/linalg.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace kestrix::math {

utils::Result<Matrix> cholesky(const Matrix& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i].size() != n) {
      return std::unexpected(utils::KXError::invalid_value(
          fmt::format("cholesky: matrix must be square, row {} has {} entries, expected {}", i,
                      a[i].size(), n)));
    }
  }
  // Pivots below zero by more than rounding can explain mean the matrix is indefinite; the
  // tolerance scales with the largest finite diagonal entry (an infinite one would waive it).
  double scale = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(a[i][i])) scale = std::max(scale, std::fabs(a[i][i]));
  }
  const double indefinite_below = -1e-10 * scale;

  Matrix l(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      // Starting from -0 keeps s = -0 for the first column, as a sum over no terms.
      double s = -0.0;
      for (std::size_t k = 0; k < j; ++k) s += l[i][k] * l[j][k];
      if (j == i) {
        const double pivot = a[i][i] - s;
        if (pivot < indefinite_below) {
          return std::unexpected(utils::KXError::invalid_value(fmt::format(
              "cholesky: matrix is not positive semi-definite (pivot {} at row {})", pivot, i)));
        }
        // A negative or NaN pivot becomes 0.
        l[i][i] = std::sqrt(pivot > 0.0 ? pivot : 0.0);
      } else if (std::fabs(l[j][j]) > 1e-14) {
        l[i][j] = (a[i][j] - s) / l[j][j];
      }
    }
  }
  return l;
}

std::optional<std::vector<double>> lu_solve(std::span<const double> a_row_major,
                                            std::span<const double> b) {
  const auto n = static_cast<Eigen::Index>(b.size());
  if (a_row_major.size() != b.size() * b.size()) return std::nullopt;
  using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const Eigen::Map<const RowMajor> a(a_row_major.data(), n, n);
  const Eigen::Map<const Eigen::VectorXd> rhs(b.data(), n);
  const Eigen::FullPivLU<Eigen::MatrixXd> lu(a);
  if (!lu.isInvertible()) return std::nullopt;
  const Eigen::VectorXd x = lu.solve(rhs);
  return std::vector<double>(x.data(), x.data() + n);
}

}  // namespace kestrix::math
