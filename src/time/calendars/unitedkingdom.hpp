// The United Kingdom (its one market, Settlement, is not stored).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "time/calendars/kind.hpp"
#include "time/calendars/traits.hpp"

namespace kestrix::time::calendars::unitedkingdom {

class UnitedKingdom {
 public:
  static constexpr CalendarKind kKind = CalendarKind::UnitedKingdom;
  static constexpr bool kBuilt = true;

  constexpr UnitedKingdom() noexcept = default;

  // The rule alone (weekends included), without user-edited holidays.
  [[nodiscard]] static bool impl_is_business_day(const Day& x, std::uint8_t market = 0) noexcept;
  // Day of the year of Easter Monday, for every year a date can hold.
  [[nodiscard]] static std::uint32_t easter_monday(std::int32_t year) noexcept;
};

}  // namespace kestrix::time::calendars::unitedkingdom
