// UTC timestamps: construction, RFC 3339 and strftime-style text.
#include "time/datetime.hpp"

#include "time/datereader.hpp"
#include "time/datewriter.hpp"
#include "utils/ascii.hpp"

namespace kestrix::time {

namespace {

using Failure = utils::DateParseFailure;

// Wraps a parse failure in the error type so each parse step can return it directly as a failed
// Result.
std::unexpected<utils::KXError> parse_failure(Failure f) {
  return std::unexpected(utils::KXError::date_parsing(f));
}

// Exactly `n` digits at `pos`.
std::optional<Failure> fixed_digits(std::string_view s, std::size_t& pos, std::size_t n,
                                    std::int64_t& value) {
  // Reads exactly n digits and advances pos past each one, so on failure pos points at the
  // offending character; "2024" with n = 4 gives 2024, "20" gives TooShort and "20x4" gives
  // Invalid.
  value = 0;
  for (std::size_t k = 0; k < n; ++k, ++pos) {
    if (pos >= s.size()) return Failure::TooShort;
    if (!utils::is_ascii_digit(s[pos])) return Failure::Invalid;
    value = value * 10 + (s[pos] - '0');
  }
  return std::nullopt;
}

// Consumes one exact character; end of text is TooShort and any other character is Invalid.
std::optional<Failure> literal(std::string_view s, std::size_t& pos, char expected) {
  if (pos >= s.size()) return Failure::TooShort;
  if (s[pos] != expected) return Failure::Invalid;
  ++pos;
  return std::nullopt;
}

}  // namespace

utils::Result<DateTime> DateTime::from_components(std::int32_t year, std::uint32_t month,
                                                  std::uint32_t day, std::uint32_t hour,
                                                  std::uint32_t minute, std::uint32_t second) {
  // The calendar date is checked by from_ymd_opt, and a leap second of 60 is rejected; 12:30:05
  // becomes second 45005 with a zero nanosecond.
  const auto date = Date::from_ymd_opt(year, month, day);
  if (!date || hour >= 24 || minute >= 60 || second >= 60) {
    return std::unexpected(utils::KXError::invalid_value("Invalid UTC date or time components"));
  }
  return DateTime(*date, hour * 3600 + minute * 60 + second, 0);
}

utils::Result<DateTime> DateTime::from_date(Date date, std::uint32_t hour, std::uint32_t minute,
                                            std::uint32_t second) {
  // Only the clock fields are checked here; the given date is stored unchanged.
  if (hour >= 24 || minute >= 60 || second >= 60) {
    return std::unexpected(utils::KXError::invalid_value("Invalid UTC time components"));
  }
  return DateTime(date, hour * 3600 + minute * 60 + second, 0);
}

utils::Result<DateTime> DateTime::from_str(std::string_view text, std::string_view format) {
  KX_TRY(parsed, detail::parse_instant(text, format));
  // The parsed date and clock time are stored directly as the UTC fields.
  return DateTime(parsed.date, parsed.time.second_of_day, parsed.time.nanosecond);
}

utils::Result<DateTime> DateTime::parse_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::optional<Failure> f;
  // Each assignment inside the chained || runs only if the one before succeeded, so f holds the
  // first failure and the later steps are skipped.
  if ((f = fixed_digits(s, pos, 4, year)) || (f = literal(s, pos, '-')) ||
      (f = fixed_digits(s, pos, 2, month)) || (f = literal(s, pos, '-')) ||
      (f = fixed_digits(s, pos, 2, day))) {
    return parse_failure(*f);
  }
  if (pos >= s.size()) return parse_failure(Failure::TooShort);
  if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return parse_failure(Failure::Invalid);
  ++pos;
  if ((f = fixed_digits(s, pos, 2, hour)) || (f = literal(s, pos, ':')) ||
      (f = fixed_digits(s, pos, 2, minute)) || (f = literal(s, pos, ':')) ||
      (f = fixed_digits(s, pos, 2, second))) {
    return parse_failure(*f);
  }
  // The fraction needs at least one digit, and each digit is weighted from 10^8 down: ".5" gives
  // 500000000. From the tenth digit on, scale is zero, so extra digits are consumed but add
  // nothing.
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    if (pos >= s.size()) return parse_failure(Failure::TooShort);
    if (!utils::is_ascii_digit(s[pos])) return parse_failure(Failure::Invalid);
    std::int64_t scale = 100000000;
    for (; pos < s.size() && utils::is_ascii_digit(s[pos]); ++pos) {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
    }
  }
  // An offset is required, so text that ends after the seconds or fraction is TooShort.
  if (pos >= s.size()) return parse_failure(Failure::TooShort);
  std::int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const bool negative = s[pos] == '-';
    ++pos;
    std::int64_t oh = 0, om = 0;
    if ((f = fixed_digits(s, pos, 2, oh)) || (f = literal(s, pos, ':')) ||
        (f = fixed_digits(s, pos, 2, om))) {
      return parse_failure(*f);
    }
    if (oh > 23 || om > 59) return parse_failure(Failure::OutOfRange);
    // "+02:00" gives 7200 and "-05:30" gives -19800 seconds.
    offset = (oh * 60 + om) * 60 * (negative ? -1 : 1);
  } else {
    return parse_failure(Failure::Invalid);
  }
  if (pos != s.size()) return parse_failure(Failure::TooLong);
  // Ranges are checked only after the whole syntax has matched, so a malformed string reports its
  // syntax failure first; impossible days such as February 30 pass this check and fail at
  // from_ymd_opt as Impossible.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return parse_failure(Failure::OutOfRange);
  }
  const auto date =
      Date::from_ymd_opt(static_cast<std::int32_t>(year), static_cast<std::uint32_t>(month),
                         static_cast<std::uint32_t>(day));
  if (!date) return parse_failure(Failure::Impossible);
  // Subtracting the offset turns local seconds into UTC seconds: 2024-03-07T01:00:00+02:00 lands
  // on the previous day at 23:00.
  const std::int64_t utc = static_cast<std::int64_t>(date->days_since_epoch()) * 86400 +
                           hour * 3600 + minute * 60 + second - offset;
  const auto utc_date = Date::from_days(detail::floor_div(utc, 86400));
  if (!utc_date) return parse_failure(Failure::OutOfRange);
  // Both the day and the second of the day come from the same floor_div quotient, so day * 86400 +
  // second_of_day gives back utc.
  const std::int64_t second_of_day = utc - detail::floor_div(utc, 86400) * 86400;
  return DateTime(*utc_date, static_cast<std::uint32_t>(second_of_day),
                  static_cast<std::uint32_t>(nanos));
}

utils::Result<std::string> DateTime::to_str(std::string_view format) const {
  const detail::ClockTime clock{second_of_day_, nanosecond_};
  // Passing a clock enables the time and offset directives of format_date_time.
  return detail::format_date_time(date_, &clock, format);
}

std::string DateTime::to_string() const {
  // The format gives a +00:00 offset and, through %.f, no fraction or 3, 6 or 9 digits; a
  // formatting failure yields an empty string.
  auto text = to_str("%Y-%m-%dT%H:%M:%S%.f%:z");
  return text ? std::move(*text) : std::string();
}

}  // namespace kestrix::time

namespace kestrix::utils::record {

bool Codec<time::DateTime>::read(Reader& r, const Value& v, time::DateTime& out) {
  // The parser and a description of the expected form are handed to read_parsed_text.
  return read_parsed_text(
      r, v, out, [](const std::string& text) { return time::DateTime::parse_rfc3339(text); },
      "an RFC 3339 formatted date and time string");
}

}  // namespace kestrix::utils::record
