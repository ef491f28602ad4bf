// Brazil: Settlement and the exchange.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "time/calendars/kind.hpp"
#include "time/calendars/traits.hpp"

namespace kestrix::time::calendars::brazil {

enum class Market : std::uint8_t { Settlement, Exchange };
inline constexpr std::array<std::string_view, 2> kMarketNames{"Settlement", "Exchange"};

class Brazil {
 public:
  static constexpr CalendarKind kKind = CalendarKind::Brazil;
  static constexpr bool kBuilt = true;

  constexpr Brazil() noexcept = default;
  constexpr explicit Brazil(Market m) noexcept : market(m) {}
  Market market = Market::Settlement;
  [[nodiscard]] constexpr std::uint8_t market_index() const noexcept {
    return static_cast<std::uint8_t>(market);
  }

  // The market's rule alone, without user-edited holidays.
  [[nodiscard]] static bool is_business_day(const Day& x, Market market) noexcept;
  [[nodiscard]] static bool impl_is_business_day(const Day& x, std::uint8_t market) noexcept {
    return is_business_day(x, static_cast<Market>(market));
  }
  // 31 December, or the Friday 29 or 30 December when the 31st falls on a weekend.
  [[nodiscard]] static bool is_last_business_day_of_year(std::uint32_t day, std::uint32_t month,
                                                         std::int32_t year) noexcept;
};

}  // namespace kestrix::time::calendars::brazil
