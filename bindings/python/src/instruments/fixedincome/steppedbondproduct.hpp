// kestrix.SteppedCouponBond: the record of its terms and the build of its native trade.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/extension.hpp"
#include "currencies/currency.hpp"
#include "instruments/cashflows/coupons.hpp"
#include "instruments/fixedincome/callschedule.hpp"
#include "instruments/fixedincome/steppedcouponbond.hpp"
#include "instruments/products.hpp"
#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "utils/errors.hpp"

namespace kestrix::bindings::pricing::products {

struct SteppedCouponBondRecord {
  std::string identifier;
  ::kestrix::time::Date start_date;
  ::kestrix::time::Date maturity_date;
  double notional = 0.0;
  currencies::Currency currency;
  std::vector<coupons::CouponDefinition> coupons;
  std::vector<double> notional_percentages;
  std::vector<::kestrix::instruments::CallScheduleEntry> call_schedule;
  double units = 100.0;
  ::kestrix::time::Frequency payment_frequency = ::kestrix::time::Frequency::Semiannual;
  ::kestrix::time::DayCounter coupon_day_counter = ::kestrix::time::DayCounter::Actual365;
  std::optional<::kestrix::time::Calendar> calendar;
  std::optional<::kestrix::time::BusinessDayConvention> business_day_convention;
  std::optional<::kestrix::time::DateGenerationRule> date_generation_rule;
  std::optional<bool> end_of_month;
  std::optional<::kestrix::time::Date> first_coupon_date;
  std::optional<::kestrix::time::Date> next_to_last_coupon_date;
  std::optional<::kestrix::time::BusinessDayConvention> termination_date_convention;
};

// The bond's native trade on the AD number: the Trade's notional when it has one; the Trade must
// carry a pricing anchor (checked after the bond is built).
utils::Result<instruments::SteppedCouponBondTrade> build_trade_dual(
    const SteppedCouponBondRecord& bond, const extension::Position& position);

}  // namespace kestrix::bindings::pricing::products
