// Australia (Settlement and the Australian exchange).
// Its rules are not written yet. The kind is enumerated so that names, records and the
// calendar type know it, but a calendar of this kind cannot be made: parsing its name fails with
// NotImplementedErr, and the constructor of Calendar refuses the type while kBuilt is false.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "time/calendars/kind.hpp"
#include "time/calendars/traits.hpp"

namespace kestrix::time::calendars::australia {

enum class Market : std::uint8_t { Settlement, ASX };
inline constexpr std::array<std::string_view, 2> kMarketNames{"Settlement", "ASX"};

class Australia {
 public:
  static constexpr CalendarKind kKind = CalendarKind::Australia;
  static constexpr bool kBuilt = false;

  constexpr explicit Australia(Market m) noexcept : market(m) {}
  Market market;
  [[nodiscard]] constexpr std::uint8_t market_index() const noexcept { return static_cast<std::uint8_t>(market); }

  // Unreachable until the rules exist: no calendar of this kind can be made.
  [[nodiscard]] static bool impl_is_business_day(const Day& x, std::uint8_t) noexcept { return !x.is_weekend(); }
};

}  // namespace kestrix::time::calendars::australia
