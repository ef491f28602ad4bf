// TARGET: New Year and Christmas always; Good Friday, Easter Monday, Labour Day and 26 December
// from 2000; 31 December in the transition years 1998, 1999 and 2001.
#include "time/calendars/target.hpp"

namespace kestrix::time::calendars::target {

bool TARGET::impl_is_business_day(const Day& x, std::uint8_t) noexcept {
  if (x.is_weekend() || x.is(1, 1) || x.is(12, 25)) return false;
  if (x.year >= 2000) {
    if (x.is(5, 1) || x.is(12, 26)) return false;
    const std::uint32_t em = easter_monday(x.year);
    if (x.day_of_year == em || x.day_of_year + 3 == em) return false;
  }
  if (x.is(12, 31) && (x.year == 1998 || x.year == 1999 || x.year == 2001)) return false;
  return true;
}

}  // namespace kestrix::time::calendars::target
