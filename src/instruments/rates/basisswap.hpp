// The single-currency floating-for-floating basis swap: a pay leg on one index and a receive
// leg on another, in one list with the pay leg first; and its position record.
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
struct BasisSwap final : core::Instrument {
  // Assembles the record; nothing is checked.
  BasisSwap(std::string identifier, Leg<Num> pay_leg, Leg<Num> receive_leg,
            indices::MarketIndex pay_market_index, indices::MarketIndex receive_market_index,
            currencies::Currency currency);

  [[nodiscard]] std::string identifier() const override { return identifier_; }
  [[nodiscard]] const Leg<Num>& first_leg() const { return legs[0]; }
  [[nodiscard]] const Leg<Num>& second_leg() const { return legs[1]; }
  [[nodiscard]] const Leg<Num>& pay_leg() const { return legs[0]; }
  [[nodiscard]] const Leg<Num>& receive_leg() const { return legs[1]; }

  std::string identifier_;
  std::vector<Leg<Num>> legs;  // [pay, receive]
  indices::MarketIndex pay_market_index;
  indices::MarketIndex receive_market_index;
  currencies::Currency currency;
};

template <class Num>
struct BasisSwapTrade {
  BasisSwap<Num> swap;
  double notional = 0.0;
  time::Date trade_date;
  core::Side side = core::Side::LongReceive;
};

extern template struct BasisSwap<double>;
extern template struct BasisSwap<ad::Dual>;

}  // namespace kestrix::instruments
