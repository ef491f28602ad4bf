// Black cap and floor value and sensitivities.
#include "pricers/rates/closedformblackcappricer.hpp"

#include "indices/rateindex.hpp"
#include "pricers/rates/closedformblackcapletpricer.hpp"

namespace kestrix::pricers {
namespace {

using instruments::CapFloorTrade;

}  // namespace

// With a policy, the discount index is whatever the policy accepts for the cap, and a refusal
// comes back as the error; without one, the cap's own index discounts, so forward and discount
// curve are the same element.
utils::Result<indices::MarketIndex> ClosedFormBlackCapPricer::discount_index(
    const CapFloorTrade& trade) const {
  if (policy_) return policy_->accept(trade.cap);
  return trade.cap.market_index();
}

std::optional<core::MarketDataRequest> ClosedFormBlackCapPricer::market_data_request(
    const CapFloorTrade& trade) const {
  return detail::caplet_strip_request(trade.cap.market_index(), trade.cap, policy_.get());
}

utils::Result<core::EvaluationResults> ClosedFormBlackCapPricer::evaluate(
    const CapFloorTrade& trade, std::span<const core::Request> requests,
    const core::MarketDataProvider& market) const {
  // The dereference holds because market_data_request returns the strip request in every case.
  core::MarketDataRequest request = *market_data_request(trade);
  // Fixings are added only when the market anchors them, and only for caplets fixed before the
  // evaluation date and not yet paid.
  detail::add_caplet_fixings(request, trade.cap.caplets, trade.cap.market_index(),
                             market.evaluation_date(), market.anchor_fixings());
  KX_TRY(data, market.handle_request(request));
  return detail::evaluate_dated<BlackCapState>(*this, trade, requests, market, std::move(data));
}

utils::Result<double> ClosedFormBlackCapPricer::handle_value(const CapFloorTrade& trade,
                                                             BlackCapState& state) const {
  const instruments::CapFloor& cap = trade.cap;
  const indices::MarketIndex index = cap.market_index();
  KX_TRY(discount, discount_index(trade));
  KX_TRY(details, index.rate_index_details());
  detail::RecordingScope recording(state.record);
  // Off the tape the pillars' nodes are never read: their values are all the valuation needs.
  if (state.record) state.put_pillars_on_tape();
  // Every caplet is valued on the same market: the cap's index, that index's rate conventions, and
  // the discount index resolved above.
  const detail::CapletMarket market{index, details.rate_definition(), discount};
  // One set of reads serves the whole loop. The curves and the surface found by the first caplet
  // are reused by the rest, and a caplet whose accrual starts where the previous one ended reuses
  // the end discount factor stored by that caplet.
  detail::CapletStripReads reads;
  // Caplets are added in the order of the cap, and the first one that fails ends the valuation.
  for (const instruments::CapletFloorlet& caplet : cap.caplets)
    KX_CHECK(detail::add_black_caplet_value(state, caplet, market, reads));
  // Side and notional scale the strip total once. For example, a total of 0.002 per unit with
  // notional 1,000,000 and a sign of -1 gives -2000.
  ad::Dual position = reads.total * (core::sign(trade.side) * trade.notional);
  KX_TRY(converted, detail::to_base_currency(state, std::move(position), cap.currency()));
  // The stored value lets handle_sensitivities skip a second valuation.
  state.value = std::move(converted);
  return state.value->value();
}

utils::Result<core::SensitivityMap> ClosedFormBlackCapPricer::handle_sensitivities(
    const CapFloorTrade& trade, BlackCapState& state) const {
  // The trade is valued first when no value is stored yet, so the sweep below runs over this
  // valuation's tape.
  if (!state.value) KX_CHECK(handle_value(trade, state));
  if (!state.value) {
    return std::unexpected(
        utils::KXError::unexpected("State does not contain price after value computation."));
  }
  // This is the same discount index as in the valuation, so the forward curve gets its own rows
  // only when it differs.
  KX_TRY(discount, discount_index(trade));
  return detail::caplet_strip_sensitivities(state, trade.cap.market_index(), discount);
}

}  // namespace kestrix::pricers
