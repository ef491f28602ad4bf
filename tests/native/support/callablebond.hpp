// The callable bond of the engine tests, benchmarks and probes: semiannual fixed coupons on 100,
// callable at par on each coupon date from year 2.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "instruments/fixedincome/makesteppedcouponbond.hpp"
#include "instruments/fixedincome/steppedcouponbond.hpp"

namespace kestrix::test_support {

// `start` must lie in the first half of its year: the coupon dates are its day in its month and
// six months later.
inline instruments::SteppedCouponBond callable_par_bond(time::Date start, int years, double rate,
                                                        std::string identifier) {
  const time::Date p = instruments::template_date();
  auto coupon = instruments::fixed_cashflow<ad::Dual>(
                    rates::InterestRate<ad::Dual>{
                        ad::Dual(rate), rates::RateDefinition::make(time::DayCounter::Thirty360,
                                                                    rates::Compounding::Simple,
                                                                    time::Frequency::Annual)
                                            .value()},
                    p, p, p, 1.0)
                    .value();
  const auto on = [&](int half) {
    return time::Date::from_ymd(start.year() + half / 2, start.month() + (half % 2 == 0 ? 0 : 6),
                                start.day());
  };
  std::vector<instruments::CallScheduleEntry> calls;
  for (int half = 4; half < 2 * years; ++half) calls.push_back({on(half), std::nullopt, 100.0});
  instruments::MakeSteppedCouponBond m;
  m.with_identifier(std::move(identifier))
      .with_start_date(start)
      .with_maturity_date(on(2 * years))
      .with_notional(100.0)
      .with_currency(currencies::Currency::USD)
      .with_coupons({coupon})
      .with_notional_percentages({1.0})
      .with_coupon_day_counter(time::DayCounter::Thirty360)
      .with_call_schedule(calls);
  return m.build().value();
}

// The bond held long from its start date at 100 notional.
inline instruments::SteppedCouponBondTrade callable_par_trade(time::Date start, int years,
                                                              double rate,
                                                              instruments::BondPricingAnchor anchor,
                                                              std::string identifier = "C") {
  return instruments::SteppedCouponBondTrade(
      callable_par_bond(start, years, rate, std::move(identifier)), anchor, 100.0, start,
      std::nullopt, core::Side::LongReceive, std::nullopt);
}

}  // namespace kestrix::test_support
