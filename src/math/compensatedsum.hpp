// Neumaier compensated summation of portfolio values, sensitivities and cashflow amounts.
#pragma once

#include "utils/errors.hpp"

namespace kestrix::math {

struct CompensatedSum {
  double sum = 0.0;
  double compensation = 0.0;  // accumulated rounding correction

  // Adds one term; a non-finite term or plain sum, or a non-finite total, is refused and leaves
  // the sum as it was.
  [[nodiscard]] utils::Result<void> add(double term);

  [[nodiscard]] double total() const noexcept { return sum + compensation; }
};

}  // namespace kestrix::math
