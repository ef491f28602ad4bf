// Japan: the national holidays by law (the equinoxes computed by the astronomical
// approximation), the bank holidays of the year's turn, days between two national holidays and
// substitute holidays for a national holiday on a Sunday.
#include "time/calendars/japan.hpp"

#include <algorithm>
#include <cmath>

namespace kestrix::time::calendars::japan {

namespace {

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The day of March (vernal) or September (autumnal) of the equinox. Floor division and the
// clamp keep it defined for every year a date can hold.
std::uint32_t equinox_day(std::int32_t year, bool vernal) noexcept {
  const double c = year >= 1980 ? (vernal ? 20.8431 : 23.2488) : (vernal ? 20.8357 : 23.2588);
  const std::int64_t leap_days = floor_div(year, 4) - floor_div(year, 100) + floor_div(year, 400);
  // The mean drift of the equinox per year, rounded once.
  const double t = std::fma(static_cast<double>(year) - 1980.0, 0.242194, c) -
                   static_cast<double>(leap_days - 480);
  const double day = std::clamp(std::floor(t), 0.0, 4294967295.0);
  return static_cast<std::uint32_t>(day);
}

bool monday_between(const Day& x, std::uint32_t first, std::uint32_t last) noexcept {
  return x.on(Weekday::Monday) && x.day >= first && x.day <= last;
}

// The neighbouring day, stepped without leaving the parts that the rules read.
Day shifted(const Day& x, int step) noexcept {
  static constexpr std::array<std::uint32_t, 12> kMonthLength{31, 28, 31, 30, 31, 30,
                                                              31, 31, 30, 31, 30, 31};
  auto length = [&](std::uint32_t month, bool leap) {
    return kMonthLength[month - 1] + ((leap && month == 2) ? 1u : 0u);
  };
  Day d = x;
  d.weekday = static_cast<std::uint8_t>((x.weekday - 1 + 7 + step) % 7 + 1);
  if (step > 0) {
    if (x.day < length(x.month, x.leap)) {
      ++d.day;
      ++d.day_of_year;
    } else if (x.month < 12) {
      ++d.month;
      d.day = 1;
      ++d.day_of_year;
    } else {
      d = Day{x.year + 1, 1, 1, 1, d.weekday, false};
      d.leap = Date::is_leap(d.year);
    }
  } else {
    if (x.day > 1) {
      --d.day;
      --d.day_of_year;
    } else if (x.month > 1) {
      --d.month;
      d.day = length(d.month, x.leap);
      --d.day_of_year;
    } else {
      const bool leap = Date::is_leap(x.year - 1);
      d = Day{x.year - 1, 12, 31, leap ? 366u : 365u, d.weekday, leap};
    }
  }
  return d;
}

bool before(const Day& x, std::int32_t y, std::uint32_t m, std::uint32_t d) noexcept {
  if (x.year != y) return x.year < y;
  if (x.month != m) return x.month < m;
  return x.day < d;
}

}  // namespace

bool Japan::national_holiday(const Day& x) noexcept {
  if (before(x, 1948, 7, 20)) return false;
  const std::int32_t y = x.year;
  const std::uint32_t d = x.day;
  switch (x.month) {
    case 1: return d == 1 || (y <= 1999 ? d == 15 : monday_between(x, 8, 14));
    case 2: return (d == 11 && y >= 1967) || (d == 23 && y >= 2020) || (d == 24 && y == 1989);
    case 3: return d == equinox_day(y, true);
    case 4: return d == 29 || (d == 10 && y == 1959);
    case 5: return d == 3 || d == 5 || (d == 4 && y >= 2007) || (d == 1 && y == 2019);
    case 6: return d == 9 && y == 1993;
    case 7:
      // Moved around the Tokyo games.
      if (y == 2020) return d == 23 || d == 24;
      if (y == 2021) return d == 22 || d == 23;
      return y <= 2002 ? (d == 20 && y >= 1996) : monday_between(x, 15, 21);
    case 8:
      if (y == 2020) return d == 10;
      if (y == 2021) return d == 8;
      return d == 11 && y >= 2016;
    case 9:
      if (d == equinox_day(y, false)) return true;
      return y <= 2002 ? (d == 15 && y >= 1966) : monday_between(x, 15, 21);
    case 10:
      if (y == 2019 && d == 22) return true;
      if (y == 2020 || y == 2021) return false;
      return y <= 1999 ? (d == 10 && y >= 1966) : monday_between(x, 8, 14);
    case 11: return d == 3 || d == 23 || (d == 12 && y == 1990);
    case 12: return d == 23 && y >= 1989 && y <= 2018;
    default: return false;
  }
}

bool Japan::impl_is_business_day(const Day& x, std::uint8_t) noexcept {
  if (x.is_weekend() || national_holiday(x)) return false;
  if (x.is(1, 1) || x.is(1, 2) || x.is(1, 3) || x.is(12, 31)) return false;
  const Day yesterday = shifted(x, -1);
  const bool after_holiday = national_holiday(yesterday);
  if (x.year >= 1986 && after_holiday && national_holiday(shifted(x, 1))) return false;
  if (before(x, 1973, 4, 12) || !after_holiday) return true;
  // Substitute holiday: the first weekday after a national holiday on a Sunday; from 2007 it
  // passes over the national holidays that follow the Sunday.
  Day c = yesterday;
  if (x.year >= 2007) {
    while (national_holiday(c) && !c.on(Weekday::Sunday)) c = shifted(c, -1);
  }
  return !(c.on(Weekday::Sunday) && national_holiday(c));
}

}  // namespace kestrix::time::calendars::japan
