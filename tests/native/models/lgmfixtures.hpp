// Flat continuously compounded curves on either number type for the LGM tests.
#pragma once

#include <optional>

#include "ad/scalar.hpp"
#include "rates/yieldtermstructure/interestratestermstructure.hpp"

namespace kestrix::models::testing {

// P(0, t) = exp(-r t); the forward over [0, T] is the simple rate (1/P - 1)/T.
template <class Num>
class FlatContinuousCurve final : public rates::InterestRatesTermStructure<Num> {
 public:
  explicit FlatContinuousCurve(Num rate) : rate_(rate) {}
  time::Date reference_date() const override { return time::Date::from_ymd(2024, 1, 15); }
  utils::Result<Num> discount_factor(time::Date) const override { return Num(1.0); }
  utils::Result<Num> forward_rate(time::Date, time::Date, rates::Compounding,
                                  time::Frequency) const override {
    return rate_;
  }
  std::optional<rates::CurveNodes<Num>> nodes() const override { return std::nullopt; }
  std::optional<time::DayCounter> day_counter() const override {
    return time::DayCounter::Actual365;
  }
  utils::Result<Num> discount_factor_from_time(double t) const override {
    if (t > 100.0) return std::unexpected(utils::KXError::invalid_value("beyond the curve"));
    return Num(ad::exp(-rate_ * t));
  }
  utils::Result<Num> forward_rate_from_time(double t1, double t2) const override {
    return Num((ad::exp(rate_ * (t2 - t1)) - 1.0) / (t2 - t1));
  }
  Num& rate() { return rate_; }

 private:
  Num rate_;
};

}  // namespace kestrix::models::testing
