// Bisection on a bracket with a sign change.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "math/solvers/solvertraits.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::math {

namespace detail {

// +1 for positive values and +0, -1 for negative values and -0, NaN for NaN: a NaN sign never
// equals another sign.
[[nodiscard]] inline double sign_of(double v) noexcept {
  return std::isnan(v) ? std::numeric_limits<double>::quiet_NaN() : std::copysign(1.0, v);
}

// Halves are added separately when either end is large enough for a + b to overflow.
[[nodiscard]] inline double midpoint(double a, double b) noexcept {
  constexpr double kHalfMax = 8.988465674311579e307;
  if (std::fabs(a) <= kHalfMax && std::fabs(b) <= kHalfMax) return (a + b) * 0.5;
  return a * 0.5 + b * 0.5;
}

}  // namespace detail

struct Bisection {
  double lower = 0.0;  // either end of the bracket may be the larger
  double upper = 0.0;
  double tolerance = 0.0;           // converged when |f(mid)| < tolerance
  std::int64_t max_iterations = 0;  // zero or negative: no bisection step

  // Calls f at lower, upper, then at each midpoint; once the budget is spent, one more midpoint
  // is returned without a tolerance test. Objective failures pass through unchanged, and a stop
  // of the caller's run (utils/interrupt.hpp) ends the search before the next midpoint. An
  // objective that saw the stop may have answered meaninglessly, so a stop also comes before
  // the refusal of a bracket and before a spent budget is reported.
  template <class F>
    requires ContFunc<F, double, double>
  [[nodiscard]] utils::Result<OptimizerSolution<double>> solve(const F& f) const {
    double lo = lower;
    double hi = upper;
    KX_TRY(f_lo, f.call(lo));
    KX_TRY(f_hi, f.call(hi));
    double sign_lo = detail::sign_of(f_lo);
    if (sign_lo == detail::sign_of(f_hi)) {
      return std::unexpected(utils::unless_stopped(
          utils::KXError::solver("Bisection requires a sign change over the bracket.")));
    }
    for (std::int64_t it = 0; it < max_iterations; ++it) {
      KX_CHECK(utils::check_interrupt());
      const double mid = detail::midpoint(lo, hi);
      KX_TRY(f_mid, f.call(mid));
      if (std::fabs(f_mid) < tolerance)
        return OptimizerSolution<double>{std::nullopt, mid, f_mid, false};
      const double sign_mid = detail::sign_of(f_mid);
      if (sign_mid == sign_lo) {
        lo = mid;
        sign_lo = sign_mid;
      } else {
        hi = mid;  // a NaN residual moves the upper end
      }
    }
    const double mid = detail::midpoint(lo, hi);
    KX_TRY(f_mid, f.call(mid));
    KX_CHECK(utils::check_interrupt());
    return OptimizerSolution<double>{std::nullopt, mid, f_mid, true};
  }
};

}  // namespace kestrix::math
