// The nineteen kinds of business-day calendar, in their fixed order (the order is the kind's
// index, which the Python layer and the records rely on).
//
// Every kind has one file pair under calendars/ with its Market enumeration (if any), its rule
// `impl_is_business_day(const Day&, market)` and the flag kBuilt. Writing the rules of a kind
// that is not built yet: put any rule lists and date tables in holidays.txt and rerun
// tools/gen_holidays.py, write the rule in the kind's file, and set kBuilt to true. Names,
// dispatch, lists and the business-day operations need no change.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrix::time::calendars {

enum class CalendarKind : std::uint8_t {
  Australia,
  Canada,
  Switzerland,
  NewZealand,
  Norway,
  Sweden,
  Denmark,
  SouthKorea,
  SouthAfrica,
  China,
  NullCalendar,
  WeekendsOnly,
  TARGET,
  UnitedStates,
  Brazil,
  Chile,
  UnitedKingdom,
  Japan,
  JointCalendar,
};

inline constexpr std::size_t kCalendarKindCount = 19;
// The count sizes the tables indexed by kind (the names below, the rule and market tables of the
// calendar); JointCalendar closes the enumeration.
static_assert(kCalendarKindCount == static_cast<std::size_t>(CalendarKind::JointCalendar) + 1);

inline constexpr std::array<std::string_view, kCalendarKindCount> kCalendarKindNames{
    "Australia",    "Canada",        "Switzerland", "NewZealand",   "Norway",
    "Sweden",       "Denmark",       "SouthKorea",  "SouthAfrica",  "China",
    "NullCalendar", "WeekendsOnly",  "TARGET",      "UnitedStates", "Brazil",
    "Chile",        "UnitedKingdom", "Japan",       "JointCalendar"};

[[nodiscard]] constexpr std::string_view name(CalendarKind k) noexcept {
  return kCalendarKindNames[static_cast<std::size_t>(k)];
}

}  // namespace kestrix::time::calendars
