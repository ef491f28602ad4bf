// Volatilities by time for the lognormal spot model: a constant one, a piecewise-constant one, and
// the forward volatilities implied by a term structure of Black volatilities.
#pragma once

#include <utility>
#include <vector>

#include "models/montecarloengine.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"
#include "volatility/modelcalibration.hpp"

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
// w = vol^2 t and t_0 = w_0 = 0, so the first pair starts at 0. Fails on a repeated time
// ("Duplicate calibration expiry at t = {}"), a decreasing total variance ("Negative forward
// variance {} on
// ({}, {}]") and no points at all.
[[nodiscard]] utils::Result<PiecewiseConstantVolatility>
forward_volatilities_from_term_volatilities(std::vector<std::pair<double, double>> points);

// The forward volatilities implied by the Black volatilities of the instruments a calibration
// selects: each resolved quote (Black or untyped, with an option expiry and an absolute strike,
// the basket's strike when set) is read from the source surface or cube at its expiry, timed by
// `day_counter` from `reference_date`, and the term variances become forward volatilities. With
// a basket strike one instrument per (expiry, tenor) pillar is used, the first in resolved order.
[[nodiscard]] utils::Result<PiecewiseConstantVolatility> bootstrap_black_term_volatility(
    const ModelCalibrationConfiguration& configuration, const core::VolatilityElementLookup& store,
    time::Date reference_date, time::DayCounter day_counter);

}  // namespace kestrix::volatility
