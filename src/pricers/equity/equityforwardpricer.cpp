// Equity forward value, fair forward and sensitivities.
#include "pricers/equity/equityforwardpricer.hpp"

#include <cmath>

#include "pricers/closedformsupport.hpp"

namespace kestrix::pricers {
namespace detail {

// A missing dividend curve is not an error here. The constant 1 carries no derivative, so the
// forward reduces to S / Peq. A failure from a curve that is present is returned.
utils::Result<ad::Dual> dividend_discount(const core::PricerState& state,
                                          const indices::MarketIndex& index, time::Date date) {
  auto element = state.get_dividend_curve_element(index);
  if (!element) return ad::Dual(1.0);
  return (*element)->curve()->discount_factor(date);
}

}  // namespace detail

namespace {

using instruments::EquityForwardTrade;
using utils::KXError;
using R = core::ConstructedElementRequest;

}  // namespace

// The policy, if set, chooses the discounting index and its error propagates. Otherwise the
// forward's own index is used.
utils::Result<indices::MarketIndex> EquityForwardPricer::discount_index(
    const EquityForwardTrade& trade) const {
  if (policy_) return policy_->accept(trade.forward);
  return trade.forward.market_index();
}

std::optional<core::MarketDataRequest> EquityForwardPricer::market_data_request(
    const EquityForwardTrade& trade) const {
  const instruments::EquityForward& fwd = trade.forward;
  // The equity index's own discount curve is always requested, because it carries the spot to
  // delivery even when the policy discounts on another curve.
  std::vector<R> elements{R::discount_curve(fwd.market_index()),
                          R::optional_dividend_curve(fwd.market_index())};
  if (policy_) {
    auto index = policy_->accept(fwd);
    if (!index) return std::nullopt;
    // The policy's curve is added only when it differs from the equity curve, avoiding a duplicate
    // request.
    if (*index != fwd.market_index()) elements.push_back(R::discount_curve(*index));
  }
  return core::MarketDataRequest{}
      .with_constructed_elements_request(std::move(elements))
      .with_fixings_request({{fwd.market_index(), trade.trade_date, false}})
      .with_fx_request({{fwd.currency(), std::nullopt, std::nullopt}});
}

utils::Result<core::EvaluationResults> EquityForwardPricer::evaluate(
    const EquityForwardTrade& trade, std::span<const core::Request> requests,
    const core::MarketDataProvider& market) const {
  KX_CHECK(core::Request::validate(requests));
  const instruments::EquityForward& fwd = trade.forward;
  // A NaN or infinite strike or notional fails std::isfinite. A zero notional is accepted.
  if (!std::isfinite(fwd.strike) || !std::isfinite(trade.notional) || trade.notional < 0.0) {
    return std::unexpected(KXError::invalid_value(
        "Equity forward requires a finite strike and finite non-negative notional"));
  }
  const time::Date today = market.evaluation_date();
  // A delivery on the evaluation date itself is allowed; only an earlier one is refused.
  if (fwd.delivery_date < today) {
    return std::unexpected(
        KXError::invalid_value("Equity forward delivery precedes the evaluation date"));
  }
  std::optional<core::MarketDataRequest> request = market_data_request(trade);
  if (!request) return std::unexpected(KXError::invalid_value("Missing market data request"));
  // The spot is the fixing of the evaluation date.
  request->fixings_request = std::vector<core::FixingRequest>{{fwd.market_index(), today, false}};
  KX_TRY(data, market.handle_request(*request));
  // The state is built here directly, holding the fetched data and the evaluation date that
  // handle_value and handle_fair_rate read the spot at.
  EquityForwardState state;
  state.market_data = std::move(data);
  state.evaluation_date = today;
  core::EvaluationResults results;
  results.identifier = trade.identifier();
  results.evaluation_date = today;
  return core::answer_requests(*this, trade, requests, state, std::move(results),
                               "Equity forward supports only Value, FairRate and Sensitivities");
}

utils::Result<double> EquityForwardPricer::handle_fair_rate(const EquityForwardTrade& trade,
                                                            const EquityForwardState& state,
                                                            std::uint64_t target) const {
  // Any target other than 0 is refused.
  if (target != 0)
    return std::unexpected(KXError::invalid_value("Equity-forward fair-rate target must be zero"));
  const instruments::EquityForward& fwd = trade.forward;
  KX_TRY(spot, state.get_fixing(fwd.market_index(), state.evaluation_date));
  KX_TRY(dividend, detail::dividend_discount(state, fwd.market_index(), fwd.delivery_date));
  KX_TRY(element, state.get_discount_curve_element(fwd.market_index()));
  KX_TRY(equity_discount, element->curve()->discount_factor(fwd.delivery_date));
  return spot * dividend.value() / equity_discount.value();
}

utils::Result<double> EquityForwardPricer::handle_value(const EquityForwardTrade& trade,
                                                        EquityForwardState& state) const {
  const instruments::EquityForward& fwd = trade.forward;
  KX_TRY(index, discount_index(trade));
  // The spot leaf is stored on the state and the pillars are taped before any curve is read, so
  // the later sweep reaches them.
  detail::RecordingScope recording;
  KX_TRY(fixing, state.get_fixing(fwd.market_index(), state.evaluation_date));
  ad::Dual spot = ad::Dual::new_leaf(fixing);
  state.spot = spot;
  state.put_pillars_on_tape();
  // Two discount factors are read: the equity curve's, to forward the spot, and the policy's, to
  // discount the payoff. When both indices match, they come from the same curve.
  KX_TRY(equity_element, state.get_discount_curve_element(fwd.market_index()));
  KX_TRY(equity_discount, equity_element->curve()->discount_factor(fwd.delivery_date));
  KX_TRY(discount_element, state.get_discount_curve_element(index));
  KX_TRY(discount, discount_element->curve()->discount_factor(fwd.delivery_date));
  KX_TRY(dividend, detail::dividend_discount(state, fwd.market_index(), fwd.delivery_date));
  ad::Dual forward = spot * dividend / equity_discount;
  // For example, with a sign of +1, F = 52, K = 50, notional 100 and P = 0.96, the value is 100 ·
  // 2 · 0.96 = 192 before conversion.
  ad::Dual value = core::sign(trade.side) * trade.notional * (forward - fwd.strike) * discount;
  KX_TRY(converted, detail::to_base_currency(state, std::move(value), fwd.currency()));
  state.value = std::move(converted);
  return state.value->value();
}

utils::Result<core::SensitivityMap> EquityForwardPricer::handle_sensitivities(
    const EquityForwardTrade& trade, EquityForwardState& state) const {
  // Computes the value on demand. A success that records no value is reported as unexpected.
  if (!state.value) KX_CHECK(handle_value(trade, state));
  if (!state.value) {
    return std::unexpected(
        KXError::unexpected("Equity forward price was not recorded after valuation."));
  }
  // The sweep must follow valuation and precede reading any row.
  KX_CHECK(detail::sweep_from(state));
  const instruments::EquityForward& fwd = trade.forward;
  KX_TRY(index, discount_index(trade));
  if (!state.spot)
    return std::unexpected(
        KXError::unexpected("Equity forward spot was not recorded for sensitivities"));
  detail::SensitivityRows rows;
  KX_CHECK(rows.add(fwd.market_index().to_string(), *state.spot));
  // The equity curve gets its own rows only when it is not also the discount curve, so a single
  // curve is never listed twice.
  if (index != fwd.market_index()) {
    KX_TRY(equity_element, state.get_discount_curve_element(fwd.market_index()));
    KX_CHECK(rows.add_pillars(*equity_element->curve()));
  }
  KX_TRY(discount_element, state.get_discount_curve_element(index));
  KX_CHECK(rows.add_pillars(*discount_element->curve()));
  if (auto dividend = state.get_dividend_curve_element(fwd.market_index())) {
    KX_CHECK(rows.add_pillars(*(*dividend)->curve()));
  }
  // FX rows come last, after the curve rows.
  KX_CHECK(rows.add_fx(state));
  return std::move(rows).build();
}

}  // namespace kestrix::pricers
