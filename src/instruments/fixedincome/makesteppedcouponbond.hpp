// The stepped-coupon bond maker: one received leg built period by period from short lists of
// coupon templates and outstanding-notional percentages whose last entries repeat to maturity.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ad/dual.hpp"
#include "core/makeinstrument.hpp"
#include "core/makerinput.hpp"
#include "currencies/currency.hpp"
#include "instruments/cashflows/cashflowtype.hpp"
#include "instruments/fixedincome/callschedule.hpp"
#include "instruments/fixedincome/steppedcouponbond.hpp"
#include "time/calendar.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

// A call window given by tenors from the evaluation date.
struct CallScheduleTenorEntry {
  time::Period start_tenor;
  std::optional<time::Period> end_tenor;
  double strike = 0.0;
};

// n copies: item i while there is one, the last item beyond. `items` must not be empty.
template <class T>
[[nodiscard]] std::vector<T> repeat_last(const std::vector<T>& items, std::size_t n) {
  std::vector<T> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(items[i < items.size() ? i : items.size() - 1]);
  return out;
}

using core::required;

class MakeSteppedCouponBond {
 public:
  KX_MAKER_INPUT(MakeSteppedCouponBond, identifier, std::string)
  KX_MAKER_INPUT(MakeSteppedCouponBond, start_date, time::Date)
  KX_MAKER_INPUT(MakeSteppedCouponBond, start_tenor, time::Period)
  KX_MAKER_INPUT(MakeSteppedCouponBond, maturity_date, time::Date)
  KX_MAKER_INPUT(MakeSteppedCouponBond, maturity_tenor, time::Period)
  KX_MAKER_INPUT(MakeSteppedCouponBond, first_coupon_date, time::Date)
  KX_MAKER_INPUT(MakeSteppedCouponBond, first_coupon_tenor, time::Period)
  KX_MAKER_INPUT(MakeSteppedCouponBond, next_to_last_coupon_date, time::Date)
  KX_MAKER_INPUT(MakeSteppedCouponBond, next_to_last_coupon_tenor, time::Period)
  KX_MAKER_INPUT(MakeSteppedCouponBond, notional, double)
  KX_MAKER_INPUT(MakeSteppedCouponBond, currency, currencies::Currency)
  KX_MAKER_INPUT(MakeSteppedCouponBond, coupons, std::vector<CashflowType<ad::Dual>>)
  KX_MAKER_INPUT(MakeSteppedCouponBond, notional_percentages, std::vector<double>)
  KX_MAKER_INPUT(MakeSteppedCouponBond, call_schedule, std::vector<CallScheduleEntry>)
  KX_MAKER_INPUT(MakeSteppedCouponBond, call_schedule_tenors, std::vector<CallScheduleTenorEntry>)
  KX_MAKER_INPUT(MakeSteppedCouponBond, units, double)
  KX_MAKER_INPUT(MakeSteppedCouponBond, payment_frequency, time::Frequency)
  KX_MAKER_INPUT(MakeSteppedCouponBond, coupon_day_counter, time::DayCounter)
  KX_MAKER_INPUT(MakeSteppedCouponBond, calendar, time::Calendar)
  KX_MAKER_INPUT(MakeSteppedCouponBond, business_day_convention, time::BusinessDayConvention)
  KX_MAKER_INPUT(MakeSteppedCouponBond, termination_date_convention, time::BusinessDayConvention)
  KX_MAKER_INPUT(MakeSteppedCouponBond, date_generation_rule, time::DateGenerationRule)
  KX_MAKER_INPUT(MakeSteppedCouponBond, end_of_month, bool)

  // Checks, in order: tenors (the four dates and the call tenors), empty dates, then "Start
  // date", "Maturity date", "Notional", "Identifier", "Currency"; a finite positive notional;
  // the schedule (its own failures unchanged) with at least one period; the coupon and
  // percentage lists (present, no longer than the periods, the first percentage 1, never
  // rising); then the coupons and the bond's own checks.
  [[nodiscard]] utils::Result<SteppedCouponBond> build() const;

  std::optional<std::string> identifier;
  std::optional<time::Date> start_date;  // the issue date: first accrual and the disbursement
  std::optional<time::Period> start_tenor;
  std::optional<time::Date> maturity_date;
  std::optional<time::Period> maturity_tenor;
  std::optional<time::Date> first_coupon_date;  // schedule stub dates
  std::optional<time::Period> first_coupon_tenor;
  std::optional<time::Date> next_to_last_coupon_date;
  std::optional<time::Period> next_to_last_coupon_tenor;
  std::optional<double> notional;
  std::optional<currencies::Currency> currency;
  std::vector<CashflowType<ad::Dual>> coupons;
  std::vector<double> notional_percentages;
  std::vector<CallScheduleEntry> call_schedule;
  std::vector<CallScheduleTenorEntry> call_schedule_tenors;
  std::optional<double> units;                       // 100 when absent
  std::optional<time::Frequency> payment_frequency;  // Semiannual when absent
  // For every fixed coupon, as a simple annual rate; absent: each template keeps its own.
  std::optional<time::DayCounter> coupon_day_counter;
  std::optional<time::Calendar> calendar;
  std::optional<time::BusinessDayConvention> business_day_convention;  // Unadjusted when absent
  std::optional<time::BusinessDayConvention>
      termination_date_convention;                               // the business day convention
  std::optional<time::DateGenerationRule> date_generation_rule;  // Backward when absent
  std::optional<bool> end_of_month;
};

}  // namespace kestrix::instruments
