// Japan.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "time/calendars/kind.hpp"
#include "time/calendars/traits.hpp"

namespace kestrix::time::calendars::japan {

class Japan {
 public:
  static constexpr CalendarKind kKind = CalendarKind::Japan;
  static constexpr bool kBuilt = true;

  constexpr Japan() noexcept = default;

  // The rule alone (weekends included), without user-edited holidays.
  [[nodiscard]] static bool impl_is_business_day(const Day& x, std::uint8_t market = 0) noexcept;
  // A national holiday by law, without weekends, bank holidays and substitute days.
  [[nodiscard]] static bool national_holiday(const Day& x) noexcept;
  [[nodiscard]] static bool national_holiday(Date d) noexcept {
    return national_holiday(Day::of(d));
  }
};

}  // namespace kestrix::time::calendars::japan
