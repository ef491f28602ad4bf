// The premium periods of a credit default swap.
#include "pricers/credit/cdslegs.hpp"

namespace kestrix::pricers {

CdsPeriods cds_periods(std::span<const time::Date> schedule_dates, time::Date reference_date,
                       time::DayCounter accrual_day_counter) {
  CdsPeriods periods;
  if (schedule_dates.size() < 2) return periods;
  periods.end_dates.reserve(schedule_dates.size() - 1);
  periods.accruals.reserve(schedule_dates.size() - 1);
  for (std::size_t k = 1; k < schedule_dates.size(); ++k) {
    if (schedule_dates[k] <= reference_date) continue;
    periods.end_dates.push_back(schedule_dates[k]);
    periods.accruals.push_back(
        accrual_day_counter.year_fraction(schedule_dates[k - 1], schedule_dates[k]));
  }
  return periods;
}

}  // namespace kestrix::pricers
