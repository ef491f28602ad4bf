// Equity option value and sensitivities.
#include "pricers/equity/blackeuropeanoptionpricer.hpp"

#include "models/brownianmotion/brownianmotionmodel.hpp"
#include "pricers/equity/equityforwardpricer.hpp"

namespace kestrix::pricers {
namespace {

using instruments::EquityEuropeanOptionTrade;
using utils::KXError;
using R = core::ConstructedElementRequest;

}  // namespace

// With a discount policy set, the policy picks the discount index and any error it returns is
// passed on. Without one, the option's own market index is used. handle_value and
// handle_sensitivities both call this, so the curve that is priced is the curve that is reported.
utils::Result<indices::MarketIndex> BlackEuropeanOptionPricer::discount_index(
    const EquityEuropeanOptionTrade& trade) const {
  if (policy_) return policy_->accept(trade.option);
  return trade.option.market_index;
}

// Always asks for the discount curve, an optional dividend curve and the volatility surface of the
// option's index, a fixing at the trade date and FX for the option currency. A policy error yields
// no request at all, which evaluate reports as missing.
std::optional<core::MarketDataRequest> BlackEuropeanOptionPricer::market_data_request(
    const EquityEuropeanOptionTrade& trade) const {
  const instruments::EquityEuropeanOption& option = trade.option;
  std::vector<R> elements{R::discount_curve(option.market_index),
                          R::optional_dividend_curve(option.market_index),
                          R::volatility_surface(option.market_index)};
  if (policy_) {
    auto index = policy_->accept(option);
    if (!index) return std::nullopt;
    // The policy's curve is added only when its index differs, so the same curve is never
    // requested twice.
    if (*index != option.market_index) elements.push_back(R::discount_curve(*index));
  }
  return core::MarketDataRequest{}
      .with_constructed_elements_request(std::move(elements))
      .with_fixings_request({{option.market_index, trade.trade_date, false}})
      .with_fx_request({{option.currency(), std::nullopt, std::nullopt}});
}

utils::Result<core::EvaluationResults> BlackEuropeanOptionPricer::evaluate(
    const EquityEuropeanOptionTrade& trade, std::span<const core::Request> requests,
    const core::MarketDataProvider& market) const {
  std::optional<core::MarketDataRequest> request = market_data_request(trade);
  if (!request) return std::unexpected(KXError::invalid_value("Missing market data request"));
  // The spot is the fixing of the evaluation date.
  request->fixings_request = std::vector<core::FixingRequest>{
      {trade.option.market_index, market.evaluation_date(), false}};
  KX_TRY(data, market.handle_request(*request));
  // The trade-date fixing built by market_data_request has been replaced, so only the
  // evaluation-date fixing is fetched before the data goes on to evaluate_dated.
  return detail::evaluate_dated<EquityOptionState>(*this, trade, requests, market, std::move(data));
}

utils::Result<double> BlackEuropeanOptionPricer::handle_value(
    const EquityEuropeanOptionTrade& trade, EquityOptionState& state) const {
  const instruments::EquityEuropeanOption& option = trade.option;
  KX_TRY(index, discount_index(trade));
  // Year fraction from the evaluation date to expiry in the option's day count. It is the time fed
  // to the Black formula.
  const double time = option.day_counter.year_fraction(state.evaluation_date, option.expiry_date);
  KX_CHECK(detail::require_time_to_expiry(time));
  // Order matters: the spot leaf is created and kept on the state, and the pillars are put on the
  // tape, before anything is computed from them. handle_sensitivities later reads the derivatives
  // from these same nodes.
  detail::RecordingScope recording;
  KX_TRY(fixing, state.get_fixing(option.market_index, state.evaluation_date));
  ad::Dual spot = ad::Dual::new_leaf(fixing);
  state.spot = spot;
  state.put_pillars_on_tape();
  KX_TRY(surface_element, state.get_volatility_surface_element(option.market_index));
  auto surface = surface_element->surface();
  KX_CHECK(detail::require_black_surface(*surface, option.market_index));
  KX_TRY(volatility, surface->volatility_from_date(option.expiry_date, option.strike.value()));
  KX_TRY(discount_element, state.get_discount_curve_element(index));
  KX_TRY(discount, discount_element->curve()->discount_factor(option.expiry_date));
  KX_TRY(dividend, detail::dividend_discount(state, option.market_index, option.expiry_date));
  // For example, S = 100, Q = 0.98 and P = 0.95 give a forward of 100 · 0.98 / 0.95 ≈ 103.16.
  ad::Dual forward = spot * dividend / discount;
  // The strike is resolved against the plain double value of the forward, so no derivative flows
  // through the strike itself.
  const double strike =
      detail::resolve_strike(option.strike, forward.value(), detail::RelativeStrike::Shifted);
  KX_TRY(price, models::BrownianMotion::closed_form_price(
                    forward, volatility, option.option_type == instruments::OptionType::Call,
                    strike, time));
  // The Black price is undiscounted, so it is multiplied by P. With a sign of +1, notional 10,
  // price 5 and P = 0.95, the value is 47.5 before currency conversion.
  ad::Dual value = (core::sign(trade.side) * trade.notional) * price * discount;
  KX_TRY(converted, detail::to_base_currency(state, std::move(value), option.currency()));
  state.value = std::move(converted);
  return state.value->value();
}

utils::Result<core::SensitivityMap> BlackEuropeanOptionPricer::handle_sensitivities(
    const EquityEuropeanOptionTrade& trade, EquityOptionState& state) const {
  // Values the trade on demand, so sensitivities can be requested without a prior Value request. A
  // success that still leaves no value is reported as unexpected.
  if (!state.value) KX_CHECK(handle_value(trade, state));
  if (!state.value) {
    return std::unexpected(
        KXError::unexpected("State does not contain price, altough it was requested."));
  }
  // The sweep runs only once the value is recorded, and before any row reads a derivative.
  KX_CHECK(detail::sweep_from(state));
  const instruments::EquityEuropeanOption& option = trade.option;
  KX_TRY(index, discount_index(trade));
  if (!state.spot) return std::unexpected(KXError::unexpected("Spot not recorded on state"));
  detail::SensitivityRows rows;
  KX_CHECK(rows.add(option.market_index.to_string(), *state.spot));
  KX_TRY(surface_element, state.get_volatility_surface_element(option.market_index));
  KX_CHECK(rows.add_pillars(*surface_element->surface()));
  KX_TRY(discount_element, state.get_discount_curve_element(index));
  KX_CHECK(rows.add_pillars(*discount_element->curve()));
  // The dividend row is added only when the curve exists, matching the optional dividend request.
  if (auto dividend = state.get_dividend_curve_element(option.market_index)) {
    KX_CHECK(rows.add_pillars(*(*dividend)->curve()));
  }
  KX_CHECK(rows.add_fx(state));
  return std::move(rows).build();
}

}  // namespace kestrix::pricers
