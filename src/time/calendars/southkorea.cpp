// South Korea: every holiday of 2004 to 2050 comes from the table, the fixed-date holidays alone
// outside it; the exchange also closes on the last business day of the year.
#include "time/calendars/southkorea.hpp"

#include "time/calendars/date_set.hpp"
#include "time/calendars/holiday_tables.hpp"

namespace kestrix::time::calendars::southkorea {

namespace {

using Holidays = DateSet<tables::kSouthKoreaHolidays>;

constexpr std::int32_t kTableFirstYear = 2004;
constexpr std::int32_t kTableLastYear = 2050;

bool fixed_date_holiday(const Day& x) noexcept {
  static constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 10> kDates{
      {{1, 1}, {3, 1}, {5, 1}, {5, 5}, {6, 6}, {7, 17}, {8, 15}, {10, 3}, {10, 9}, {12, 25}}};
  for (const auto& [m, d] : kDates) {
    if (x.is(m, d)) return true;
  }
  return false;
}

// The day of December on which the walk back from the 31st over weekends and table holidays
// stops.
std::uint32_t last_business_day_of_year(const Day& x) noexcept {
  // Weekday of 31 December from the weekday of x, a December date.
  auto weekday = static_cast<std::uint8_t>((x.weekday - 1 + (31 - x.day)) % 7 + 1);
  Day d = x;
  d.day = 31;
  for (;; --d.day) {
    d.weekday = weekday;
    if (d.day == 1 || !(d.is_weekend() || Holidays::contains(d))) return d.day;
    weekday = static_cast<std::uint8_t>(weekday == 1 ? 7 : weekday - 1);
  }
}

}  // namespace

bool SouthKorea::impl_is_business_day(const Day& x, std::uint8_t market) noexcept {
  if (x.is_weekend() || Holidays::contains(x)) return false;
  if ((x.year < kTableFirstYear || x.year > kTableLastYear) && fixed_date_holiday(x)) return false;
  if (static_cast<Market>(market) == Market::Settlement) return true;
  return !(x.month == 12 && last_business_day_of_year(x) == x.day);
}

}  // namespace kestrix::time::calendars::southkorea
