// A curve whose discount factors are the products of a base curve's and a spread curve's.
#include "rates/yieldtermstructure/compositetermstructure.hpp"

#include <cmath>
#include <utility>

#include "ad/scalar.hpp"
#include "rates/interestrate.hpp"

namespace kestrix::rates {

// Both curves are moved in; the constructor is private, so from_curves and clone_curve are the
// only ways in.
CompositeTermStructure::CompositeTermStructure(std::unique_ptr<core::ADCurveElement> spread,
                                               std::unique_ptr<core::ADCurveElement> base)
    : spread_(std::move(spread)), base_(std::move(base)) {
  // A null curve is a fatal error rather than a Result, since every read below dereferences both
  // pointers.
  if (spread_ == nullptr || base_ == nullptr) utils::fatal("a composite curve needs two curves");
  // The reference date is copied once here and never follows later changes of the base curve.
  reference_date_ = base_->reference_date();
}

CompositeTermStructure CompositeTermStructure::from_curves(
    std::unique_ptr<core::ADCurveElement> spread, std::unique_ptr<core::ADCurveElement> base) {
  return CompositeTermStructure(std::move(spread), std::move(base));
}

utils::Result<ad::Dual> CompositeTermStructure::discount_factor(time::Date date) const {
  // The spread curve is asked first and its failure returns before the base curve is read.
  KX_TRY(spread, spread_->discount_factor(date));
  KX_TRY(base, base_->discount_factor(date));
  // The product is converted to ad::Dual, which records it as a node over the two factors.
  return ad::Dual(spread * base);
}

utils::Result<ad::Dual> CompositeTermStructure::discount_factor_from_time(double t) const {
  KX_TRY(spread, spread_->discount_factor_from_time(t));
  KX_TRY(base, base_->discount_factor_from_time(t));
  return ad::Dual(spread * base);
}

utils::Result<ad::Dual> CompositeTermStructure::forward_rate(time::Date start, time::Date end,
                                                             Compounding compounding,
                                                             time::Frequency frequency) const {
  KX_TRY(p_start, discount_factor(start));
  KX_TRY(p_end, discount_factor(end));
  return forward_rate_from_discount_factors(start, end, p_start, p_end, compounding, frequency);
}

utils::Result<ad::Dual> CompositeTermStructure::forward_rate_from_discount_factors(
    time::Date start, time::Date end, const ad::Dual& p_start, const ad::Dual& p_end,
    Compounding compounding, time::Frequency frequency) const {
  // The forward is taken under the base curve's day counter, or Actual365 when the base curve has
  // none.
  return forward_rate_of(p_start, p_end,
                         base_->day_counter().value_or(time::DayCounter::Actual365), start, end,
                         compounding, frequency);
}

utils::Result<ad::Dual> CompositeTermStructure::forward_rate_from_time(double t1, double t2) const {
  // The first factor is read before the span is checked, so a failing t1 fails even when the span
  // would be widened.
  KX_TRY(p1, discount_factor_from_time(t1));
  double tau = t2 - t1;
  if (std::fabs(tau) < 1e-10) {
    // A span under 1e-10 in either direction is widened forward: t1 = t2 = 1 reads the factor at
    // 1.000001 with tau 1e-6.
    t2 = t1 + 1e-6;
    tau = 1e-6;
  }
  KX_TRY(p2, discount_factor_from_time(t2));
  // This is the simple rate over the factors, computed directly rather than through
  // forward_rate_of.
  return ad::Dual((p1 / p2 - 1.0) / tau);
}

std::optional<core::PillarRefs> CompositeTermStructure::pillars() const {
  // A component without pillars adds none, so the result is present even when both give none.
  core::PillarRefs out = base_->pillars().value_or(core::PillarRefs{});
  if (auto spread = spread_->pillars()) out.insert(out.end(), spread->begin(), spread->end());
  return out;
}

std::optional<std::vector<std::string>> CompositeTermStructure::pillar_labels() const {
  std::vector<std::string> out = base_->pillar_labels().value_or(std::vector<std::string>{});
  if (auto spread = spread_->pillar_labels()) out.insert(out.end(), spread->begin(), spread->end());
  return out;
}

void CompositeTermStructure::put_pillars_on_tape() {
  base_->put_pillars_on_tape();
  spread_->put_pillars_on_tape();
}

utils::Result<std::unique_ptr<core::ADCurveElement>> CompositeTermStructure::clone_curve() const {
  // The spread curve is cloned first; a failure of either clone is returned as is.
  KX_TRY(spread, spread_->clone_curve());
  KX_TRY(base, base_->clone_curve());
  // Plain new is used because make_unique cannot reach the private constructor.
  return std::unique_ptr<core::ADCurveElement>(
      new CompositeTermStructure(std::move(spread), std::move(base)));
}

}  // namespace kestrix::rates
