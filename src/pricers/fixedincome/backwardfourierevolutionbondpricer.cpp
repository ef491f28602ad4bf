// Backward Fourier evolution of a callable bond's value on a uniform state grid.
#include "pricers/fixedincome/backwardfourierevolutionbondpricer.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "math/fft.hpp"
#include "math/ifft.hpp"
#include "pricers/fixedincome/bondevents.hpp"

namespace kestrix::pricers {
namespace {

using utils::KXError;

// The larger of two numbers, a NaN side ignored.
template <class Num>
Num larger(const Num& a, const Num& b) {
  if (std::isnan(ad::value(a))) return b;
  if (std::isnan(ad::value(b))) return a;
  return ad::max(a, b);
}

// √x, 0 at 0: the square root's derivative at 0 would spoil the sweep through a maximum that
// never picks this side.
template <class Num>
Num root(const Num& x) {
  if (!(ad::value(x) > 0.0)) return Num(0.0);
  return ad::sqrt(x);
}

}  // namespace

template <class Num>
Num interpolate_uniform(std::span<const Num> values, const Num& first, const Num& spacing,
                        const Num& state) {
  const Num u = (state - first) / spacing;
  const double last = static_cast<double>(values.size() - 1);
  if (ad::value(u) <= 0.0) return values.front();
  if (ad::value(u) >= last) return values.back();
  const double i = std::floor(ad::value(u));
  const auto at = static_cast<std::size_t>(i);
  const Num w = u - i;
  return w * values[at + 1] + (1.0 - w) * values[at];
}

template <class Num>
utils::Result<Num> backward_fourier_value(const CallableBondModel<Num>& model,
                                          const core::FourierGridConfiguration& fourier_grid,
                                          const BondValuationInputs<Num>& inputs,
                                          const Num& spread) {
  KX_TRY(grid, bond_event_grid<Num>(*inputs.leg, inputs.call_schedule, inputs.cashflows,
                                    inputs.units, inputs.settlement_date, model.time_grid));
  KX_CHECK(fourier_grid.validate());
  const std::uint64_t n = grid.steps;
  if (n >= (std::uint64_t{1} << 32))
    return std::unexpected(KXError::invalid_value("Fourier time-step count exceeds u32"));
  const double dt = grid.horizon / static_cast<double>(n);
  const double a = model.hull_white.mean_reversion;
  const double d = std::exp(-a * dt);
  const auto& schedule = model.hull_white.sigma_schedule;
  KX_TRY(v, models::transition_variances<Num>(std::span<const std::pair<double, Num>>(schedule), n,
                                              a, dt));

  // ---- The state grid: wide enough for the state at its widest and for one step.
  std::vector<Num> q(n + 1, Num(0.0));  // the state's variance at each step
  Num max_v(0.0), max_q(0.0);
  for (std::uint64_t i = 0; i < n; ++i) {
    q[i + 1] = q[i] * (d * d) + v[i];
    max_v = larger(max_v, v[i]);
    max_q = larger(max_q, q[i + 1]);
  }
  Num half_width =
      larger(Num(fourier_grid.standard_deviations * root(max_q)), Num(6.0 * root(max_v)));
  half_width = std::isnan(ad::value(half_width)) ? Num(1e-4) : ad::max(half_width, Num(1e-4));
  const std::size_t points = fourier_grid.points;
  const double count = static_cast<double>(points);
  const Num dx = (2.0 / count) * half_width;
  const Num first = -half_width;
  std::vector<Num> states(points);
  for (std::size_t i = 0; i < points; ++i) states[i] = static_cast<double>(i) * dx - half_width;

  // ---- Shifts fitted forward so that the short rate integrated at the left point of each step
  // reproduces the curve: exp(G/2 − Σ φ_k·Δt) = P(t_(i+1)).
  std::vector<Num> shifts(n);
  Num g(0.0), h(0.0), s_prev(0.0);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double time = static_cast<double>(static_cast<std::uint32_t>(i + 1)) * dt;
    KX_TRY(discount, inputs.curve->discount_factor_from_time(time));
    if (!(ad::value(discount) > 0.0)) {
      return std::unexpected(
          KXError::invalid_value("Backward Fourier evolution requires positive discount factors"));
    }
    g = (dt * dt) * q[i] + (g + (2.0 * dt) * h);
    h = (h + q[i] * dt) * d;
    const Num s_next = g / 2.0 - ad::log(discount);
    shifts[i] = (s_next - s_prev) / dt;
    s_prev = s_next;
  }

  // ---- Backward evolution.
  std::vector<Num> values(points, grid.amounts[n]);
  std::vector<math::ComplexPair<Num>> buffer(points);
  std::vector<Num> expectation(points);
  constexpr double kTwoPi = 6.283185307179586;
  for (std::uint64_t step = n; step-- > 0;) {
    for (std::size_t i = 0; i < points; ++i) buffer[i] = {values[i], Num(0.0)};
    KX_CHECK(math::fft_core<Num>(buffer, true));
    for (std::size_t k = 0; k < points; ++k) {
      const double shifted =
          k <= points / 2 ? static_cast<double>(k) : static_cast<double>(k) - count;
      const Num omega = (shifted * kTwoPi) / (dx * count);
      const Num kernel = ad::exp(v[step] * omega * omega * -0.5);
      buffer[k] = {buffer[k].first * kernel, buffer[k].second * kernel};
    }
    KX_CHECK(math::ifft<Num>(buffer));
    for (std::size_t i = 0; i < points; ++i) expectation[i] = buffer[i].first;
    const std::optional<double>& call = grid.call_prices[step];
    for (std::size_t i = 0; i < points; ++i) {
      const Num continuation = interpolate_uniform<Num>(std::span<const Num>(expectation), first,
                                                        dx, Num(d * states[i]));
      Num discounted = continuation * ad::exp(-((shifts[step] + states[i]) + spread) * dt);
      if (call && !std::isnan(*call)) discounted = ad::min(discounted, Num(*call));
      values[i] = discounted + grid.amounts[step];
    }
  }
  return interpolate_uniform<Num>(std::span<const Num>(values), first, dx, Num(0.0));
}

template double interpolate_uniform(std::span<const double>, const double&, const double&,
                                    const double&);
template ad::Dual interpolate_uniform(std::span<const ad::Dual>, const ad::Dual&, const ad::Dual&,
                                      const ad::Dual&);
template utils::Result<double> backward_fourier_value(const CallableBondModel<double>&,
                                                      const core::FourierGridConfiguration&,
                                                      const BondValuationInputs<double>&,
                                                      const double&);
template utils::Result<ad::Dual> backward_fourier_value(const CallableBondModel<ad::Dual>&,
                                                        const core::FourierGridConfiguration&,
                                                        const BondValuationInputs<ad::Dual>&,
                                                        const ad::Dual&);

utils::Result<PreparedBond<BackwardFourierEvolutionBondPricer::Model<double>>>
BackwardFourierEvolutionBondPricer::prepare(const instruments::SteppedCouponBondTrade& trade,
                                            const indices::MarketIndex& discount_index,
                                            const core::MarketDataProvider& provider) const {
  if (trade.bond.call_schedule.empty()) {
    KX_TRY(market, provider.handle_request(contractual_market_request(
                       trade.bond.leg, discount_index, provider.evaluation_date())));
    return PreparedBond<Model<double>>{std::move(market), Model<double>{}};
  }
  KX_TRY(configuration, pricer_configuration(trade, provider));
  if (configuration.pricer.kind() != core::PricerImplementation::Kind::BackwardFourierEvolution) {
    return std::unexpected(
        KXError::invalid_value(fmt::format("BackwardFourierEvolutionBondPricer requires a "
                                           "BackwardFourierEvolution context configuration, got {}",
                                           configuration.pricer.debug())));
  }
  KX_TRY(prepared, prepare_callable_bond(trade, discount_index, provider, configuration,
                                         *configuration.pricer.time_grid()));
  return PreparedBond<Model<double>>{
      std::move(prepared.first),
      Model<double>{std::move(prepared.second), *configuration.pricer.fourier_grid()}};
}

}  // namespace kestrix::pricers
