// Neumaier compensated summation of portfolio values, sensitivities and cashflow amounts.
#pragma once

#include <cmath>

#include "utils/errors.hpp"

namespace kestrix::math {

// Inline, with its refusals out of line: a portfolio adds every member's every sensitivity row
// through it.
struct CompensatedSum {
  double sum = 0.0;
  double compensation = 0.0;  // accumulated rounding correction

  // Adds one term; a non-finite term or plain sum, or a non-finite total, is refused and leaves
  // the sum as it was.
  [[nodiscard]] utils::Result<void> add(double term) {
    const double t = term + sum;
    if (!std::isfinite(term) || !std::isfinite(t)) return refuse_nonfinite();
    // The smaller of the two operands is the one whose low-order bits the addition lost.
    const double correction =
        std::fabs(term) <= std::fabs(sum) ? (sum - t) + term : (term - t) + sum;
    const double new_compensation = correction + compensation;
    if (!std::isfinite(t + new_compensation)) return refuse_overflow();
    sum = t;
    compensation = new_compensation;
    return {};
  }

  [[nodiscard]] double total() const noexcept { return sum + compensation; }

 private:
  [[gnu::cold]] static utils::Result<void> refuse_nonfinite();
  [[gnu::cold]] static utils::Result<void> refuse_overflow();
};

}  // namespace kestrix::math
