// Date arithmetic on a day count. The text forms live in datewriter.cpp and datereader.cpp.
#include "time/date.hpp"

#include <cstdlib>
#include <limits>

namespace kestrix::time {

using detail::floor_div;

namespace {

// Shared by advance and the try_ forms, so every reported range failure reads the same.
constexpr std::string_view kOutOfRange = "Date advancement is outside the supported date range";

// Shifts the count to start at 0000-03-01 (719468 days before 1970-01-01), splits it into 400-year
// eras of 146097 days and counts months from March, so February's leap day falls at the end of the
// year. Example: z = 0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, so day 1, month 1 and
// year 1969 + 1 = 1970.
YearMonthDay civil_from_days(std::int64_t z) noexcept {
  z += 719468;
  // Rounds the era towards minus infinity for counts before 0000-03-01.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint32_t>(z - era * 146097);
  const std::uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint32_t mp = (5 * doy + 2) / 153;
  const std::uint32_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::uint32_t m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int32_t>(y + (m <= 2 ? 1 : 0)), m, d};
}

// The range includes kMinDays, which is also the empty date, so from_days can return the empty
// date; advance checks for it separately.
bool in_day_range(std::int64_t days) noexcept {
  return days >= Date::kMinDays && days <= Date::kMaxDays;
}

// Moves by whole months, clamping the day to the target month's end.
std::optional<Date> move_months(const Date& d, std::int64_t months) noexcept {
  // Counts months from year 0, so a move is one addition. Example: 2024-01-31 plus 1 gives total
  // 24289, year 2024, month 2, last day 29, so 2024-02-29.
  const YearMonthDay c = d.ymd();
  const std::int64_t total = static_cast<std::int64_t>(c.year) * 12 + (c.month - 1) + months;
  // floor_div keeps negative totals in the right year: total -1 gives year -1 and month 12.
  const std::int64_t year = floor_div(total, 12);
  // The year is checked before the narrowing cast, so a huge month count cannot wrap into range.
  if (year < Date::kMinYear || year > Date::kMaxYear) return std::nullopt;
  const auto y = static_cast<std::int32_t>(year);
  const auto m = static_cast<std::uint32_t>(total - year * 12 + 1);
  const std::uint32_t last = Date::month_length(y, m);
  return Date::from_ymd_opt(y, m, c.day < last ? c.day : last);
}

utils::KXError out_of_range() { return utils::KXError::invalid_value(std::string(kOutOfRange)); }

// Days and Weeks share one text; the final return covers values outside the enumerators.
const char* fatal_move_text(TimeUnit unit) noexcept {
  switch (unit) {
    case TimeUnit::Days:
    case TimeUnit::Weeks: return "valid day count";
    case TimeUnit::Months: return "valid month count";
    case TimeUnit::Years: return "valid year count";
  }
  return "valid day count";
}

}  // namespace

// The month is checked before month_length is consulted, so the day check always sees a real month
// length; kMinYear-01-01 passes, so this can yield the empty date.
std::optional<Date> Date::from_ymd_opt(std::int32_t year, std::uint32_t month,
                                       std::uint32_t day) noexcept {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
      day > month_length(year, month)) {
    return std::nullopt;
  }
  return Date(static_cast<std::int32_t>(detail::days_from_civil(year, month, day)));
}

// Meant for components the caller knows to be valid; anything else ends the program.
Date Date::from_ymd(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  if (auto d = from_ymd_opt(year, month, day)) return *d;
  utils::fatal("Invalid date: " + std::to_string(year) + "-" + std::to_string(month) + "-" +
               std::to_string(day));
}

std::optional<Date> Date::from_days(std::int64_t days_since_epoch) noexcept {
  if (!in_day_range(days_since_epoch)) return std::nullopt;
  return Date(static_cast<std::int32_t>(days_since_epoch));
}

YearMonthDay Date::ymd() const noexcept { return civil_from_days(days_); }

// Uses the Sunday = 1 numbering; the second % 7 keeps negative counts in 0..6. Example: days = -5
// gives (-1 % 7 + 7) % 7 = 6, Weekday 7, a Saturday.
Weekday Date::weekday() const noexcept {
  // 1970-01-01 was a Thursday (Sunday-based number 5).
  const std::int64_t from_sunday = ((static_cast<std::int64_t>(days_) + 4) % 7 + 7) % 7;
  return static_cast<Weekday>(from_sunday + 1);
}

// Example: 1970-02-01 is day 31 and Jan 1 is day 0, so the result is 32.
std::uint32_t Date::day_of_year() const noexcept {
  const YearMonthDay c = ymd();
  return static_cast<std::uint32_t>(days_ - detail::days_from_civil(c.year, 1, 1) + 1);
}

std::uint32_t Date::days_in_month() const noexcept {
  const YearMonthDay c = ymd();
  return month_length(c.year, c.month);
}

Date Date::end_of_month() const noexcept {
  const YearMonthDay c = ymd();
  return Date(static_cast<std::int32_t>(
      detail::days_from_civil(c.year, c.month, month_length(c.year, c.month))));
}

// Does not refuse the empty date; it moves from kMinDays like any other day.
std::optional<Date> Date::checked_move(std::int64_t n, TimeUnit unit) const noexcept {
  // Far beyond any representable move; keeps the products below inside 64 bits.
  constexpr std::int64_t kLimit = std::int64_t{1} << 40;
  // With n limited to 2^40, both 7 * n and 12 * n stay far inside 64 bits.
  if (n > kLimit || n < -kLimit) return std::nullopt;
  switch (unit) {
    case TimeUnit::Days: return from_days(days_ + n);
    case TimeUnit::Weeks: return from_days(days_ + 7 * n);
    case TimeUnit::Months: return move_months(*this, n);
    case TimeUnit::Years: return move_months(*this, 12 * n);
  }
  return std::nullopt;
}

// Unlike checked_move, this refuses the empty date before moving.
utils::Result<Date> Date::advance(std::int32_t n, TimeUnit unit) const {
  if (is_empty()) {
    return std::unexpected(
        utils::KXError::invalid_value("Cannot advance an empty date; supply a valid anchor date"));
  }
  const std::int64_t m = std::llabs(static_cast<std::int64_t>(n));
  // A year count above this bound is refused before any arithmetic.
  if (unit == TimeUnit::Years && m > 357913941) return std::unexpected(out_of_range());
  const std::optional<Date> moved = checked_move(n, unit);
  // A result on kMinDays is reported as out of range because that day means "no date".
  if (!moved || moved->is_empty()) return std::unexpected(out_of_range());
  return *moved;
}

// Ends the program when the move leaves the range; try_add_period reports the same case as an
// error instead.
Date Date::add_period(Period p) const {
  if (auto d = checked_move(p.length, p.units)) return *d;
  utils::fatal(fatal_move_text(p.units));
}

Date operator-(Date d, Period p) {
  // The length is widened to 64 bits before negation.
  if (auto r = d.checked_move(-static_cast<std::int64_t>(p.length), p.units)) return *r;
  utils::fatal(fatal_move_text(p.units));
}

Date Date::add_days(std::int64_t n) const {
  // The bound is checked first so days_ + n cannot overflow.
  if (n >= -(std::int64_t{1} << 40) && n <= (std::int64_t{1} << 40)) {
    if (auto d = from_days(days_ + n)) return *d;
  }
  utils::fatal("valid day count");
}

Date operator-(Date d, std::int64_t days) {
  // The minimum int64 has no positive counterpart, so it cannot be negated.
  if (days == std::numeric_limits<std::int64_t>::min()) utils::fatal("valid day count");
  return d.add_days(-days);
}

utils::Result<Date> Date::try_add_period(Period p) const {
  if (auto d = checked_move(p.length, p.units)) return *d;
  return std::unexpected(out_of_range());
}

utils::Result<Date> Date::try_sub_period(Period p) const {
  if (auto d = checked_move(-static_cast<std::int64_t>(p.length), p.units)) return *d;
  return std::unexpected(out_of_range());
}

utils::Result<Date> Date::try_add_days(std::int64_t n) const {
  if (auto d = checked_move(n, TimeUnit::Days)) return *d;
  return std::unexpected(out_of_range());
}

// Both weekdays use the Sunday = 1 numbering. Example: the 2nd Monday (2) of a month whose first
// day is a Wednesday (4): 2 < 4, so skip = 2 and day = 1 + 2 + 14 - 4 = 13.
Date Date::nth_weekday(std::uint32_t nth, Weekday weekday, std::uint32_t month, std::int32_t year) {
  const auto first = static_cast<std::int64_t>(from_ymd(year, month, 1).weekday());
  const auto wd = static_cast<std::int64_t>(weekday);
  const std::int64_t skip =
      wd >= first ? static_cast<std::int64_t>(nth) - 1 : static_cast<std::int64_t>(nth);
  const std::int64_t day = 1 + wd + 7 * skip - first;
  // nth = 0 can give day 0 or below; day 0 reaches from_ymd_opt, which refuses it.
  if (day < 0) utils::fatal("valid day for nth weekday");
  if (day > 31) utils::fatal("valid date for nth weekday");
  // A day past the month's length, such as a fifth weekday that does not exist, is refused here.
  if (auto d = from_ymd_opt(year, month, static_cast<std::uint32_t>(day))) return *d;
  utils::fatal("valid date for nth weekday");
}

}  // namespace kestrix::time
