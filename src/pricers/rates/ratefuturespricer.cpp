// The futures quote and its curve sensitivities.
#include "pricers/rates/ratefuturespricer.hpp"

#include "core/pricer.hpp"
#include "pricers/closedformsupport.hpp"

namespace kestrix::pricers {

// Only the discount curve of the futures' market index is requested, because the quote is built
// from that curve's forward alone.
std::optional<core::MarketDataRequest> RateFuturesPricer::market_data_request(
    const instruments::RateFuturesTrade& trade) const {
  return core::MarketDataRequest{}.with_constructed_elements_request(
      {core::ConstructedElementRequest::discount_curve(trade.futures.market_index)});
}

utils::Result<core::EvaluationResults> RateFuturesPricer::evaluate(
    const instruments::RateFuturesTrade& trade, std::span<const core::Request> requests,
    const core::MarketDataProvider& market) const {
  // Hands the trade, requests and market to the shared protocol, with RateFuturesState as its
  // state type and request validation switched off.
  return core::evaluate_protocol<RateFuturesState>(
      *this, trade, requests, market,
      {.validate_requests = false,
       .missing_request_message = "Missing market-data request for rate futures"});
}

utils::Result<double> RateFuturesPricer::handle_value(const instruments::RateFuturesTrade& trade,
                                                      RateFuturesState& state) const {
  const instruments::RateFutures& futures = trade.futures;
  // The recording scope opens and the pillars go on the tape before the curve is read, so the
  // forward is recorded as a function of those pillars for the sweep in handle_sensitivities.
  detail::RecordingScope recording;
  state.put_pillars_on_tape();
  KX_TRY(element, state.get_discount_curve_element(futures.market_index));
  KX_TRY(forward, element->curve()->forward_rate(futures.start_date, futures.end_date,
                                                 futures.rate_definition.compounding(),
                                                 futures.rate_definition.frequency()));
  // For example, a forward of 0.035 gives 100 - 3.5 = 96.5, and each derivative of the quote is
  // -100 times that of the forward.
  ad::Dual quote = 100.0 - 100.0 * forward;
  // The AD quote is kept in the state so that handle_sensitivities can sweep back from it.
  state.value = quote;
  return quote.value();
}

utils::Result<core::SensitivityMap> RateFuturesPricer::handle_sensitivities(
    const instruments::RateFuturesTrade& trade, RateFuturesState& state) const {
  // The value is computed first when absent; the second check catches a handle_value that
  // succeeded without storing a value.
  if (!state.value) KX_CHECK(handle_value(trade, state));
  if (!state.value)
    return std::unexpected(utils::KXError::unexpected("Missing value in futures state"));
  KX_CHECK(detail::sweep_from(state));
  KX_TRY(element, state.get_discount_curve_element(trade.futures.market_index));
  detail::SensitivityRows rows;
  auto curve = element->curve();
  // Pillars without a node are left out here, with their labels.
  if (auto pillars = curve->pillars()) {
    // Only pillars with a node give sensitivity rows.
    for (const auto& [label, input] : *pillars) {
      if (input->has_node()) KX_CHECK(rows.add(*label, *input));
    }
  }
  return std::move(rows).build();
}

}  // namespace kestrix::pricers
