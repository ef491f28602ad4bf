// Chile: fixed national days, Good Friday, and the days that move to a Monday or a Friday by law.
#include "time/calendars/chile.hpp"

namespace kestrix::time::calendars::chile {

bool Chile::is_saint_peter_and_saint_paul_day(const Day& x) noexcept {
  // Only a Monday counts: one from 26 to 29 June, or 2 July.
  return x.on(Weekday::Monday) && ((x.month == 6 && x.day >= 26 && x.day <= 29) || x.is(7, 2));
}

bool Chile::is_independence_day(const Day& x) noexcept {
  if (x.month != 9) return false;
  if (x.day == 18) return true;
  // The 18th always; the 17th too when a Monday from 2007 or a Friday from 2016.
  return x.day == 17 &&
         ((x.on(Weekday::Monday) && x.year >= 2007) || (x.on(Weekday::Friday) && x.year >= 2016));
}

bool Chile::is_army_day(const Day& x) noexcept {
  // The 19th always; the 20th only when a Friday, from 2007.
  return x.month == 9 && (x.day == 19 || (x.day == 20 && x.on(Weekday::Friday) && x.year >= 2007));
}

bool Chile::is_discovery_of_two_worlds(const Day& x) noexcept {
  return x.month == 10 && x.on(Weekday::Monday) && ((x.day >= 9 && x.day <= 12) || x.day == 15);
}

bool Chile::is_reformation_day(const Day& x) noexcept {
  if (x.year < 2008) return false;
  // Friday 27 October or 2 November; otherwise 31 October unless it falls on a Tuesday or
  // Wednesday.
  if (x.is(10, 27) || x.is(11, 2)) return x.on(Weekday::Friday);
  return x.is(10, 31) && !x.on(Weekday::Tuesday) && !x.on(Weekday::Wednesday);
}

bool Chile::is_business_day(const Day& x) noexcept {
  if (x.is_weekend()) return false;
  if (x.is(1, 1) || (x.is(1, 2) && x.on(Weekday::Monday) && x.year >= 2016)) return false;
  // The day three days before the one easter_monday gives.
  if (x.day_of_year + 3 == easter_monday(x.year)) return false;
  if (x.is(5, 1) || x.is(5, 21) || (x.is(6, 21) && x.year >= 2021)) return false;
  if (x.is(7, 16) || x.is(8, 15)) return false;
  if (x.is(11, 1) || x.is(12, 8) || x.is(12, 25) || x.is(12, 31)) return false;
  // The weekday-dependent days are checked last, after every fixed date.
  return !(is_saint_peter_and_saint_paul_day(x) || is_independence_day(x) || is_army_day(x) ||
           is_discovery_of_two_worlds(x) || is_reformation_day(x));
}

}  // namespace kestrix::time::calendars::chile
