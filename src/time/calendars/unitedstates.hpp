// The United States in seven markets, each with its own published holidays.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "time/calendars/kind.hpp"
#include "time/calendars/traits.hpp"

namespace kestrix::time::calendars::unitedstates {

// The enumerator values double as market_index() and as the byte that impl_is_business_day casts
// back, and they follow the order of kMarketNames, so the enum and the name array must be
// reordered together.
enum class Market : std::uint8_t {
  Settlement,
  LiborImpact,
  Nyse,
  GovernmentBond,
  Nerc,
  FederalReserve,
  Sofr
};
// Indexed by market_index(): entry k names the enumerator whose value is k.
inline constexpr std::array<std::string_view, 7> kMarketNames{
    "Settlement", "LiborImpact", "Nyse", "GovernmentBond", "Nerc", "FederalReserve", "Sofr"};

class UnitedStates {
 public:
  static constexpr CalendarKind kKind = CalendarKind::UnitedStates;
  static constexpr bool kBuilt = true;

  constexpr UnitedStates() noexcept = default;
  constexpr explicit UnitedStates(Market m) noexcept : market(m) {}
  // A default-built calendar uses the Sofr market.
  Market market = Market::Sofr;
  [[nodiscard]] constexpr std::uint8_t market_index() const noexcept {
    return static_cast<std::uint8_t>(market);
  }

  // The market's rule alone, without user-edited holidays.
  [[nodiscard]] static bool is_business_day(const Day& x, Market market) noexcept;
  // The byte is cast back to Market with no range check; a value above 6 matches no case in
  // is_business_day, whose final return then makes every weekday a business day.
  [[nodiscard]] static bool impl_is_business_day(const Day& x, std::uint8_t market) noexcept {
    return is_business_day(x, static_cast<Market>(market));
  }
};

}  // namespace kestrix::time::calendars::unitedstates
