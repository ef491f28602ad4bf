// Neumaier's compensated addition, refusing non-finite terms and a total that overflows.
#include "math/compensatedsum.hpp"

#include <cmath>

namespace kestrix::math {

utils::Result<void> CompensatedSum::add(double term) {
  const double t = term + sum;
  if (!std::isfinite(term) || !std::isfinite(t)) {
    return std::unexpected(utils::KXError::invalid_value("Nonfinite aggregation result"));
  }
  // The smaller of the two operands is the one whose low-order bits the addition lost.
  const double correction = std::fabs(term) <= std::fabs(sum) ? (sum - t) + term : (term - t) + sum;
  const double new_compensation = correction + compensation;
  if (!std::isfinite(t + new_compensation)) {
    return std::unexpected(utils::KXError::invalid_value("Aggregation overflow"));
  }
  sum = t;
  compensation = new_compensation;
  return {};
}

}  // namespace kestrix::math
