// TARGET, the settlement calendar of the euro.
#pragma once

#include <cstdint>

#include "time/calendars/kind.hpp"
#include "time/calendars/traits.hpp"

namespace kestrix::time::calendars::target {

class TARGET {
 public:
  static constexpr CalendarKind kKind = CalendarKind::TARGET;
  static constexpr bool kBuilt = true;
  [[nodiscard]] static bool impl_is_business_day(const Day& x, std::uint8_t = 0) noexcept;
};

}  // namespace kestrix::time::calendars::target
