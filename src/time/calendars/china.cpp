// China: every holiday of 2004 to 2026 comes from the tables; the interbank market also works on
// the weekend days that make up for a long holiday. Outside the tables only 1 January remains.
#include "time/calendars/china.hpp"

#include "time/calendars/date_set.hpp"
#include "time/calendars/holiday_tables.hpp"

namespace kestrix::time::calendars::china {

bool China::impl_is_business_day(const Day& x, std::uint8_t market) noexcept {
  const auto m = static_cast<Market>(market);
  if (x.is_weekend())
    return m == Market::IB && DateSet<tables::kChinaIbWorkingWeekends>::contains(x);
  if (x.is(1, 1) || DateSet<tables::kChinaHolidays>::contains(x)) return false;
  return m != Market::SSE || !DateSet<tables::kChinaSseExtraHolidays>::contains(x);
}

}  // namespace kestrix::time::calendars::china
