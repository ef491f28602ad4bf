// The parts of the vector Newton solver that take no number type: the largest residual, the
// Jacobian as one flat square and the positivity test of a step.
#include "math/solvers/vectornewton.hpp"

#include <algorithm>

namespace kestrix::math::detail {

double largest_residual(const std::vector<double>& r) noexcept {
  double m = 0.0;
  for (double v : r) {
    if (!std::isnan(v)) m = std::max(m, std::fabs(v));
  }
  return m;
}

std::optional<std::vector<double>> flatten_square(const Matrix& j, std::size_t n) {
  if (j.size() != n) return std::nullopt;
  std::vector<double> flat;
  flat.reserve(n * n);
  for (const auto& row : j) {
    if (row.size() != n) return std::nullopt;
    flat.insert(flat.end(), row.begin(), row.end());
  }
  return flat;
}

bool admissible(const std::vector<double>& x) noexcept {
  return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v) && v > 0.0; });
}

}  // namespace kestrix::math::detail
