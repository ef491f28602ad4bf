// A claim's simulation request, and its amount from the model's answers by evaluation strategy.
#include "xva/contigentclaim.hpp"

#include <cmath>
#include <fmt/format.h>

#include "ad/scalar.hpp"

namespace kestrix::xva {

namespace {

// Merges the listed lambdas into one visitor for std::visit; each lambda's call operator is
// brought into scope, so overload resolution picks the lambda matching the active alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Year fraction of the model's forward periods (days / 365).
double model_year_fraction(time::Date start, time::Date end) {
  // Always divides the day difference by 365, whatever the claim's day counter; for example, 182
  // days give 0.4986.
  return static_cast<double>(end - start) / 365.0;
}

}  // namespace

SimulationRequest ContingentClaim::simulation_request() const {
  SimulationRequest request;
  // The FX part is set for every strategy before the visit, and the Nested branch copies it back
  // over the inner claim's FX.
  request.fx = core::FxRequest{currency_, counter_currency, std::nullopt};
  auto forward = [&] {
    // A fixing already filled in needs no simulated forward; a claim without an index asks for
    // none either.
    if (fixing || !market_index) return;
    const time::Date fixed = fixing_date.value_or(payment_date);
    // The fixing date defaults to the payment date, the accrual start to that fixing date and the
    // accrual end to the payment date; amount() builds its model period from the same defaults.
    request.forward = core::ForwardRateRequest{*market_index, fixed, accrual_start.value_or(fixed),
                                               accrual_end.value_or(payment_date)};
  };
  std::visit(
      Overloaded{
          [](const FixedAmount&) {}, [](const Scripted&) {},
          [&](const FloatingCoupon&) { forward(); }, [&](const PayoffCoupon&) { forward(); },
          [&](const SpotPayoff& s) {
            if (market_index) request.spot = core::SpotRequest{*market_index, s.observation_date};
          },
          [&](const PathDependentPayoff& p) {
            if (market_index)
              request.path_dependent = PathDependentRequest{p.observation_dates, *market_index};
          },
          [&](const Nested& n) {
            // The inner claim's discount and expiry are dropped so the executor attaches the outer
            // claim's own; the whole request is replaced, so only the inner forward, spot or path
            // part and the outer FX remain.
            SimulationRequest inner = n.claim->simulation_request();
            inner.discount.reset();
            inner.expiry.reset();
            inner.fx = request.fx;
            request = std::move(inner);
          }},
      evaluation_strategy);
  return request;
}

template <class Num>
utils::Result<Num> ContingentClaim::amount(const SimulationResponse<Num>& r) const {
  // A payoff that cannot be evaluated pays nothing at that date.
  auto apply = [](const instruments::PayoffOps* payoff, const Num& x) -> Num {
    // A null payoff is the identity, so a floating coupon pays its rate unchanged.
    if (!payoff) return x;
    utils::Result<Num> y = payoff->eval(x);
    // An evaluation error is swallowed here and never reaches the caller.
    return y ? std::move(*y) : Num(0.0);
  };
  auto coupon = [&](const instruments::PayoffOps* payoff, double spread,
                    time::DayCounter dc) -> Num {
    const time::Date start = accrual_start.value_or(payment_date);
    const time::Date end = accrual_end.value_or(payment_date);
    // With a known fixing, start and end fall back to the payment date, so a claim without accrual
    // dates pays zero.
    if (fixing) return Num(apply(payoff, Num(*fixing + spread)) * dc.year_fraction(start, end));
    // The model's forward runs over the request's observation period on days / 365; its growth
    // G = F·τ_m is what the coupon re-expresses on its own day counter.
    const time::Date fixed = fixing_date.value_or(payment_date);
    // Built from the same period start as the request's forward, which can differ from `start`
    // above when only the fixing date is set.
    const double tau_m = model_year_fraction(accrual_start.value_or(fixed), end);
    const Num forward = r.forward.value_or(Num(0.0));
    if (accrued) {
      const auto& [c, since] = *accrued;
      const double tau_all = dc.year_fraction(since, end);
      // A zero-length compounding period pays zero instead of dividing by zero.
      if (tau_all == 0.0) return Num(0.0);
      const Num growth = std::fabs(tau_m) < 1e-14 ? Num(forward * dc.year_fraction(start, end))
                                                  : Num(forward * tau_m);
      // Compounds the known growth with the simulated growth and annualises over the whole period.
      // For example, c = 1.01, G = 0.02 and tau_all = 0.5 give (1.0302 − 1) / 0.5 = 0.0604.
      const Num rate = Num((c * (Num(1.0) + growth) - 1.0) / tau_all);
      return Num(apply(payoff, Num(rate + spread)) * tau_all);
    }
    const double tau = dc.year_fraction(start, end);
    if (tau == 0.0) return Num(0.0);
    // For example, F = 0.03 over 181 days gives τ_m = 0.49589; on a 181/360 counter τ = 0.50278,
    // so the rate is 0.03 × 0.49589 / 0.50278 = 0.02959. A model period under 1e-14 uses F as it
    // stands.
    const Num rate = std::fabs(tau_m) < 1e-14 ? forward : Num(forward * tau_m / tau);
    return Num(apply(payoff, Num(rate + spread)) * tau);
  };
  using R = utils::Result<Num>;
  return std::visit(
      Overloaded{
          [&](const FixedAmount& f) -> R { return Num(f.amount); },
          [&](const FloatingCoupon& f) -> R { return coupon(nullptr, f.spread, f.day_counter); },
          [&](const PayoffCoupon& p) -> R { return coupon(&p.payoff, p.spread, p.day_counter); },
          [&](const SpotPayoff& s) -> R { return apply(&s.payoff, r.spot.value_or(Num(0.0))); },
          [&](const PathDependentPayoff& p) -> R {
            return apply(&p.payoff, r.path_dependent.value_or(Num(0.0)));
          },
          [&](const Nested& n) -> R { return n.claim->amount(r); },
          [&](const Scripted&) -> R {
            // Scripted claims are valued only through evaluate_dualfwd.
            return std::unexpected(utils::KXError::not_implemented(
                "scripted claims require scenario-row DualFwd evaluation"));
          }},
      evaluation_strategy);
}

template <class Num>
utils::Result<Num> ContingentClaim::evaluate(const SimulationResponse<Num>& r) const {
  KX_TRY(a, amount(r));
  // A missing discount or FX answer counts as 1, leaving the amount undiscounted or unconverted.
  const Num d = r.discount.value_or(Num(1.0));
  const Num x = r.fx.value_or(Num(1.0));
  return Num(((a * d) * x) * signed_notional());
}

utils::Result<ad::Dual> ContingentClaim::evaluate_dualfwd(
    time::Date date, std::span<const SimulationResponse<ad::Dual>> responses) const {
  // The response index is set while the claim is indexed; without it, the claim's response cannot
  // be located.
  if (!response_index) {
    return std::unexpected(utils::KXError::evaluation(
        fmt::format("contingent claim '{}' has not been indexed", trade_id)));
  }
  const std::size_t i = *response_index;
  if (i >= responses.size()) {
    return std::unexpected(utils::KXError::evaluation(
        fmt::format("missing response {} for contingent claim '{}'", i, trade_id)));
  }
  const auto* scripted = std::get_if<Scripted>(&evaluation_strategy);
  if (!scripted) return evaluate(responses[i]);
  // The scripted engine's k answers follow the claim's own response, at positions i+1 to i+k.
  const std::size_t k = scripted->payoff.engine->simulation_requests().size();
  // Since i < size, the subtraction cannot wrap. For example, with size 10 and i = 6, k = 3 uses
  // positions 7 to 9, and k = 4 fails.
  if (k >= responses.size() - i) {
    return std::unexpected(utils::KXError::evaluation(
        fmt::format("incomplete scripted response block for contingent claim '{}'", trade_id)));
  }
  KX_TRY(v, scripted->payoff.evaluate(date, responses.subspan(i + 1, k)));
  // The discount and FX come from the claim's own response, not from the scripted block.
  const ad::Dual d = responses[i].discount.value_or(ad::Dual(1.0));
  const ad::Dual x = responses[i].fx.value_or(ad::Dual(1.0));
  return ad::Dual(((v * d) * x) * signed_notional());
}

// These instantiations match the extern declarations in the header, so other files link against
// these two number types only.
template utils::Result<double> ContingentClaim::evaluate(const SimulationResponse<double>&) const;
template utils::Result<ad::Dual> ContingentClaim::evaluate(
    const SimulationResponse<ad::Dual>&) const;
template utils::Result<double> ContingentClaim::amount(const SimulationResponse<double>&) const;
template utils::Result<ad::Dual> ContingentClaim::amount(const SimulationResponse<ad::Dual>&) const;

}  // namespace kestrix::xva
