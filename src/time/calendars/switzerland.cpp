// Switzerland: New Year, Berchtoldstag, Easter, Ascension, Whitsun, Labour Day, the National Day
// and Christmas.
#include "time/calendars/switzerland.hpp"

#include "time/calendars/holiday_tables.hpp"

namespace kestrix::time::calendars::switzerland {

namespace {
constexpr auto kByMonth = index_by_month(tables::kSwitzerland);
}  // namespace

bool Switzerland::impl_is_business_day(const Day& x, std::uint8_t) noexcept {
  return !(x.is_weekend() || any_holiday(tables::kSwitzerland, kByMonth, x));
}

}  // namespace kestrix::time::calendars::switzerland
