// FX option value and sensitivities.
#include "pricers/fx/fxeuropeanoptionpricer.hpp"

#include "models/brownianmotion/brownianmotionmodel.hpp"
#include "pricers/fx/fxforwardpricer.hpp"
#include "volatility/orientedfxvolsurface.hpp"

namespace kestrix::pricers {
namespace {

using instruments::FxEuropeanOptionTrade;
using R = core::ConstructedElementRequest;

}  // namespace

// Returns the installed policy, or an invalid-value error when none was set. handle_value and
// handle_sensitivities both go through it, so without a policy they fail before any curve is read.
utils::Result<const core::DiscountPolicy*> FxEuropeanOptionPricer::policy() const {
  if (!policy_)
    return std::unexpected(
        utils::KXError::invalid_value("Discount policy required for FX option pricing"));
  return policy_.get();
}

// With no policy no request can be built, so this returns nullopt and evaluate reports the missing
// request. Otherwise it asks for the discount curves the policy maps the two currencies to, the
// option index's surface, and FX rates for base against quote and for quote alone.
std::optional<core::MarketDataRequest> FxEuropeanOptionPricer::market_data_request(
    const FxEuropeanOptionTrade& trade) const {
  if (!policy_) return std::nullopt;
  const instruments::FxEuropeanOption& option = trade.option;
  auto elements =
      detail::pair_curve_requests(*policy_, option.base_currency, option.quote_currency);
  // The surface must be the last element, because evaluate's reverse-pair retry overwrites it
  // through back().
  elements.push_back(R::volatility_surface(option.market_index));
  return core::MarketDataRequest{}
      .with_constructed_elements_request(std::move(elements))
      .with_fx_request({{option.base_currency, option.quote_currency, std::nullopt},
                        {option.quote_currency, std::nullopt, std::nullopt}});
}

utils::Result<core::EvaluationResults> FxEuropeanOptionPricer::evaluate(
    const FxEuropeanOptionTrade& trade, std::span<const core::Request> requests,
    const core::MarketDataProvider& market) const {
  std::optional<core::MarketDataRequest> request = market_data_request(trade);
  if (!request)
    return std::unexpected(
        utils::KXError::invalid_value("Missing market-data request for FX option"));
  auto resolved = market.handle_request(*request);
  // The retry runs only when the first lookup failed as not-found and the index is an FX pair.
  // Every other error, and every other index kind, returns the first error unchanged.
  if (!resolved && resolved.error().variant() == utils::ErrorKind::NotFoundErr &&
      trade.option.market_index.kind() == indices::MarketIndex::FxPair) {
    // The surface may be held for the reverse pair only; the first error stands if not.
    const indices::FxPair pair = trade.option.market_index.currencies();
    // The copy keeps the curve and FX requests as they are. Only the surface entry is swapped, so
    // a pair requested as base/quote is asked for as quote/base.
    core::MarketDataRequest reverse = *request;
    reverse.constructed_elements_request->back() =
        R::volatility_surface(indices::MarketIndex::fx_pair({pair.quote, pair.base}));
    // If the reverse lookup also fails, resolved keeps the first error, not the second.
    if (auto second = market.handle_request(reverse)) resolved = std::move(second);
  }
  KX_TRY(market_data, std::move(resolved));
  return detail::evaluate_dated<FxEuropeanOptionState>(*this, trade, requests, market,
                                                       std::move(market_data));
}

utils::Result<double> FxEuropeanOptionPricer::handle_value(const FxEuropeanOptionTrade& trade,
                                                           FxEuropeanOptionState& state) const {
  const instruments::FxEuropeanOption& option = trade.option;
  // The pillars go on the tape inside this scope, so the recorded value below can later be swept
  // back to them.
  detail::RecordingScope recording;
  state.put_pillars_on_tape();
  KX_TRY(policy, policy());
  const double time = option.day_counter.year_fraction(state.evaluation_date, option.expiry_date);
  KX_CHECK(detail::require_time_to_expiry(time));
  KX_TRY(in, detail::pair_forward_inputs(*policy, state, option.base_currency,
                                         option.quote_currency, option.expiry_date));
  // Covered interest parity gives F = spot · P_base / P_quote. For example, 1.10 · 0.98 / 0.97 ≈
  // 1.1113.
  ad::Dual forward = in.spot * in.base_discount / in.quote_discount;
  // The strike is resolved against the forward's plain double, so a relative strike carries no
  // derivative with respect to the forward.
  const double strike =
      detail::resolve_strike(option.strike, forward.value(), detail::RelativeStrike::Shifted);
  KX_TRY(pair, option.pair());
  KX_TRY(found, state.get_fx_volatility_surface(pair));
  const volatility::OrientedFxVolSurface surface(*found.first, found.second);
  KX_CHECK(detail::require_black_surface(*found.first->surface(), option.market_index));
  KX_TRY(volatility, surface.volatility_from_date(option.expiry_date, strike));
  KX_TRY(price, models::BrownianMotion::closed_form_price(
                    forward, volatility, option.option_type == instruments::OptionType::Call,
                    strike, time));
  // The undiscounted Black price is scaled by the signed notional and discounted on the quote
  // curve to expiry, which gives a value in quote currency.
  ad::Dual value = (core::sign(trade.side) * trade.notional) * price * in.quote_discount;
  KX_TRY(converted, detail::to_base_currency(state, std::move(value), option.quote_currency));
  state.value = std::move(converted);
  return state.value->value();
}

utils::Result<core::SensitivityMap> FxEuropeanOptionPricer::handle_sensitivities(
    const FxEuropeanOptionTrade& trade, FxEuropeanOptionState& state) const {
  // The value is computed on demand. The second check catches a handle_value that succeeded
  // without storing a value.
  if (!state.value) KX_CHECK(handle_value(trade, state));
  if (!state.value)
    return std::unexpected(utils::KXError::unexpected("Missing value in FX option state"));
  // The sweep must run before the rows read the pillar adjoints.
  KX_CHECK(detail::sweep_from(state));
  const instruments::FxEuropeanOption& option = trade.option;
  KX_TRY(policy, policy());
  KX_TRY(base_index, policy->accept(CurrencyDiscountable(option.base_currency)));
  KX_TRY(quote_index, policy->accept(CurrencyDiscountable(option.quote_currency)));
  detail::SensitivityRows rows;
  KX_TRY(base_element, state.get_discount_curve_element(base_index));
  KX_CHECK(rows.add_pillars(*base_element->curve()));
  // When both currencies map to one index, its pillars are added only once.
  if (quote_index != base_index) {
    KX_TRY(quote_element, state.get_discount_curve_element(quote_index));
    KX_CHECK(rows.add_pillars(*quote_element->curve()));
  }
  KX_TRY(pair, option.pair());
  KX_TRY(found, state.get_fx_volatility_surface(pair));
  // The surface pillars and the FX row complete the rows; the FX sensitivity flows through both
  // the spot and the currency conversion.
  KX_CHECK(rows.add_pillars(*found.first->surface()));
  KX_CHECK(rows.add_fx(state));
  return std::move(rows).build();
}

}  // namespace kestrix::pricers
