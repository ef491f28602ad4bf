// South Africa: the public holidays, moved from a Sunday to the Monday, and the declared special
// days.
#include "time/calendars/southafrica.hpp"

#include "time/calendars/date_set.hpp"
#include "time/calendars/holiday_tables.hpp"

namespace kestrix::time::calendars::southafrica {

namespace {
constexpr auto kByMonth = index_by_month(tables::kSouthAfrica);
}  // namespace

bool SouthAfrica::impl_is_business_day(const Day& x, std::uint8_t) noexcept {
  return !(x.is_weekend() || any_holiday(tables::kSouthAfrica, kByMonth, x) ||
           DateSet<tables::kSouthAfricaSpecialDays>::contains(x));
}

}  // namespace kestrix::time::calendars::southafrica
