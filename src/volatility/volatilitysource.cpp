// Piecewise-constant volatilities and the forward-variance bootstrap.
#include "volatility/volatilitysource.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "utils/format.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::volatility {

// Checked first so that vol and vol_from_left can always read front(). Written as !(later >
// earlier), the test also refuses a NaN start in any schedule of two or more pairs, since every
// comparison with NaN is false.
utils::Result<PiecewiseConstantVolatility> PiecewiseConstantVolatility::make(Schedule schedule) {
  if (schedule.empty()) {
    return std::unexpected(
        utils::KXError::invalid_value("PiecewiseConstantVolatility: schedule cannot be empty"));
  }
  for (std::size_t i = 1; i < schedule.size(); ++i) {
    if (!(schedule[i].first > schedule[i - 1].first)) {
      return std::unexpected(utils::KXError::invalid_value(
          "PiecewiseConstantVolatility: schedule times must be strictly increasing"));
    }
  }
  return PiecewiseConstantVolatility(std::move(schedule));
}

utils::Result<double> PiecewiseConstantVolatility::vol(double t) const {
  // upper_bound finds the first pair starting after t, so its predecessor is the last start at or
  // before t: on {(0, 0.2), (1, 0.3)}, t = 1 gives 0.3.
  const auto after = std::upper_bound(schedule_.begin(), schedule_.end(), t,
                                      [](double x, const auto& pair) { return x < pair.first; });
  return after == schedule_.begin() ? schedule_.front().second : std::prev(after)->second;
}

utils::Result<double> PiecewiseConstantVolatility::vol_from_left(double t) const {
  // lower_bound stops at a start equal to t, so a time exactly on a boundary takes the pair before
  // it: on the same schedule, t = 1 gives 0.2.
  const auto at_or_after =
      std::lower_bound(schedule_.begin(), schedule_.end(), t,
                       [](const auto& pair, double x) { return pair.first < x; });
  return at_or_after == schedule_.begin() ? schedule_.front().second
                                          : std::prev(at_or_after)->second;
}

utils::Result<PiecewiseConstantVolatility> forward_volatilities_from_term_volatilities(
    std::vector<std::pair<double, double>> points) {
  // Equal times keep their given order, so the first offending point in time order is named.
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& a, const auto& b) { return F64Key(a.first) < F64Key(b.first); });
  PiecewiseConstantVolatility::Schedule schedule;
  schedule.reserve(points.size());
  double t_prev = 0.0;
  double w_prev = 0.0;
  for (const auto& [t, sigma] : points) {
    // t_prev starts at 0, so a first expiry at or below 0 also fails here, under the duplicate
    // message.
    const double dt = t - t_prev;
    if (!(dt > 0.0)) {
      return std::unexpected(utils::KXError::invalid_value(
          fmt::format("Duplicate calibration expiry at t = {}", utils::display(t))));
    }
    // Points (1, 0.2) and (2, 0.3) give w = 0.04 then 0.18, so the schedule is (0, 0.2) and (1,
    // sqrt(0.14) ≈ 0.374).
    const double w = sigma * sigma * t;
    const double dw = w - w_prev;
    // A forward variance of exactly 0 is allowed: a zero volatility on that interval.
    if (dw < 0.0) {
      return std::unexpected(utils::KXError::invalid_value(
          fmt::format("Negative forward variance {} on ({}, {}]", utils::display(dw),
                      utils::display(t_prev), utils::display(t))));
    }
    schedule.emplace_back(t_prev, std::sqrt(dw / dt));
    t_prev = t;
    w_prev = w;
  }
  // The starts are 0 followed by every expiry but the last, strictly increasing because each dt
  // was positive, so make fails here only when points was empty.
  return PiecewiseConstantVolatility::make(std::move(schedule));
}

}  // namespace kestrix::volatility
