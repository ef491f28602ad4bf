// Calendar dates on the proleptic Gregorian calendar from -262143-01-01 to 262142-12-31, held as a
// 32-bit day count; the earliest date doubles as the empty date ("no date given").
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "time/enums.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::time {

// Directives of the strftime-style formats, shared by Date and DateTime:
//   %Y year: written with four digits for 0..9999, else with a sign and at least four digits;
//      read with an optional sign: signed years take any number of digits, unsigned ones at most
//      four when another directive follows at once (as in %Y%m%d), else any number
//   %C century, %y year within the century (read: 69-99 are 19xx, 00-68 are 20xx)
//   %m month, %d day, %e day padded with a blank, %j day of the year
//   %b %h %B month name (%b abbreviated), %a %A weekday name, %u weekday 1-7 from Monday,
//   %w weekday 0-6 from Sunday
//   %F = %Y-%m-%d, %D = %m/%d/%y
//   %H hour, %I hour 1-12, %p AM/PM, %M minute, %S second, %T = %H:%M:%S, %R = %H:%M
//   %f nanoseconds (nine digits), %3f %6f %9f fraction digits, %.f %.3f %.6f %.9f the same
//      after a point (%.f: none, 3, 6 or 9 digits, the fewest that show it exactly)
//   %z +hhmm, %:z +hh:mm, %Z the zone name (always UTC), %s seconds since 1970-01-01T00:00:00Z
//   %% a percent sign, %n and %t white space
// Numeric directives take the flags - (no padding), _ (blanks) and 0 (zeros). When reading,
// numbers may omit their padding, names are matched in any letter case in full or abbreviated
// form, and white space in the format matches any run of white space, also none. A Date formats
// only the date directives; any other directive is refused with InvalidValueErr.
struct YearMonthDay {
  std::int32_t year;
  std::uint32_t month;
  std::uint32_t day;
};

class Date {
 public:
  static constexpr std::int32_t kMinYear = -262143;
  static constexpr std::int32_t kMaxYear = 262142;

  // The empty date.
  constexpr Date() noexcept = default;

  // The date of known-valid components (rule tables, first-of-month dates); an impossible date
  // is a fatal internal error "Invalid date: {y}-{m}-{d}".
  [[nodiscard]] static Date from_ymd(std::int32_t year, std::uint32_t month, std::uint32_t day);
  // The date of the components, if they name a representable date.
  [[nodiscard]] static std::optional<Date> from_ymd_opt(std::int32_t year, std::uint32_t month,
                                                        std::uint32_t day) noexcept;
  // Days since 1970-01-01 (negative before it), if representable.
  [[nodiscard]] static std::optional<Date> from_days(std::int64_t days_since_epoch) noexcept;
  [[nodiscard]] static constexpr Date empty() noexcept { return Date(); }
  [[nodiscard]] static constexpr Date min() noexcept { return Date(); }
  [[nodiscard]] static constexpr Date max() noexcept { return Date(kMaxDays); }

  // Parses with a strftime-style format (directives below); failures are DateParsingErr with the
  // parser's failure kind.
  [[nodiscard]] static utils::Result<Date> from_str(std::string_view text, std::string_view format);
  // Formats strftime-style; an unknown directive, or a time-of-day directive, is InvalidValueErr.
  [[nodiscard]] utils::Result<std::string> to_str(std::string_view format) const;
  // "%Y-%m-%d", years outside 0..9999 with a sign and at least four digits: -262143-01-01.
  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] std::string spec_to_string() const { return to_string(); }

  [[nodiscard]] constexpr bool is_empty() const noexcept { return days_ == kMinDays; }
  [[nodiscard]] constexpr std::int32_t days_since_epoch() const noexcept { return days_; }

  [[nodiscard]] YearMonthDay ymd() const noexcept;
  [[nodiscard]] std::int32_t year() const noexcept { return ymd().year; }
  [[nodiscard]] std::uint32_t month() const noexcept { return ymd().month; }
  [[nodiscard]] std::uint32_t day() const noexcept { return ymd().day; }
  [[nodiscard]] Weekday weekday() const noexcept;
  [[nodiscard]] std::uint32_t day_of_year() const noexcept;
  [[nodiscard]] std::uint32_t days_in_month() const noexcept;
  [[nodiscard]] bool is_leap_year() const noexcept { return is_leap(year()); }
  [[nodiscard]] Date end_of_month() const noexcept;

  // Moves by n units and reports every problem: the empty date is refused ("Cannot advance an
  // empty date; supply a valid anchor date"), and a result outside the range or on the empty
  // date is "Date advancement is outside the supported date range" (both InvalidValueErr).
  // Months clamp the day to the target month's end; years are twelve months.
  [[nodiscard]] utils::Result<Date> advance(std::int32_t n, TimeUnit unit) const;

  // The unchecked-looking moves (Date ± Period, ± days) never yield a wrong date: leaving the
  // range is a fatal internal error. Callers holding user input use the try_ forms, which report
  // "Date advancement is outside the supported date range" instead.
  [[nodiscard]] Date add_period(Period p) const;
  [[nodiscard]] Date add_days(std::int64_t n) const;
  [[nodiscard]] utils::Result<Date> try_add_period(Period p) const;
  [[nodiscard]] utils::Result<Date> try_sub_period(Period p) const;
  [[nodiscard]] utils::Result<Date> try_add_days(std::int64_t n) const;
  // Moves by n units without looking at the empty date; nullopt outside the range.
  [[nodiscard]] std::optional<Date> checked_move(std::int64_t n, TimeUnit unit) const noexcept;

  // The nth given weekday of a month (Sunday = 1 numbering); callers pass combinations that exist.
  [[nodiscard]] static Date nth_weekday(std::uint32_t nth, Weekday weekday, std::uint32_t month,
                                        std::int32_t year);

  [[nodiscard]] static constexpr bool is_leap(std::int32_t year) noexcept {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  }
  [[nodiscard]] static constexpr std::uint32_t month_length(std::int32_t year,
                                                            std::uint32_t month) noexcept {
    constexpr std::uint8_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2) return is_leap(year) ? 29u : 28u;
    return (month >= 1 && month <= 12) ? kLengths[month - 1] : 0u;
  }

  friend Date operator+(Date d, Period p) { return d.add_period(p); }
  friend Date operator-(Date d, Period p);
  friend Date operator+(Date d, std::int64_t days) { return d.add_days(days); }
  friend Date operator-(Date d, std::int64_t days);
  Date& operator+=(std::int64_t days) { return *this = add_days(days); }
  Date& operator-=(std::int64_t days) { return *this = *this - days; }
  // Signed days from b to a (later minus earlier is positive).
  friend constexpr std::int64_t operator-(Date a, Date b) noexcept {
    return static_cast<std::int64_t>(a.days_) - static_cast<std::int64_t>(b.days_);
  }

  friend constexpr bool operator==(Date, Date) noexcept = default;
  friend constexpr std::strong_ordering operator<=>(Date a, Date b) noexcept {
    return a.days_ <=> b.days_;
  }

  // Day counts of the range ends, relative to 1970-01-01.
  static constexpr std::int32_t kMinDays = -96465292;
  static constexpr std::int32_t kMaxDays = 95026236;

 private:
  constexpr explicit Date(std::int32_t days) noexcept : days_(days) {}
  std::int32_t days_ = kMinDays;
};

namespace detail {
// a / b rounded towards minus infinity.
[[nodiscard]] constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (any year that fits 32 bits).
[[nodiscard]] constexpr std::int64_t days_from_civil(std::int64_t y, std::uint32_t m,
                                                     std::uint32_t d) noexcept {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<std::uint32_t>(y - era * 400);
  const std::uint32_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
}  // namespace detail

static_assert(detail::days_from_civil(Date::kMinYear, 1, 1) == Date::kMinDays);
static_assert(detail::days_from_civil(Date::kMaxYear, 12, 31) == Date::kMaxDays);
static_assert(detail::days_from_civil(1970, 1, 1) == 0);

}  // namespace kestrix::time

// Record form: the display text, read with "%Y-%m-%d"; a parser failure is reported with the
// error's display text ("Date parsing error: premature end of input").
namespace kestrix::utils::record {
template <>
struct Codec<time::Date> {
  static bool read(Reader& r, const Value& v, time::Date& out);
  static Value write(const time::Date& d) { return Value::of(d.to_string()); }
};
}  // namespace kestrix::utils::record

template <>
struct std::hash<kestrix::time::Date> {
  std::size_t operator()(kestrix::time::Date d) const noexcept {
    return std::hash<std::int32_t>{}(d.days_since_epoch());
  }
};
