// Chile, the Santiago exchange (its one market, not stored).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "time/calendars/kind.hpp"
#include "time/calendars/traits.hpp"

namespace kestrix::time::calendars::chile {

enum class Market : std::uint8_t { SSE };
inline constexpr std::array<std::string_view, 1> kMarketNames{"SSE"};

class Chile {
 public:
  static constexpr CalendarKind kKind = CalendarKind::Chile;
  static constexpr bool kBuilt = true;

  constexpr Chile() noexcept = default;

  // The rule alone, without user-edited holidays.
  [[nodiscard]] static bool is_business_day(const Day& x) noexcept;
  [[nodiscard]] static bool impl_is_business_day(const Day& x, std::uint8_t) noexcept {
    return is_business_day(x);
  }

  // The holidays whose observed day moves with the weekday.
  [[nodiscard]] static bool is_saint_peter_and_saint_paul_day(const Day& x) noexcept;
  [[nodiscard]] static bool is_independence_day(const Day& x) noexcept;
  [[nodiscard]] static bool is_army_day(const Day& x) noexcept;
  [[nodiscard]] static bool is_discovery_of_two_worlds(const Day& x) noexcept;
  [[nodiscard]] static bool is_reformation_day(const Day& x) noexcept;
};

}  // namespace kestrix::time::calendars::chile
