// The calendar in which every day is a business day; the default of the schedule builder.
#pragma once

#include <cstdint>

#include "time/calendars/kind.hpp"
#include "time/calendars/traits.hpp"

namespace kestrix::time::calendars::nullcalendar {

class NullCalendar {
 public:
  static constexpr CalendarKind kKind = CalendarKind::NullCalendar;
  static constexpr bool kBuilt = true;
  [[nodiscard]] static bool impl_is_business_day(const Day&, std::uint8_t) noexcept { return true; }
};

}  // namespace kestrix::time::calendars::nullcalendar
