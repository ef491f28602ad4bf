// Number and record text forms shared by messages and debug texts.
#include "utils/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kestrix::utils {

namespace {

// The shortest round-trip digits of a finite, non-zero |x| and the position of the decimal
// point relative to them: |x| = 0.d1d2...dn * 10^point.
struct Digits {
  std::string digits;
  int point = 0;
};

Digits shortest_digits(double x) {
  char buf[64];
  // Scientific form of to_chars is the shortest text that reads back to x: d.ddd e±XX.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  Digits out;
  std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  out.point = exponent + 1;
  return out;
}

std::string non_finite(double x) {
  if (std::isnan(x)) return "NaN";
  return x < 0 ? "-inf" : "inf";
}

// Appends the plain decimal text of the digits; `fraction` adds ".0" to integral values.
void append_fixed(std::string& out, const Digits& d, bool fraction) {
  const int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - n), '0');
    if (fraction) out += ".0";
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(d.point));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(d.point));
  }
}

// Appends the scientific text of the digits: d.ddde-x, no fraction for a single digit.
void append_scientific(std::string& out, const Digits& d) {
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(d.point - 1);
}

// Plain decimal text; `fraction` adds ".0" to integral values.
std::string fixed(double x, bool fraction) {
  std::string out = std::signbit(x) ? "-" : "";
  if (x == 0) return out + (fraction ? "0.0" : "0");
  append_fixed(out, shortest_digits(x), fraction);
  return out;
}

}  // namespace

std::string display(double x) {
  if (!std::isfinite(x)) return non_finite(x);
  return fixed(x, false);
}

std::string debug(double x) {
  if (!std::isfinite(x)) return non_finite(x);
  const double a = std::fabs(x);
  if (a == 0 || (a >= 1e-4 && a < 1e16)) return fixed(x, true);
  std::string out = std::signbit(x) ? "-" : "";
  append_scientific(out, shortest_digits(x));
  return out;
}

std::string json_number(double x) {
  if (!std::isfinite(x)) return non_finite(x);
  std::string out = std::signbit(x) ? "-" : "";
  if (x == 0) return out + "0.0";
  const Digits d = shortest_digits(x);
  // Plain for 1e-5 <= |x| < 1e16, scientific beyond.
  if (d.point > -5 && d.point <= 16) {
    append_fixed(out, d, true);
  } else {
    append_scientific(out, d);
  }
  return out;
}

std::string debug_str(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_tuple(std::string_view name, std::initializer_list<std::string_view> items) {
  std::string out(name);
  if (items.size() == 0) return out;
  out += '(';
  bool first = true;
  for (std::string_view item : items) {
    if (!first) out += ", ";
    out += item;
    first = false;
  }
  out += ')';
  return out;
}

DebugStruct& DebugStruct::field(std::string_view name, std::string_view value_text) {
  text_ += has_fields_ ? ", " : " { ";
  text_ += name;
  text_ += ": ";
  text_ += value_text;
  has_fields_ = true;
  return *this;
}

std::string DebugStruct::finish() const { return has_fields_ ? text_ + " }" : text_; }

}  // namespace kestrix::utils
