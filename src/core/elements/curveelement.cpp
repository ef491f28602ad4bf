// The owning wrapper of an automatic-differentiation curve.
#include "core/elements/curveelement.hpp"

#include <utility>
#include <vector>

#include "rates/yieldtermstructure/discounttermstructure.hpp"

namespace kestrix::core {

// The constructor takes ownership of the inner curve. A null curve is fatal here, so every
// forwarding method below can dereference inner_ without a check.
BoxedCurveElement::BoxedCurveElement(std::unique_ptr<ADCurveElement> inner)
    : inner_(std::move(inner)) {
  if (inner_ == nullptr) utils::fatal("a boxed curve needs a curve");
}

time::Date BoxedCurveElement::reference_date() const { return inner_->reference_date(); }

utils::Result<ad::Dual> BoxedCurveElement::discount_factor(time::Date date) const {
  return inner_->discount_factor(date);
}

utils::Result<ad::Dual> BoxedCurveElement::forward_rate(time::Date start, time::Date end,
                                                        rates::Compounding compounding,
                                                        time::Frequency frequency) const {
  return inner_->forward_rate(start, end, compounding, frequency);
}

std::optional<rates::CurveNodes<ad::Dual>> BoxedCurveElement::nodes() const {
  return inner_->nodes();
}

std::optional<time::DayCounter> BoxedCurveElement::day_counter() const {
  return inner_->day_counter();
}

utils::Result<ad::Dual> BoxedCurveElement::discount_factor_from_time(double t) const {
  return inner_->discount_factor_from_time(t);
}

utils::Result<ad::Dual> BoxedCurveElement::forward_rate_from_time(double t1, double t2) const {
  return inner_->forward_rate_from_time(t1, t2);
}

std::optional<PillarRefs> BoxedCurveElement::pillars() const { return inner_->pillars(); }

std::optional<std::vector<std::string>> BoxedCurveElement::pillar_labels() const {
  return inner_->pillar_labels();
}

// This changes the inner curve itself, the one that every reader of this box sees.
void BoxedCurveElement::put_pillars_on_tape() { inner_->put_pillars_on_tape(); }

// The clone is the inner curve's own copy, returned unwrapped rather than in a new box.
utils::Result<std::unique_ptr<ADCurveElement>> BoxedCurveElement::clone_curve() const {
  return inner_->clone_curve();
}

// The pointer points into the inner curve, so it stays valid only as long as this box owns that
// curve.
const IftSensitivities* BoxedCurveElement::ift_sensitivities() const {
  return inner_->ift_sensitivities();
}

utils::Result<double> BoxedCurveElement::discount_factor_value(time::Date date) const {
  return inner_->discount_factor_value(date);
}

utils::Result<double> BoxedCurveElement::forward_rate_value(time::Date start, time::Date end,
                                                            rates::Compounding compounding,
                                                            time::Frequency frequency) const {
  return inner_->forward_rate_value(start, end, compounding, frequency);
}

utils::Result<ad::Dual> BoxedCurveElement::forward_rate_from_discount_factors(
    time::Date start, time::Date end, const ad::Dual& p_start, const ad::Dual& p_end,
    rates::Compounding compounding, time::Frequency frequency) const {
  return inner_->forward_rate_from_discount_factors(start, end, p_start, p_end, compounding,
                                                    frequency);
}

utils::Result<double> BoxedCurveElement::forward_rate_value_from_discount_factors(
    time::Date start, time::Date end, double p_start, double p_end,
    rates::Compounding compounding, time::Frequency frequency) const {
  return inner_->forward_rate_value_from_discount_factors(start, end, p_start, p_end,
                                                          compounding, frequency);
}

utils::Result<rates::DiscountTermStructure<double>> DiscountCurveElement::to_f64_term_structure(
    time::DayCounter day_counter) const {
  // The read guard lives until the function returns. A writer therefore cannot change the nodes
  // while they are being copied.
  const CurveHandle::Read curve = handle.read();
  std::optional<rates::CurveNodes<ad::Dual>> nodes = curve->nodes();
  // Absent nodes fail here. Present but empty nodes pass, and then empty date and factor vectors
  // go to make.
  if (!nodes) return std::unexpected(utils::KXError::invalid_value("Curve has no nodes"));
  std::vector<time::Date> dates;
  std::vector<double> factors;
  // The extra slot holds the reference-date node that may be put in front.
  dates.reserve(nodes->size() + 1);
  factors.reserve(nodes->size() + 1);
  // A zero-rate curve may start after its reference date, and its first factor is then below 1;
  // the plain curve must start at the reference date with 1.
  const time::Date reference = curve->reference_date();
  // Take a reference date R and a first node at R+30 days with factor 0.998. The result starts
  // with dates [R, R+30] and factors [1.0, 0.998]. A first node on or before R adds nothing.
  if (!nodes->empty() && nodes->front().first > reference) {
    dates.push_back(reference);
    factors.push_back(1.0);
  }
  for (const auto& [date, factor] : *nodes) {
    dates.push_back(date);
    // Only the value of each dual is kept, so the plain curve carries no derivatives.
    factors.push_back(factor.value());
  }
  // Interpolation is log-linear in the discount factors, and the final true turns on extrapolation
  // beyond the nodes.
  return rates::DiscountTermStructure<double>::make(
      std::move(dates), std::move(factors), day_counter, math::Interpolator::LogLinear, true);
}

}  // namespace kestrix::core
