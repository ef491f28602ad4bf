// A plain-double view of an AD curve, for code that works on plain numbers (yield and spread
// solvers, model calibration) and reads a market curve without its derivatives.
#pragma once

#include <optional>

#include "core/elements/curveelement.hpp"
#include "rates/yieldtermstructure/interestratestermstructure.hpp"

namespace kestrix::rates {

// Each operation asks the viewed curve and keeps the value part; failures pass unchanged. The
// view borrows the curve: it must not outlive it or be used while the curve changes. The calls
// are made on the AD curve, so while the tape records they may add nodes to it.
class PrimalCurve final : public InterestRatesTermStructure<double> {
 public:
  explicit PrimalCurve(const core::ADCurveElement& curve) noexcept : curve_(&curve) {}

  [[nodiscard]] time::Date reference_date() const override { return curve_->reference_date(); }
  [[nodiscard]] utils::Result<double> discount_factor(time::Date date) const override;
  [[nodiscard]] utils::Result<double> forward_rate(time::Date start, time::Date end,
                                                   Compounding compounding,
                                                   time::Frequency frequency) const override;
  [[nodiscard]] std::optional<CurveNodes<double>> nodes() const override;
  [[nodiscard]] std::optional<time::DayCounter> day_counter() const override {
    return curve_->day_counter();
  }
  [[nodiscard]] utils::Result<double> discount_factor_from_time(double t) const override;
  [[nodiscard]] utils::Result<double> forward_rate_from_time(double t1, double t2) const override;

 private:
  const core::ADCurveElement* curve_;
};

}  // namespace kestrix::rates
