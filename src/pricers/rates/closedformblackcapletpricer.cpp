// Black caplet value and sensitivities.
#include "pricers/rates/closedformblackcapletpricer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "indices/rateindex.hpp"
#include "models/utils.hpp"

namespace kestrix::pricers {
namespace detail {

using instruments::CapletFloorlet;
using instruments::CapletFloorletType;
using R = core::ConstructedElementRequest;

namespace {

using Curve = rates::InterestRatesTermStructure<ad::Dual>;

// The curve's discount factor at `date` on the road of Num (the AD number on the tape, its value
// off it), taken from the strip's reads when they hold that date.
template <class Num>
utils::Result<Num> strip_discount_factor(const Curve& curve, time::Date date,
                                         const CapletStripReads& reads) {
  if constexpr (ad::is_dual_v<Num>) {
    if (reads.date == date) return reads.factor;
    return curve.discount_factor(date);
  } else {
    if (reads.date == date) return reads.value;
    return curve.discount_factor_value(date);
  }
}

// The forward rate of the caplet's accrual on the index curve, from the discount factors at its
// two dates; the end's is kept for the next caplet.
template <class Num>
utils::Result<Num> strip_forward_rate(const Curve& curve, const CapletFloorlet& caplet,
                                      const rates::RateDefinition& conventions,
                                      CapletStripReads& reads) {
  const time::Date start = caplet.start_accrual_date;
  const time::Date end = caplet.end_accrual_date;
  const rates::Compounding compounding = conventions.compounding();
  const time::Frequency frequency = conventions.frequency();
  if (!(end > start)) {
    // Refused or degenerate as the curve's own forward read decides.
    if constexpr (ad::is_dual_v<Num>) {
      return curve.forward_rate(start, end, compounding, frequency);
    } else {
      return curve.forward_rate_value(start, end, compounding, frequency);
    }
  }
  KX_TRY(p_start, strip_discount_factor<Num>(curve, start, reads));
  KX_TRY(p_end, strip_discount_factor<Num>(curve, end, reads));
  reads.date = end;
  if constexpr (ad::is_dual_v<Num>) {
    reads.factor = p_end;
    return curve.forward_rate_from_discount_factors(start, end, p_start, p_end, compounding,
                                                    frequency);
  } else {
    reads.value = p_end;
    return curve.forward_rate_value_from_discount_factors(start, end, p_start, p_end,
                                                          compounding, frequency);
  }
}

// The discount factor at the payment date: from the strip's reads when the index curve
// discounts too.
template <class Num>
utils::Result<Num> strip_payment_discount(const Curve& discount, const Curve& forward,
                                          time::Date payment, const CapletStripReads& reads) {
  if (&discount == &forward) return strip_discount_factor<Num>(discount, payment, reads);
  if constexpr (ad::is_dual_v<Num>) {
    return discount.discount_factor(payment);
  } else {
    return discount.discount_factor_value(payment);
  }
}

// The market object the strip borrowed before, else the one of the element found now, kept for
// the next caplet.
template <class Read, class Find>
[[gnu::always_inline]] inline utils::Result<const Read*> strip_read(std::optional<Read>& read,
                                                                    const Find& find) {
  if (!read) [[unlikely]] {
    KX_TRY(found, find());
    read.emplace(std::move(found));
  }
  return &*read;
}

// The option's value. The lognormal formula has no value on a forward at or below zero, which a
// curve below zero gives: its refusal there names the caplet, as a cap holds many.
template <class Num>
utils::Result<Num> named_on_forward(utils::Result<Num> option, const CapletFloorlet& caplet,
                                    double forward) {
  if (option || !(forward <= 0.0)) [[likely]] return option;
  return std::unexpected(std::move(option.error())
                             .context(fmt::format("valuing caplet {}", caplet.identifier())));
}

}  // namespace

utils::Result<void> add_black_caplet_value(const DatedState& state, const CapletFloorlet& caplet,
                                           const CapletMarket& market, CapletStripReads& reads) {
  // Inlined: after the first caplet they only hand back what the strip borrowed.
  const auto discount_curve = [&] [[gnu::always_inline]] {
    return strip_read(reads.discount_curve, [&]() -> utils::Result<core::CurveHandle::Read> {
      KX_TRY(found, state.get_discount_curve_element(market.discount_index));
      return found->curve();
    });
  };
  const auto surface = [&] [[gnu::always_inline]] {
    return strip_read(reads.surface, [&]() -> utils::Result<core::SurfaceHandle::Read> {
      KX_TRY(found, state.get_volatility_surface_element(market.index));
      auto read = found->surface();
      // A strip reads one surface: its type is checked once, when the strip first finds it.
      KX_CHECK(require_black_surface(*read, market.index));
      return read;
    });
  };
  const time::Date today = state.evaluation_date;
  if (caplet.payment_date < today) return {};
  const double tau = caplet.day_counter.value_or(market.conventions.day_counter())
                         .year_fraction(caplet.start_accrual_date, caplet.end_accrual_date);
  const bool is_cap = caplet.payoff == CapletFloorletType::Caplet;
  if (state.anchor_fixings && caplet.fixing_date < today) {
    // Fixed already: the payoff is known.
    KX_TRY(fixing, state.get_fixing(market.index, caplet.fixing_date));
    const double strike = resolve_strike(caplet.strike, fixing, RelativeStrike::Scaled);
    KX_TRY(discount_read, discount_curve());
    KX_TRY(discount, (*discount_read)->discount_factor(caplet.payment_date));
    const double payoff = std::max(is_cap ? fixing - strike : strike - fixing, 0.0);
    reads.total += discount * (payoff * tau);
    return {};
  }
  const double time =
      market.conventions.day_counter().year_fraction(today, caplet.start_accrual_date);
  KX_CHECK(require_time_to_expiry(time));
  KX_TRY(forward_read,
         strip_read(reads.forward_curve, [&]() -> utils::Result<core::CurveHandle::Read> {
           KX_TRY(found, state.get_discount_curve_element(market.index));
           return found->curve();
         }));
  const Curve& forward_curve = **forward_read;
  if (!state.record) {
    // Off the tape the curves and the surface are read, and the option valued, on plain
    // numbers: the same bits as the recorded road.
    KX_TRY(forward,
           strip_forward_rate<double>(forward_curve, caplet, market.conventions, reads));
    const double strike = resolve_strike(caplet.strike, forward, RelativeStrike::Scaled);
    KX_TRY(discount_read, discount_curve());
    KX_TRY(discount, strip_payment_discount<double>(**discount_read, forward_curve,
                                                    caplet.payment_date, reads));
    KX_TRY(surface_read, surface());
    KX_TRY(volatility, (*surface_read)->volatility_value_from_date(caplet.fixing_date, strike));
    KX_TRY(option,
           named_on_forward(models::black_value_unrecorded(is_cap, forward, volatility, strike,
                                                           time),
                            caplet, forward));
    reads.total = ad::Dual(reads.total.value() + discount * option * tau);
    return {};
  }
  KX_TRY(forward,
         strip_forward_rate<ad::Dual>(forward_curve, caplet, market.conventions, reads));
  const double strike = resolve_strike(caplet.strike, forward.value(), RelativeStrike::Scaled);
  KX_TRY(discount_read, discount_curve());
  KX_TRY(discount, strip_payment_discount<ad::Dual>(**discount_read, forward_curve,
                                                    caplet.payment_date, reads));
  KX_TRY(surface_read, surface());
  KX_TRY(volatility, (*surface_read)->volatility_from_date(caplet.fixing_date, strike));
  KX_TRY(option, named_on_forward(is_cap ? models::black_call_ad(forward, volatility, strike, time)
                                         : models::black_put_ad(forward, volatility, strike, time),
                                  caplet, forward.value()));
  // One node over the total, the discount factor and the option, where a product and a sum
  // would take a node each.
  reads.total += discount * option * tau;
  return {};
}

void add_caplet_fixings(core::MarketDataRequest& request, std::span<const CapletFloorlet> caplets,
                        const indices::MarketIndex& index, time::Date evaluation_date,
                        bool anchor_fixings) {
  if (!anchor_fixings) return;
  std::vector<core::FixingRequest> fixings;
  for (const CapletFloorlet& caplet : caplets) {
    if (caplet.fixing_date < evaluation_date && !(caplet.payment_date < evaluation_date)) {
      fixings.push_back({index, caplet.fixing_date, false});
    }
  }
  if (!fixings.empty()) request.fixings_request = std::move(fixings);
}

core::MarketDataRequest caplet_strip_request(const indices::MarketIndex& index,
                                             const core::Discountable& trade,
                                             const core::DiscountPolicy* policy) {
  std::vector<R> elements{R::discount_curve(index), R::volatility_surface(index)};
  // The curve the policy will discount on, whatever currency the trade is in.
  if (policy) {
    if (auto accepted = policy->accept(trade)) add_discount_curve(elements, *accepted);
  }
  return core::MarketDataRequest{}
      .with_constructed_elements_request(std::move(elements))
      .with_fixings_request({})
      .with_fx_request({{trade.currency(), std::nullopt, std::nullopt}});
}

utils::Result<core::SensitivityMap> caplet_strip_sensitivities(
    const DatedState& state, const indices::MarketIndex& index,
    const indices::MarketIndex& discount_index) {
  KX_CHECK(sweep_from(state));
  SensitivityRows rows;
  KX_TRY(discount_element, state.get_discount_curve_element(discount_index));
  KX_CHECK(rows.add_pillars(*discount_element->curve()));
  if (index != discount_index) {
    KX_TRY(forward_element, state.get_discount_curve_element(index));
    KX_CHECK(rows.add_pillars(*forward_element->curve()));
  }
  KX_TRY(surface_element, state.get_volatility_surface_element(index));
  KX_CHECK(rows.add_pillars(*surface_element->surface()));
  KX_CHECK(rows.add_fx(state));
  return std::move(rows).build();
}

}  // namespace detail

namespace {

using instruments::CapletFloorletTrade;

}  // namespace

utils::Result<indices::MarketIndex> ClosedFormBlackCapletPricer::discount_index(
    const CapletFloorletTrade& trade) const {
  if (policy_) return policy_->accept(trade.caplet);
  return trade.caplet.market_index;
}

std::optional<core::MarketDataRequest> ClosedFormBlackCapletPricer::market_data_request(
    const CapletFloorletTrade& trade) const {
  return detail::caplet_strip_request(trade.caplet.market_index, trade.caplet, policy_.get());
}

utils::Result<core::EvaluationResults> ClosedFormBlackCapletPricer::evaluate(
    const CapletFloorletTrade& trade, std::span<const core::Request> requests,
    const core::MarketDataProvider& market) const {
  core::MarketDataRequest request = *market_data_request(trade);
  detail::add_caplet_fixings(request, std::span(&trade.caplet, 1), trade.caplet.market_index,
                             market.evaluation_date(), market.anchor_fixings());
  KX_TRY(data, market.handle_request(request));
  return detail::evaluate_dated<BlackCapletState>(*this, trade, requests, market, std::move(data));
}

utils::Result<double> ClosedFormBlackCapletPricer::handle_value(const CapletFloorletTrade& trade,
                                                                BlackCapletState& state) const {
  const instruments::CapletFloorlet& caplet = trade.caplet;
  KX_TRY(discount, discount_index(trade));
  KX_TRY(details, caplet.market_index.rate_index_details());
  detail::RecordingScope recording(state.record);
  // Off the tape the pillars' nodes are never read: their values are all the valuation needs.
  if (state.record) state.put_pillars_on_tape();
  detail::CapletStripReads reads;
  KX_CHECK(detail::add_black_caplet_value(
      state, caplet, {caplet.market_index, details.rate_definition(), discount}, reads));
  ad::Dual position = reads.total * (core::sign(trade.side) * trade.notional);
  KX_TRY(converted, detail::to_base_currency(state, std::move(position), caplet.currency()));
  state.value = std::move(converted);
  return state.value->value();
}

utils::Result<core::SensitivityMap> ClosedFormBlackCapletPricer::handle_sensitivities(
    const CapletFloorletTrade& trade, BlackCapletState& state) const {
  if (!state.value) KX_CHECK(handle_value(trade, state));
  if (!state.value) {
    return std::unexpected(
        utils::KXError::unexpected("State does not contain price after value computation."));
  }
  KX_TRY(discount, discount_index(trade));
  return detail::caplet_strip_sensitivities(state, trade.caplet.market_index, discount);
}

}  // namespace kestrix::pricers
