// Volatilities by time for the lognormal spot model: a constant one, a piecewise-constant one, and
// the forward volatilities implied by a term structure of Black volatilities.
#pragma once

#include <utility>
#include <vector>

#include "models/montecarloengine.hpp"
#include "utils/errors.hpp"

namespace kestrix::volatility {

class ConstantVolatility final : public models::TimeDependentVolatility {
 public:
  explicit ConstantVolatility(double volatility) noexcept : volatility_(volatility) {}

  [[nodiscard]] utils::Result<double> vol(double) const override { return volatility_; }
  [[nodiscard]] utils::Result<double> vol_from_left(double) const override { return volatility_; }

 private:
  double volatility_;
};

// (start time, volatility) pairs with strictly increasing start times. A pair applies from its
// start (inclusive) to the next start; the first pair also before its start, the last after.
class PiecewiseConstantVolatility final : public models::TimeDependentVolatility {
 public:
  using Schedule = std::vector<std::pair<double, double>>;

  // Refuses an empty schedule, then start times that do not increase strictly.
  [[nodiscard]] static utils::Result<PiecewiseConstantVolatility> make(Schedule schedule);

  // The last pair starting at or before t (the first pair below the first start).
  [[nodiscard]] utils::Result<double> vol(double t) const override;
  // The last pair starting strictly before t (the first pair at or below the first start).
  [[nodiscard]] utils::Result<double> vol_from_left(double t) const override;

  [[nodiscard]] const Schedule& schedule() const noexcept { return schedule_; }

 private:
  explicit PiecewiseConstantVolatility(Schedule schedule) : schedule_(std::move(schedule)) {}

  Schedule schedule_;
};

// The forward volatilities of Black term volatilities: points (expiry time t, Black volatility)
// sorted stably by t, then pair i = (t_{i-1}, sqrt((w_i - w_{i-1}) / (t_i - t_{i-1}))) with
// w = vol^2 t and t_0 = w_0 = 0, so the first pair starts at 0. Fails on a repeated time ("Duplicate
// calibration expiry at t = {}"), a decreasing total variance ("Negative forward variance {} on
// ({}, {}]") and no points at all.
[[nodiscard]] utils::Result<PiecewiseConstantVolatility> forward_volatilities_from_term_volatilities(
    std::vector<std::pair<double, double>> points);

}  // namespace kestrix::volatility
