// The interest-rate future: a price quoted as 100 minus the index rate over its accrual period.
#pragma once

#include <string>
#include <utility>

#include "core/instrument.hpp"
#include "core/trade.hpp"
#include "indices/marketindex.hpp"
#include "rates/interestrate.hpp"
#include "time/date.hpp"

namespace kestrix::instruments {

// Holds the contract as given; the constructor checks none of its inputs.
struct RateFutures final : core::Instrument {
  // Every member, contract_size included, is set from the arguments, so the default member values
  // apply only where an instance is built another way.
  RateFutures(std::string identifier, indices::MarketIndex market_index, double futures_price,
              double contract_size, rates::RateDefinition rate_definition, time::Date start_date,
              time::Date end_date)
      : identifier_(std::move(identifier)),
        market_index(std::move(market_index)),
        futures_price(futures_price),
        contract_size(contract_size),
        rate_definition(rate_definition),
        start_date(start_date),
        end_date(end_date) {}

  [[nodiscard]] std::string identifier() const override { return identifier_; }

  std::string identifier_;
  indices::MarketIndex market_index;
  double futures_price = 0.0;
  double contract_size = 2500.0;
  rates::RateDefinition rate_definition;
  // Both ends of the accrual period are kept as stored, with no check of their order.
  time::Date start_date;  // the accrual period of the futures rate
  time::Date end_date;
};

struct RateFuturesTrade {
  // Forwards to the contract, so a trade and its futures report the same identifier.
  [[nodiscard]] std::string identifier() const { return futures.identifier(); }

  RateFutures futures;
  // Defaults to 1.0, whereas the swap trade records default their notional to 0.0.
  double notional = 1.0;
  time::Date trade_date;
  core::Side side = core::Side::LongReceive;
};

}  // namespace kestrix::instruments
