// Holiday rules, Easter and date tables shared by the market calendars.
#include "time/calendars/traits.hpp"

#include <algorithm>
#include <array>

namespace kestrix::time::calendars {
namespace {

constexpr std::array<std::uint16_t, 13> kDaysBeforeMonth{0,   0,   31,  59,  90,  120, 151,
                                                         181, 212, 243, 273, 304, 334};

constexpr std::uint32_t ordinal(std::uint32_t month, std::uint32_t day, bool leap) noexcept {
  return kDaysBeforeMonth[month] + day + ((leap && month > 2) ? 1u : 0u);
}

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) noexcept {
  return a - b * floor_div(a, b);
}

constexpr bool is_leap(std::int64_t y) noexcept {
  return (floor_mod(y, 4) == 0 && floor_mod(y, 100) != 0) || floor_mod(y, 400) == 0;
}

// Meeus/Jones/Butcher; floor division keeps it total over negative years.
constexpr std::uint32_t compute_easter_monday(std::int64_t year) noexcept {
  const std::int64_t a = floor_mod(year, 19);
  const std::int64_t b = floor_div(year, 100);
  const std::int64_t c = floor_mod(year, 100);
  const std::int64_t d = floor_div(b, 4);
  const std::int64_t e = floor_mod(b, 4);
  const std::int64_t f = floor_div(b + 8, 25);
  const std::int64_t g = floor_div(b - f + 1, 3);
  const std::int64_t h = floor_mod(19 * a + b - d - g + 15, 30);
  const std::int64_t i = floor_div(c, 4);
  const std::int64_t k = floor_mod(c, 4);
  const std::int64_t l = floor_mod(32 + 2 * e + 2 * i - h - k, 7);
  const std::int64_t m = floor_div(a + 11 * h + 22 * l, 451);
  const std::int64_t n = h + l - 7 * m + 114;
  const auto month = static_cast<std::uint32_t>(floor_div(n, 31));
  const auto day = static_cast<std::uint32_t>(floor_mod(n, 31) + 1);
  return ordinal(month, day, is_leap(year)) + 1;
}

// Easter is asked on every date of every Easter rule; the years that dates live in are read from
// a table computed at compile time, the rest computed.
constexpr std::int32_t kEasterTableFirst = 1900;
constexpr std::int32_t kEasterTableLast = 2299;
constexpr auto kEasterTable = [] {
  std::array<std::uint16_t, kEasterTableLast - kEasterTableFirst + 1> t{};
  for (std::int32_t y = kEasterTableFirst; y <= kEasterTableLast; ++y) {
    t[static_cast<std::size_t>(y - kEasterTableFirst)] =
        static_cast<std::uint16_t>(compute_easter_monday(y));
  }
  return t;
}();

constexpr std::int64_t days_from_civil(std::int64_t y, std::uint32_t m, std::uint32_t d) noexcept {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<std::uint32_t>(y - era * 400);
  const std::uint32_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Rules are asked about every date of long ranges, so the years that dates live in are split
// into year, month and day by table: the first day of each year, and the month and day of each
// day of the year.
constexpr std::int32_t kFastFirstYear = 1900;
constexpr std::int32_t kFastYears = 400;
constexpr auto kYearStart = [] {
  std::array<std::int32_t, kFastYears + 1> t{};
  for (std::int32_t i = 0; i <= kFastYears; ++i)
    t[static_cast<std::size_t>(i)] =
        static_cast<std::int32_t>(days_from_civil(kFastFirstYear + i, 1, 1));
  return t;
}();
struct MonthDay {
  std::uint8_t month;
  std::uint8_t day;
};
constexpr auto make_month_days(bool leap) {
  std::array<MonthDay, 366> t{};
  std::size_t i = 0;
  for (std::uint8_t m = 1; m <= 12; ++m) {
    const std::uint32_t len = ordinal(m == 12 ? 12 : m + 1u, 1, leap) - ordinal(m, 1, leap);
    const std::uint32_t days = m == 12 ? 31u : len;
    for (std::uint8_t d = 1; d <= days; ++d) t[i++] = {m, d};
  }
  return t;
}
constexpr auto kMonthDaysCommon = make_month_days(false);
constexpr auto kMonthDaysLeap = make_month_days(true);

Day civil_day(std::int64_t days) noexcept {
  // Days since 1970-01-01 to the civil date (era-based, valid for the whole range).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint32_t>(z - era * 146097);
  const std::uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint32_t doy_march = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint32_t mp = (5 * doy_march + 2) / 153;
  const std::uint32_t d = doy_march - (153 * mp + 2) / 5 + 1;
  const std::uint32_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  const bool leap = is_leap(y);
  const auto wd = static_cast<std::uint8_t>(floor_mod(days + 4, 7) + 1);
  return {static_cast<std::int32_t>(y), m, d, ordinal(m, d, leap), wd, leap};
}

}  // namespace

Day Day::of(Date date) noexcept {
  const std::int32_t days = date.days_since_epoch();
  if (days < kYearStart.front() || days >= kYearStart.back()) return civil_day(days);
  // The estimate by the mean year length is off by at most one year either way.
  const std::int64_t offset = static_cast<std::int64_t>(days) - kYearStart.front();
  auto i = static_cast<std::size_t>(offset * 400 / 146097);
  if (days < kYearStart[i]) {
    --i;
  } else if (days >= kYearStart[i + 1]) {
    ++i;
  }
  const std::int32_t year = kFastFirstYear + static_cast<std::int32_t>(i);
  const bool leap = Date::is_leap(year);
  const auto doy0 = static_cast<std::uint32_t>(days - kYearStart[i]);
  const MonthDay md = leap ? kMonthDaysLeap[doy0] : kMonthDaysCommon[doy0];
  // 1900-01-01 was a Monday; the offset is never negative here.
  const auto wd = static_cast<std::uint8_t>((offset + 1) % 7 + 1);
  return {year, md.month, md.day, doy0 + 1, wd, leap};
}

std::uint32_t easter_monday(std::int32_t year) noexcept {
  if (year >= kEasterTableFirst && year <= kEasterTableLast) {
    return kEasterTable[static_cast<std::size_t>(year - kEasterTableFirst)];
  }
  return compute_easter_monday(year);
}

bool Holiday::contains(const Day& x) const noexcept {
  // Every rule is tested on every date of its calendar, so each case first rejects the dates too
  // far from its nominal day, which is nearly all of them.
  switch (kind) {
    case HolidayKind::FixedDate: {
      const std::int64_t nominal_doy = ordinal(month, day, x.leap);
      const std::int64_t shift = static_cast<std::int64_t>(x.day_of_year) - nominal_doy;
      if (shift == 0) return true;
      if (shift < -1 || shift > 2 || observance == Observance::Unmoved) return false;
      const auto nominal_weekday = static_cast<std::uint8_t>(
          floor_mod(static_cast<std::int64_t>(x.weekday) - 1 - shift, 7) + 1);
      const bool saturday = nominal_weekday == 7;
      const bool sunday = nominal_weekday == 1;
      switch (observance) {
        case Observance::Unmoved: return false;
        case Observance::WeekendToMonday: return (saturday && shift == 2) || (sunday && shift == 1);
        case Observance::SundayToMonday: return sunday && shift == 1;
        case Observance::WeekendPlusTwoDays: return (saturday || sunday) && shift == 2;
        case Observance::NearestWeekday: return (saturday && shift == -1) || (sunday && shift == 1);
      }
      return false;
    }
    case HolidayKind::WeekdayOnOrAfter: {
      // The walk from the nominal day stops within six days, on the one day of that week with
      // the rule's weekday.
      const std::int64_t walk =
          static_cast<std::int64_t>(x.day_of_year) - ordinal(month, day, x.leap);
      return walk >= 0 && walk <= 6 && x.weekday == weekday;
    }
    case HolidayKind::EasterOffset:
      return static_cast<std::int64_t>(x.day_of_year) ==
             static_cast<std::int64_t>(easter_monday(x.year)) + days - 1;
    case HolidayKind::DateOnWeekday:
      return x.month == month && x.day == day && x.weekday == weekday;
  }
  return false;
}

bool any_holiday(std::span<const DatedHoliday> rules, const Day& x) noexcept {
  return std::any_of(rules.begin(), rules.end(), [&](const DatedHoliday& r) {
    return x.year >= r.first_year && x.year <= r.last_year && r.rule.contains(x);
  });
}

bool in_date_table(std::span<const std::uint32_t> table, const Day& x) noexcept {
  return std::binary_search(table.begin(), table.end(), date_number(x));
}

}  // namespace kestrix::time::calendars
