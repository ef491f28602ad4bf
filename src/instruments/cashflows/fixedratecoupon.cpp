// A coupon paying simple interest at a fixed rate over its accrual period.
#include "instruments/cashflows/fixedratecoupon.hpp"

#include "ad/scalar.hpp"

namespace kestrix::instruments {

template <class Num>
Num FixedRateCoupon<Num>::accrued_amount(time::Date start, time::Date end) const {
  return Num(accrued_formula(start, end));
}

template <class Num>
FixedRateCoupon<ad::Dual> FixedRateCoupon<Num>::from(const FixedRateCoupon<double>& coupon) {
  return {rates::InterestRate<ad::Dual>{ad::new_leaf<ad::Dual>(coupon.rate.rate),
                                        coupon.rate.rate_definition},
          coupon.notional, coupon.accrual_start_date, coupon.accrual_end_date, coupon.payment_date};
}

template struct FixedRateCoupon<double>;
template struct FixedRateCoupon<ad::Dual>;

}  // namespace kestrix::instruments
