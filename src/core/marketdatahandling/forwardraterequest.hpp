// A request for the rate of an index over an observation period.
#pragma once

#include <optional>

#include "indices/marketindex.hpp"
#include "time/date.hpp"

namespace kestrix::core {

struct ForwardRateRequest {
  indices::MarketIndex market_index;
  // Decides whether the rate is taken from a stored fixing.
  time::Date fixing_date;
  std::optional<time::Date> observation_start;
  std::optional<time::Date> observation_end;

  friend bool operator==(const ForwardRateRequest&, const ForwardRateRequest&) = default;
};

}  // namespace kestrix::core
