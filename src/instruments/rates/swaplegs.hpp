// What the swap makers share about their two legs: the sides and the day counter of the
// floating coupons.
#pragma once

#include <optional>
#include <variant>

#include "core/trade.hpp"
#include "instruments/cashflows/leg.hpp"
#include "time/daycounter.hpp"

namespace kestrix::instruments::detail {

// The first leg's side: PayShort only when asked for, LongReceive otherwise.
[[nodiscard]] constexpr core::Side first_leg_side(std::optional<core::Side> side) noexcept {
  return side == core::Side::PayShort ? core::Side::PayShort : core::Side::LongReceive;
}

[[nodiscard]] constexpr core::Side opposite(core::Side side) noexcept {
  return side == core::Side::PayShort ? core::Side::LongReceive : core::Side::PayShort;
}

// Every floating-rate coupon of the leg takes the day counter; notional exchanges and other
// coupon kinds are left alone.
template <class Num>
void set_floating_day_counter(Leg<Num>& leg, time::DayCounter day_counter) {
  for (auto& cashflow : leg.cashflows) {
    if (auto* coupon = std::get_if<FloatingRateCoupon<Num>>(&static_cast<CashflowVariant<Num>&>(cashflow))) {
      coupon->day_counter = day_counter;
    }
  }
}

}  // namespace kestrix::instruments::detail
