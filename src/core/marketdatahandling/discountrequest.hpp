// A request for the discount factor of a market index's curve to a date.
#pragma once

#include "indices/marketindex.hpp"
#include "time/date.hpp"

namespace kestrix::core {

struct DiscountRequest {
  indices::MarketIndex market_index;
  // The date to which a discount factor is wanted.
  time::Date date;

  friend bool operator==(const DiscountRequest&, const DiscountRequest&) = default;
};

}  // namespace kestrix::core
