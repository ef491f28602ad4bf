// The shared vocabulary of the market calendars: the parts of a day that holiday rules read,
// holiday rules with their weekend observance, Easter, and sorted date tables.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include <concepts>
#include <string>
#include <vector>

#include "time/date.hpp"
#include "time/enums.hpp"
#include "utils/errors.hpp"

namespace kestrix::time::calendars {

// The parts of one date that the rules read, computed once per question.
struct Day {
  std::int32_t year;
  std::uint32_t month;
  std::uint32_t day;
  std::uint32_t day_of_year;  // 1 for 1 January
  std::uint8_t weekday;       // Sunday = 1 to Saturday = 7, as Weekday
  bool leap;

  [[nodiscard]] static Day of(Date d) noexcept;
  [[nodiscard]] bool is_weekend() const noexcept { return weekday == 1 || weekday == 7; }
  [[nodiscard]] bool is(std::uint32_t m, std::uint32_t d) const noexcept {
    return month == m && day == d;
  }
  [[nodiscard]] bool on(Weekday w) const noexcept {
    return weekday == static_cast<std::uint8_t>(w);
  }
};

// The shift from a fixed-date holiday that falls on a weekend to the day it is observed.
enum class Observance : std::uint8_t {
  Unmoved = 0,
  WeekendToMonday = 1,     // Saturday +2, Sunday +1
  SundayToMonday = 2,      // Saturday stays, Sunday +1
  WeekendPlusTwoDays = 3,  // Saturday +2, Sunday +2 (pairs such as 25 and 26 December)
  NearestWeekday = 4,      // Saturday -1 (Friday), Sunday +1
};

enum class HolidayKind : std::uint8_t {
  FixedDate,         // month/day, and its observed day
  WeekdayOnOrAfter,  // the first `weekday` on or after month/day
  EasterOffset,      // Easter Sunday + `days`
  DateOnWeekday,     // month/day, only when it falls on `weekday`
};

// One holiday rule, evaluated against a date's own year: the nominal date, a walk and Easter are
// never looked for in a neighbouring year.
struct Holiday {
  HolidayKind kind;
  std::uint8_t month;
  std::uint8_t day;
  Observance observance;
  std::uint8_t weekday;  // Sunday = 1 to Saturday = 7
  std::int16_t days;

  [[nodiscard]] static constexpr Holiday fixed_date(std::uint8_t m, std::uint8_t d,
                                                    Observance o) noexcept {
    return {HolidayKind::FixedDate, m, d, o, 1, 0};
  }
  [[nodiscard]] static constexpr Holiday weekday_on_or_after(std::uint8_t m, std::uint8_t d,
                                                             Weekday w) noexcept {
    return {HolidayKind::WeekdayOnOrAfter, m, d, Observance::Unmoved,
            static_cast<std::uint8_t>(w),  0};
  }
  [[nodiscard]] static constexpr Holiday easter_offset(std::int16_t days) noexcept {
    return {HolidayKind::EasterOffset, 0, 0, Observance::Unmoved, 1, days};
  }

  // Whether the date is the holiday this rule describes, or its observed day.
  [[nodiscard]] bool contains(const Day& x) const noexcept;
  [[nodiscard]] bool contains(Date x) const noexcept { return contains(Day::of(x)); }
};

// A rule that applies in the years first to last, both included.
struct DatedHoliday {
  Holiday rule;
  std::int32_t first_year;
  std::int32_t last_year;
};

// Whether any rule that applies in the date's year holds for it.
[[nodiscard]] bool any_holiday(std::span<const DatedHoliday> rules, const Day& x) noexcept;

// The rules of a list grouped by the months whose dates they can match (a rule may sit in two
// or three months: observed days and walks cross month ends, Easter moves), so that a date is
// tested against the few rules of its own month only.
template <std::size_t N>
struct MonthIndex {
  std::array<std::array<std::uint8_t, N>, 12> rules{};
  std::array<std::uint8_t, 12> count{};
};

namespace detail {
inline constexpr std::array<std::uint16_t, 13> kMonthStart{1,   32,  60,  91,  121, 152, 182,
                                                           213, 244, 274, 305, 335, 366};

// Days of the year (of a common year, widened by a day for leap years) a rule can fall on.
constexpr std::pair<int, int> doy_window(const Holiday& h) noexcept {
  const int nominal = kMonthStart[h.month > 0 ? h.month - 1u : 0u] + h.day - 1;
  switch (h.kind) {
    case HolidayKind::FixedDate: return {nominal - 1, nominal + 3};
    case HolidayKind::WeekdayOnOrAfter: return {nominal, nominal + 7};
    case HolidayKind::DateOnWeekday: return {nominal, nominal + 1};
    case HolidayKind::EasterOffset:
      return {81 + h.days - 1, 116 + h.days + 1};  // Easter: 22 March to 25 April
  }
  return {1, 366};
}
}  // namespace detail

template <std::size_t N>
[[nodiscard]] constexpr MonthIndex<N> index_by_month(
    const std::array<DatedHoliday, N>& rules) noexcept {
  static_assert(N < 256);
  MonthIndex<N> index;
  for (std::size_t m = 0; m < 12; ++m) {
    const int first = detail::kMonthStart[m];
    const int last = detail::kMonthStart[m + 1];  // one past, and a leap day's slack
    for (std::size_t i = 0; i < N; ++i) {
      const auto [lo, hi] = detail::doy_window(rules[i].rule);
      if (lo <= last && hi >= first)
        index.rules[m][index.count[m]++] = static_cast<std::uint8_t>(i);
    }
  }
  return index;
}

// any_holiday over the rules of the date's month.
template <std::size_t N>
[[nodiscard]] bool any_holiday(const std::array<DatedHoliday, N>& rules, const MonthIndex<N>& index,
                               const Day& x) noexcept {
  const std::size_t m = x.month - 1;
  for (std::size_t k = 0; k < index.count[m]; ++k) {
    const DatedHoliday& r = rules[index.rules[m][k]];
    if (x.year >= r.first_year && x.year <= r.last_year && r.rule.contains(x)) return true;
  }
  return false;
}

// Day of the year of Easter Monday. The anonymous Gregorian computus with floor division, so it
// answers for every year a date can hold, not only 1 to 9999.
[[nodiscard]] std::uint32_t easter_monday(std::int32_t year) noexcept;

// year * 10000 + month * 100 + day, the key of the date tables.
[[nodiscard]] constexpr std::uint32_t date_number(const Day& x) noexcept {
  // 262142 * 10000 still fits 32 unsigned bits; negative years never match a table entry.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(x.year) * 10000 + x.month * 100 +
                                    x.day);
}

// Binary search of a strictly ascending table of date numbers.
[[nodiscard]] bool in_date_table(std::span<const std::uint32_t> table, const Day& x) noexcept;

namespace traits {

// The rule vocabulary under the name the calendar kinds use for it.
using calendars::DatedHoliday;
using calendars::easter_monday;
using calendars::Holiday;
using calendars::HolidayKind;
using calendars::Observance;

// What every calendar kind supplies.
template <class C>
concept ImplCalendar = requires(C& c, const C& cc, Date d, Weekday w) {
  { cc.impl_name() } -> std::convertible_to<std::string>;
  { cc.impl_is_business_day(d) } -> std::same_as<bool>;
  { cc.holiday_list(d, d, true) } -> std::same_as<utils::Result<std::vector<Date>>>;
  { cc.business_day_list(d, d) } -> std::same_as<utils::Result<std::vector<Date>>>;
  { cc.is_weekend(w) } -> std::same_as<bool>;
  c.add_holiday(d);
  c.remove_holiday(d);
  cc.added_holidays();
  cc.removed_holidays();
};

// The business-day operations built on ImplCalendar.
template <class C>
concept IsCalendar = requires(const C& c, Date d, BusinessDayConvention bdc, TimeUnit u) {
  { c.is_business_day(d) } -> std::same_as<bool>;
  { c.is_end_of_month(d) } -> std::same_as<bool>;
  { c.business_days_between(d, d, true, false) } -> std::same_as<std::int64_t>;
  { c.adjust(d, bdc) } -> std::same_as<Date>;
  { c.advance(d, 1, u, bdc, false) } -> std::same_as<utils::Result<Date>>;
};

}  // namespace traits

}  // namespace kestrix::time::calendars
