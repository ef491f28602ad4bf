// The fixed-rate bond: one received fixed leg with its quotation base; and the trade that
// carries it to the bond analytics with the anchor it is priced to.
#pragma once

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "core/collateral.hpp"
#include "core/instrument.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/fixedincome/bondpricinganchor.hpp"
#include "instruments/fixedincome/bondterms.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"

namespace kestrix::instruments {

template <class Num>
struct FixedRateBond final : core::Instrument, core::Discountable {
  FixedRateBond(Leg<Num> leg, std::string identifier,
                std::optional<indices::MarketIndex> discount_index, double units,
                currencies::Currency currency)
      : leg(std::move(leg)),
        identifier_(std::move(identifier)),
        discount_index_(std::move(discount_index)),
        units(units),
        currency_(currency) {}

  [[nodiscard]] std::string identifier() const override { return identifier_; }
  [[nodiscard]] core::AssetClass asset_class() const override {
    return core::AssetClass::FixedIncome;
  }
  [[nodiscard]] std::optional<indices::MarketIndex> discount_index() const override {
    return discount_index_;
  }
  [[nodiscard]] currencies::Currency currency() const override { return currency_; }

  Leg<Num> leg;
  std::string identifier_;
  std::optional<indices::MarketIndex> discount_index_;
  // The quotation base: a quoted price P is worth P × outstanding principal ÷ units.
  double units = 100.0;
  currencies::Currency currency_;
};

template <class Num>
struct FixedRateBondTrade final : BondTerms {
  FixedRateBondTrade(FixedRateBond<Num> bond, BondPricingAnchor pricing_anchor, double notional,
                     time::Date trade_date, std::optional<time::Date> settlement_date,
                     core::Side side, std::optional<time::DayCounter> spread_day_counter)
      : bond(std::move(bond)),
        pricing_anchor(pricing_anchor),
        notional(notional),
        trade_date(trade_date),
        settlement_date(settlement_date),
        side(side),
        spread_day_counter(spread_day_counter) {}

  [[nodiscard]] std::string identifier() const override { return bond.identifier(); }
  // The definition of the leg's fixed rate; ValueNotSetErr "Fixed bond rate definition" without
  // one.
  [[nodiscard]] utils::Result<rates::RateDefinition> yield_rate_definition() const override {
    if (!bond.leg.rate)
      return std::unexpected(utils::KXError::value_not_set("Fixed bond rate definition"));
    return bond.leg.rate->rate_definition;
  }

  FixedRateBond<Num> bond;
  BondPricingAnchor pricing_anchor;  // a bond trade is always priced to an anchor
  double notional = 0.0;             // the trade's when given, else the product's
  time::Date trade_date;
  std::optional<time::Date> settlement_date;
  core::Side side = core::Side::LongReceive;
  std::optional<time::DayCounter> spread_day_counter;
};

}  // namespace kestrix::instruments
