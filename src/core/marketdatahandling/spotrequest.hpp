// A request for the spot of a market index observed on a date.
#pragma once

#include "indices/marketindex.hpp"
#include "time/date.hpp"

namespace kestrix::core {

struct SpotRequest {
  indices::MarketIndex market_index;
  // The date on which the spot is observed.
  time::Date date;

  friend bool operator==(const SpotRequest&, const SpotRequest&) = default;
};

}  // namespace kestrix::core
