// China: the Shanghai exchange and the interbank market.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "time/calendars/kind.hpp"
#include "time/calendars/traits.hpp"

namespace kestrix::time::calendars::china {

enum class Market : std::uint8_t { SSE, IB };
inline constexpr std::array<std::string_view, 2> kMarketNames{"SSE", "IB"};

class China {
 public:
  static constexpr CalendarKind kKind = CalendarKind::China;
  static constexpr bool kBuilt = true;

  constexpr explicit China(Market m) noexcept : market(m) {}
  Market market;
  [[nodiscard]] constexpr std::uint8_t market_index() const noexcept {
    return static_cast<std::uint8_t>(market);
  }

  // The rule alone (weekends included), without user-edited holidays.
  [[nodiscard]] static bool impl_is_business_day(const Day& x, std::uint8_t market = 0) noexcept;
};

}  // namespace kestrix::time::calendars::china
