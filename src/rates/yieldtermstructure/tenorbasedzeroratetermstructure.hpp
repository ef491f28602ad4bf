// A zero-rate curve whose pillars are tenors from the reference date; it holds the equivalent
// dated zero-rate curve and answers through it.
#pragma once

#include <optional>
#include <vector>

#include "rates/yieldtermstructure/zeroratetermstructure.hpp"
#include "time/period.hpp"

namespace kestrix::rates {

class TenorBasedZeroRateTermStructure final : public InterestRatesTermStructure<double> {
 public:
  // Each pillar date is the reference date plus its tenor, without business-day adjustment; a
  // tenor that leaves the range of dates is refused. The dated curve's checks apply (a zero
  // tenor is a pillar at time 0; tenors must increase).
  [[nodiscard]] static utils::Result<TenorBasedZeroRateTermStructure> make(
      time::Date reference_date, std::vector<time::Period> tenors, std::vector<double> rates,
      RateDefinition rate_definition, math::Interpolator interpolator, bool enable_extrapolation);

  [[nodiscard]] const std::vector<time::Period>& tenors() const noexcept { return tenors_; }
  [[nodiscard]] const ZeroRateTermStructure<double>& curve() const noexcept { return curve_; }
  [[nodiscard]] utils::Result<double> zero_rate_from_time(double t) const {
    return curve_.zero_rate_from_time(t);
  }

  [[nodiscard]] time::Date reference_date() const override { return curve_.reference_date(); }
  [[nodiscard]] utils::Result<double> discount_factor(time::Date date) const override {
    return curve_.discount_factor(date);
  }
  [[nodiscard]] utils::Result<double> forward_rate(time::Date start, time::Date end,
                                                   Compounding compounding,
                                                   time::Frequency frequency) const override {
    return curve_.forward_rate(start, end, compounding, frequency);
  }
  [[nodiscard]] std::optional<CurveNodes<double>> nodes() const override { return curve_.nodes(); }
  [[nodiscard]] std::optional<time::DayCounter> day_counter() const override {
    return curve_.day_counter();
  }
  [[nodiscard]] utils::Result<double> discount_factor_from_time(double t) const override {
    return curve_.discount_factor_from_time(t);
  }
  [[nodiscard]] utils::Result<double> forward_rate_from_time(double t1, double t2) const override {
    return curve_.forward_rate_from_time(t1, t2);
  }

 private:
  TenorBasedZeroRateTermStructure(std::vector<time::Period> tenors,
                                  ZeroRateTermStructure<double> curve)
      : tenors_(std::move(tenors)), curve_(std::move(curve)) {}

  std::vector<time::Period> tenors_;
  ZeroRateTermStructure<double> curve_;
};

}  // namespace kestrix::rates
