// The issuer-callable bond with stepped coupons and a stepped outstanding notional, and the
// trade that carries it to the bond analytics.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "instruments/cashflows/cashflowtype.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/fixedincome/bondpricinganchor.hpp"
#include "instruments/fixedincome/bondterms.hpp"
#include "instruments/fixedincome/callschedule.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

// Outstanding fractions of the notional: not empty ("Stepped-coupon bond requires at least one
// notional percentage"), each in (0, 1] ("Outstanding-notional percentages must be in (0, 1],
// got {}"), the first 1 within 1e-12, none above its predecessor.
[[nodiscard]] utils::Result<void> validate_notional_percentages(const std::vector<double>& values);

struct SteppedCouponBond {
  // Checks, in order: units, the coupon templates, the percentages, an initial disbursement (the
  // bond's start), each call entry and its window strictly inside the bond's life, then no two
  // windows overlapping once sorted by start. The leg is held long.
  [[nodiscard]] static utils::Result<SteppedCouponBond> make(
      std::string identifier, Leg<ad::Dual> leg, currencies::Currency currency,
      std::vector<CashflowType<ad::Dual>> coupons, std::vector<double> notional_percentages,
      double units, std::vector<CallScheduleEntry> call_schedule);

  Leg<ad::Dual> leg;
  std::string identifier;
  std::vector<CashflowType<ad::Dual>> coupons;   // the templates as given, not repeated
  std::vector<double> notional_percentages;      // as given, not repeated
  std::vector<CallScheduleEntry> call_schedule;  // sorted by start date
  // The quotation base: a quoted price P is worth P × outstanding principal ÷ units.
  double units = 100.0;
  currencies::Currency currency;
};

struct SteppedCouponBondTrade final : BondTerms {
  SteppedCouponBondTrade(SteppedCouponBond bond, BondPricingAnchor pricing_anchor, double notional,
                         time::Date trade_date, std::optional<time::Date> settlement_date,
                         core::Side side, std::optional<time::DayCounter> spread_day_counter)
      : bond(std::move(bond)),
        pricing_anchor(pricing_anchor),
        notional(notional),
        trade_date(trade_date),
        settlement_date(settlement_date),
        side(side),
        spread_day_counter(spread_day_counter) {}

  [[nodiscard]] std::string identifier() const override { return bond.identifier; }
  // A callable bond has no single yield: always refused.
  [[nodiscard]] utils::Result<rates::RateDefinition> yield_rate_definition() const override {
    return std::unexpected(
        utils::KXError::invalid_value("Yield-to-maturity and modified duration are not defined for "
                                      "SteppedCouponBond; use price, OAS, and "
                                      "sensitivities"));
  }

  SteppedCouponBond bond;
  BondPricingAnchor pricing_anchor;
  double notional = 0.0;  // the trade's when given, else the product's
  time::Date trade_date;
  std::optional<time::Date> settlement_date;
  core::Side side = core::Side::LongReceive;
  std::optional<time::DayCounter> spread_day_counter;
};

}  // namespace kestrix::instruments
