// The United Kingdom: bank holidays with the moved and added days of jubilees, royal weddings
// and funerals, and the coronation.
#include "time/calendars/unitedkingdom.hpp"

namespace kestrix::time::calendars::unitedkingdom {

namespace {

bool monday(const Day& x) noexcept { return x.on(Weekday::Monday); }

bool early_may(const Day& x) noexcept {
  // Moved to VE Day on its 50th and 75th anniversaries.
  if (x.year == 1995 || x.year == 2020) return x.is(5, 8);
  return x.month == 5 && x.day <= 7 && monday(x);
}

bool spring(const Day& x) noexcept {
  // Replaced by the two days of the golden, diamond and platinum jubilees.
  switch (x.year) {
    case 2002: return x.is(6, 3) || x.is(6, 4);
    case 2012: return x.is(6, 4) || x.is(6, 5);
    case 2022: return x.is(6, 2) || x.is(6, 3);
    default: return x.month == 5 && x.day >= 25 && monday(x);
  }
}

bool one_off(const Day& x) noexcept {
  return (x.year == 1999 && x.is(12, 31)) || (x.year == 2011 && x.is(4, 29)) ||
         (x.year == 2022 && x.is(9, 19)) || (x.year == 2023 && x.is(5, 8));
}

}  // namespace

std::uint32_t UnitedKingdom::easter_monday(std::int32_t year) noexcept {
  return calendars::easter_monday(year);
}

bool UnitedKingdom::impl_is_business_day(const Day& x, std::uint8_t) noexcept {
  if (x.is_weekend()) return false;
  if (x.is(1, 1) || (monday(x) && (x.is(1, 2) || x.is(1, 3)))) return false;
  if (x.month == 3 || x.month == 4) {
    const std::uint32_t em = easter_monday(x.year);
    if (x.day_of_year == em || x.day_of_year + 3 == em) return false;
  }
  if (early_may(x) || spring(x)) return false;
  if (x.month == 8 && x.day >= 25 && monday(x)) return false;
  if (x.is(12, 25) || x.is(12, 26)) return false;
  if ((x.is(12, 27) || x.is(12, 28)) && (monday(x) || x.on(Weekday::Tuesday))) return false;
  return !one_off(x);
}

}  // namespace kestrix::time::calendars::unitedkingdom
