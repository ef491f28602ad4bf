// A futures contract on a term rate: price 100 minus the rate of its period.
#pragma once

#include <string>

#include "core/instrument.hpp"
#include "indices/marketindex.hpp"
#include "rates/interestrate.hpp"
#include "time/date.hpp"

namespace kestrix::instruments {

struct RateFutures final : core::Instrument {
  [[nodiscard]] std::string identifier() const override { return identifier_; }

  std::string identifier_;
  indices::MarketIndex market_index;
  double futures_price = 0.0;
  rates::RateDefinition rate_definition;  // of the rate implied by the price
  time::Date start_date;                  // of the rate period
  time::Date end_date;
  double contract_size = 2500.0;
};

}  // namespace kestrix::instruments
