// UTC instants with nanosecond resolution: a date, the second of the day and a nanosecond
// fraction, read from RFC 3339 or strftime-style text with any offset and always held in UTC.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "time/date.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::time {

class DateTime {
 public:
  // The empty date at midnight.
  constexpr DateTime() noexcept = default;

  // Fails with InvalidValueErr "Invalid UTC date or time components".
  [[nodiscard]] static utils::Result<DateTime> from_components(
      std::int32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
      std::uint32_t minute, std::uint32_t second);
  // Fails with InvalidValueErr "Invalid UTC time components"; the date is used as it is.
  [[nodiscard]] static utils::Result<DateTime> from_date(Date date, std::uint32_t hour,
                                                         std::uint32_t minute,
                                                         std::uint32_t second);
  // Parses text that carries its offset with a strftime-style format (see Date) and converts to
  // UTC.
  [[nodiscard]] static utils::Result<DateTime> from_str(std::string_view text,
                                                        std::string_view format);
  // Parses RFC 3339 ("2024-03-07T12:30:00.5+02:00", also Z) and converts to UTC.
  [[nodiscard]] static utils::Result<DateTime> parse_rfc3339(std::string_view text);

  // Formats in UTC (the zone is UTC, the offset zero); unsupported directives are InvalidValueErr.
  [[nodiscard]] utils::Result<std::string> to_str(std::string_view format) const;
  // RFC 3339 with offset +00:00 and 0, 3, 6 or 9 fraction digits: 2024-03-07T12:30:00+00:00.
  [[nodiscard]] std::string to_string() const;

  [[nodiscard]] constexpr Date date() const noexcept { return date_; }
  [[nodiscard]] std::int32_t year() const noexcept { return date_.year(); }
  [[nodiscard]] std::uint32_t month() const noexcept { return date_.month(); }
  [[nodiscard]] std::uint32_t day() const noexcept { return date_.day(); }
  [[nodiscard]] constexpr std::uint32_t hour() const noexcept { return second_of_day_ / 3600; }
  [[nodiscard]] constexpr std::uint32_t minute() const noexcept { return second_of_day_ / 60 % 60; }
  [[nodiscard]] constexpr std::uint32_t second() const noexcept { return second_of_day_ % 60; }
  [[nodiscard]] constexpr std::uint32_t nanosecond() const noexcept { return nanosecond_; }
  [[nodiscard]] constexpr std::uint32_t second_of_day() const noexcept { return second_of_day_; }

  friend constexpr bool operator==(const DateTime&, const DateTime&) noexcept = default;
  friend constexpr std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) noexcept {
    if (auto c = a.date_ <=> b.date_; c != 0) return c;
    if (auto c = a.second_of_day_ <=> b.second_of_day_; c != 0) return c;
    return a.nanosecond_ <=> b.nanosecond_;
  }

 private:
  constexpr DateTime(Date date, std::uint32_t second_of_day, std::uint32_t nanosecond) noexcept
      : date_(date), second_of_day_(second_of_day), nanosecond_(nanosecond) {}

  Date date_;
  std::uint32_t second_of_day_ = 0;
  std::uint32_t nanosecond_ = 0;
};

}  // namespace kestrix::time

// Record form: RFC 3339 text, read with any offset and converted to UTC.
namespace kestrix::utils::record {
template <>
struct Codec<time::DateTime> {
  static bool read(Reader& r, const Value& v, time::DateTime& out);
  static Value write(const time::DateTime& t) { return Value::of(t.to_string()); }
};
}  // namespace kestrix::utils::record

template <>
struct std::hash<kestrix::time::DateTime> {
  std::size_t operator()(const kestrix::time::DateTime& t) const noexcept {
    const auto seconds = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(t.date().days_since_epoch()) * 86400 + t.second_of_day());
    return std::hash<std::uint64_t>{}(seconds * 1000000007ULL ^ t.nanosecond());
  }
};
