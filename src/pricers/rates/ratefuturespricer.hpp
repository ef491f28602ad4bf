// Rate futures quoted as 100 minus 100 times the forward of the contract period on the index's
// curve: a price quote, neither discounted, scaled nor converted.
#pragma once

#include <optional>
#include <span>

#include "core/evaluationresults.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/pricerstate.hpp"
#include "core/request.hpp"
#include "instruments/rates/ratefutures.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

struct RateFuturesState : core::PricerState {};

class RateFuturesPricer {
 public:
  [[nodiscard]] std::optional<core::MarketDataRequest> market_data_request(
      const instruments::RateFuturesTrade& trade) const;
  [[nodiscard]] utils::Result<core::EvaluationResults> evaluate(
      const instruments::RateFuturesTrade& trade, std::span<const core::Request> requests,
      const core::MarketDataProvider& market) const;
  [[nodiscard]] utils::Result<double> handle_value(const instruments::RateFuturesTrade& trade,
                                                   RateFuturesState& state) const;
  [[nodiscard]] utils::Result<core::SensitivityMap> handle_sensitivities(
      const instruments::RateFuturesTrade& trade, RateFuturesState& state) const;
};

}  // namespace kestrix::pricers
