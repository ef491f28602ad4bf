// The Hull-White model as the lattice, Fourier and swaption pricers hold it: the definition, the
// mean reversion and a piecewise-constant sigma schedule, completed by a calibration when the
// definition asks for one, and turned into AD numbers whose sigmas carry vegas to the pillars
// of the source surface or cube. Also the exact variances of the state over lattice steps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "indices/marketindex.hpp"
#include "models/hullwhite/hullwhitecalibrationquality.hpp"
#include "models/modelconfiguration.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"
#include "volatility/modelcalibration.hpp"

namespace kestrix::core {
struct MarketData;
}

namespace kestrix::models {

// (start time in years, sigma): the sigma of the last node starting at or before t applies at t,
// the first node's before every start.
template <class Num>
using HullWhiteSigmaSchedule = std::vector<std::pair<double, Num>>;

// The report and d sigma_i / d market_vol_j (rows by node) of the last calibration.
using HullWhiteCalibrationResult =
    std::pair<HullWhiteCalibrationQuality, std::vector<std::vector<double>>>;

template <class Num>
struct HullWhiteParameters {
  ModelConfiguration model;  // always the HullWhite variant
  HullWhiteSigmaSchedule<Num> sigma_schedule;
  std::optional<HullWhiteCalibrationResult> calibration;
  double mean_reversion = 0.0;  // the definition's alpha
  std::optional<time::DayCounter> day_counter;

  // A fixed sigma gives the single node (0, sigma); a calibrated definition an empty schedule
  // until `resolve_calibration`. Other models are refused.
  [[nodiscard]] static utils::Result<HullWhiteParameters> make(
      ModelConfiguration definition) requires std::same_as<Num, double>;

  // The calibration definition to put into the market-data request; none for a fixed sigma.
  [[nodiscard]] std::optional<volatility::ModelCalibrationConfiguration> calibration_request()
      const {
    const HullWhiteConfiguration* hw = model.hull_white();
    if (hw == nullptr) return std::nullopt;
    const auto* calibration = hw->parameter_source.calibration();
    if (calibration == nullptr) return std::nullopt;
    return *calibration;
  }

  // Calibrates to the market data's calibration quotes on the plain values of the curve of
  // `curve_index` and keeps the schedule, report, Jacobian and the curve's day counter. Nothing to
  // do for a fixed sigma.
  [[nodiscard]] utils::Result<void> resolve_calibration(
      const core::MarketData& market_data,
      const indices::MarketIndex& curve_index) requires std::same_as<Num, double>;

  // The sigmas as AD inputs. A calibrated sigma_i is moved by sum_j J[i][j] (v_j - market_vol_j),
  // v_j the source's volatility at record j's node: zero in value, so the sigmas keep their values
  // and gain J[i][j] dv_j/d(pillar).
  [[nodiscard]] utils::Result<HullWhiteParameters<ad::Dual>> ad_parameters(
      const core::MarketData& market_data) const requires std::same_as<Num, double>;
};

extern template struct HullWhiteParameters<double>;

// The variance of x (dx = -a x du + sigma(u) dW) accumulated over [s, t] under the schedule;
// 0 for an empty schedule. |a| < 1e-12 counts as no mean reversion.
template <class Num>
[[nodiscard]] Num hull_white_piecewise_variance(std::span<const std::pair<double, Num>> schedule,
                                                double a, double s, double t);

// The variances over the uniform steps [i dt, (i + 1) dt], i = 0..n-1. An empty schedule is
// ValueNotSetErr "Resolved Hull-White sigma schedule".
template <class Num>
[[nodiscard]] utils::Result<std::vector<Num>> transition_variances(
    std::span<const std::pair<double, Num>> schedule, std::uint64_t n, double alpha, double dt);

extern template double hull_white_piecewise_variance<double>(
    std::span<const std::pair<double, double>>, double, double, double);
extern template ad::Dual hull_white_piecewise_variance<ad::Dual>(
    std::span<const std::pair<double, ad::Dual>>, double, double, double);
extern template utils::Result<std::vector<double>> transition_variances<double>(
    std::span<const std::pair<double, double>>, std::uint64_t, double, double);
extern template utils::Result<std::vector<ad::Dual>> transition_variances<ad::Dual>(
    std::span<const std::pair<double, ad::Dual>>, std::uint64_t, double, double);

}  // namespace kestrix::models
