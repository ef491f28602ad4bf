// Text form, parser and addition of periods.
#include "time/period.hpp"

#include <charconv>
#include <limits>

namespace kestrix::time {

namespace {

utils::KXError period_error(std::string text) {
  return utils::KXError::period_operation(std::move(text));
}

// Only upper-case unit letters are accepted, so "3m" fails as an invalid time unit.
std::optional<TimeUnit> unit_from_letter(char c) noexcept {
  switch (c) {
    case 'D': return TimeUnit::Days;
    case 'W': return TimeUnit::Weeks;
    case 'M': return TimeUnit::Months;
    case 'Y': return TimeUnit::Years;
    default: return std::nullopt;
  }
}

// The length arrives in 64 bits so that any sum of two 32-bit lengths, or a multiple of 7 or 12 of
// one, can be range-checked before narrowing; the message names both operands.
utils::Result<Period> make_checked(std::int64_t length, TimeUnit units, const Period& left,
                                   const Period& right) {
  if (length < std::numeric_limits<std::int32_t>::min() ||
      length > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(period_error("period length overflows in addition between " +
                                        left.debug_string() + " and " + right.debug_string()));
  }
  return Period(static_cast<std::int32_t>(length), units);
}

}  // namespace

char unit_letter(TimeUnit u) noexcept {
  switch (u) {
    case TimeUnit::Days: return 'D';
    case TimeUnit::Weeks: return 'W';
    case TimeUnit::Months: return 'M';
    case TimeUnit::Years: return 'Y';
  }
  // Reached only for a value outside the four declared units.
  return 'D';
}

// The leading sign applies to every component, so "-1Y6M" sums -1Y and -6M. For "1Y6M", adding 1Y
// to the zero total gives 1Y, and adding 6M then converts to 12 + 6 = 18M, so the parse returns
// 18M and not a two-unit value.
utils::Result<Period> Period::from_str(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Both the empty text and a lone sign end here.
  if (text.empty()) return std::unexpected(period_error("Missing period unit"));

  // The total starts at zero length, so add returns the first component unchanged whatever its
  // unit.
  Period total(0, TimeUnit::Days);
  bool any_component = false;
  std::size_t run_start = 0;
  std::size_t run_length = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (run_length == 0) run_start = i;
      ++run_length;
      continue;
    }
    // A letter with no digits before it, as in "M3" or the second M of "3MM", fails here.
    if (run_length == 0) return std::unexpected(period_error("Missing period length"));
    const std::string_view digits = text.substr(run_start, run_length);
    std::string length_text;
    // The sign is written before the digits so that from_chars reads the negative value directly,
    // which lets -2147483648 parse even though its magnitude does not fit in 32 bits.
    if (negative) length_text += '-';
    length_text += digits;
    std::int32_t length = 0;
    const auto [end, ec] =
        std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
    // A length outside 32 bits, such as "3000000000D", fails here with the signed text shown.
    if (ec != std::errc() || end != length_text.data() + length_text.size()) {
      return std::unexpected(period_error("Invalid period length (" + length_text + ")"));
    }
    // The unit text is the whole character, so a multi-byte character is shown whole.
    std::size_t unit_size = 1;
    const auto lead = static_cast<unsigned char>(c);
    // A UTF-8 lead byte gives the character's byte length; substr clamps a length that runs past
    // the end of the text.
    if (lead >= 0xF0)
      unit_size = 4;
    else if (lead >= 0xE0)
      unit_size = 3;
    else if (lead >= 0xC0)
      unit_size = 2;
    const auto units = unit_from_letter(c);
    if (!units) {
      return std::unexpected(
          period_error("Invalid time unit (" + std::string(text.substr(i, unit_size)) + ")"));
    }
    // Components whose units add cannot combine, such as "1M2D", fail here with add's error.
    KX_ASSIGN(total, total.add(Period(length, *units)));
    any_component = true;
    run_length = 0;
  }
  // Digits left over at the end, as in "1Y6", count as a missing unit.
  if (run_length != 0 || !any_component)
    return std::unexpected(period_error("Missing period unit"));
  return total;
}

utils::Result<Period> Period::add(Period right) const {
  const Period& left = *this;
  // Only a zero left operand short-cuts, so 0D plus 3M gives 3M, while 3M plus 0D goes through the
  // unit rules and fails.
  if (left.length == 0) return right;
  const std::int64_t l = left.length;
  const std::int64_t r = right.length;
  if (left.units == right.units) return make_checked(l + r, left.units, left, right);
  if (left.units == TimeUnit::Months && right.units == TimeUnit::Years) {
    // Years become twelve months each: 1Y plus 6M and 6M plus 1Y both give 18M.
    return make_checked(l + 12 * r, TimeUnit::Months, left, right);
  }
  if (left.units == TimeUnit::Years && right.units == TimeUnit::Months) {
    return make_checked(12 * l + r, TimeUnit::Months, left, right);
  }
  if (left.units == TimeUnit::Days && right.units == TimeUnit::Weeks) {
    // Weeks become seven days each: 2W plus 3D gives 17D.
    return make_checked(l + 7 * r, TimeUnit::Days, left, right);
  }
  if (left.units == TimeUnit::Weeks && right.units == TimeUnit::Days) {
    return make_checked(7 * l + r, TimeUnit::Days, left, right);
  }
  // Any other pairing, such as Months with Days, fails, because the length of a month in days is
  // not fixed.
  return std::unexpected(period_error("impossible addition between " + left.debug_string() +
                                      " and " + right.debug_string()));
}

utils::Result<Period> Period::negated() const {
  // The most negative 32-bit length has no positive counterpart in 32 bits, so its negation is
  // refused.
  if (length == std::numeric_limits<std::int32_t>::min()) {
    return std::unexpected(
        period_error("period length overflows in negation of " + debug_string()));
  }
  return Period(-length, units);
}

std::string Period::to_string() const {
  // The length is written with its sign, so a negative period reads back through from_str
  // unchanged, for example -2Y.
  std::string out = std::to_string(length);
  out += unit_letter(units);
  return out;
}

std::string Period::debug_string() const {
  std::string out = "Period { length: ";
  out += std::to_string(length);
  out += ", units: ";
  out += name(units);
  out += " }";
  return out;
}

}  // namespace kestrix::time

namespace kestrix::utils::record {

bool Codec<time::Period>::read(Reader& r, const Value& v, time::Period& out) {
  // Record text goes through the same parser as other text, so compound forms such as "1Y6M" are
  // accepted and stored reduced.
  return read_parsed_text(
      r, v, out, [](const std::string& text) { return time::Period::from_str(text); },
      "a string in the format like 1Y or 1Y6M");
}

}  // namespace kestrix::utils::record
