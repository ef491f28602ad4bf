// A request for the stored fixing of an index on one date.
#pragma once

#include "indices/marketindex.hpp"
#include "time/date.hpp"

namespace kestrix::core {

struct FixingRequest {
  indices::MarketIndex market_index;
  time::Date date;
  // A missing fixing is skipped instead of failing.
  bool optional = false;

  friend bool operator==(const FixingRequest&, const FixingRequest&) = default;
};

}  // namespace kestrix::core
