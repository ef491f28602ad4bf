// Australia: Settlement and the Australian exchange.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "time/calendars/kind.hpp"
#include "time/calendars/traits.hpp"

namespace kestrix::time::calendars::australia {

// The enumerator's position is the market index that Calendar stores, so Settlement is 0 and ASX
// is 1; appending keeps stored indexes valid.
enum class Market : std::uint8_t { Settlement, ASX };
// Names in the same order as Market, so a stored index selects its name directly.
inline constexpr std::array<std::string_view, 2> kMarketNames{"Settlement", "ASX"};

class Australia {
 public:
  static constexpr CalendarKind kKind = CalendarKind::Australia;
  static constexpr bool kBuilt = true;

  // No default constructor: a market must always be named.
  constexpr explicit Australia(Market m) noexcept : market(m) {}
  Market market;
  // Calendar reads this index when built from an Australia value.
  [[nodiscard]] constexpr std::uint8_t market_index() const noexcept {
    return static_cast<std::uint8_t>(market);
  }

  // The rule alone (weekends included), without user-edited holidays.
  [[nodiscard]] static bool impl_is_business_day(const Day& x, std::uint8_t market = 0) noexcept;
};

}  // namespace kestrix::time::calendars::australia
