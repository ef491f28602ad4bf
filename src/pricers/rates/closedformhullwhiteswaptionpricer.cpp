// Hull-White swaption values by Jamshidian's decomposition: critical rate, zero-bond options,
// sensitivities.
#include "pricers/rates/closedformhullwhiteswaptionpricer.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "indices/rateindex.hpp"
#include "math/probability/norm_cdf.hpp"
#include "models/hullwhite/parameters.hpp"
#include "pricers/closedformsupport.hpp"

namespace kestrix::pricers {
namespace {

using instruments::FixedRateCoupon;
using utils::KXError;
using R = core::ConstructedElementRequest;

// Returned wherever the state holds no market data.
KXError no_market_data() { return KXError::value_not_set("Swaption market data"); }

// The short-rate variance at expiry: sigma(s)^2 exp(-2 alpha (T - s)) over [0, T], one constant
// sigma at a time.
ad::Dual short_rate_variance(const models::HullWhiteSigmaSchedule<ad::Dual>& schedule, double alpha,
                             double expiry) {
  ad::Dual variance(0.0);
  const std::size_t n = schedule.size();
  for (std::size_t k = 0; k < n; ++k) {
    // Piece k runs from its start time (0 for the first piece) to the next piece's start, capped
    // at expiry. Pieces starting at or after expiry have end <= start and are skipped. For a
    // schedule of pieces at 0 and 1 with expiry 2, the pieces are [0,1] and [1,2].
    const double start = k == 0 ? 0.0 : std::max(schedule[k].first, 0.0);
    const double end = k + 1 < n ? std::min(expiry, schedule[k + 1].first) : expiry;
    if (!(end > start)) continue;
    // This is the integral of exp(-2 alpha (T - s)) over the piece. expm1 keeps it accurate for a
    // small alpha times a short length, and near alpha = 0 the limit end - start is used. For
    // example, alpha 0.1, T 2 and the piece [1,2] give (1 - e^-0.2)/0.2, about 0.906.
    const double weight = std::abs(alpha) < 1e-12
                              ? end - start
                              : std::exp(-2.0 * alpha * (expiry - end)) *
                                    -std::expm1(-2.0 * alpha * (end - start)) / (2.0 * alpha);
    variance += schedule[k].second * schedule[k].second * ad::new_leaf<ad::Dual>(weight);
  }
  return variance;
}

// The plain value of the coupon bond at short rate `rate`, the sum of amount A exp(-B rate) over
// the terms. It falls as the rate rises when the amounts, A and B are positive.
double coupon_bond(std::span<const JamshidianTerm> terms, double rate) {
  double sum = 0.0;
  for (const JamshidianTerm& term : terms)
    sum += term.amount * term.a_factor.value() * std::exp(-term.b_factor * rate);
  return sum;
}

// Halves the sum first where adding the ends would overflow.
double midpoint(double lo, double hi) {
  constexpr double kHalfMax = 8.988465674311579e307;
  // When either end lies beyond the threshold, each end is halved before adding, so the sum cannot
  // overflow.
  if (std::abs(lo) > kHalfMax || std::abs(hi) > kHalfMax) return lo / 2.0 + hi / 2.0;
  return (lo + hi) / 2.0;
}

}  // namespace

// Finds the short rate at which the coupon bond is worth 1. lo doubles downward from -0.5 while
// the bond is below 1, and hi doubles upward from 0.5 while it is above 1, with at most 60
// doublings each. Then 200 bisection steps follow: a bond above 1 at mid puts the root above mid,
// so lo moves up.
utils::Result<double> ClosedFormHullWhiteSwaptionPricer::find_critical_rate(
    std::span<const JamshidianTerm> terms) {
  const auto unbracketed = [] {
    return std::unexpected(
        KXError::unexpected("Could not bracket the Hull-White critical short rate"));
  };
  // With no terms the bond is 0 at every rate and can never reach 1.
  if (terms.empty()) return unbracketed();
  constexpr int kDoublings = 60;
  double lo = -0.5;
  for (int i = 0; i < kDoublings && coupon_bond(terms, lo) < 1.0; ++i) lo *= 2.0;
  double hi = 0.5;
  for (int i = 0; i < kDoublings && coupon_bond(terms, hi) > 1.0; ++i) hi *= 2.0;
  // A side still on the wrong side of 1 after its doublings means no root is bracketed.
  if (coupon_bond(terms, lo) < 1.0 || coupon_bond(terms, hi) > 1.0) return unbracketed();
  for (int step = 0; step < 200; ++step) {
    const double mid = midpoint(lo, hi);
    if (coupon_bond(terms, mid) > 1.0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return midpoint(lo, hi);
}

// Takes one Newton step from the bisected root on the tape. Because the residual is about zero,
// the value stays at the root. The rate's own derivative cancels, leaving d(root) = -(dP through
// A) / dP/dr, the implicit derivative of the root with respect to the curve and model inputs.
utils::Result<ad::Dual> ClosedFormHullWhiteSwaptionPricer::implicit_critical_rate(
    std::span<const JamshidianTerm> terms, double critical_rate) {
  const ad::Dual rate = ad::Dual::new_leaf(critical_rate);
  // Starts at -1, so after the loop the residual equals P(rate) - 1.
  ad::Dual residual = ad::Dual::new_leaf(-1.0);
  ad::Dual slope(0.0);
  for (const JamshidianTerm& term : terms) {
    ad::Dual bond = term.amount * term.a_factor * ad::Dual(-term.b_factor * rate).exp();
    residual += bond;
    // The slope is dP/dr, the negative sum of B times each bond.
    slope -= term.b_factor * bond;
  }
  // A bond flat in the rate, for example one where every B is zero, has no usable derivative for
  // its root.
  if (std::abs(slope.value()) < 1e-14) {
    return std::unexpected(KXError::unexpected("Hull-White critical-rate derivative is zero"));
  }
  ad::Dual corrected = rate - residual / slope;
  return corrected;
}

// Values an option on a zero bond paying payment_discount, with strike `strike` paid at expiry and
// `volatility` the total deviation of the bond's log price. d1 = ln(P_t / (K P_T)) / v + v/2, and
// a call is P_t N(d1) - K P_T N(d2).
ad::Dual ClosedFormHullWhiteSwaptionPricer::bond_option(bool call, const ad::Dual& volatility,
                                                        const ad::Dual& strike,
                                                        const ad::Dual& expiry_discount,
                                                        const ad::Dual& payment_discount) {
  const ad::Dual exercise = strike * expiry_discount;
  // With no volatility the option is worth its forward intrinsic value, floored at 0.
  if (volatility.value() <= 1e-12) {
    ad::Dual intrinsic =
        call ? ad::Dual(payment_discount - exercise) : ad::Dual(exercise - payment_discount);
    if (intrinsic.value() > 0.0) return intrinsic;
    return ad::Dual(0.0);
  }
  const ad::Dual ratio = payment_discount / exercise;
  const ad::Dual d1 = (ratio.ln() + volatility * volatility / 2.0) / volatility;
  const ad::Dual d2 = d1 - volatility;
  if (call) return ad::Dual(payment_discount * math::norm_cdf(d1) - exercise * math::norm_cdf(d2));
  return ad::Dual(exercise * math::norm_cdf(ad::Dual(-d2)) -
                  payment_discount * math::norm_cdf(ad::Dual(-d1)));
}

// Accepts only a EuropeanSwaption with the HullWhiteClosedForm pricer and a Hull-White model for
// the index, and checks the parameters before handing the pricer out.
utils::Result<ClosedFormHullWhiteSwaptionPricer>
ClosedFormHullWhiteSwaptionPricer::from_configuration(
    const core::PricerConfiguration& configuration, const indices::MarketIndex& index) {
  if (configuration.instrument_type != core::InstrumentType::EuropeanSwaption ||
      configuration.pricer.kind() != core::PricerImplementation::Kind::HullWhiteClosedForm) {
    return std::unexpected(KXError::invalid_value("EuropeanSwaption requires HullWhiteClosedForm"));
  }
  const core::ModelConfiguration* model = configuration.model(index);
  const models::HullWhiteConfiguration* hull_white = model ? model->hull_white() : nullptr;
  if (hull_white == nullptr) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("EuropeanSwaption requires a HullWhite model for {}", index.to_string())));
  }
  ClosedFormHullWhiteSwaptionPricer pricer(hull_white->alpha, hull_white->parameter_source);
  KX_CHECK(pricer.check_parameters());
  return pricer;
}

utils::Result<void> ClosedFormHullWhiteSwaptionPricer::check_parameters() const {
  // Alpha must be finite and above zero, since B below divides by alpha_.
  if (!std::isfinite(alpha_) || !(alpha_ > 0.0)) {
    return std::unexpected(KXError::invalid_value("Hull-White alpha must be finite and positive"));
  }
  // Only fixed parameters are validated here; calibrated ones are resolved against market data
  // during valuation.
  if (const auto* fixed = parameter_source_.fixed_parameters()) KX_CHECK(fixed->validate());
  return {};
}

std::optional<core::MarketDataRequest> ClosedFormHullWhiteSwaptionPricer::market_data_request(
    const Trade& trade) const {
  const auto& swaption = trade.swaption;
  // The index curve is always requested, because the model is built on it.
  std::vector<R> elements{R::discount_curve(swaption.market_index())};
  // The curve the policy will discount on, whatever currency the swaption is in.
  if (policy_) {
    if (auto accepted = policy_->accept(swaption)) detail::add_discount_curve(elements, *accepted);
  }
  core::MarketDataRequest request;
  // A calibrated source adds its surface or cube, its index's discount curve and the calibration
  // request itself.
  if (const auto* calibration = parameter_source_.calibration()) {
    const auto& source = calibration->source;
    elements.push_back(source.kind == volatility::CalibrationSource::Kind::Surface
                           ? R::volatility_surface(source.market_index)
                           : R::volatility_cube(source.market_index));
    detail::add_discount_curve(elements, source.market_index);
    request = std::move(request).with_calibration_request(*calibration);
  }
  return std::move(request)
      .with_constructed_elements_request(std::move(elements))
      .with_fx_request({{swaption.currency(), std::nullopt, std::nullopt}});
}

utils::Result<core::EvaluationResults> ClosedFormHullWhiteSwaptionPricer::evaluate(
    const Trade& trade, std::span<const core::Request> requests,
    const core::MarketDataProvider& market) const {
  core::EvaluationResults results;
  results.identifier = trade.identifier();
  results.evaluation_date = market.evaluation_date();
  // The dereference holds because market_data_request returns a request on every path.
  KX_TRY(data, market.handle_request(*market_data_request(trade)));
  HullWhiteSwaptionState state;
  state.market_data = std::move(data);
  // Only Value and Sensitivities are answered; other request kinds are ignored.
  const auto asked = [&](core::Request::Kind kind) {
    return std::ranges::any_of(requests, [&](const core::Request& r) { return r.kind() == kind; });
  };
  const bool value = asked(core::Request::Kind::Value);
  const bool sensitivities = asked(core::Request::Kind::Sensitivities);
  // The value is computed once, whatever the order and repetition of the requests.
  if (value || sensitivities) {
    // Sensitivities alone still need the value on the tape, but the price is reported only when
    // Value is asked.
    KX_TRY(price, handle_value(trade, state));
    if (value) results.price = price;
  }
  if (sensitivities) {
    KX_TRY(map, handle_sensitivities(trade, state));
    results = std::move(results).with_sensitivities(std::move(map));
  }
  return results;
}

utils::Result<double> ClosedFormHullWhiteSwaptionPricer::handle_value(
    const Trade& trade, HullWhiteSwaptionState& state) const {
  KX_TRY(v, value(trade, state));
  state.value = std::move(v);
  return state.value->value();
}

utils::Result<ad::Dual> ClosedFormHullWhiteSwaptionPricer::value(
    const Trade& trade, HullWhiteSwaptionState& state) const {
  // The parameters are checked on every valuation, not only in from_configuration.
  KX_CHECK(check_parameters());
  if (!state.market_data) return std::unexpected(no_market_data());
  const core::MarketData& data = *state.market_data;
  const auto& swaption = trade.swaption;
  const indices::MarketIndex index = swaption.market_index();
  KX_TRY(parameters, models::HullWhiteParameters<double>::make(models::ModelConfiguration{
                         models::HullWhiteConfiguration{alpha_, parameter_source_}}));
  KX_CHECK(parameters.resolve_calibration(data, index));

  // Curve and cube pillars are put on the tape before the model's AD parameters are built from the
  // data.
  detail::RecordingScope recording;
  state.put_pillars_on_tape();
  for (const auto* cube : core::elements_by_text(data.elements.volatility_cubes))
    cube->cube_mut()->put_pillars_on_tape();
  KX_TRY(model, parameters.ad_parameters(data));

  indices::MarketIndex discount_index = index;
  // A policy's refusal ends the valuation.
  if (policy_) KX_ASSIGN(discount_index, policy_->accept(swaption));
  KX_TRY(model_element, state.get_discount_curve_element(index));
  auto curve = model_element->curve();
  const time::Date reference = curve->reference_date();
  // Day-counter precedence: the parameters' day counter, then the curve's own, then the index
  // conventions. Every branch assigns one.
  time::DayCounter day_counter = time::DayCounter::Actual365;
  if (parameters.day_counter) {
    day_counter = *parameters.day_counter;
  } else if (auto own = curve->day_counter()) {
    day_counter = *own;
  } else {
    KX_TRY(details, index.rate_index_details());
    day_counter = details.rate_definition().day_counter();
  }
  const double expiry = day_counter.year_fraction(reference, swaption.expiry_date);
  // An expiry on the reference date is allowed and gives zero variance.
  if (expiry < 0.0) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("Swaption expiry {} is before curve reference date {}",
                    swaption.expiry_date.to_string(), reference.to_string())));
  }
  const double alpha = model.mean_reversion;
  const ad::Dual variance = short_rate_variance(model.sigma_schedule, alpha, expiry);
  // With zero variance the deviation is a plain 0 rather than sqrt taken at zero.
  const ad::Dual deviation = variance.value() > 0.0 ? variance.sqrt() : ad::Dual(0.0);

  // Only the first leg's fixed coupons make up the bond; any other cashflows are ignored.
  std::vector<const FixedRateCoupon<ad::Dual>*> coupons;
  for (const auto& cashflow : swaption.swap.first_leg().cashflows) {
    if (const auto* coupon = std::get_if<FixedRateCoupon<ad::Dual>>(&cashflow))
      coupons.push_back(coupon);
  }
  if (coupons.empty())
    return std::unexpected(KXError::invalid_value("Swaption underlying fixed leg has no coupons"));

  KX_TRY(expiry_discount_by_time, curve->discount_factor_from_time(expiry));
  // The one-day difference gives the forward rate at expiry: f = -ln(P(T + 1/365) / P(T)) * 365. A
  // flat continuous 2% curve gives f = 0.02.
  KX_TRY(next_day_discount, curve->discount_factor_from_time(expiry + 1.0 / 365.0));
  // The instantaneous forward at expiry as a one-day forward difference.
  const ad::Dual forward = -ad::Dual(next_day_discount / expiry_discount_by_time).ln() * 365.0;
  std::vector<JamshidianTerm> terms;
  terms.reserve(coupons.size());
  for (std::size_t i = 0; i < coupons.size(); ++i) {
    const FixedRateCoupon<ad::Dual>& coupon = *coupons[i];
    // Every coupon must pay after expiry.
    if (!(coupon.payment_date > swaption.expiry_date)) {
      return std::unexpected(KXError::invalid_value(
          fmt::format("Swaption fixed-leg payment {} must be after expiry {}",
                      coupon.payment_date.to_string(), swaption.expiry_date.to_string())));
    }
    // tau uses the coupon's own day counter. The amount below is tau times the strike, and the
    // last coupon adds the redemption: tau 0.5 and strike 0.03 give 0.015, and 1.015 for the last.
    const double tau = coupon.rate.rate_definition.day_counter().year_fraction(
        coupon.accrual_start_date, coupon.accrual_end_date);
    // The redemption rides on the last coupon.
    const double amount =
        i + 1 == coupons.size() ? std::fma(tau, swaption.strike, 1.0) : tau * swaption.strike;
    const double t = day_counter.year_fraction(reference, coupon.payment_date);
    // B = (1 - exp(-alpha (t - T))) / alpha. With alpha 0.1 and t - T = 1 this gives about 0.952.
    const double e = std::exp(-alpha_ * (t - expiry));
    KX_TRY(payment_discount_by_time, curve->discount_factor_from_time(t));
    const double b = (1.0 - e) / alpha_;
    // ln A = ln(P(t)/P(T)) + B f - B^2 v/2, where v is the short-rate variance at expiry.
    const ad::Dual log_a = ad::Dual(payment_discount_by_time / expiry_discount_by_time).ln() +
                           b * forward - b * b * variance / 2.0;
    // The discount factor read by date stays on the term for the bond option and for rescaling
    // onto the policy's curve.
    KX_TRY(discount, curve->discount_factor(coupon.payment_date));
    terms.push_back(
        JamshidianTerm{amount, b, log_a.exp(), std::move(discount), coupon.payment_date});
  }
  // The root is found on plain values; the next step attaches its derivatives.
  KX_TRY(root, find_critical_rate(terms));
  KX_TRY(critical, implicit_critical_rate(terms, root));
  KX_TRY(expiry_discount, curve->discount_factor(swaption.expiry_date));
  std::optional<core::CurveHandle::Read> separate;
  // A separate discount curve is read only when the policy chose an index other than the model's.
  if (discount_index != index) {
    KX_TRY(element, state.get_discount_curve_element(discount_index));
    separate.emplace(element->curve());
  }
  // A receiver swaption is a call on the coupon bond, so each zero-bond option is a call.
  const bool call = swaption.swaption_type == instruments::SwaptionType::Receiver;
  ad::Dual sum(0.0);
  for (const JamshidianTerm& term : terms) {
    // K_i = A_i exp(-B_i r*) is zero bond i's price at the critical rate, so the amounts times
    // these strikes sum to 1.
    const ad::Dual strike = term.a_factor * ad::Dual(-term.b_factor * critical).exp();
    ad::Dual option =
        bond_option(call, term.b_factor * deviation, strike, expiry_discount, term.discount_factor);
    if (separate) {
      KX_TRY(other, (*separate)->discount_factor(term.payment_date));
      // Moves each option from the model curve's discounting to the policy curve by the ratio of
      // their factors at payment.
      option = option * other / term.discount_factor;
    }
    sum += term.amount * option;
  }
  ad::Dual result = sum * (trade.notional * core::sign(trade.side));
  // A currency other than the base is converted at the FX store's rate; a missing store is an
  // error.
  if (swaption.currency() != data.base_currency) {
    if (!data.fx_store) return std::unexpected(KXError::not_found("FxStore not available."));
    KX_TRY(rate, data.fx_store->get_fx_rate(swaption.currency(), data.base_currency));
    result = result * rate;
  }
  return result;
}

utils::Result<core::SensitivityMap> ClosedFormHullWhiteSwaptionPricer::handle_sensitivities(
    const Trade& trade, HullWhiteSwaptionState& state) const {
  // The trade is valued first when no value is stored yet, so the sweep reads this valuation's
  // tape.
  if (!state.value) KX_CHECK(handle_value(trade, state));
  if (!state.value) {
    return std::unexpected(
        KXError::unexpected("State does not contain price after value computation"));
  }
  KX_CHECK(detail::sweep_from(state));
  if (!state.market_data) return std::unexpected(no_market_data());
  const core::ConstructedElementStore& elements = state.market_data->elements;
  detail::SensitivityRows rows;
  // Rows cover every discount curve, surface and cube in the store, each group in elements_by_text
  // order, followed by the FX rates.
  for (const auto* e : core::elements_by_text(elements.discount_curves))
    KX_CHECK(rows.add_pillars(*e->curve()));
  for (const auto* e : core::elements_by_text(elements.volatility_surfaces))
    KX_CHECK(rows.add_pillars(*e->surface()));
  for (const auto* e : core::elements_by_text(elements.volatility_cubes))
    KX_CHECK(rows.add_pillars(*e->cube()));
  KX_CHECK(rows.add_fx(state));
  return std::move(rows).build();
}

}  // namespace kestrix::pricers
