// A request for the rate of an index over an observation period.
#pragma once

#include <optional>

#include "ad/dual.hpp"
#include "indices/marketindex.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::rates {
class RateDefinition;
}  // namespace kestrix::rates

namespace kestrix::core {

struct MarketData;

struct ForwardRateRequest {
  indices::MarketIndex market_index;
  // Decides whether the rate is taken from a stored fixing.
  time::Date fixing_date;
  std::optional<time::Date> observation_start;
  std::optional<time::Date> observation_end;

  // With the anchor flag set and a fixing date before the evaluation date, the stored fixing
  // (a new input of its own while the tape records); otherwise the rate implied by the index's
  // curve over the observation period, in the index's conventions.
  [[nodiscard]] utils::Result<ad::Dual> resolve_index_rate(const MarketData& market,
                                                           time::Date evaluation_date,
                                                           bool anchor_fixings) const;
  // The rate over [start, end] in the conventions of `definition` implied by a projection
  // curve's discount factors at the two dates, as `resolve_index_rate` projects it.
  [[nodiscard]] static utils::Result<ad::Dual> projected_rate(
      const rates::RateDefinition& definition, const ad::Dual& start_df, const ad::Dual& end_df,
      time::Date start, time::Date end);

  friend bool operator==(const ForwardRateRequest&, const ForwardRateRequest&) = default;
};

}  // namespace kestrix::core
