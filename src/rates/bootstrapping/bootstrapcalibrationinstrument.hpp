// Reprices the calibration instruments of one curve against the curves of one bootstrap step:
// the residuals the Newton solve drives to zero and their derivatives with respect to the quotes.
#pragma once

#include <optional>

#include "core/calibrationprocess.hpp"
#include "instruments/cashflows/leg.hpp"
#include "quotes/calibrationinstrument.hpp"
#include "rates/bootstrapping/bootstrappedcurve.hpp"
#include "rates/bootstrapping/bootstrapstep.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"

namespace kestrix::rates {

class BootstrapStepEvaluation final : public core::CalibrationProcess {
 public:
  explicit BootstrapStepEvaluation(const BootstrapStep& step) : step_(&step) {}

  [[nodiscard]] utils::Result<double> price(
      const quotes::CalibrationInstrument& instrument) const override;
  [[nodiscard]] utils::Result<double> sensitivity(
      const quotes::CalibrationInstrument& instrument) const override;

  // The value of a leg in its currency, with its side's sign; floating coupons store their fixing.
  [[nodiscard]] utils::Result<double> leg_pv(const instruments::Leg<double>& leg,
                                             const BootstrappedCurve& discount,
                                             const BootstrappedCurve* forward) const;
  // Both legs, each on its own curves.
  [[nodiscard]] utils::Result<double> fixed_float_pv(const instruments::Leg<double>& first,
                                                     const instruments::Leg<double>& second) const;
  // Coupons and redemptions per unit disbursed, times the price base.
  [[nodiscard]] utils::Result<double> fixed_leg_price(const instruments::Leg<double>& leg,
                                                      const BootstrappedCurve& curve,
                                                      double price_base) const;
  // The same with every cashflow discounted at the flat yield y.
  [[nodiscard]] utils::Result<double> yield_price(const instruments::Leg<double>& leg,
                                                  std::optional<time::DayCounter> yield_day_counter,
                                                  double price_base, double y) const;

 private:
  const BootstrapStep* step_;
};

// d(leg value) / d(fixed rate) and d(leg value) / d(spread), on the leg's discount curve.
[[nodiscard]] utils::Result<double> fixed_leg_annuity(const instruments::Leg<double>& leg,
                                                      const BootstrapStep& step);
[[nodiscard]] utils::Result<double> floating_leg_annuity(const instruments::Leg<double>& leg,
                                                         const BootstrapStep& step);

}  // namespace kestrix::rates
