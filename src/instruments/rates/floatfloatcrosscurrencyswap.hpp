// The floating-for-floating cross-currency swap: a domestic and a foreign floating leg, each on
// its own notional, index and currency, exchanging the notionals at start and maturity; and its
// position record.
#pragma once

#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/instrument.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/leg.hpp"
#include "time/date.hpp"

namespace kestrix::instruments {

template <class Num>
struct FloatFloatCrossCurrencySwap final : core::Instrument {
  // Assembles the record; nothing is checked. Also called with legs built elsewhere.
  FloatFloatCrossCurrencySwap(std::string identifier, Leg<Num> domestic_leg, Leg<Num> foreign_leg,
                              currencies::Currency domestic_currency,
                              currencies::Currency foreign_currency,
                              indices::MarketIndex domestic_market_index,
                              indices::MarketIndex foreign_market_index);

  [[nodiscard]] std::string identifier() const override { return identifier_; }
  [[nodiscard]] const Leg<Num>& first_leg() const { return legs[0]; }
  [[nodiscard]] const Leg<Num>& second_leg() const { return legs[1]; }
  [[nodiscard]] const Leg<Num>& domestic_leg() const { return legs[0]; }
  [[nodiscard]] const Leg<Num>& foreign_leg() const { return legs[1]; }

  std::string identifier_;
  std::vector<Leg<Num>> legs;  // [domestic, foreign]
  indices::MarketIndex domestic_market_index;
  indices::MarketIndex foreign_market_index;
  currencies::Currency domestic_currency;
  currencies::Currency foreign_currency;
};

template <class Num>
struct FloatFloatCrossCurrencySwapTrade {
  FloatFloatCrossCurrencySwap<Num> swap;
  double domestic_notional = 0.0;
  double foreign_notional = 0.0;
  time::Date trade_date;
  core::Side side = core::Side::LongReceive;
};

extern template struct FloatFloatCrossCurrencySwap<double>;
extern template struct FloatFloatCrossCurrencySwap<ad::Dual>;

}  // namespace kestrix::instruments
