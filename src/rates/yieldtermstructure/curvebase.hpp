// The base every curve kind derives from: the yield-curve interface over plain doubles, and over
// the automatic-differentiation number also the market's curve element, whose operations the
// curve answers through its own members.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "ad/scalar.hpp"
#include "core/elements/curveelement.hpp"
#include "rates/yieldtermstructure/interestratestermstructure.hpp"

namespace kestrix::rates::detail {

template <class Num, class Curve>
class CurveBase : public InterestRatesTermStructure<Num> {};

// A virtual function cannot be limited to one number type, so the element operations live here
// and call the curve's members: labelled_pillars, labels, put_inputs_on_tape, ift_matrix.
template <class Curve>
class CurveBase<ad::Dual, Curve> : public core::ADCurveElement {
 public:
  [[nodiscard]] std::optional<core::PillarRefs> pillars() const final {
    return self().labelled_pillars();
  }
  [[nodiscard]] std::optional<std::vector<std::string>> pillar_labels() const final {
    return self().labels();
  }
  void put_pillars_on_tape() final { static_cast<Curve&>(*this).put_inputs_on_tape(); }
  [[nodiscard]] utils::Result<std::unique_ptr<core::ADCurveElement>> clone_curve() const final {
    return std::unique_ptr<core::ADCurveElement>(std::make_unique<Curve>(self()));
  }
  [[nodiscard]] const core::IftSensitivities* ift_sensitivities() const final {
    return self().ift_matrix();
  }

 private:
  [[nodiscard]] const Curve& self() const { return static_cast<const Curve&>(*this); }
};

}  // namespace kestrix::rates::detail
