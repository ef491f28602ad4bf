// The cashflow table of a loan's expected legs: one row per expected cashflow, coupons with their
// details.
#include "pricers/fixedincome/loancashflowstable.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "time/daycounter.hpp"

namespace kestrix::pricers {
namespace {

using ad::Dual;
using instruments::Leg;

// What every row of one leg shares.
struct LegRows {
  // Shared by all legs. Rows are appended in leg order and then cashflow order.
  core::CashflowsTable& table;
  const Leg<Dual>& leg;
  std::size_t leg_index;
  // Applied to every amount and every notional, so each row carries its leg's direction.
  double sign;
  currencies::Currency currency;

  // Each row is tagged with its leg's position; the two empty optional slots are always left unset
  // here.
  void add(time::Date payment, core::CashflowKind::Named kind, double amount,
           std::optional<double> fixing, double accrual) const {
    table.add_cashflow(payment, kind, amount * sign, fixing, accrual, currency, std::nullopt,
                       std::nullopt, leg_index);
  }
  // The details of an index-linked coupon, on the leg's forward index when it has one.
  [[nodiscard]] core::CouponDetails floating_details(core::CouponDetails details,
                                                     const indices::MarketIndex& index,
                                                     double spread) const {
    // Index and spread are always set; a forward index is added only when the leg carries a market
    // index.
    details = std::move(details).with_floating_rate(index, spread);
    if (leg.market_index) details = std::move(details).with_forward_index(*leg.market_index);
    return details;
  }
};

// The accrual is measured in the rate definition's own day counter, and the same counter is stored
// in the details.
void add_fixed(const LegRows& rows, const instruments::FixedRateCoupon<Dual>& fixed) {
  const time::DayCounter dc = fixed.rate.rate_definition.day_counter();
  rows.add(fixed.payment_date, core::CashflowKind::Named::FixedRateCoupon, fixed.amount().value(),
           std::nullopt, dc.year_fraction(fixed.accrual_start_date, fixed.accrual_end_date));
  core::CouponDetails details;
  details.accrual_start = fixed.accrual_start_date;
  details.accrual_end = fixed.accrual_end_date;
  details.notional = fixed.notional * rows.sign;
  details.rate = fixed.rate.rate.value();
  details.day_counter = dc;
  details.rate_definition = fixed.rate.rate_definition;
  // Details attach to the last row added, so this must follow rows.add; reversed, they would land
  // on the previous cashflow's row.
  rows.table.set_last_coupon_details(std::move(details));
}

// A failed amount returns before any row is added, so the table never holds a floating row without
// its details. A fixing that is not set leaves the row's fixing empty.
utils::Result<void> add_floating(const LegRows& rows,
                                 const instruments::FloatingRateCoupon<Dual>& floating) {
  KX_TRY(amount, floating.amount());
  std::optional<Dual> fixing = floating.fixing();
  rows.add(floating.payment_date, core::CashflowKind::Named::FloatingRateCoupon, amount.value(),
           fixing ? std::optional(fixing->value()) : std::nullopt,
           floating.day_counter.year_fraction(floating.accrual_start_date,
                                              floating.accrual_end_date));
  core::CouponDetails details;
  details.accrual_start = floating.accrual_start_date;
  details.accrual_end = floating.accrual_end_date;
  details.notional = floating.notional * rows.sign;
  details.day_counter = floating.day_counter;
  details.overnight_conventions = floating.overnight_conventions();
  rows.table.set_last_coupon_details(
      rows.floating_details(std::move(details), floating.index, floating.spread.value()));
  return {};
}

// Both the amount and the resolved day counter can fail; either failure leaves no row behind.
utils::Result<void> add_bounded(const LegRows& rows,
                                const instruments::OptionEmbeddedCoupon<Dual>& bounded) {
  KX_TRY(amount, bounded.amount());
  KX_TRY(dc, bounded.resolved_day_counter());
  rows.add(bounded.payment_date, core::CashflowKind::Named::OptionEmbeddedCoupon, amount.value(),
           bounded.fixing ? std::optional(bounded.fixing->value()) : std::nullopt,
           dc.year_fraction(bounded.accrual_start_date, bounded.accrual_end_date));
  core::CouponDetails details;
  details.accrual_start = bounded.accrual_start_date;
  details.accrual_end = bounded.accrual_end_date;
  details.notional = bounded.notional * rows.sign;
  details.day_counter = dc;
  details = rows.floating_details(std::move(details), bounded.index, bounded.spread.value());
  // Unlike a floating coupon, the bounded coupon's details also carry its payoff.
  rows.table.set_last_coupon_details(std::move(details).with_payoff(bounded.payoff));
  return {};
}

}  // namespace

// Any failure discards the whole table, including rows already added from earlier legs.
utils::Result<core::CashflowsTable> loan_cashflows_table(std::span<const Leg<Dual>> legs) {
  using Named = core::CashflowKind::Named;
  core::CashflowsTable table;
  for (std::size_t leg_index = 0; leg_index < legs.size(); ++leg_index) {
    const Leg<Dual>& leg = legs[leg_index];
    const LegRows rows{table, leg, leg_index, core::sign(leg.side), leg.currency()};
    for (const auto& cf : leg.cashflows) {
      const instruments::CashflowVariant<Dual>& v = cf;
      if (const auto* fixed = std::get_if<instruments::FixedRateCoupon<Dual>>(&v)) {
        add_fixed(rows, *fixed);
      } else if (const auto* floating = std::get_if<instruments::FloatingRateCoupon<Dual>>(&v)) {
        KX_CHECK(add_floating(rows, *floating));
      } else if (const auto* bounded = std::get_if<instruments::OptionEmbeddedCoupon<Dual>>(&v)) {
        KX_CHECK(add_bounded(rows, *bounded));
      } else if (const auto* r = std::get_if<instruments::Redemption>(&v)) {
        // Redemptions and constant amounts have no fixing and an accrual of 0.
        rows.add(r->payment_date, Named::Redemption, r->amount, std::nullopt, 0.0);
      } else if (const auto* c = std::get_if<instruments::ConstantAmount>(&v)) {
        rows.add(c->payment_date, Named::ConstantAmount, c->amount, std::nullopt, 0.0);
      } else if (const auto* d = std::get_if<instruments::Disbursement>(&v)) {
        // Disbursements are negated before the leg sign is applied: on a leg whose sign is 1, a
        // disbursement of 100 gives a row of −100.
        rows.add(d->payment_date, Named::Disbursement, -d->amount, std::nullopt, 0.0);
      } else {
        // Reached by any cashflow kind not matched above; the message names only
        // OptionEmbeddedCashflow.
        return std::unexpected(
            utils::KXError::not_implemented("OptionEmbeddedCashflow is not supported"));
      }
    }
  }
  return table;
}

}  // namespace kestrix::pricers
