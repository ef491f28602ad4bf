// The automatic-differentiation curve held by the market, its owning wrapper, and the discount
// curve element that shares one curve between the context, the cache and the pricers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/elements/sharedhandle.hpp"
#include "core/pillars.hpp"
#include "indices/marketindex.hpp"
#include "rates/yieldtermstructure/interestratestermstructure.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"

namespace kestrix::rates {
template <class Num>
class DiscountTermStructure;
}  // namespace kestrix::rates

namespace kestrix::core {

// Implicit-function sensitivities: row j-1 holds the derivatives of the discount factor of
// pillar j to each exposed pillar value.
using IftSensitivities = std::vector<std::vector<double>>;

class ADCurveElement : public rates::InterestRatesTermStructure<ad::Dual>, public Pillars {
 public:
  // An independent deep copy (a shared sensitivity matrix stays shared: it never changes).
  [[nodiscard]] virtual utils::Result<std::unique_ptr<ADCurveElement>> clone_curve() const = 0;
  // Read-only view of the curve's matrix; none by default.
  [[nodiscard]] virtual const IftSensitivities* ift_sensitivities() const { return nullptr; }
};

// Owns another curve and forwards every operation to it.
class BoxedCurveElement final : public ADCurveElement {
 public:
  explicit BoxedCurveElement(std::unique_ptr<ADCurveElement> inner);

  [[nodiscard]] time::Date reference_date() const override;
  [[nodiscard]] utils::Result<ad::Dual> discount_factor(time::Date date) const override;
  [[nodiscard]] utils::Result<ad::Dual> forward_rate(time::Date start, time::Date end,
                                                     rates::Compounding compounding,
                                                     time::Frequency frequency) const override;
  [[nodiscard]] std::optional<rates::CurveNodes<ad::Dual>> nodes() const override;
  [[nodiscard]] std::optional<time::DayCounter> day_counter() const override;
  [[nodiscard]] utils::Result<ad::Dual> discount_factor_from_time(double t) const override;
  [[nodiscard]] utils::Result<ad::Dual> forward_rate_from_time(double t1, double t2) const override;

  [[nodiscard]] std::optional<PillarRefs> pillars() const override;
  [[nodiscard]] std::optional<std::vector<std::string>> pillar_labels() const override;
  void put_pillars_on_tape() override;

  [[nodiscard]] utils::Result<std::unique_ptr<ADCurveElement>> clone_curve() const override;
  [[nodiscard]] const IftSensitivities* ift_sensitivities() const override;
  [[nodiscard]] utils::Result<double> discount_factor_value(time::Date date) const override;
  [[nodiscard]] utils::Result<double> forward_rate_value(time::Date start, time::Date end,
                                                         rates::Compounding compounding,
                                                         time::Frequency frequency) const override;
  [[nodiscard]] utils::Result<ad::Dual> forward_rate_from_discount_factors(
      time::Date start, time::Date end, const ad::Dual& p_start, const ad::Dual& p_end,
      rates::Compounding compounding, time::Frequency frequency) const override;
  [[nodiscard]] utils::Result<double> forward_rate_value_from_discount_factors(
      time::Date start, time::Date end, double p_start, double p_end,
      rates::Compounding compounding, time::Frequency frequency) const override;

  [[nodiscard]] const ADCurveElement& inner() const noexcept { return *inner_; }

 private:
  std::unique_ptr<ADCurveElement> inner_;
};

using CurveHandle = SharedHandle<ADCurveElement>;

// A discount curve stored under its market index. Copies share the curve: a pricer that puts
// its pillars on the tape through one copy changes what every copy reads.
struct DiscountCurveElement {
  DiscountCurveElement(indices::MarketIndex index, std::unique_ptr<ADCurveElement> curve)
      : market_index(std::move(index)), handle(std::move(curve)) {}

  // Read access until the guard is dropped; a writer holding the curve is an internal error.
  [[nodiscard]] CurveHandle::Read curve() const { return handle.read(); }
  // Write access until the guard is dropped; any other holder is an internal error.
  [[nodiscard]] CurveHandle::Write curve_mut() const { return handle.write(); }
  // The curve's nodes as a plain log-linear discount-factor curve on `day_counter`, extrapolating:
  // what solvers that work in plain numbers read. A curve without nodes fails "Curve has no
  // nodes"; a first node after the reference date gets (reference date, 1) in front.
  [[nodiscard]] utils::Result<rates::DiscountTermStructure<double>> to_f64_term_structure(
      time::DayCounter day_counter) const;

  indices::MarketIndex market_index;
  CurveHandle handle;
};

// The dividend curve of an equity index, read through the curve interface; shared like a
// discount curve.
struct DividendCurveElement {
  DividendCurveElement(indices::MarketIndex index, std::unique_ptr<ADCurveElement> curve)
      : market_index(std::move(index)), handle(std::move(curve)) {}

  [[nodiscard]] CurveHandle::Read curve() const { return handle.read(); }
  [[nodiscard]] CurveHandle::Write curve_mut() const { return handle.write(); }

  indices::MarketIndex market_index;
  CurveHandle handle;
};

}  // namespace kestrix::core
