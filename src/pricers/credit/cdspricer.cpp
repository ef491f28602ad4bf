// CDS value, par spread and sensitivities.
#include "pricers/credit/cdspricer.hpp"

#include <cmath>

#include "core/pricer.hpp"
#include "pricers/closedformsupport.hpp"
#include "pricers/credit/cdslegs.hpp"

namespace kestrix::pricers {
namespace {

using instruments::CdsTrade;
using utils::KXError;
using R = core::ConstructedElementRequest;

}  // namespace

// With a policy, the policy picks the discount curve and may fail. Without one, the trade's own
// discount index is used.
utils::Result<indices::MarketIndex> CdsPricer::discount_index(const CdsTrade& trade) const {
  if (policy_) return policy_->accept(trade.cds);
  return trade.cds.discount_index_;
}

// The trade's discount curve and credit curve are always requested, together with the FX rate out
// of the CDS currency.
std::optional<core::MarketDataRequest> CdsPricer::market_data_request(const CdsTrade& trade) const {
  const instruments::CreditDefaultSwap& cds = trade.cds;
  std::vector<R> elements{R::discount_curve(cds.discount_index_),
                          R::credit_curve(cds.credit_index)};
  // The curve the policy will discount on, whatever currency the CDS is in.
  if (policy_) {
    // Here a policy that refuses the trade only skips the extra curve. The refusal surfaces later,
    // when discount_index is called during valuation.
    if (auto accepted = policy_->accept(cds)) detail::add_discount_curve(elements, *accepted);
  }
  return core::MarketDataRequest{}
      .with_constructed_elements_request(std::move(elements))
      .with_fx_request({{cds.currency(), std::nullopt, std::nullopt}});
}

utils::Result<core::EvaluationResults> CdsPricer::evaluate(
    const CdsTrade& trade, std::span<const core::Request> requests,
    const core::MarketDataProvider& market) const {
  // The shared protocol builds a CdsState from the market and dispatches each request to the
  // handlers below.
  return core::evaluate_protocol<CdsState>(*this, trade, requests, market);
}

// This returns the risky annuity and the protection leg per unit notional, in that order.
utils::Result<std::pair<ad::Dual, ad::Dual>> CdsPricer::legs(const CdsTrade& trade,
                                                             const CdsState& state) const {
  const instruments::CreditDefaultSwap& cds = trade.cds;
  KX_TRY(index, discount_index(trade));
  KX_TRY(discount_element, state.get_discount_curve_element(index));
  KX_TRY(credit_element, state.get_credit_curve_element(cds.credit_index));
  auto discount = discount_element->curve();
  auto survival = credit_element->curve();
  KX_TRY(dates, cds.premium_dates());
  // The discount curve's reference date, not the evaluation date, decides which premium periods
  // remain and whether the start survival is read from the curve.
  const time::Date reference = discount->reference_date();
  ad::Dual start_survival(1.0);
  // When premiums start after the reference date, the start survival is the credit curve's value
  // at the first premium date. Otherwise it is one, recorded as a leaf rather than held as a plain
  // constant.
  if (dates.front() > reference) {
    KX_ASSIGN(start_survival, survival->discount_factor(dates.front()));
  } else {
    start_survival = ad::Dual::new_leaf(1.0);
  }
  const CdsPeriods periods = cds_periods(dates, reference, cds.day_counter);
  // The period index k is ignored here; both curves are read by end date, and the first failing
  // read is returned.
  KX_TRY(legs, cds_legs<ad::Dual>(
                   periods, std::move(start_survival),
                   [&](time::Date date, std::size_t) { return discount->discount_factor(date); },
                   [&](time::Date date, std::size_t) { return survival->discount_factor(date); }));
  // For example, a recovery of 0.4 and a default leg of 0.05 give a protection leg of 0.6 × 0.05 =
  // 0.03.
  ad::Dual protection = (1.0 - cds.recovery) * legs.default_leg;
  return std::pair{std::move(legs.risky_annuity), std::move(protection)};
}

utils::Result<double> CdsPricer::handle_value(const CdsTrade& trade, CdsState& state) const {
  const instruments::CreditDefaultSwap& cds = trade.cds;
  // The scope restarts the tape and sets the mark. Putting the pillars on the tape after that lets
  // the later sweep reach them.
  detail::RecordingScope recording;
  state.put_pillars_on_tape();
  KX_TRY(both, legs(trade, state));
  const auto& [annuity, protection] = both;
  // For example, protection 0.03, spread 0.01 and annuity 4 give −0.01 per unit notional, which is
  // then scaled by the side's sign and the notional.
  ad::Dual value = (protection - cds.spread * annuity) * (core::sign(trade.side) * trade.notional);
  // A CDS with no period left is worth a constant zero; it still needs a node to sweep from.
  if (!value.has_node()) value = ad::Dual::new_leaf(value.value());
  // Without market data no conversion happens. A foreign-currency CDS needs the FX store and fails
  // without it.
  if (state.market_data && cds.currency() != state.market_data->base_currency) {
    if (!state.market_data->fx_store)
      return std::unexpected(KXError::not_found("FxStore not available."));
    KX_TRY(rate, state.market_data->fx_store->get_fx_rate(cds.currency(),
                                                          state.market_data->base_currency));
    value = value * rate;
  }
  // The value is kept on the state so that a sensitivity request can sweep from it without valuing
  // again.
  state.value = std::move(value);
  return state.value->value();
}

utils::Result<double> CdsPricer::handle_fair_rate(const CdsTrade& trade, CdsState& state,
                                                  std::uint64_t target) const {
  // Only a target of zero is accepted; any other value is refused before anything is recorded.
  if (target != 0)
    return std::unexpected(
        KXError::invalid_value("Fair-rate target must be zero for this product"));
  std::pair<ad::Dual, ad::Dual> both;
  {
    // The scope ends recording as soon as both legs are read; the division below needs only their
    // values.
    detail::RecordingScope recording;
    state.put_pillars_on_tape();
    KX_ASSIGN(both, legs(trade, state));
  }
  // The tape now holds the legs, not the value: a later sweep must value again.
  state.value.reset();
  const double annuity = both.first.value();
  // An annuity whose absolute value is below 1e-16 is refused rather than divided by.
  if (std::abs(annuity) < 1e-16) {
    return std::unexpected(
        KXError::invalid_value("CDS risky annuity is zero; cannot compute par spread"));
  }
  // For example, protection 0.03 over annuity 4 gives a par spread of 0.0075.
  return both.second.value() / annuity;
}

utils::Result<core::SensitivityMap> CdsPricer::handle_sensitivities(const CdsTrade& trade,
                                                                    CdsState& state) const {
  // The trade is valued only when no value is held, for instance after a fair-rate request reset
  // it.
  if (!state.value) KX_CHECK(handle_value(trade, state));
  // The sweep must run before the rows are read, since the rows read what it leaves on the pillars
  // and the FX rate.
  KX_CHECK(detail::sweep_from(state));
  KX_TRY(index, discount_index(trade));
  detail::SensitivityRows rows;
  KX_TRY(discount_element, state.get_discount_curve_element(index));
  // Rows are added as discount pillars, then credit pillars, then FX, which fixes their order in
  // the result.
  KX_CHECK(rows.add_pillars(*discount_element->curve()));
  KX_TRY(credit_element, state.get_credit_curve_element(trade.cds.credit_index));
  KX_CHECK(rows.add_pillars(*credit_element->curve()));
  KX_CHECK(rows.add_fx(state));
  return std::move(rows).build();
}

}  // namespace kestrix::pricers
