// New Zealand; each market closes on its own anniversary day.
#include "time/calendars/newzealand.hpp"

#include "time/calendars/date_set.hpp"
#include "time/calendars/holiday_tables.hpp"

namespace kestrix::time::calendars::newzealand {

namespace {
// Each table is indexed by month at compile time, so a date is tested only against rules that can
// land in its own month.
constexpr auto kEveryMarketByMonth = index_by_month(tables::kNewZealandEveryMarket);
constexpr auto kWellingtonByMonth = index_by_month(tables::kNewZealandWellington);
constexpr auto kAucklandByMonth = index_by_month(tables::kNewZealandAuckland);
}  // namespace

bool NewZealand::impl_is_business_day(const Day& x, std::uint8_t market) noexcept {
  // Weekends and holidays shared by every market are checked first; any hit means the day is not a
  // business day.
  if (x.is_weekend() || any_holiday(tables::kNewZealandEveryMarket, kEveryMarketByMonth, x))
    return false;
  // Every market value other than Auckland falls back to Wellington's anniversary table.
  const bool anniversary = static_cast<Market>(market) == Market::Auckland
                               ? any_holiday(tables::kNewZealandAuckland, kAucklandByMonth, x)
                               : any_holiday(tables::kNewZealandWellington, kWellingtonByMonth, x);
  if (anniversary) return false;
  // Matariki comes from a set of dates and one-off days from a sorted table searched by binary
  // search.
  return !DateSet<tables::kNewZealandMatarikiDays>::contains(x) &&
         !in_date_table(tables::kNewZealandOneOffDays, x);
}

}  // namespace kestrix::time::calendars::newzealand
