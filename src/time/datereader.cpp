// The strftime-style reader of Date and DateTime.
#include "time/datereader.hpp"

#include <array>

#include "utils/ascii.hpp"

namespace kestrix::time {

using detail::floor_div;
using detail::kMonthNames;

namespace {

using Failure = utils::DateParseFailure;

// Every directive writes into one optional, left empty when not given; resolve_date and
// parse_instant combine them afterwards. weekday0 counts 0..6 from Sunday.
struct Fields {
  std::optional<std::int64_t> year, century, year_in_century, month, day, ordinal, weekday0, hour,
      hour12, minute, second, nanosecond, offset, timestamp;
  // Set only by %p; true means PM.
  std::optional<bool> pm;
};

bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A forward-only cursor over text it does not own; pos_ never moves back.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  [[nodiscard]] bool at_end() const noexcept { return pos_ >= text_.size(); }
  [[nodiscard]] std::size_t remaining() const noexcept { return text_.size() - pos_; }
  // Callers check at_end() first; peek does no bounds check.
  [[nodiscard]] char peek() const noexcept { return text_[pos_]; }
  void skip(std::size_t n) noexcept { pos_ += n; }
  void skip_spaces() noexcept {
    while (!at_end() && is_space(peek())) ++pos_;
  }

  // An unsigned decimal number of 1 to max_digits digits.
  std::optional<Failure> number(std::size_t max_digits, std::int64_t& value) noexcept {
    if (at_end()) return Failure::TooShort;
    if (!utils::is_ascii_digit(peek())) return Failure::Invalid;
    value = 0;
    std::size_t n = 0;
    while (!at_end() && n < max_digits && utils::is_ascii_digit(peek())) {
      // Eighteen digits keep the value inside 64 bits; any more is surely out of range.
      if (n == 18) return Failure::OutOfRange;
      value = value * 10 + (peek() - '0');
      ++pos_;
      ++n;
    }
    return std::nullopt;
  }

  // The fraction digits after a decimal point, as nanoseconds; digits past the ninth are dropped.
  std::optional<Failure> fraction(std::int64_t& nanos) noexcept {
    if (at_end()) return Failure::TooShort;
    if (!utils::is_ascii_digit(peek())) return Failure::Invalid;
    nanos = 0;
    std::int64_t scale = 100000000;
    while (!at_end() && utils::is_ascii_digit(peek())) {
      nanos += (peek() - '0') * scale;
      scale /= 10;
      ++pos_;
    }
    return std::nullopt;
  }

  // One of the names in any letter case, whole or by its first three letters; gives the index.
  template <std::size_t N>
  std::optional<Failure> name(const std::array<std::string_view, N>& names,
                              std::int64_t& index) noexcept {
    if (at_end()) return Failure::TooShort;
    for (std::size_t whole = 0; whole < 2; ++whole) {
      for (std::size_t k = 0; k < N; ++k) {
        const std::string_view n = whole == 0 ? names[k] : names[k].substr(0, 3);
        // A name longer than the remaining text cannot match and is skipped.
        if (remaining() < n.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < n.size() && same; ++i)
          same = utils::ascii_lower(text_[pos_ + i]) == utils::ascii_lower(n[i]);
        if (same) {
          pos_ += n.size();
          index = static_cast<std::int64_t>(k);
          return std::nullopt;
        }
      }
    }
    // With fewer than three characters left, even a prefix could not fit, so the input counts as
    // cut short.
    return remaining() < 3 ? Failure::TooShort : Failure::Invalid;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Index 1 is PM, which %p relies on.
constexpr std::array<std::string_view, 2> kMeridiems{"AM", "PM"};

// Records a field; a second, different value for the same field is impossible.
std::optional<Failure> set(std::optional<std::int64_t>& field, std::int64_t value, std::int64_t lo,
                           std::int64_t hi) {
  if (value < lo || value > hi) return Failure::OutOfRange;
  if (field && *field != value) return Failure::Impossible;
  field = value;
  return std::nullopt;
}

std::optional<Failure> read_number_field(Reader& in, std::optional<std::int64_t>& field,
                                         std::size_t max_digits, std::int64_t lo, std::int64_t hi) {
  std::int64_t v = 0;
  if (auto f = in.number(max_digits, v)) return f;
  return set(field, v, lo, hi);
}

// Accepts Z or z, or a sign, two hour digits, an optional colon and two minute digits, so %z and
// %:z read both forms. Example: "-05:30" gives (5 * 60 + 30) * 60 = 19800, stored as -19800.
std::optional<Failure> read_offset(Reader& in, Fields& f) {
  if (in.at_end()) return Failure::TooShort;
  const char sign = in.peek();
  if (sign == 'Z' || sign == 'z') {
    in.skip(1);
    // The range 0..0 only makes set compare Z with any earlier offset.
    return set(f.offset, 0, 0, 0);
  }
  if (sign != '+' && sign != '-') return Failure::Invalid;
  in.skip(1);
  if (in.remaining() < 2) return Failure::TooShort;
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  if (auto e = in.number(2, hours)) return e;
  if (!in.at_end() && in.peek() == ':') in.skip(1);
  if (in.remaining() < 2) return Failure::TooShort;
  if (auto e = in.number(2, minutes)) return e;
  if (hours > 23 || minutes > 59) return Failure::OutOfRange;
  const std::int64_t seconds = (hours * 60 + minutes) * 60;
  return set(f.offset, sign == '-' ? -seconds : seconds, -86399, 86399);
}

// Walks the format once. Literal characters must match exactly, white space in the format skips
// any run (also none), and composite directives recurse into the same Fields, so "%F" and a later
// "%Y" must agree.
std::optional<Failure> parse_into(Reader& in, std::string_view format, Fields& f) {
  std::size_t i = 0;
  while (i < format.size()) {
    const char ch = format[i];
    if (ch != '%') {
      ++i;
      if (is_space(ch)) {
        in.skip_spaces();
        continue;
      }
      if (in.at_end()) return Failure::TooShort;
      if (in.peek() != ch) return Failure::Invalid;
      in.skip(1);
      continue;
    }
    ++i;
    // Padding flags only matter when writing; reading skips them.
    if (i < format.size() && (format[i] == '-' || format[i] == '_' || format[i] == '0')) ++i;
    if (i >= format.size()) return Failure::BadFormat;
    std::string_view directive = format.substr(i, 1);
    // Gathers the multi-character directives: "%.3f" gives ".3f", "%3f" gives "3f", "%:z" gives
    // ":z"; a format ending inside one is BadFormat.
    if (format[i] == '.' || format[i] == '3' || format[i] == '6' || format[i] == '9' ||
        format[i] == ':') {
      std::size_t j = i + 1;
      if (format[i] == '.' && j < format.size() &&
          (format[j] == '3' || format[j] == '6' || format[j] == '9'))
        ++j;
      if (j >= format.size()) return Failure::BadFormat;
      directive = format.substr(i, j - i + 1);
      i = j + 1;
    } else {
      ++i;
    }
    std::optional<Failure> failure;
    std::int64_t v = 0;
    if (directive.size() > 1) {
      if (directive == ":z") {
        failure = read_offset(in, f);
      } else if (directive == ".f" ||
                 (directive.size() == 3 && directive[0] == '.' && directive[2] == 'f')) {
        // The point and its digits may be absent together.
        if (!in.at_end() && in.peek() == '.') {
          in.skip(1);
          failure = in.fraction(v);
          if (!failure) failure = set(f.nanosecond, v, 0, 999999999);
        }
      } else if (directive.size() == 2 && directive[1] == 'f' && directive[0] != '.' &&
                 directive[0] != ':') {
        // The 3, 6 or 9 does not limit the digits read; fraction takes every digit present.
        failure = in.fraction(v);
        if (!failure) failure = set(f.nanosecond, v, 0, 999999999);
      } else {
        return Failure::BadFormat;
      }
      if (failure) return failure;
      continue;
    }
    switch (directive[0]) {
      case 'Y': {
        if (in.at_end()) return Failure::TooShort;
        const char sign = in.peek();
        if (sign == '+' || sign == '-') {
          in.skip(1);
          failure = in.number(18, v);
          if (!failure) failure = set(f.year, sign == '-' ? -v : v, Date::kMinYear, Date::kMaxYear);
        } else {
          // Only an immediate '%' limits an unsigned year to four digits, so "%Y%m%d" splits
          // "20240131" into 2024, 01 and 31; before a literal the year takes up to 18 digits.
          const bool directive_follows = i < format.size() && format[i] == '%';
          failure = in.number(directive_follows ? 4 : 18, v);
          if (!failure) failure = set(f.year, v, Date::kMinYear, Date::kMaxYear);
        }
        break;
      }
      case 'C': failure = read_number_field(in, f.century, 2, 0, 99); break;
      case 'y': failure = read_number_field(in, f.year_in_century, 2, 0, 99); break;
      case 'm': failure = read_number_field(in, f.month, 2, 1, 12); break;
      // %e may be preceded by blanks; it then reads like %d.
      case 'e': in.skip_spaces(); [[fallthrough]];
      case 'd': failure = read_number_field(in, f.day, 2, 1, 31); break;
      case 'j': failure = read_number_field(in, f.ordinal, 3, 1, 366); break;
      case 'b':
      case 'h':
      case 'B':
        failure = in.name(kMonthNames, v);
        // Names are indexed from 0 and months from 1.
        if (!failure) failure = set(f.month, v + 1, 1, 12);
        break;
      case 'a':
      case 'A':
        failure = in.name(kWeekdayNames, v);
        if (!failure) failure = set(f.weekday0, v, 0, 6);
        break;
      case 'u':
        failure = in.number(1, v);
        if (!failure)
          failure =
              (v < 1 || v > 7) ? std::optional(Failure::OutOfRange) : set(f.weekday0, v % 7, 0, 6);
        break;
      case 'w': failure = read_number_field(in, f.weekday0, 1, 0, 6); break;
      // The composites run through parse_into recursively and write the same fields.
      case 'F': failure = parse_into(in, "%Y-%m-%d", f); break;
      case 'D': failure = parse_into(in, "%m/%d/%y", f); break;
      case 'T': failure = parse_into(in, "%H:%M:%S", f); break;
      case 'R': failure = parse_into(in, "%H:%M", f); break;
      case 'H': failure = read_number_field(in, f.hour, 2, 0, 23); break;
      case 'I': failure = read_number_field(in, f.hour12, 2, 1, 12); break;
      case 'p':
        failure = in.name(kMeridiems, v);
        if (!failure) {
          // A second %p must name the same half of the day.
          if (f.pm && *f.pm != (v == 1)) return Failure::Impossible;
          f.pm = v == 1;
        }
        break;
      case 'M': failure = read_number_field(in, f.minute, 2, 0, 59); break;
      case 'S': failure = read_number_field(in, f.second, 2, 0, 59); break;
      case 'f':
        failure = in.fraction(v);
        if (!failure) failure = set(f.nanosecond, v, 0, 999999999);
        break;
      case 'z': failure = read_offset(in, f); break;
      case 's': {
        if (in.at_end()) return Failure::TooShort;
        const bool negative = in.peek() == '-';
        if (negative || in.peek() == '+') in.skip(1);
        failure = in.number(18, v);
        if (!failure) {
          // The bounds are the first second of kMinDays and the last second of kMaxDays.
          constexpr std::int64_t kLo = static_cast<std::int64_t>(Date::kMinDays) * 86400;
          constexpr std::int64_t kHi = (static_cast<std::int64_t>(Date::kMaxDays) + 1) * 86400 - 1;
          failure = set(f.timestamp, negative ? -v : v, kLo, kHi);
        }
        break;
      }
      case '%':
        if (in.at_end()) return Failure::TooShort;
        if (in.peek() != '%') return Failure::Invalid;
        in.skip(1);
        break;
      case 'n':
      // %n and %t match any run of white space, also none.
      case 't': in.skip_spaces(); break;
      default: return Failure::BadFormat;
    }
    if (failure) return failure;
  }
  return std::nullopt;
}

// The whole text must be consumed; anything left over is TooLong.
std::optional<Failure> parse_fields(std::string_view text, std::string_view format, Fields& f) {
  Reader in(text);
  if (auto failure = parse_into(in, format, f)) return failure;
  if (!in.at_end()) return Failure::TooLong;
  return std::nullopt;
}

// Takes the year from %Y or from %C/%y, builds the date from month and day or from the day of the
// year, then cross-checks the timestamp and the weekday. With %y alone, 69..99 mean 19xx and
// 00..68 mean 20xx; %C needs %y or %Y, else NotEnough.
std::optional<Failure> resolve_date(const Fields& f, Date& out) {
  std::optional<std::int64_t> year = f.year;
  if (f.century || f.year_in_century) {
    if (!f.year_in_century) {
      if (!year) return Failure::NotEnough;
    } else {
      const std::int64_t yy = *f.year_in_century;
      const std::int64_t y = f.century ? *f.century * 100 + yy : (yy >= 69 ? 1900 + yy : 2000 + yy);
      if (year && *year != y) return Failure::Impossible;
      year = y;
    }
  }
  std::optional<Date> date;
  if (year) {
    if (*year < Date::kMinYear || *year > Date::kMaxYear) return Failure::OutOfRange;
    const auto y = static_cast<std::int32_t>(*year);
    // Month and day take precedence; a day of the year given as well is only checked against them.
    if (f.month && f.day) {
      date = Date::from_ymd_opt(y, static_cast<std::uint32_t>(*f.month),
                                static_cast<std::uint32_t>(*f.day));
      if (!date) return Failure::Impossible;
      if (f.ordinal && static_cast<std::int64_t>(date->day_of_year()) != *f.ordinal)
        return Failure::Impossible;
    } else if (f.ordinal) {
      // Example: ordinal 366 in a non-leap year is OutOfRange, not a day of the next year.
      if (*f.ordinal > (Date::is_leap(y) ? 366 : 365)) return Failure::OutOfRange;
      date = Date::from_days(detail::days_from_civil(y, 1, 1) + *f.ordinal - 1);
      if (!date) return Failure::OutOfRange;
      if ((f.month && *f.month != date->month()) || (f.day && *f.day != date->day()))
        return Failure::Impossible;
    }
  }
  if (f.timestamp) {
    // floor_div puts negative timestamps on the earlier day: -1 gives day -1, 1969-12-31.
    const auto from_timestamp = Date::from_days(floor_div(*f.timestamp, 86400));
    if (!from_timestamp) return Failure::OutOfRange;
    if (date && *date != *from_timestamp) return Failure::Impossible;
    date = from_timestamp;
  }
  // Month and day without any year, or no date fields at all, are NotEnough.
  if (!date) return Failure::NotEnough;
  // weekday() counts from 1 for Sunday, so subtracting 1 lines it up with weekday0.
  if (f.weekday0 && static_cast<std::int64_t>(date->weekday()) - 1 != *f.weekday0)
    return Failure::Impossible;
  out = *date;
  return std::nullopt;
}

}  // namespace

// Time-of-day fields are parsed and range-checked but play no part in the Date.
utils::Result<Date> Date::from_str(std::string_view text, std::string_view format) {
  Fields fields;
  if (auto failure = parse_fields(text, format, fields))
    return std::unexpected(utils::KXError::date_parsing(*failure));
  Date date;
  if (auto failure = resolve_date(fields, date))
    return std::unexpected(utils::KXError::date_parsing(*failure));
  return date;
}

namespace detail {

utils::Result<ParsedInstant> parse_instant(std::string_view text, std::string_view format) {
  auto fail = [](Failure f) { return std::unexpected(utils::KXError::date_parsing(f)); };
  Fields f;
  if (auto failure = parse_fields(text, format, f)) return fail(*failure);
  Date date;
  if (auto failure = resolve_date(f, date)) return fail(*failure);
  std::optional<std::int64_t> hour = f.hour;
  if (f.hour12) {
    if (!f.pm) return fail(Failure::NotEnough);
    // % 12 turns 12 AM into 0 and leaves 12 PM at 12; 3 PM gives 15.
    const std::int64_t h = *f.hour12 % 12 + (*f.pm ? 12 : 0);
    if (hour && *hour != h) return fail(Failure::Impossible);
    hour = h;
  } else if (f.pm && hour && (*hour >= 12) != *f.pm) {
    return fail(Failure::Impossible);
  }
  std::int64_t utc_seconds = 0;
  const std::int64_t nanos = f.nanosecond.value_or(0);
  // A timestamp without an hour is used as the UTC time directly; otherwise hour, minute and an
  // offset are all required and the timestamp, if given, must agree.
  if (f.timestamp && !hour) {
    utc_seconds = *f.timestamp;
  } else {
    if (!hour || !f.minute) return fail(Failure::NotEnough);
    if (!f.offset) return fail(Failure::NotEnough);
    const std::int64_t local = static_cast<std::int64_t>(date.days_since_epoch()) * 86400 +
                               *hour * 3600 + *f.minute * 60 + f.second.value_or(0);
    // Example: 1970-01-01 10:00 at +0200 gives 36000 - 7200 = 28800 seconds.
    utc_seconds = local - *f.offset;
    if (f.timestamp && *f.timestamp != utc_seconds) return fail(Failure::Impossible);
  }
  // The UTC date can differ from the parsed date: 01:00 at +0200 on 1970-01-01 gives -3600
  // seconds, day -1, with 82800 seconds of the day.
  const auto utc_date = Date::from_days(floor_div(utc_seconds, 86400));
  if (!utc_date) return fail(Failure::OutOfRange);
  const auto sod = static_cast<std::uint32_t>(utc_seconds - floor_div(utc_seconds, 86400) * 86400);
  return ParsedInstant{*utc_date, ClockTime{sod, static_cast<std::uint32_t>(nanos)}};
}

}  // namespace detail

}  // namespace kestrix::time

namespace kestrix::utils::record {

// Reads with "%Y-%m-%d", the format to_string writes, so a signed year reads back through the sign
// branch of %Y.
bool Codec<time::Date>::read(Reader& r, const Value& v, time::Date& out) {
  return read_parsed_text(
      r, v, out, [](const std::string& text) { return time::Date::from_str(text, "%Y-%m-%d"); },
      "a formatted date string");
}

}  // namespace kestrix::utils::record
