// Index rates: anchored to a stored fixing or projected from the index's curve.
#include "core/marketdatahandling/forwardraterequest.hpp"

#include <fmt/format.h>

#include "ad/tape.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "indices/rateindex.hpp"
#include "rates/interestrate.hpp"

namespace kestrix::core {

utils::Result<ad::Dual> ForwardRateRequest::resolve_index_rate(const MarketData& market,
                                                               time::Date evaluation_date,
                                                               bool anchor_fixings) const {
  using utils::KXError;
  if (anchor_fixings && fixing_date < evaluation_date) {
    auto series = market.fixings.find(market_index);
    if (series != market.fixings.end()) {
      auto it = series->second.find(fixing_date);
      if (it != series->second.end()) return ad::Tape::new_leaf(it->second);
    }
    return std::unexpected(KXError::not_found(fmt::format(
        "Missing {} fixing for {}", market_index.to_string(), fixing_date.to_string())));
  }
  if (!observation_start) return std::unexpected(KXError::value_not_set("Index observation start"));
  if (!observation_end) return std::unexpected(KXError::value_not_set("Index observation end"));
  if (!(*observation_start < *observation_end)) {
    return std::unexpected(KXError::invalid_value("Index observation end must follow start"));
  }
  const DiscountCurveElement* element = market.elements.discount_curve(market_index);
  if (element == nullptr) {
    return std::unexpected(
        KXError::not_found(fmt::format("Projection curve for {}", market_index.to_string())));
  }
  ad::Dual start_df;
  ad::Dual end_df;
  {
    auto curve = element->curve();
    KX_ASSIGN(start_df, curve->discount_factor(*observation_start));
    KX_ASSIGN(end_df, curve->discount_factor(*observation_end));
  }
  KX_TRY(details, market_index.rate_index_details());
  return projected_rate(details.rate_definition(), start_df, end_df, *observation_start,
                        *observation_end);
}

utils::Result<ad::Dual> ForwardRateRequest::projected_rate(const rates::RateDefinition& definition,
                                                           const ad::Dual& start_df,
                                                           const ad::Dual& end_df,
                                                           time::Date start, time::Date end) {
  const ad::Dual compound = start_df / end_df;
  const double t = definition.day_counter().year_fraction(start, end);
  KX_TRY(rate, rates::InterestRate<ad::Dual>::implied_rate(compound, definition.day_counter(),
                                                           definition.compounding(),
                                                           definition.frequency(), t));
  return rate.rate;
}

}  // namespace kestrix::core
