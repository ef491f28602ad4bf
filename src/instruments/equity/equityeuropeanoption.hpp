// The European equity option: a call or put on an equity index at expiry.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/collateral.hpp"
#include "core/instrument.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/optiontype.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::instruments {

// The constructor checks nothing and takes every field as given; `MakeEquityEuropeanOption::build`
// is the path that requires each input and supplies Actual360 when no day counter is set.
struct EquityEuropeanOption final : core::Instrument, core::Discountable {
  EquityEuropeanOption(volatility::Strike strike, std::string identifier,
                       indices::MarketIndex market_index, time::Date expiry_date,
                       OptionType option_type, time::DayCounter day_counter,
                       currencies::Currency currency)
      : strike(strike),
        identifier_(std::move(identifier)),
        market_index(std::move(market_index)),
        expiry_date(expiry_date),
        option_type(option_type),
        day_counter(day_counter),
        currency_(currency) {}

  [[nodiscard]] std::string identifier() const override { return identifier_; }
  [[nodiscard]] core::AssetClass asset_class() const override { return core::AssetClass::Equity; }
  // Reports no discount index at all, while `EquityForward` reports its equity index.
  [[nodiscard]] std::optional<indices::MarketIndex> discount_index() const override {
    return std::nullopt;
  }
  [[nodiscard]] currencies::Currency currency() const override { return currency_; }

  // Kept as a `volatility::Strike` rather than a plain number, unlike the forward's double strike.
  volatility::Strike strike;
  std::string identifier_;
  indices::MarketIndex market_index;  // the underlying
  time::Date expiry_date;
  OptionType option_type = OptionType::Call;
  time::DayCounter day_counter = time::DayCounter::Actual360;  // of the time to expiry
  currencies::Currency currency_;
};

// Adds trade terms to an option; the trade's identifier is always the option's, so the two cannot
// differ.
struct EquityEuropeanOptionTrade {
  [[nodiscard]] std::string identifier() const { return option.identifier(); }

  EquityEuropeanOption option;
  // Defaults to 1.0 with a long side, so a trade built without these terms prices one unit held
  // long.
  double notional = 1.0;  // when the trade gives none
  time::Date trade_date;
  core::Side side = core::Side::LongReceive;
};

}  // namespace kestrix::instruments
