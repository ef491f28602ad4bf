// Canada: Settlement and the Toronto exchange.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "time/calendars/kind.hpp"
#include "time/calendars/traits.hpp"

namespace kestrix::time::calendars::canada {

// Position is the stored market index: Settlement 0, TSX 1.
enum class Market : std::uint8_t { Settlement, TSX };
// Same order as Market, read by index.
inline constexpr std::array<std::string_view, 2> kMarketNames{"Settlement", "TSX"};

class Canada {
 public:
  static constexpr CalendarKind kKind = CalendarKind::Canada;
  static constexpr bool kBuilt = true;

  // Explicit and without a default, so the market is always chosen.
  constexpr explicit Canada(Market m) noexcept : market(m) {}
  Market market;
  [[nodiscard]] constexpr std::uint8_t market_index() const noexcept {
    return static_cast<std::uint8_t>(market);
  }

  // Every market excludes weekends and the shared list; only Settlement also checks its own list.
  [[nodiscard]] static bool impl_is_business_day(const Day& x, std::uint8_t market) noexcept;
};

}  // namespace kestrix::time::calendars::canada
