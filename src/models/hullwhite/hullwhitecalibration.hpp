// The piecewise-constant short-rate volatility of the Hull-White model, with the calibration
// instruments and volatility Jacobian it was fitted with (absent for a constant volatility).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/montecarloengine.hpp"
#include "utils/errors.hpp"

namespace kestrix::models {

struct HullWhiteTimeDependentVolatility final : TimeDependentVolatility {
  // (start time in years, sigma), in calibration order; never empty.
  std::vector<std::pair<double, double>> schedule;
  // One quote identifier per node, in node order.
  std::optional<std::vector<std::string>> instrument_ids;
  // d sigma_i / d quoted volatility_j, as rows.
  std::optional<std::vector<std::vector<double>>> volatility_jacobian;

  HullWhiteTimeDependentVolatility() = default;
  HullWhiteTimeDependentVolatility(std::vector<std::pair<double, double>> schedule_,
                                   std::optional<std::vector<std::string>> instrument_ids_ = std::nullopt,
                                   std::optional<std::vector<std::vector<double>>> volatility_jacobian_ = std::nullopt)
      : schedule(std::move(schedule_)),
        instrument_ids(std::move(instrument_ids_)),
        volatility_jacobian(std::move(volatility_jacobian_)) {}

  // The single node (0, sigma).
  [[nodiscard]] static HullWhiteTimeDependentVolatility constant(double sigma) { return {{{0.0, sigma}}}; }

  // The sigma of the last node starting at or before t; the first node's before every start.
  [[nodiscard]] double sigma_at(double t) const {
    double sigma = first_sigma();
    for (const auto& [start, s] : schedule) {
      if (start <= t) sigma = s;
    }
    return sigma;
  }
  // The sigma of the last node starting strictly before t: at a node's start, the node ending there.
  [[nodiscard]] double sigma_from_left(double t) const {
    double sigma = first_sigma();
    for (const auto& [start, s] : schedule) {
      if (start < t) sigma = s;
    }
    return sigma;
  }

  // Calibration and the constant form never make an empty schedule.
  [[nodiscard]] double first_sigma() const {
    if (schedule.empty()) utils::fatal("a Hull-White volatility schedule is never empty");
    return schedule.front().second;
  }

  [[nodiscard]] utils::Result<double> vol(double t) const override { return sigma_at(t); }
  [[nodiscard]] utils::Result<double> vol_from_left(double t) const override { return sigma_from_left(t); }
};

}  // namespace kestrix::models
