// FX forward value, forward rate and sensitivities.
#include "pricers/fx/fxforwardpricer.hpp"

#include "core/pricer.hpp"
#include "pricers/closedformsupport.hpp"

namespace kestrix::pricers {
namespace detail {

// Requests the curves for base and then quote. A currency the policy does not accept is skipped
// rather than reported, so the list can hold zero, one or two requests.
std::vector<core::ConstructedElementRequest> pair_curve_requests(const core::DiscountPolicy& policy,
                                                                 currencies::Currency base,
                                                                 currencies::Currency quote) {
  std::vector<core::ConstructedElementRequest> list;
  for (currencies::Currency currency : {base, quote}) {
    auto index = policy.accept(CurrencyDiscountable(currency));
    if (index) add_discount_curve(list, *index);
  }
  return list;
}

// Fetches the pieces in order: both indices, the base curve and its discount factor to date, the
// quote curve and its factor, then the spot. It stops at the first failure. The indices are
// returned with the numbers so callers can match the curves.
utils::Result<PairForwardInputs> pair_forward_inputs(const core::DiscountPolicy& policy,
                                                     const core::PricerState& state,
                                                     currencies::Currency base,
                                                     currencies::Currency quote, time::Date date) {
  KX_TRY(base_index, policy.accept(CurrencyDiscountable(base)));
  KX_TRY(quote_index, policy.accept(CurrencyDiscountable(quote)));
  KX_TRY(base_element, state.get_discount_curve_element(base_index));
  KX_TRY(base_discount, base_element->curve()->discount_factor(date));
  KX_TRY(quote_element, state.get_discount_curve_element(quote_index));
  KX_TRY(quote_discount, quote_element->curve()->discount_factor(date));
  KX_TRY(spot, state.get_exchange_rate(base, quote));
  return PairForwardInputs{std::move(base_index), std::move(quote_index), std::move(spot),
                           std::move(base_discount), std::move(quote_discount)};
}

}  // namespace detail

namespace {

using instruments::FxForwardTrade;

}  // namespace

utils::Result<const core::DiscountPolicy*> FxForwardPricer::policy() const {
  if (!policy_)
    return std::unexpected(
        utils::KXError::invalid_value("Discount policy required for FX forward pricing"));
  return policy_.get();
}

std::optional<core::MarketDataRequest> FxForwardPricer::market_data_request(
    const FxForwardTrade& trade) const {
  // With no policy there is no request, and the protocol's missing-request message applies.
  if (!policy_) return std::nullopt;
  const instruments::FxForward& fwd = trade.forward;
  auto curves = detail::pair_curve_requests(*policy_, fwd.base_currency, fwd.quote_currency);
  core::MarketDataRequest request;
  // The constructed-elements request is attached only when the policy accepted at least one
  // currency. Otherwise the request carries FX rates alone.
  if (!curves.empty())
    request = std::move(request).with_constructed_elements_request(std::move(curves));
  return std::move(request).with_fx_request({{fwd.base_currency, fwd.quote_currency, std::nullopt},
                                             {fwd.quote_currency, std::nullopt, std::nullopt}});
}

utils::Result<core::EvaluationResults> FxForwardPricer::evaluate(
    const FxForwardTrade& trade, std::span<const core::Request> requests,
    const core::MarketDataProvider& market) const {
  // The shared protocol builds the request from market_data_request, checks the requested
  // measures, and dispatches to the handle_ methods on one FxForwardState.
  return core::evaluate_protocol<FxForwardState>(
      *this, trade, requests, market,
      {.validate_requests = true,
       .missing_request_message = "Missing market-data request for FX forward"});
}

utils::Result<double> FxForwardPricer::handle_value(const FxForwardTrade& trade,
                                                    FxForwardState& state) const {
  const instruments::FxForward& fwd = trade.forward;
  detail::RecordingScope recording;
  state.put_pillars_on_tape();
  KX_TRY(policy, policy());
  KX_TRY(in, detail::pair_forward_inputs(*policy, state, fwd.base_currency, fwd.quote_currency,
                                         fwd.delivery_date));
  ad::Dual forward = in.spot * in.base_discount / in.quote_discount;
  ad::Dual value;
  // A given forward_price takes precedence over forward_points. For example, spot 1.10 with points
  // 0.0050 gives a contract rate of 1.1050. Against a forward of 1.1113 the value is sign · N ·
  // 0.0063 · P_quote.
  if (fwd.forward_price || fwd.forward_points) {
    // Forward points are price units added to the plain spot of the store: a fixed contract rate.
    const double contract =
        fwd.forward_price ? *fwd.forward_price : in.spot.value() + *fwd.forward_points;
    value = core::sign(trade.side) * trade.notional * (forward - contract) * in.quote_discount;
  } else {
    // With no contract rate, the value is the discounted notional times the forward, with no sign
    // taken from the side.
    value = trade.notional * forward * in.quote_discount;
  }
  KX_TRY(converted, detail::to_base_currency(state, std::move(value), fwd.quote_currency));
  state.value = std::move(converted);
  return state.value->value();
}

utils::Result<double> FxForwardPricer::handle_fair_rate(const FxForwardTrade& trade,
                                                        FxForwardState& state,
                                                        std::uint64_t target) const {
  // Only target 0 is accepted.
  if (target != 0) {
    return std::unexpected(
        utils::KXError::invalid_value("Fair-rate target must be zero for this product"));
  }
  const instruments::FxForward& fwd = trade.forward;
  KX_TRY(policy, policy());
  KX_TRY(in, detail::pair_forward_inputs(*policy, state, fwd.base_currency, fwd.quote_currency,
                                         fwd.delivery_date));
  // Uses the same parity forward as handle_value, but on plain doubles: nothing is recorded and
  // state.value is left unset.
  return in.spot.value() * in.base_discount.value() / in.quote_discount.value();
}

utils::Result<core::SensitivityMap> FxForwardPricer::handle_sensitivities(
    const FxForwardTrade& trade, FxForwardState& state) const {
  // The value is computed on demand. The second check catches a handle_value that succeeded
  // without storing a value.
  if (!state.value) KX_CHECK(handle_value(trade, state));
  if (!state.value)
    return std::unexpected(utils::KXError::unexpected("Missing value in FX forward state"));
  // The sweep must run before the rows read the curve pillars' adjoints.
  KX_CHECK(detail::sweep_from(state));
  KX_TRY(policy, policy());
  KX_TRY(base_index, policy->accept(CurrencyDiscountable(trade.forward.base_currency)));
  KX_TRY(quote_index, policy->accept(CurrencyDiscountable(trade.forward.quote_currency)));
  detail::SensitivityRows rows;
  KX_TRY(base_element, state.get_discount_curve_element(base_index));
  KX_CHECK(rows.add_pillars(*base_element->curve()));
  // When both currencies map to one index, its pillars are added only once.
  if (quote_index != base_index) {
    KX_TRY(quote_element, state.get_discount_curve_element(quote_index));
    KX_CHECK(rows.add_pillars(*quote_element->curve()));
  }
  // Adds the FX rows, which cover the spot used in the forward and the rate used in the currency
  // conversion.
  KX_CHECK(rows.add_fx(state));
  return std::move(rows).build();
}

}  // namespace kestrix::pricers
