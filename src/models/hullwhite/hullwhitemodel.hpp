// The one-factor Hull-White short-rate model on plain numbers: zero-bond puts, payer swaptions by
// Jamshidian's decomposition, and short-rate paths for Monte Carlo simulation.
#pragma once

#include <optional>
#include <span>
#include <utility>

#include "models/hullwhite/hullwhitecalibration.hpp"
#include "models/hullwhite/hullwhitecalibrationquality.hpp"
#include "models/montecarloengine.hpp"
#include "rates/yieldtermstructure/interestratestermstructure.hpp"
#include "utils/errors.hpp"
#include "volatility/modelcalibration.hpp"

namespace kestrix::core {
struct ConstructedElementStore;
}

namespace kestrix::models {

class HullWhite final : public PathGenerator {
 public:
  using Curve = rates::InterestRatesTermStructure<double>;

  // Borrows `curve` (used by path generation only), which must outlive the model.
  HullWhite(const Curve& curve, double alpha) noexcept : curve_(&curve), alpha(alpha) {}

  // The model with the single volatility node (0, sigma).
  [[nodiscard]] HullWhite with_constant_volatility(double sigma) && {
    vol_func = HullWhiteTimeDependentVolatility::constant(sigma);
    return std::move(*this);
  }

  // European put on the zero bond maturing at `big_t`, struck at `strike`, expiring at `t`,
  // undiscounted per unit: K P(t) N(s - h) - P(T) N(-h), s the bond-price volatility over [0, t].
  [[nodiscard]] utils::Result<double> bond_put_price(const Curve& curve, double t, double big_t,
                                                     double strike, double sigma) const;

  // European payer swaption per unit notional: a put, struck at 1, on the bond paying tau_i K at
  // each T_i and 1 more at the last, split at the critical short rate into zero-bond puts.
  // `schedule` holds (T_i, tau_i); an empty one is worth 0.
  [[nodiscard]] utils::Result<double> swaption_price(
      std::span<const std::pair<double, double>> schedule, const Curve& curve, double strike,
      double t, double sigma) const;

  // r(t) = f(0, t) + phi(t) + x(t): x one Euler step of dx = -a x dt + sigma dW per time, with
  // the step's volatility read from the left at its end; phi the drift that makes the model
  // reprice the curve.
  [[nodiscard]] utils::Result<void> generate(std::span<const double> times,
                                             std::span<const double> draws,
                                             std::span<double> scenario) const override;

  // Fits one constant sigma per instrument by bisection on [1e-8, 2] (the instruments' quote
  // values are the market volatilities), with d sigma_i / d vol_i by re-solving at vol_i + 1e-6.
  // The volatility (node (t_i, sigma_i) per instrument) and the report replace the model's only
  // once everything succeeded. An empty list is refused.
  [[nodiscard]] utils::Result<void> calibrate_to_instruments(
      std::span<const quotes::CalibrationInstrument> instruments, time::Date reference_date,
      const Curve& curve);

  // Resolves the definition's instruments in `store`, reads each one's market volatility from
  // the source surface or cube at its own expiry, tenor and smile key, then calibrates to them.
  [[nodiscard]] utils::Result<void> calibrate_with_configuration(
      const volatility::ModelCalibrationConfiguration& config,
      const core::ConstructedElementStore& store, const quotes::QuoteSelector& quotes,
      const Curve& curve, quotes::Level level);

  [[nodiscard]] const Curve& curve() const noexcept { return *curve_; }

 private:
  const Curve* curve_;

 public:
  std::optional<HullWhiteTimeDependentVolatility> vol_func;
  // The report of the last calibration.
  std::optional<HullWhiteCalibrationQuality> calibration_quality;
  // Mean-reversion speed a per year.
  double alpha;
};

namespace detail {

// Below this |a| the closed forms use their a -> 0 limits instead of dividing by a.
inline constexpr double kHullWhiteZeroAlpha = 1e-12;
// One day in years: the step of the curve's one-day forward differences.
inline constexpr double kForwardDay = 1.0 / 365.0;

// B(t, T) = (1 - exp(-a tau)) / a with tau = T - t; tau when a is zero.
[[nodiscard]] double hull_white_b(double a, double tau) noexcept;
// (1 - exp(-2 a t)) / (2 a), the variance of x at t per unit sigma^2; t when a is zero.
[[nodiscard]] double hull_white_variance_factor(double a, double t) noexcept;

}  // namespace detail

}  // namespace kestrix::models
