// What the swap makers share about their two legs: the sides, the day counter of the
// floating coupons and the leg a cross-currency swap starts from.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "core/makeinstrument.hpp"
#include "core/trade.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/cashflows/makeleg.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"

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
    if (auto* coupon =
            std::get_if<FloatingRateCoupon<Num>>(&static_cast<CashflowVariant<Num>&>(cashflow))) {
      coupon->day_counter = day_counter;
    }
  }
}

// A cross-currency maker's first checks, in order: tenors, empty dates, "Start date", "Maturity
// date"; the start and maturity.
template <class Maker>
[[nodiscard]] utils::Result<std::pair<time::Date, time::Date>> cross_currency_dates(
    const Maker& maker, std::string_view maker_name) {
  if (maker.start_tenor || maker.maturity_tenor)
    return std::unexpected(core::unresolved_tenors(maker_name));
  if (core::is_empty_date(maker.start_date) || core::is_empty_date(maker.maturity_date)) {
    return std::unexpected(core::empty_dates(maker_name));
  }
  KX_TRY(start, core::required(maker.start_date, "Start date"));
  KX_TRY(maturity, core::required(maker.maturity_date, "Maturity date"));
  return std::pair{start, maturity};
}

// Bullet legs exchange each notional, in its own currency, at start and at maturity; the
// schedule inputs the maker left absent stay with the leg builder.
template <class Num, class Maker>
[[nodiscard]] MakeLeg<Num> cross_currency_leg(const Maker& maker, time::Date start,
                                              time::Date maturity) {
  MakeLeg<Num> leg;
  leg.with_start_date(start)
      .with_end_date(maturity)
      .with_payment_structure(PaymentStructure::Bullet)
      .with_asset_class(core::AssetClass::Fx);
  leg.calendar = maker.calendar;
  leg.business_day_convention = maker.business_day_convention;
  leg.date_generation_rule = maker.date_generation_rule;
  leg.end_of_month = maker.end_of_month;
  return leg;
}

}  // namespace kestrix::instruments::detail
