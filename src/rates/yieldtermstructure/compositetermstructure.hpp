// A curve whose discount factors are the products of a base curve's and a spread curve's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/elements/curveelement.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::rates {

// The spread curve is always asked first and the first failure is returned unchanged. It has no
// nodes, labels or matrix of its own: sensitivities reach the quotes through the components.
class CompositeTermStructure final : public core::ADCurveElement {
 public:
  // Checks nothing (the bootstrapper checks that reference dates and day counters match). The
  // reference date is the base curve's, taken once.
  [[nodiscard]] static CompositeTermStructure from_curves(
      std::unique_ptr<core::ADCurveElement> spread, std::unique_ptr<core::ADCurveElement> base);

  [[nodiscard]] time::Date reference_date() const override { return reference_date_; }
  [[nodiscard]] utils::Result<ad::Dual> discount_factor(time::Date date) const override;
  // The implied rate of the product factors under the base curve's day counter (Actual365 when
  // it has none).
  [[nodiscard]] utils::Result<ad::Dual> forward_rate(time::Date start, time::Date end,
                                                     Compounding compounding,
                                                     time::Frequency frequency) const override;
  [[nodiscard]] utils::Result<ad::Dual> forward_rate_from_discount_factors(
      time::Date start, time::Date end, const ad::Dual& p_start, const ad::Dual& p_end,
      Compounding compounding, time::Frequency frequency) const override;
  // Always none: a product of two curves cannot be flattened into nodes.
  [[nodiscard]] std::optional<CurveNodes<ad::Dual>> nodes() const override { return std::nullopt; }
  // The base curve's, asked at each call.
  [[nodiscard]] std::optional<time::DayCounter> day_counter() const override {
    return base_->day_counter();
  }
  [[nodiscard]] utils::Result<ad::Dual> discount_factor_from_time(double t) const override;
  // The discount-factor curve's rule: a span under 1e-10 is widened to 1e-6; order not checked.
  [[nodiscard]] utils::Result<ad::Dual> forward_rate_from_time(double t1, double t2) const override;

  // The base curve's pairs, then the spread curve's; always present, possibly empty.
  [[nodiscard]] std::optional<core::PillarRefs> pillars() const override;
  [[nodiscard]] std::optional<std::vector<std::string>> pillar_labels() const override;
  // The base curve's pillars, then the spread curve's, each by its own rule.
  void put_pillars_on_tape() override;
  [[nodiscard]] utils::Result<std::unique_ptr<core::ADCurveElement>> clone_curve() const override;

  [[nodiscard]] const core::ADCurveElement& spread() const noexcept { return *spread_; }
  [[nodiscard]] const core::ADCurveElement& base() const noexcept { return *base_; }

 private:
  CompositeTermStructure(std::unique_ptr<core::ADCurveElement> spread,
                         std::unique_ptr<core::ADCurveElement> base);

  std::unique_ptr<core::ADCurveElement> spread_;
  std::unique_ptr<core::ADCurveElement> base_;
  time::Date reference_date_;
};

}  // namespace kestrix::rates
