// The owning wrapper of an automatic-differentiation curve.
#include "core/elements/curveelement.hpp"

#include <utility>

namespace kestrix::core {

BoxedCurveElement::BoxedCurveElement(std::unique_ptr<ADCurveElement> inner) : inner_(std::move(inner)) {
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

std::optional<rates::CurveNodes<ad::Dual>> BoxedCurveElement::nodes() const { return inner_->nodes(); }

std::optional<time::DayCounter> BoxedCurveElement::day_counter() const { return inner_->day_counter(); }

utils::Result<ad::Dual> BoxedCurveElement::discount_factor_from_time(double t) const {
  return inner_->discount_factor_from_time(t);
}

utils::Result<ad::Dual> BoxedCurveElement::forward_rate_from_time(double t1, double t2) const {
  return inner_->forward_rate_from_time(t1, t2);
}

std::optional<PillarRefs> BoxedCurveElement::pillars() const { return inner_->pillars(); }

std::optional<std::vector<std::string>> BoxedCurveElement::pillar_labels() const { return inner_->pillar_labels(); }

void BoxedCurveElement::put_pillars_on_tape() { inner_->put_pillars_on_tape(); }

utils::Result<std::unique_ptr<ADCurveElement>> BoxedCurveElement::clone_curve() const {
  return inner_->clone_curve();
}

const IftSensitivities* BoxedCurveElement::ift_sensitivities() const { return inner_->ift_sensitivities(); }

}  // namespace kestrix::core
