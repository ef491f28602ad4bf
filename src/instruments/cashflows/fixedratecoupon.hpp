// A coupon paying simple interest at a fixed rate over its accrual period.
#pragma once

#include "ad/dual.hpp"
#include "rates/interestrate.hpp"
#include "time/date.hpp"

namespace kestrix::instruments {

template <class Num>
struct FixedRateCoupon {
  // Only the value and the day counter are used: the coupon pays simple interest whatever the
  // compounding.
  rates::InterestRate<Num> rate;
  double notional = 0.0;
  time::Date accrual_start_date;
  time::Date accrual_end_date;
  time::Date payment_date;

  // (t × notional) × r, t by the rate's day counter over the accrual period.
  [[nodiscard]] Num amount() const { return accrued_amount(accrual_start_date, accrual_end_date); }
  // The same over [start, end], the dates used as given.
  [[nodiscard]] Num accrued_amount(time::Date start, time::Date end) const;
  // The amount as a formula that a pricer records inside its own (a plain number for
  // Num = double).
  [[nodiscard]] auto amount_formula() const {
    return accrued_formula(accrual_start_date, accrual_end_date);
  }
  [[nodiscard]] auto accrued_formula(time::Date start, time::Date end) const {
    const double t = rate.rate_definition.day_counter().year_fraction(start, end);
    return (t * notional) * rate.rate;
  }

  // The AD form: the rate's value becomes a tape input.
  [[nodiscard]] static FixedRateCoupon<ad::Dual> from(const FixedRateCoupon<double>& coupon);
};

extern template struct FixedRateCoupon<double>;
extern template struct FixedRateCoupon<ad::Dual>;

}  // namespace kestrix::instruments
