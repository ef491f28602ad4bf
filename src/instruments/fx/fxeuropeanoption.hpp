// The European FX option: a call or put on an FX pair at expiry.
#pragma once

#include <string>
#include <utility>

#include "core/instrument.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/fxpair.hpp"
#include "indices/marketindex.hpp"
#include "instruments/optiontype.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::instruments {

struct FxEuropeanOption final : core::Instrument {
  FxEuropeanOption(volatility::Strike strike, std::string identifier,
                   indices::MarketIndex market_index, time::Date expiry_date,
                   OptionType option_type, time::DayCounter day_counter,
                   currencies::Currency base_currency, currencies::Currency quote_currency)
      : strike(strike),
        identifier_(std::move(identifier)),
        market_index(std::move(market_index)),
        expiry_date(expiry_date),
        option_type(option_type),
        day_counter(day_counter),
        base_currency(base_currency),
        quote_currency(quote_currency) {}

  [[nodiscard]] std::string identifier() const override { return identifier_; }
  // The pair of the option's index; "Invalid Market Index for FXEuropeanOption" for an index of
  // another kind.
  [[nodiscard]] utils::Result<indices::FxPair> pair() const {
    if (market_index.kind() != indices::MarketIndex::FxPair) {
      return std::unexpected(
          utils::KXError::invalid_value("Invalid Market Index for FXEuropeanOption"));
    }
    return market_index.currencies();
  }

  volatility::Strike strike;
  std::string identifier_;
  indices::MarketIndex market_index;  // an FX pair index
  time::Date expiry_date;
  OptionType option_type = OptionType::Call;
  time::DayCounter day_counter = time::DayCounter::Actual360;  // of the time to expiry
  currencies::Currency base_currency;
  currencies::Currency quote_currency;
};

struct FxEuropeanOptionTrade {
  [[nodiscard]] std::string identifier() const { return option.identifier(); }

  FxEuropeanOption option;
  double notional = 1.0;  // when the trade gives none
  time::Date trade_date;
  core::Side side = core::Side::LongReceive;
};

}  // namespace kestrix::instruments
