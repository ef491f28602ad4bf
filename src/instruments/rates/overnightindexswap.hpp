// The overnight-index swap: a fixed leg against a leg of overnight coupons on a daily index, in
// one list with the fixed leg first; plain doubles only. Its constructor checks that the legs
// fit the index; and its position record.
#pragma once

#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "core/trade.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "instruments/cashflows/leg.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::instruments {

struct OvernightIndexSwap final : core::Instrument {
  // The index must be a daily in-arrears rate index ("OIS requires a daily overnight rate
  // index"); both legs must be non-empty and in `currency`, as must the index; the fixed leg only
  // fixed coupons, the overnight leg only overnight coupons on the index, whose market index it
  // carries ("OIS requires fixed and overnight coupon legs in its index currency").
  [[nodiscard]] static utils::Result<OvernightIndexSwap> make(std::string identifier,
                                                              Leg<double> fixed_leg,
                                                              Leg<double> overnight_leg,
                                                              indices::MarketIndex market_index,
                                                              currencies::Currency currency);

  [[nodiscard]] std::string identifier() const override { return identifier_; }
  [[nodiscard]] const Leg<double>& first_leg() const { return legs[0]; }
  [[nodiscard]] const Leg<double>& second_leg() const { return legs[1]; }
  [[nodiscard]] const Leg<double>& fixed_leg() const { return legs[0]; }
  [[nodiscard]] const Leg<double>& overnight_leg() const { return legs[1]; }

  std::string identifier_;
  std::vector<Leg<double>> legs;  // [fixed, overnight]
  indices::MarketIndex market_index;
  currencies::Currency currency;

 private:
  OvernightIndexSwap() = default;
};

struct OvernightIndexSwapTrade {
  OvernightIndexSwap swap;
  double notional = 0.0;
  time::Date trade_date;
  core::Side side = core::Side::LongReceive;
};

}  // namespace kestrix::instruments
