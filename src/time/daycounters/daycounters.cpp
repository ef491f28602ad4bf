// Day counts and year fractions of the conventions with rules of their own.
#include "time/calendar.hpp"
#include "time/calendars/brazil.hpp"
#include "time/daycounters/actualactual.hpp"
#include "time/daycounters/business252.hpp"
#include "time/daycounters/thirty360.hpp"

namespace kestrix::time::daycounters {

namespace actualactual {

// The fraction is built from three parts: the days left in the start year over that year's length,
// one for each whole calendar year strictly between, and the days into the end year over its
// length. For 2023-07-01 to 2024-07-01 this gives 184/365 + 0 + 182/366, about 1.0014.
double ActualActual::year_fraction(Date start, Date end) {
  const YearMonthDay s = start.ymd();
  const YearMonthDay e = end.ymd();
  auto length = [](std::int32_t y) { return Date::is_leap(y) ? 366.0 : 365.0; };
  // Both dates in one year, including a reversed pair, need only one division, so the recursion
  // below never meets equal years.
  if (s.year == e.year) return static_cast<double>(end - start) / length(s.year);
  // A reversed span across years is computed the right way round and negated, so the three-part
  // sum always runs forward.
  if (s.year > e.year) return -year_fraction(end, start);
  const Date next_year = Date::from_ymd(s.year + 1, 1, 1);
  const Date end_year = Date::from_ymd(e.year, 1, 1);
  return static_cast<double>(next_year - start) / length(s.year) +
         static_cast<double>(e.year - s.year - 1) +
         static_cast<double>(end - end_year) / length(e.year);
}

}  // namespace actualactual

namespace thirty360 {

namespace {
// Months are widened to signed 64 bits before subtracting, so an end month earlier than the start
// month gives a negative term instead of wrapping.
std::int64_t days_360(const YearMonthDay& s, std::int64_t d1, const YearMonthDay& e,
                      std::int64_t d2) {
  return 360 * (static_cast<std::int64_t>(e.year) - s.year) +
         30 * (static_cast<std::int64_t>(e.month) - static_cast<std::int64_t>(s.month)) + (d2 - d1);
}
bool last_of_february(const YearMonthDay& x) {
  return x.month == 2 && x.day == Date::month_length(x.year, 2);
}
}  // namespace

// For 2024-01-30 to 2024-03-31 the end day becomes 30 because the start is the 30th, giving 30 * 2
// + 0 = 60.
std::int64_t Thirty360::day_count(Date start, Date end) {
  const YearMonthDay s = start.ymd();
  const YearMonthDay e = end.ymd();
  std::int64_t d1 = s.day;
  std::int64_t d2 = e.day;
  if (d1 == 31) {
    d1 = 30;
    if (d2 == 31) d2 = 30;
  } else if (d1 == 30 && d2 == 31) {
    d2 = 30;
  }
  return days_360(s, d1, e, d2);
}

std::int64_t Thirty360US::day_count(Date start, Date end) {
  const YearMonthDay s = start.ymd();
  const YearMonthDay e = end.ymd();
  std::int64_t d1 = s.day;
  std::int64_t d2 = e.day;
  if (d1 == 31) d1 = 30;
  // Looks at d1 before the February rule: from the end of February to a 31st, d2 stays 31.
  if (d2 == 31 && d1 >= 30) d2 = 30;
  // With both dates on the last of February both days become 30, so 2023-02-28 to 2024-02-29
  // counts 360 + 0 + 0 = 360.
  const bool start_feb_end = last_of_february(s);
  if (start_feb_end) d1 = 30;
  if (start_feb_end && last_of_february(e)) d2 = 30;
  return days_360(s, d1, e, d2);
}

}  // namespace thirty360

namespace business252 {

std::int64_t Business252::day_count(Date start, Date end) {
  // The Brazil settlement calendar is built afresh on every call and is not kept between calls.
  const Calendar brazil(calendars::brazil::Brazil(calendars::brazil::Market::Settlement));
  return brazil.business_days_between(start, end, true, false);
}

// The divisor is fixed at 252 whatever the span's years, so a span of 504 business days gives
// exactly 2.0.
double Business252::year_fraction(Date start, Date end) {
  return static_cast<double>(day_count(start, end)) / 252.0;
}

}  // namespace business252

}  // namespace kestrix::time::daycounters
