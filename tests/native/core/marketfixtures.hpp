// Small market objects for the framework tests: a flat simple-rate curve with one labelled input
// whose copies are counted, and a labelled surface.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/elements/curveelement.hpp"
#include "core/elements/volatilitysurfaceelement.hpp"
#include "core/marketdatahandling/constructedelementstore.hpp"
#include "time/date.hpp"

namespace kestrix::core::testing {

// Copies made by clone_curve / clone_surface since the counter was last reset.
inline int& clones() {
  // A function-local static gives every fixture one shared counter without a separate definition
  // in this inline header. The function returns a reference, so callers can read the count and
  // also reset it.
  static int count = 0;
  return count;
}

// Discount factor 1 / (1 + r t), t in days over 365, from one input r labelled `label`.
class FlatCurve final : public ADCurveElement {
 public:
  // The label is moved into a PillarLabel, and the rate is held as an ad::Dual so derivatives can
  // be taken with respect to it.
  FlatCurve(time::Date reference, double rate, std::string label)
      : reference_(reference), rate_(rate), label_(std::move(label)) {}

  [[nodiscard]] time::Date reference_date() const override { return reference_; }
  // Converts the date to a year fraction with time_of, then applies the flat formula in
  // discount_factor_from_time.
  [[nodiscard]] utils::Result<ad::Dual> discount_factor(time::Date date) const override {
    return discount_factor_from_time(time_of(date));
  }
  // Compounding and frequency are ignored; the forward is always the flat rate, whatever the
  // dates.
  [[nodiscard]] utils::Result<ad::Dual> forward_rate(time::Date start, time::Date end,
                                                     rates::Compounding,
                                                     time::Frequency) const override {
    return forward_rate_from_time(time_of(start), time_of(end));
  }
  [[nodiscard]] std::optional<rates::CurveNodes<ad::Dual>> nodes() const override {
    return std::nullopt;
  }
  [[nodiscard]] std::optional<time::DayCounter> day_counter() const override {
    return time::DayCounter::Actual365;
  }
  // Example: rate 0.04 and a date 365 days after the reference give t = 1, so df = 1 / 1.04, about
  // 0.9615. A date before the reference gives a negative t.
  [[nodiscard]] utils::Result<ad::Dual> discount_factor_from_time(double t) const override {
    // Built from rate_ as a Dual, so the discount factor carries its dependence on the single
    // input.
    ad::Dual df = 1.0 / (1.0 + rate_ * t);
    return df;
  }
  [[nodiscard]] utils::Result<ad::Dual> forward_rate_from_time(double, double) const override {
    return rate_;
  }

  // The single pillar pairs the label with the address of the rate inside this object. The
  // pointers are only valid while this curve lives; a clone has its own members.
  [[nodiscard]] std::optional<PillarRefs> pillars() const override {
    return PillarRefs{{&label_, &rate_}};
  }
  [[nodiscard]] std::optional<std::vector<std::string>> pillar_labels() const override {
    return std::vector<std::string>{label_.text()};
  }
  // Only the single rate input is put on the tape; the reference date takes no part.
  void put_pillars_on_tape() override { rate_.put_on_tape(); }

  // Increments the shared counter before copying, so a test can tell whether a fresh copy of the
  // curve was made.
  [[nodiscard]] utils::Result<std::unique_ptr<ADCurveElement>> clone_curve() const override {
    ++clones();
    return std::make_unique<FlatCurve>(*this);
  }

  // rate() returns the plain number, while input() exposes the Dual itself so tests can inspect
  // its tape node.
  [[nodiscard]] double rate() const { return rate_.value(); }
  [[nodiscard]] const ad::Dual& input() const { return rate_; }

 private:
  // A plain day count over 365, consistent with the Actual365 that day_counter reports. Example:
  // 73 days after the reference gives 0.2.
  [[nodiscard]] double time_of(time::Date date) const {
    return static_cast<double>(date.days_since_epoch() - reference_.days_since_epoch()) / 365.0;
  }

  time::Date reference_;
  ad::Dual rate_;
  PillarLabel label_;
};

// A surface with one volatility for every date, period and strike, Black type and strike smile.
// Its reference date is a default-constructed Date.
class FlatSurface final : public ADVolatilitySurfaceElement {
 public:
  FlatSurface(indices::MarketIndex index, double volatility, std::string label)
      : index_(std::move(index)), volatility_(volatility), label_(std::move(label)) {}

  [[nodiscard]] utils::Result<ad::Dual> volatility_from_date(time::Date, double) const override {
    return volatility_;
  }
  [[nodiscard]] utils::Result<ad::Dual> volatility_from_period(time::Period,
                                                               double) const override {
    return volatility_;
  }
  [[nodiscard]] volatility::VolatilityType volatility_type() const override {
    return volatility::VolatilityType::Black;
  }
  [[nodiscard]] const indices::MarketIndex& market_index() const override { return index_; }
  [[nodiscard]] time::Date reference_date() const override { return {}; }
  [[nodiscard]] volatility::SmileType smile_type() const override {
    return volatility::SmileType::Strike;
  }
  [[nodiscard]] std::optional<std::vector<std::string>> calibration_instrument_ids()
      const override {
    return std::nullopt;
  }
  // Uses the same counter as clone_curve, so a count covers copies of both curves and surfaces.
  [[nodiscard]] utils::Result<SurfaceHandle> clone_surface() const override {
    ++clones();
    return SurfaceHandle(std::make_unique<FlatSurface>(*this));
  }
  [[nodiscard]] std::optional<PillarRefs> pillars() const override {
    return PillarRefs{{&label_, &volatility_}};
  }
  [[nodiscard]] std::optional<std::vector<std::string>> pillar_labels() const override {
    return std::vector<std::string>{label_.text()};
  }
  void put_pillars_on_tape() override { volatility_.put_on_tape(); }

 private:
  indices::MarketIndex index_;
  ad::Dual volatility_;
  PillarLabel label_;
};

// Wraps a new FlatCurve under the given index as a DiscountCurveElement, the form the constructed
// element store accepts.
inline DiscountCurveElement flat_curve(const indices::MarketIndex& index, time::Date reference,
                                       double rate, std::string label) {
  return {index, std::make_unique<FlatCurve>(reference, rate, std::move(label))};
}

// dynamic_cast to a reference throws std::bad_cast if the handle holds any curve other than a
// FlatCurve.
inline const FlatCurve& as_flat(const CurveHandle::Read& read) {
  return dynamic_cast<const FlatCurve&>(*read);
}

}  // namespace kestrix::core::testing
