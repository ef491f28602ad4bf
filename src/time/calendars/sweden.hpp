// Sweden.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "time/calendars/kind.hpp"
#include "time/calendars/traits.hpp"

namespace kestrix::time::calendars::sweden {

class Sweden {
 public:
  static constexpr CalendarKind kKind = CalendarKind::Sweden;
  static constexpr bool kBuilt = true;

  constexpr Sweden() noexcept = default;

  // The rule alone (weekends included), without user-edited holidays.
  [[nodiscard]] static bool impl_is_business_day(const Day& x, std::uint8_t market = 0) noexcept;
};

}  // namespace kestrix::time::calendars::sweden
