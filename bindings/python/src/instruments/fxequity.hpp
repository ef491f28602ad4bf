// The FX and equity forward and option products: their records and native trade builds. Their
// position size is the trade's notional, 1.0 when it has none.
#pragma once

#include <optional>
#include <string>

#include "core/extension.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/equity/equityeuropeanoption.hpp"
#include "instruments/equity/equityforward.hpp"
#include "instruments/fx/fxeuropeanoption.hpp"
#include "instruments/fx/fxforward.hpp"
#include "instruments/optiontype.hpp"
#include "instruments/products.hpp"
#include "time/date.hpp"
#include "time/daycounter.hpp"
#include "utils/errors.hpp"
#include "volatility/volatilityindexing.hpp"

namespace kestrix::bindings::pricing::products {

// Terms of kestrix.FxForward. The optional members stay empty unless the caller supplies them.
struct FxForwardRecord {
  std::string identifier;
  ::kestrix::time::Date delivery_date;
  currencies::Currency base_currency;
  currencies::Currency quote_currency;
  // Both price terms are optional and go to the maker unchanged, so how the two combine is left to
  // the maker.
  std::optional<double> forward_price;
  std::optional<double> forward_points;
  std::optional<::kestrix::time::DayCounter> day_counter;
  // fixing_date and settlement_currency make the forward non-deliverable only when both are
  // present.
  std::optional<::kestrix::time::Date> fixing_date;
  std::optional<currencies::Currency> settlement_currency;
};

// Terms of kestrix.FxOption. The strike is a plain number that build_trade turns into an absolute
// strike.
struct FxOptionRecord {
  std::string identifier;
  ::kestrix::time::Date expiry_date;
  double strike = 0.0;
  instruments::OptionType option_type = instruments::OptionType::Call;
  currencies::Currency base_currency;
  currencies::Currency quote_currency;
};

// Terms of kestrix.EquityForward. Its strike must be finite; the row's check refuses NaN and
// infinity.
struct EquityForwardRecord {
  std::string identifier;
  indices::MarketIndex market_index = indices::MarketIndex::SOFR;
  ::kestrix::time::Date delivery_date;
  double strike = 0.0;
  currencies::Currency currency;
  ::kestrix::time::DayCounter day_counter = ::kestrix::time::DayCounter::Actual360;
};

// Terms of kestrix.EquityOption. Unlike FxOptionRecord, the strike is already a volatility::Strike
// and reaches the native option as it stands.
struct EquityOptionRecord {
  std::string identifier;
  indices::MarketIndex market_index = indices::MarketIndex::SOFR;
  ::kestrix::time::Date expiry_date;
  volatility::Strike strike;
  instruments::OptionType option_type = instruments::OptionType::Call;
};

// Overloads chosen by record type. Each returns the maker's error, or the trade sized by the
// position's notional, with 1.0 when there is none.
utils::Result<instruments::FxForwardTrade> build_trade(const FxForwardRecord& forward,
                                                       const extension::Position& position);
utils::Result<instruments::FxEuropeanOptionTrade> build_trade(const FxOptionRecord& option,
                                                              const extension::Position& position);
utils::Result<instruments::EquityForwardTrade> build_trade(const EquityForwardRecord& forward,
                                                           const extension::Position& position);
utils::Result<instruments::EquityEuropeanOptionTrade> build_trade(
    const EquityOptionRecord& option, const extension::Position& position);

}  // namespace kestrix::bindings::pricing::products
