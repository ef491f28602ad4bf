// Day-count conventions: the number of days between two dates and the fraction of a year they
// make, under the six conventions the library knows.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "time/date.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::time {

class DayCounter {
 public:
  enum Value : std::uint8_t {
    Actual360,
    Actual365,
    Thirty360,
    Thirty360US,
    ActualActual,
    Business252
  };
  static constexpr std::array<Value, 6> kAll{Actual360,   Actual365,    Thirty360,
                                             Thirty360US, ActualActual, Business252};

  // Actual360, the first variant; records start from it before they read their fields.
  constexpr DayCounter() noexcept = default;
  constexpr DayCounter(Value v) noexcept : value_(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const noexcept {
    return value_;
  }  // NOLINT(google-explicit-constructor)

  // The dates are never reordered: a reversed interval follows the same rules. The actual-day
  // conventions are answered here from the serial days: every curve read asks for one.
  [[nodiscard]] double year_fraction(Date start, Date end) const {
    static_assert(Actual360 == 0 && Actual365 == 1);
    if (value_ <= Actual365) return actual_fraction(start, end, value_ == Actual365 ? 365.0 : 360.0);
    return rule_year_fraction(start, end);
  }
  [[nodiscard]] std::int64_t day_count(Date start, Date end) const;

  // Accepts the variant names in any ASCII letter case; nothing is trimmed.
  [[nodiscard]] static utils::Result<DayCounter> try_from(std::string_view text);
  // The variant name, which is also the record form.
  [[nodiscard]] std::string_view name() const noexcept;

 private:
  [[nodiscard]] static double actual_fraction(Date start, Date end, double basis) {
    const std::int64_t days = end - start;
    if (days < std::numeric_limits<std::int32_t>::min() ||
        days > std::numeric_limits<std::int32_t>::max()) [[unlikely]]
      day_count_overflow();
    return static_cast<double>(days) / basis;
  }
  [[noreturn]] static void day_count_overflow();
  // The conventions with rules of their own.
  [[nodiscard]] double rule_year_fraction(Date start, Date end) const;

  Value value_ = Actual360;
};

}  // namespace kestrix::time

// Record form: the variant name, read case-sensitively (or from a one-key map of the name).
template <>
struct kestrix::utils::record::EnumTraits<kestrix::time::DayCounter> {
  using DC = kestrix::time::DayCounter;
  static constexpr std::array variants{
      std::pair{std::string_view("Actual360"), DC(DC::Actual360)},
      std::pair{std::string_view("Actual365"), DC(DC::Actual365)},
      std::pair{std::string_view("Thirty360"), DC(DC::Thirty360)},
      std::pair{std::string_view("Thirty360US"), DC(DC::Thirty360US)},
      std::pair{std::string_view("ActualActual"), DC(DC::ActualActual)},
      std::pair{std::string_view("Business252"), DC(DC::Business252)}};
};
