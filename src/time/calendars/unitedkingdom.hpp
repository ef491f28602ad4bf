// The United Kingdom.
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

namespace kestrix::time::calendars::unitedkingdom {


class UnitedKingdom {
 public:
  static constexpr CalendarKind kKind = CalendarKind::UnitedKingdom;
  static constexpr bool kBuilt = false;

  constexpr UnitedKingdom() noexcept = default;

  // Unreachable until the rules exist: no calendar of this kind can be made.
  [[nodiscard]] static bool impl_is_business_day(const Day& x, std::uint8_t) noexcept { return !x.is_weekend(); }
};

}  // namespace kestrix::time::calendars::unitedkingdom
