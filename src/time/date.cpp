// Date arithmetic on a day count, and the strftime-style reader and writer shared with DateTime.
#include "time/date.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "utils/ascii.hpp"

namespace kestrix::time {

namespace {

// The English month and day names the text forms write and read.
constexpr std::array<std::string_view, 12> kMonthNames{"January", "February", "March",     "April",
                                                       "May",     "June",     "July",      "August",
                                                       "September", "October", "November", "December"};
// Indexed from Sunday = 0.
constexpr std::array<std::string_view, 7> kDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};

constexpr std::string_view kOutOfRange = "Date advancement is outside the supported date range";

std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

YearMonthDay civil_from_days(std::int64_t z) noexcept {
  z += 719468;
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

bool in_day_range(std::int64_t days) noexcept { return days >= Date::kMinDays && days <= Date::kMaxDays; }

// Moves by whole months, clamping the day to the target month's end.
std::optional<Date> move_months(const Date& d, std::int64_t months) noexcept {
  const YearMonthDay c = d.ymd();
  const std::int64_t total = static_cast<std::int64_t>(c.year) * 12 + (c.month - 1) + months;
  const std::int64_t year = floor_div(total, 12);
  if (year < Date::kMinYear || year > Date::kMaxYear) return std::nullopt;
  const auto y = static_cast<std::int32_t>(year);
  const auto m = static_cast<std::uint32_t>(total - year * 12 + 1);
  const std::uint32_t last = Date::month_length(y, m);
  return Date::from_ymd_opt(y, m, c.day < last ? c.day : last);
}

utils::KXError out_of_range() { return utils::KXError::invalid_value(std::string(kOutOfRange)); }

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

std::optional<Date> Date::from_ymd_opt(std::int32_t year, std::uint32_t month, std::uint32_t day) noexcept {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 || day > month_length(year, month)) {
    return std::nullopt;
  }
  return Date(static_cast<std::int32_t>(detail::days_from_civil(year, month, day)));
}

Date Date::from_ymd(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  if (auto d = from_ymd_opt(year, month, day)) return *d;
  utils::fatal("Invalid date: " + std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day));
}

std::optional<Date> Date::from_days(std::int64_t days_since_epoch) noexcept {
  if (!in_day_range(days_since_epoch)) return std::nullopt;
  return Date(static_cast<std::int32_t>(days_since_epoch));
}

YearMonthDay Date::ymd() const noexcept { return civil_from_days(days_); }

Weekday Date::weekday() const noexcept {
  // 1970-01-01 was a Thursday (Sunday-based number 5).
  const std::int64_t from_sunday = ((static_cast<std::int64_t>(days_) + 4) % 7 + 7) % 7;
  return static_cast<Weekday>(from_sunday + 1);
}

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
  return Date(static_cast<std::int32_t>(detail::days_from_civil(c.year, c.month, month_length(c.year, c.month))));
}

std::optional<Date> Date::checked_move(std::int64_t n, TimeUnit unit) const noexcept {
  // Far beyond any representable move; keeps the products below inside 64 bits.
  constexpr std::int64_t kLimit = std::int64_t{1} << 40;
  if (n > kLimit || n < -kLimit) return std::nullopt;
  switch (unit) {
    case TimeUnit::Days: return from_days(days_ + n);
    case TimeUnit::Weeks: return from_days(days_ + 7 * n);
    case TimeUnit::Months: return move_months(*this, n);
    case TimeUnit::Years: return move_months(*this, 12 * n);
  }
  return std::nullopt;
}

utils::Result<Date> Date::advance(std::int32_t n, TimeUnit unit) const {
  if (is_empty()) {
    return std::unexpected(utils::KXError::invalid_value("Cannot advance an empty date; supply a valid anchor date"));
  }
  const std::int64_t m = std::llabs(static_cast<std::int64_t>(n));
  if (unit == TimeUnit::Years && m > 357913941) return std::unexpected(out_of_range());
  const std::optional<Date> moved = checked_move(n, unit);
  if (!moved || moved->is_empty()) return std::unexpected(out_of_range());
  return *moved;
}

Date Date::add_period(Period p) const {
  if (auto d = checked_move(p.length, p.units)) return *d;
  utils::fatal(fatal_move_text(p.units));
}

Date operator-(Date d, Period p) {
  if (auto r = d.checked_move(-static_cast<std::int64_t>(p.length), p.units)) return *r;
  utils::fatal(fatal_move_text(p.units));
}

Date Date::add_days(std::int64_t n) const {
  if (n >= -(std::int64_t{1} << 40) && n <= (std::int64_t{1} << 40)) {
    if (auto d = from_days(days_ + n)) return *d;
  }
  utils::fatal("valid day count");
}

Date operator-(Date d, std::int64_t days) {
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

Date Date::nth_weekday(std::uint32_t nth, Weekday weekday, std::uint32_t month, std::int32_t year) {
  const auto first = static_cast<std::int64_t>(from_ymd(year, month, 1).weekday());
  const auto wd = static_cast<std::int64_t>(weekday);
  const std::int64_t skip = wd >= first ? static_cast<std::int64_t>(nth) - 1 : static_cast<std::int64_t>(nth);
  const std::int64_t day = 1 + wd + 7 * skip - first;
  if (day < 0) utils::fatal("valid day for nth weekday");
  if (day > 31) utils::fatal("valid date for nth weekday");
  if (auto d = from_ymd_opt(year, month, static_cast<std::uint32_t>(day))) return *d;
  utils::fatal("valid date for nth weekday");
}

std::string Date::to_string() const {
  std::string out;
  out.reserve(14);
  detail::append_iso_date(out, *this);
  return out;
}

utils::Result<std::string> Date::to_str(std::string_view format) const {
  // The format of every record and of Python's default, written without interpreting it.
  if (format == "%Y-%m-%d") return to_string();
  return detail::format_date_time(*this, nullptr, format);
}

// ---------------------------------------------------------------------------------------------
// The strftime-style writer.

namespace detail {

namespace {

void append_unsigned(std::string& out, std::uint64_t v, int width, char pad) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  const int digits = static_cast<int>(end - buf);
  if (pad != '\0') {
    for (int i = digits; i < width; ++i) out += pad;
  }
  out.append(buf, end);
}

void append_signed(std::string& out, std::int64_t v, int width, char pad) {
  if (v < 0) {
    out += '-';
    append_unsigned(out, static_cast<std::uint64_t>(-v), width, pad);
  } else {
    append_unsigned(out, static_cast<std::uint64_t>(v), width, pad);
  }
}

void append_year(std::string& out, std::int32_t year) {
  if (year >= 0 && year <= 9999) {
    append_unsigned(out, static_cast<std::uint64_t>(year), 4, '0');
  } else {
    out += year < 0 ? '-' : '+';
    append_unsigned(out, static_cast<std::uint64_t>(std::llabs(year)), 4, '0');
  }
}

void append_fraction(std::string& out, std::uint32_t nanos, int digits) {
  std::uint32_t v = nanos;
  for (int i = digits; i < 9; ++i) v /= 10;
  append_unsigned(out, v, digits, '0');
}

void append_offset(std::string& out, bool colon) { out += colon ? "+00:00" : "+0000"; }

utils::KXError unsupported(std::string_view directive, bool date_only) {
  std::string message = "unsupported format directive '";
  message += directive;
  message += date_only ? "' for a date" : "'";
  return utils::KXError::invalid_value(std::move(message));
}

}  // namespace

void append_iso_date(std::string& out, Date date) {
  const YearMonthDay c = date.ymd();
  append_year(out, c.year);
  out += '-';
  append_unsigned(out, c.month, 2, '0');
  out += '-';
  append_unsigned(out, c.day, 2, '0');
}

utils::Result<std::string> format_date_time(Date date, const ClockTime* time, std::string_view format) {
  const YearMonthDay c = date.ymd();
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t i = 0;
  while (i < format.size()) {
    const char ch = format[i];
    if (ch != '%') {
      out += ch;
      ++i;
      continue;
    }
    const std::size_t start = i++;
    char pad = '0';
    bool pad_given = false;
    if (i < format.size() && (format[i] == '-' || format[i] == '_' || format[i] == '0')) {
      pad = format[i] == '-' ? '\0' : (format[i] == '_' ? ' ' : '0');
      pad_given = true;
      ++i;
    }
    if (i >= format.size()) return std::unexpected(unsupported(format.substr(start), time == nullptr));
    // Fraction directives: %f, %3f/%6f/%9f, %.f, %.3f/%.6f/%.9f, and the offset %:z.
    std::string_view spec = format.substr(i, 1);
    if (format[i] == '.' || format[i] == '3' || format[i] == '6' || format[i] == '9' || format[i] == ':') {
      std::size_t j = i + 1;
      if (format[i] == '.' && j < format.size() && (format[j] == '3' || format[j] == '6' || format[j] == '9')) ++j;
      if (j >= format.size()) return std::unexpected(unsupported(format.substr(start), time == nullptr));
      spec = format.substr(i, j - i + 1);
      i = j + 1;
    } else {
      ++i;
    }
    // Named whole in messages: a directive letter that starts a multi-byte character takes its
    // continuation bytes along, so the message stays valid UTF-8.
    std::size_t directive_end = i;
    while (directive_end < format.size() && (static_cast<unsigned char>(format[directive_end]) & 0xC0) == 0x80) {
      ++directive_end;
    }
    const std::string_view directive = format.substr(start, directive_end - start);
    auto text_pad = [&](char default_pad) { return pad_given ? pad : default_pad; };
    const bool numeric_time = time != nullptr;
    const std::uint32_t sod = time ? time->second_of_day : 0;
    const std::uint32_t ns = time ? time->nanosecond : 0;
    const char key = spec.back();
    if (spec.size() == 1) {
      switch (key) {
        case 'Y':
          if (pad_given) return std::unexpected(unsupported(directive, !numeric_time));
          append_year(out, c.year);
          continue;
        case 'C': append_signed(out, floor_div(c.year, 100), 2, text_pad('0')); continue;
        case 'y': {
          const std::int64_t yy = c.year - floor_div(c.year, 100) * 100;
          append_unsigned(out, static_cast<std::uint64_t>(yy), 2, text_pad('0'));
          continue;
        }
        case 'm': append_unsigned(out, c.month, 2, text_pad('0')); continue;
        case 'd': append_unsigned(out, c.day, 2, text_pad('0')); continue;
        case 'e': append_unsigned(out, c.day, 2, text_pad(' ')); continue;
        case 'j': append_unsigned(out, date.day_of_year(), 3, text_pad('0')); continue;
        case 'b':
        case 'h': out += kMonthNames[c.month - 1].substr(0, 3); continue;
        case 'B': out += kMonthNames[c.month - 1]; continue;
        case 'a': out += kDayNames[static_cast<std::size_t>(date.weekday()) - 1].substr(0, 3); continue;
        case 'A': out += kDayNames[static_cast<std::size_t>(date.weekday()) - 1]; continue;
        case 'u': {
          const auto w = static_cast<std::uint32_t>(date.weekday()) - 1;  // Sunday = 0
          append_unsigned(out, w == 0 ? 7 : w, 1, '0');
          continue;
        }
        case 'w': append_unsigned(out, static_cast<std::uint32_t>(date.weekday()) - 1, 1, '0'); continue;
        case 'F':
          append_iso_date(out, date);
          continue;
        case 'D': {
          append_unsigned(out, c.month, 2, '0');
          out += '/';
          append_unsigned(out, c.day, 2, '0');
          out += '/';
          append_unsigned(out, static_cast<std::uint64_t>(c.year - floor_div(c.year, 100) * 100), 2, '0');
          continue;
        }
        case '%': out += '%'; continue;
        case 'n': out += '\n'; continue;
        case 't': out += '\t'; continue;
        default: break;
      }
      if (numeric_time) {
        switch (key) {
          case 'H': append_unsigned(out, sod / 3600, 2, text_pad('0')); continue;
          case 'I': {
            const std::uint32_t h = (sod / 3600) % 12;
            append_unsigned(out, h == 0 ? 12 : h, 2, text_pad('0'));
            continue;
          }
          case 'p': out += sod / 3600 < 12 ? "AM" : "PM"; continue;
          case 'M': append_unsigned(out, sod / 60 % 60, 2, text_pad('0')); continue;
          case 'S': append_unsigned(out, sod % 60, 2, text_pad('0')); continue;
          case 'T':
          case 'R':
            append_unsigned(out, sod / 3600, 2, '0');
            out += ':';
            append_unsigned(out, sod / 60 % 60, 2, '0');
            if (key == 'T') {
              out += ':';
              append_unsigned(out, sod % 60, 2, '0');
            }
            continue;
          case 'f': append_fraction(out, ns, 9); continue;
          case 'z': append_offset(out, false); continue;
          case 'Z': out += "UTC"; continue;
          case 's':
            append_signed(out, static_cast<std::int64_t>(date.days_since_epoch()) * 86400 + sod, 1, '\0');
            continue;
          default: break;
        }
      }
      return std::unexpected(unsupported(directive, !numeric_time));
    }
    if (!numeric_time) return std::unexpected(unsupported(directive, true));
    if (spec == ":z") {
      append_offset(out, true);
    } else if (spec == ".f") {
      if (ns != 0) {
        out += '.';
        append_fraction(out, ns, ns % 1000000 == 0 ? 3 : (ns % 1000 == 0 ? 6 : 9));
      }
    } else if (spec.size() == 3 && spec[0] == '.' && spec[2] == 'f') {
      out += '.';
      append_fraction(out, ns, spec[1] - '0');
    } else if (spec.size() == 2 && spec[1] == 'f' && spec[0] != '.') {
      append_fraction(out, ns, spec[0] - '0');
    } else {
      return std::unexpected(unsupported(directive, false));
    }
  }
  return out;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// The strftime-style reader.

namespace {

using Failure = utils::DateParseFailure;

struct Fields {
  std::optional<std::int64_t> year, century, year_in_century, month, day, ordinal, weekday0, hour, hour12, minute,
      second, nanosecond, offset, timestamp;
  std::optional<bool> pm;
};

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  [[nodiscard]] bool at_end() const noexcept { return pos_ >= text_.size(); }
  [[nodiscard]] std::size_t remaining() const noexcept { return text_.size() - pos_; }
  [[nodiscard]] char peek() const noexcept { return text_[pos_]; }
  void skip(std::size_t n) noexcept { pos_ += n; }
  void skip_spaces() noexcept {
    while (!at_end() && is_space(peek())) ++pos_;
  }

  // An unsigned decimal number of 1 to max_digits digits.
  std::optional<Failure> number(std::size_t max_digits, std::int64_t& value) noexcept {
    if (at_end()) return Failure::TooShort;
    if (!is_digit(peek())) return Failure::Invalid;
    value = 0;
    std::size_t n = 0;
    while (!at_end() && n < max_digits && is_digit(peek())) {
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
    if (!is_digit(peek())) return Failure::Invalid;
    nanos = 0;
    std::int64_t scale = 100000000;
    while (!at_end() && is_digit(peek())) {
      nanos += (peek() - '0') * scale;
      scale /= 10;
      ++pos_;
    }
    return std::nullopt;
  }

  // One of the names in any letter case, whole or by its first three letters; gives the index.
  template <std::size_t N>
  std::optional<Failure> name(const std::array<std::string_view, N>& names, std::int64_t& index) noexcept {
    if (at_end()) return Failure::TooShort;
    for (std::size_t whole = 0; whole < 2; ++whole) {
      for (std::size_t k = 0; k < N; ++k) {
        const std::string_view n = whole == 0 ? names[k] : names[k].substr(0, 3);
        if (remaining() < n.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < n.size() && same; ++i) same = utils::ascii_lower(text_[pos_ + i]) == utils::ascii_lower(n[i]);
        if (same) {
          pos_ += n.size();
          index = static_cast<std::int64_t>(k);
          return std::nullopt;
        }
      }
    }
    return remaining() < 3 ? Failure::TooShort : Failure::Invalid;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

constexpr std::array<std::string_view, 2> kMeridiems{"AM", "PM"};

// Records a field; a second, different value for the same field is impossible.
std::optional<Failure> set(std::optional<std::int64_t>& field, std::int64_t value, std::int64_t lo, std::int64_t hi) {
  if (value < lo || value > hi) return Failure::OutOfRange;
  if (field && *field != value) return Failure::Impossible;
  field = value;
  return std::nullopt;
}

std::optional<Failure> read_number_field(Reader& in, std::optional<std::int64_t>& field, std::size_t max_digits,
                                         std::int64_t lo, std::int64_t hi) {
  std::int64_t v = 0;
  if (auto f = in.number(max_digits, v)) return f;
  return set(field, v, lo, hi);
}

std::optional<Failure> read_offset(Reader& in, Fields& f) {
  if (in.at_end()) return Failure::TooShort;
  const char sign = in.peek();
  if (sign == 'Z' || sign == 'z') {
    in.skip(1);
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
    if (i < format.size() && (format[i] == '-' || format[i] == '_' || format[i] == '0')) ++i;
    if (i >= format.size()) return Failure::BadFormat;
    std::string_view spec = format.substr(i, 1);
    if (format[i] == '.' || format[i] == '3' || format[i] == '6' || format[i] == '9' || format[i] == ':') {
      std::size_t j = i + 1;
      if (format[i] == '.' && j < format.size() && (format[j] == '3' || format[j] == '6' || format[j] == '9')) ++j;
      if (j >= format.size()) return Failure::BadFormat;
      spec = format.substr(i, j - i + 1);
      i = j + 1;
    } else {
      ++i;
    }
    std::optional<Failure> failure;
    std::int64_t v = 0;
    if (spec.size() > 1) {
      if (spec == ":z") {
        failure = read_offset(in, f);
      } else if (spec == ".f" || (spec.size() == 3 && spec[0] == '.' && spec[2] == 'f')) {
        // The point and its digits may be absent together.
        if (!in.at_end() && in.peek() == '.') {
          in.skip(1);
          failure = in.fraction(v);
          if (!failure) failure = set(f.nanosecond, v, 0, 999999999);
        }
      } else if (spec.size() == 2 && spec[1] == 'f' && spec[0] != '.' && spec[0] != ':') {
        failure = in.fraction(v);
        if (!failure) failure = set(f.nanosecond, v, 0, 999999999);
      } else {
        return Failure::BadFormat;
      }
      if (failure) return failure;
      continue;
    }
    switch (spec[0]) {
      case 'Y': {
        if (in.at_end()) return Failure::TooShort;
        const char sign = in.peek();
        if (sign == '+' || sign == '-') {
          in.skip(1);
          failure = in.number(18, v);
          if (!failure) failure = set(f.year, sign == '-' ? -v : v, Date::kMinYear, Date::kMaxYear);
        } else {
          const bool directive_follows = i < format.size() && format[i] == '%';
          failure = in.number(directive_follows ? 4 : 18, v);
          if (!failure) failure = set(f.year, v, Date::kMinYear, Date::kMaxYear);
        }
        break;
      }
      case 'C': failure = read_number_field(in, f.century, 2, 0, 99); break;
      case 'y': failure = read_number_field(in, f.year_in_century, 2, 0, 99); break;
      case 'm': failure = read_number_field(in, f.month, 2, 1, 12); break;
      case 'e': in.skip_spaces(); [[fallthrough]];
      case 'd': failure = read_number_field(in, f.day, 2, 1, 31); break;
      case 'j': failure = read_number_field(in, f.ordinal, 3, 1, 366); break;
      case 'b':
      case 'h':
      case 'B':
        failure = in.name(kMonthNames, v);
        if (!failure) failure = set(f.month, v + 1, 1, 12);
        break;
      case 'a':
      case 'A':
        failure = in.name(kDayNames, v);
        if (!failure) failure = set(f.weekday0, v, 0, 6);
        break;
      case 'u':
        failure = in.number(1, v);
        if (!failure) failure = (v < 1 || v > 7) ? std::optional(Failure::OutOfRange) : set(f.weekday0, v % 7, 0, 6);
        break;
      case 'w': failure = read_number_field(in, f.weekday0, 1, 0, 6); break;
      case 'F': failure = parse_into(in, "%Y-%m-%d", f); break;
      case 'D': failure = parse_into(in, "%m/%d/%y", f); break;
      case 'T': failure = parse_into(in, "%H:%M:%S", f); break;
      case 'R': failure = parse_into(in, "%H:%M", f); break;
      case 'H': failure = read_number_field(in, f.hour, 2, 0, 23); break;
      case 'I': failure = read_number_field(in, f.hour12, 2, 1, 12); break;
      case 'p':
        failure = in.name(kMeridiems, v);
        if (!failure) {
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
      case 't': in.skip_spaces(); break;
      default: return Failure::BadFormat;
    }
    if (failure) return failure;
  }
  return std::nullopt;
}

std::optional<Failure> parse_fields(std::string_view text, std::string_view format, Fields& f) {
  Reader in(text);
  if (auto failure = parse_into(in, format, f)) return failure;
  if (!in.at_end()) return Failure::TooLong;
  return std::nullopt;
}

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
    if (f.month && f.day) {
      date = Date::from_ymd_opt(y, static_cast<std::uint32_t>(*f.month), static_cast<std::uint32_t>(*f.day));
      if (!date) return Failure::Impossible;
      if (f.ordinal && static_cast<std::int64_t>(date->day_of_year()) != *f.ordinal) return Failure::Impossible;
    } else if (f.ordinal) {
      if (*f.ordinal > (Date::is_leap(y) ? 366 : 365)) return Failure::OutOfRange;
      date = Date::from_days(detail::days_from_civil(y, 1, 1) + *f.ordinal - 1);
      if (!date) return Failure::OutOfRange;
      if ((f.month && *f.month != date->month()) || (f.day && *f.day != date->day())) return Failure::Impossible;
    }
  }
  if (f.timestamp) {
    const auto from_timestamp = Date::from_days(floor_div(*f.timestamp, 86400));
    if (!from_timestamp) return Failure::OutOfRange;
    if (date && *date != *from_timestamp) return Failure::Impossible;
    date = from_timestamp;
  }
  if (!date) return Failure::NotEnough;
  if (f.weekday0 && static_cast<std::int64_t>(date->weekday()) - 1 != *f.weekday0) return Failure::Impossible;
  out = *date;
  return std::nullopt;
}

}  // namespace

utils::Result<Date> Date::from_str(std::string_view text, std::string_view format) {
  Fields fields;
  if (auto failure = parse_fields(text, format, fields)) return std::unexpected(utils::KXError::date_parsing(*failure));
  Date date;
  if (auto failure = resolve_date(fields, date)) return std::unexpected(utils::KXError::date_parsing(*failure));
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
    const std::int64_t h = *f.hour12 % 12 + (*f.pm ? 12 : 0);
    if (hour && *hour != h) return fail(Failure::Impossible);
    hour = h;
  } else if (f.pm && hour && (*hour >= 12) != *f.pm) {
    return fail(Failure::Impossible);
  }
  std::int64_t utc_seconds = 0;
  const std::int64_t nanos = f.nanosecond.value_or(0);
  if (f.timestamp && !hour) {
    utc_seconds = *f.timestamp;
  } else {
    if (!hour || !f.minute) return fail(Failure::NotEnough);
    if (!f.offset) return fail(Failure::NotEnough);
    const std::int64_t local = static_cast<std::int64_t>(date.days_since_epoch()) * 86400 + *hour * 3600 +
                               *f.minute * 60 + f.second.value_or(0);
    utc_seconds = local - *f.offset;
    if (f.timestamp && *f.timestamp != utc_seconds) return fail(Failure::Impossible);
  }
  const auto utc_date = Date::from_days(floor_div(utc_seconds, 86400));
  if (!utc_date) return fail(Failure::OutOfRange);
  const auto sod = static_cast<std::uint32_t>(utc_seconds - floor_div(utc_seconds, 86400) * 86400);
  return ParsedInstant{*utc_date, ClockTime{sod, static_cast<std::uint32_t>(nanos)}};
}

}  // namespace detail

}  // namespace kestrix::time

namespace kestrix::utils::record {

bool Codec<time::Date>::read(Reader& r, const Value& v, time::Date& out) {
  return read_parsed_text(
      r, v, out, [](const std::string& text) { return time::Date::from_str(text, "%Y-%m-%d"); },
      "a formatted date string");
}

}  // namespace kestrix::utils::record
