// The fixed-for-floating interest-rate swap: two legs in one list, fixed first, with the
// floating index and the currency; and the position record that carries it to a pricer.
#pragma once

#include <string>
#include <utility>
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
struct Swap final : core::Instrument {
  // Assembles the record; nothing is checked.
  Swap(std::string identifier, Leg<Num> fixed_leg, Leg<Num> floating_leg,
       indices::MarketIndex market_index, currencies::Currency currency);

  [[nodiscard]] std::string identifier() const override { return identifier_; }
  [[nodiscard]] const Leg<Num>& first_leg() const { return legs[0]; }
  [[nodiscard]] const Leg<Num>& second_leg() const { return legs[1]; }
  [[nodiscard]] const Leg<Num>& fixed_leg() const { return legs[0]; }
  [[nodiscard]] const Leg<Num>& floating_leg() const { return legs[1]; }

  std::string identifier_;
  std::vector<Leg<Num>> legs;  // [fixed, floating]
  indices::MarketIndex market_index;
  currencies::Currency currency;
};

// A position in a swap: the trade's notional when its position gives one, else the product's.
template <class Num>
struct SwapTrade {
  Swap<Num> swap;
  double notional = 0.0;
  time::Date trade_date;
  core::Side side = core::Side::LongReceive;
};

extern template struct Swap<double>;
extern template struct Swap<ad::Dual>;

}  // namespace kestrix::instruments
