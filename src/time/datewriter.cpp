// The strftime-style writer of Date and DateTime.
#include "time/datewriter.hpp"

#include <charconv>
#include <cstdlib>

namespace kestrix::time {

std::string Date::to_string() const {
  std::string out;
  out.reserve(14);
  // Writes only the ISO date, with no time part.
  detail::append_iso_date(out, *this);
  return out;
}

utils::Result<std::string> Date::to_str(std::string_view format) const {
  // The format of every record and of Python's default, written without interpreting it.
  if (format == "%Y-%m-%d") return to_string();
  // Without a clock, only date directives are accepted, and the time directives fail with the "for
  // a date" message.
  return detail::format_date_time(*this, nullptr, format);
}

namespace detail {

namespace {

// The width is a minimum and never truncates; pad '\0' turns padding off: 7 with width 2 and pad
// '0' gives "07". Twenty-four bytes hold any 64-bit value.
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

// The sign comes before the padding, so -5 with width 2 gives "-05".
void append_signed(std::string& out, std::int64_t v, int width, char pad) {
  if (v < 0) {
    out += '-';
    append_unsigned(out, static_cast<std::uint64_t>(-v), width, pad);
  } else {
    append_unsigned(out, static_cast<std::uint64_t>(v), width, pad);
  }
}

// Years outside 0..9999 always carry a sign: 12345 gives "+12345" and -44 gives "-0044".
void append_year(std::string& out, std::int32_t year) {
  if (year >= 0 && year <= 9999) {
    append_unsigned(out, static_cast<std::uint64_t>(year), 4, '0');
  } else {
    out += year < 0 ? '-' : '+';
    append_unsigned(out, static_cast<std::uint64_t>(std::llabs(year)), 4, '0');
  }
}

// Keeps the leading digits of the nine-digit fraction by truncation, not rounding: 123456789 with
// 3 digits gives "123", and 5000000 gives "005".
void append_fraction(std::string& out, std::uint32_t nanos, int digits) {
  std::uint32_t v = nanos;
  for (int i = digits; i < 9; ++i) v /= 10;
  append_unsigned(out, v, digits, '0');
}

// The offset is always zero because values are held in UTC.
void append_offset(std::string& out, bool colon) { out += colon ? "+00:00" : "+0000"; }

// The directive is quoted as written, with " for a date" added when no clock was given.
utils::KXError unsupported(std::string_view directive, bool date_only) {
  std::string message = "unsupported format directive '";
  message += directive;
  message += date_only ? "' for a date" : "'";
  return utils::KXError::invalid_value(std::move(message));
}

}  // namespace

void append_iso_date(std::string& out, Date date) {
  const YearMonthDay c = date.ymd();
  if (c.year >= 0 && c.year <= 9999) {
    // The common four-digit year in one append: identifiers of built trades write many dates.
    const auto y = static_cast<std::uint32_t>(c.year);
    // Builds the ten characters directly, for example 2024-03-07, and appends them in one call.
    const char text[10] = {static_cast<char>('0' + y / 1000),
                           static_cast<char>('0' + y / 100 % 10),
                           static_cast<char>('0' + y / 10 % 10),
                           static_cast<char>('0' + y % 10),
                           '-',
                           static_cast<char>('0' + c.month / 10),
                           static_cast<char>('0' + c.month % 10),
                           '-',
                           static_cast<char>('0' + c.day / 10),
                           static_cast<char>('0' + c.day % 10)};
    out.append(text, sizeof text);
    return;
  }
  // Years outside 0..9999 take the signed, padded path instead.
  append_year(out, c.year);
  out += '-';
  append_unsigned(out, c.month, 2, '0');
  out += '-';
  append_unsigned(out, c.day, 2, '0');
}

utils::Result<std::string> format_date_time(Date date, const ClockTime* time,
                                            std::string_view format) {
  const YearMonthDay c = date.ymd();
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t i = 0;
  while (i < format.size()) {
    const char ch = format[i];
    // Characters outside directives are copied unchanged.
    if (ch != '%') {
      out += ch;
      ++i;
      continue;
    }
    const std::size_t start = i++;
    char pad = '0';
    bool pad_given = false;
    // The optional flag '-' turns padding off, '_' pads with spaces and '0' pads with zeros;
    // pad_given records that the flag replaces each directive's default.
    if (i < format.size() && (format[i] == '-' || format[i] == '_' || format[i] == '0')) {
      pad = format[i] == '-' ? '\0' : (format[i] == '_' ? ' ' : '0');
      pad_given = true;
      ++i;
    }
    // A trailing "%" or "%-" is reported with the remaining text.
    if (i >= format.size())
      return std::unexpected(unsupported(format.substr(start), time == nullptr));
    // Fraction directives: %f, %3f/%6f/%9f, %.f, %.3f/%.6f/%.9f, and the offset %:z.
    std::string_view directive = format.substr(i, 1);
    // Multi-character directives: a leading '.', '3', '6', '9' or ':' takes the next character,
    // and ".3", ".6" or ".9" takes one more, so "%.3f" gives ".3f", "%6f" gives "6f" and "%:z"
    // gives ":z". The final character is checked only when the directive is dispatched.
    if (format[i] == '.' || format[i] == '3' || format[i] == '6' || format[i] == '9' ||
        format[i] == ':') {
      std::size_t j = i + 1;
      if (format[i] == '.' && j < format.size() &&
          (format[j] == '3' || format[j] == '6' || format[j] == '9'))
        ++j;
      if (j >= format.size())
        return std::unexpected(unsupported(format.substr(start), time == nullptr));
      directive = format.substr(i, j - i + 1);
      i = j + 1;
    } else {
      ++i;
    }
    // Named whole in messages: a directive letter that starts a multi-byte character takes its
    // continuation bytes along, so the message stays valid UTF-8.
    std::size_t directive_end = i;
    while (directive_end < format.size() &&
           (static_cast<unsigned char>(format[directive_end]) & 0xC0) == 0x80) {
      ++directive_end;
    }
    const std::string_view directive_text = format.substr(start, directive_end - start);
    // Numeric fields use the flag's pad if one was given, else their default; %D, %T and %R always
    // zero-pad.
    auto text_pad = [&](char default_pad) { return pad_given ? pad : default_pad; };
    const bool numeric_time = time != nullptr;
    // Without a clock these stay zero, but every directive that reads them is rejected first.
    const std::uint32_t sod = time ? time->second_of_day : 0;
    const std::uint32_t ns = time ? time->nanosecond : 0;
    const char key = directive.back();
    if (directive.size() == 1) {
      switch (key) {
        case 'Y':
          // %Y accepts no flag.
          if (pad_given) return std::unexpected(unsupported(directive_text, !numeric_time));
          append_year(out, c.year);
          continue;
        // %C is the century and %y the year minus 100 times it: 2024 gives "20" and "24".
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
        case 'a':
          out += kWeekdayNames[static_cast<std::size_t>(date.weekday()) - 1].substr(0, 3);
          continue;
        case 'A': out += kWeekdayNames[static_cast<std::size_t>(date.weekday()) - 1]; continue;
        case 'u': {
          // Subtracting 1 maps weekday() onto Sunday = 0, so %u writes Sunday as 7 and %w writes
          // it as 0.
          const auto w = static_cast<std::uint32_t>(date.weekday()) - 1;  // Sunday = 0
          append_unsigned(out, w == 0 ? 7 : w, 1, '0');
          continue;
        }
        case 'w':
          append_unsigned(out, static_cast<std::uint32_t>(date.weekday()) - 1, 1, '0');
          continue;
        case 'F': append_iso_date(out, date); continue;
        case 'D': {
          append_unsigned(out, c.month, 2, '0');
          out += '/';
          append_unsigned(out, c.day, 2, '0');
          out += '/';
          append_unsigned(out, static_cast<std::uint64_t>(c.year - floor_div(c.year, 100) * 100), 2,
                          '0');
          continue;
        }
        case '%': out += '%'; continue;
        case 'n': out += '\n'; continue;
        case 't': out += '\t'; continue;
        default: break;
      }
      // Time directives are matched only when a clock was given; otherwise they fall through to
      // the error.
      if (numeric_time) {
        switch (key) {
          case 'H': append_unsigned(out, sod / 3600, 2, text_pad('0')); continue;
          case 'I': {
            const std::uint32_t h = (sod / 3600) % 12;
            // The 12-hour clock maps hour 0 to 12 and 13 to 1.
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
            // Seconds since the epoch, unpadded and signed before 1970.
            append_signed(out, static_cast<std::int64_t>(date.days_since_epoch()) * 86400 + sod, 1,
                          '\0');
            continue;
          default: break;
        }
      }
      return std::unexpected(unsupported(directive_text, !numeric_time));
    }
    // Every multi-character directive needs a clock.
    if (!numeric_time) return std::unexpected(unsupported(directive_text, true));
    if (directive == ":z") {
      append_offset(out, true);
    } else if (directive == ".f") {
      if (ns != 0) {
        out += '.';
        // Writes nothing for zero, otherwise the fewest of 3, 6 or 9 digits that hold the value
        // exactly: 500000000 gives ".500" and 123456000 gives ".123456".
        append_fraction(out, ns, ns % 1000000 == 0 ? 3 : (ns % 1000 == 0 ? 6 : 9));
      }
    } else if (directive.size() == 3 && directive[0] == '.' && directive[2] == 'f') {
      // %.3f, %.6f and %.9f always write the dot and exactly that many digits, even for zero.
      out += '.';
      append_fraction(out, ns, directive[1] - '0');
    } else if (directive.size() == 2 && directive[1] == 'f' && directive[0] != '.') {
      // %3f, %6f and %9f write the digits with no dot.
      append_fraction(out, ns, directive[0] - '0');
    } else {
      // Any other combination, such as "%.x" or "%3d", fails.
      return std::unexpected(unsupported(directive_text, false));
    }
  }
  return out;
}

}  // namespace detail

}  // namespace kestrix::time
