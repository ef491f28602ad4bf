// Tenors: a signed length in one time unit (3M, -2Y, 1W), with the compound text parser (1Y6M)
// and the addition that reduces mixed units where that is exact.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "time/enums.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::time {

struct Period {
  std::int32_t length = 0;
  TimeUnit units = TimeUnit::Days;

  constexpr Period() = default;
  constexpr Period(std::int32_t length_, TimeUnit units_) : length(length_), units(units_) {}

  // Parses "3M", "-1Y6M", "2W3D": an optional leading sign for the whole text, then components
  // of ASCII digits and one of D, W, M, Y, summed by `add`. Failures are PeriodOperationErr.
  [[nodiscard]] static utils::Result<Period> from_str(std::string_view text);
  [[nodiscard]] static utils::Result<Period> parse_impl(std::string_view text) {
    return from_str(text);
  }

  // The sum; only equal units, Months with Years and Days with Weeks combine, and a zero-length
  // left operand yields the right one. Lengths are summed in 64 bits and a sum outside 32 bits
  // fails.
  [[nodiscard]] utils::Result<Period> add(Period right) const;
  // The period with its length negated; the most negative length has no negation and fails.
  [[nodiscard]] utils::Result<Period> negated() const;

  // "3M", "-2Y", "0D".
  [[nodiscard]] std::string to_string() const;
  // "Period { length: 3, units: Months }", used inside messages.
  [[nodiscard]] std::string debug_string() const;

  // By length first, then by unit (Days < Weeks < Months < Years): 1Y sorts before 2D.
  friend constexpr bool operator==(const Period&, const Period&) = default;
  friend constexpr std::strong_ordering operator<=>(const Period& a, const Period& b) {
    if (auto c = a.length <=> b.length; c != 0) return c;
    return static_cast<int>(a.units) <=> static_cast<int>(b.units);
  }
};

// The single unit letter of the text form.
[[nodiscard]] char unit_letter(TimeUnit u) noexcept;

}  // namespace kestrix::time

// Record form: the text form; a parser failure is reported with the error's display text.
namespace kestrix::utils::record {
template <>
struct Codec<time::Period> {
  static bool read(Reader& r, const Value& v, time::Period& out);
  static Value write(const time::Period& p) { return Value::of(p.to_string()); }
};
}  // namespace kestrix::utils::record
