// DayCounter: dispatch to the conventions, names and parsing.
#include "time/daycounter.hpp"

#include <string>

#include "time/daycounters/actualactual.hpp"
#include "utils/ascii.hpp"
#include "time/daycounters/business252.hpp"
#include "time/daycounters/thirty360.hpp"

namespace kestrix::time {
namespace {

// Indexed by the enum value in name() and try_from, so the order must match the Value enumerators.
constexpr std::array<std::string_view, 6> kNames{"Actual360",   "Actual365",    "Thirty360",
                                                 "Thirty360US", "ActualActual", "Business252"};

}  // namespace

// Never returns; it is reached when an actual-day difference leaves the 32-bit range.
void DayCounter::day_count_overflow() { utils::fatal("day count should fit in i32"); }

// year_fraction already handles Actual360 and Actual365 inline, and the remaining return is
// reached only for a value outside the enumerators.
double DayCounter::rule_year_fraction(Date start, Date end) const {
  switch (value_) {
    case Actual360: return actual_fraction(start, end, 360.0);
    case Actual365: return actual_fraction(start, end, 365.0);
    case Thirty360: return daycounters::thirty360::Thirty360::year_fraction(start, end);
    case Thirty360US: return daycounters::thirty360::Thirty360US::year_fraction(start, end);
    case ActualActual: return daycounters::actualactual::ActualActual::year_fraction(start, end);
    case Business252: return daycounters::business252::Business252::year_fraction(start, end);
  }
  return 0.0;
}

// The actual-day conventions return the plain difference end - start, negative for a reversed
// interval.
std::int64_t DayCounter::day_count(Date start, Date end) const {
  switch (value_) {
    case Thirty360: return daycounters::thirty360::Thirty360::day_count(start, end);
    case Thirty360US: return daycounters::thirty360::Thirty360US::day_count(start, end);
    case Business252: return daycounters::business252::Business252::day_count(start, end);
    case Actual360:
    case Actual365:
    case ActualActual: return end - start;
  }
  return 0;
}

utils::Result<DayCounter> DayCounter::try_from(std::string_view text) {
  // Returns the first case-insensitive match in kAll; " Actual360" with a space fails, and the
  // error quotes the text as given.
  for (Value v : kAll) {
    if (utils::equals_ignoring_ascii_case(kNames[v], text)) return DayCounter(v);
  }
  return std::unexpected(
      utils::KXError::invalid_value("Invalid day counter: " + std::string(text)));
}

std::string_view DayCounter::name() const noexcept { return kNames[value_]; }

}  // namespace kestrix::time
