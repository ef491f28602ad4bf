// The calendar whose only holidays are Saturdays and Sundays.
#pragma once

#include <cstdint>

#include "time/calendars/kind.hpp"
#include "time/calendars/traits.hpp"

namespace kestrix::time::calendars::weekendsonly {

class WeekendsOnly {
 public:
  static constexpr CalendarKind kKind = CalendarKind::WeekendsOnly;
  static constexpr bool kBuilt = true;
  [[nodiscard]] static bool impl_is_business_day(const Day& x, std::uint8_t) noexcept {
    return !x.is_weekend();
  }
};

}  // namespace kestrix::time::calendars::weekendsonly
