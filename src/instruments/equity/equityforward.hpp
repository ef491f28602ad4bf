// The equity forward: delivery of an equity index at a strike on the delivery date.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/collateral.hpp"
#include "core/instrument.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"

namespace kestrix::instruments {

// The constructor checks nothing: any strike, including zero, negative or NaN, is kept as given.
// `MakeEquityForward::build` requires each input and defaults the day counter to Actual360.
struct EquityForward final : core::Instrument, core::Discountable {
  EquityForward(std::string identifier, indices::MarketIndex market_index, double strike,
                time::Date delivery_date, time::DayCounter day_counter,
                currencies::Currency currency)
      : identifier_(std::move(identifier)),
        market_index_(std::move(market_index)),
        strike(strike),
        delivery_date(delivery_date),
        day_counter(day_counter),
        currency_(currency) {}

  [[nodiscard]] std::string identifier() const override { return identifier_; }
  // Returns a copy of the index, not a reference to the stored one.
  [[nodiscard]] indices::MarketIndex market_index() const { return market_index_; }
  [[nodiscard]] core::AssetClass asset_class() const override { return core::AssetClass::Equity; }
  // The discount index reported is the equity index itself, not a separate one; the European
  // option reports none.
  [[nodiscard]] std::optional<indices::MarketIndex> discount_index() const override {
    return market_index_;
  }
  [[nodiscard]] currencies::Currency currency() const override { return currency_; }

  std::string identifier_;
  indices::MarketIndex market_index_;  // the equity index
  double strike = 0.0;
  time::Date delivery_date;
  time::DayCounter day_counter = time::DayCounter::Actual360;
  currencies::Currency currency_;
};

struct EquityForwardTrade {
  [[nodiscard]] std::string identifier() const { return forward.identifier(); }

  EquityForward forward;
  // Defaults to 1.0 with a long side when the trade gives none.
  double notional = 1.0;
  time::Date trade_date;
  core::Side side = core::Side::LongReceive;
};

}  // namespace kestrix::instruments
