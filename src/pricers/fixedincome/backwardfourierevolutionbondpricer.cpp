// Backward Fourier evolution of a callable bond's value on a uniform state grid.
#include "pricers/fixedincome/backwardfourierevolutionbondpricer.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "math/fft.hpp"
#include "math/fftplan.hpp"
#include "math/ifft.hpp"
#include "pricers/fixedincome/bondevents.hpp"
#include "pricers/fixedincome/callablerecording.hpp"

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
  KX_TRY(steps,
         callable_steps<Num>(model, inputs, &fourier_grid, "Fourier time-step count exceeds u32"));
  const BondEventGrid<Num>& grid = steps.grid;
  const std::uint64_t n = grid.steps;
  const double dt = steps.dt;
  const double d = steps.decay;
  const std::vector<Num>& v = steps.variances;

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
  // On doubles the twiddles are computed once for every step.
  std::optional<math::FftPlan> plan;
  if constexpr (std::is_same_v<Num, double>) {
    KX_TRY(made, math::FftPlan::make(points));
    plan = std::move(made);
  }
  for (std::uint64_t step = n; step-- > 0;) {
    for (std::size_t i = 0; i < points; ++i) buffer[i] = {values[i], Num(0.0)};
    if constexpr (std::is_same_v<Num, double>) {
      plan->transform(buffer, true);
    } else {
      KX_CHECK(math::fft_core<Num>(buffer, true));
    }
    for (std::size_t k = 0; k < points; ++k) {
      const double shifted =
          k <= points / 2 ? static_cast<double>(k) : static_cast<double>(k) - count;
      const Num omega = (shifted * kTwoPi) / (dx * count);
      const Num kernel = ad::exp(v[step] * omega * omega * -0.5);
      buffer[k] = {buffer[k].first * kernel, buffer[k].second * kernel};
    }
    if constexpr (std::is_same_v<Num, double>) {
      plan->inverse(buffer);
    } else {
      KX_CHECK(math::ifft<Num>(buffer));
    }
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

namespace {

// A running maximum of numbers as the AD maximum takes it, with the index of the number whose
// derivative it carries: none after a tie (the AD maximum passes nothing on a tie) or while it
// holds its constant start.
struct TrackedMax {
  double value = 0.0;
  std::ptrdiff_t source = -1;
  void take(double x, std::ptrdiff_t index) {
    if (std::isnan(value)) {
      value = x;
      source = index;
      return;
    }
    if (std::isnan(x)) return;  // ignored
    if (value < x) {
      value = x;
      source = index;
    } else if (!(x < value)) {
      source = -1;
    }
  }
};

// The evolution on doubles with each step's transformed values, kernel and expectation kept,
// then its adjoint from the settlement date forwards: each step's adjoint is the same
// convolution (the kernel is even, so the operator is symmetric), done with the same two real
// transforms of half the length, plus the kernel's and the grid's own derivatives.
template <class Discount>
utils::Result<CallableValueAdjoint> fourier_adjoint(const BondEventGrid<double>& grid,
                                                    const std::vector<double>& v,
                                                    const core::FourierGridConfiguration& settings,
                                                    double d, double dt, Discount&& discount_at,
                                                    double spread, bool with_adjoint) {
  const std::uint64_t n = grid.steps;
  const std::size_t points = settings.points;
  const double count = static_cast<double>(points);

  // ---- Grid width.
  std::vector<double> q(n + 1, 0.0);
  TrackedMax max_v, max_q;
  for (std::uint64_t i = 0; i < n; ++i) {
    q[i + 1] = q[i] * (d * d) + v[i];
    max_v.take(v[i], static_cast<std::ptrdiff_t>(i));
    max_q.take(q[i + 1], static_cast<std::ptrdiff_t>(i + 1));
  }
  const double root_q = max_q.value > 0.0 ? std::sqrt(max_q.value) : 0.0;
  const double root_v = max_v.value > 0.0 ? std::sqrt(max_v.value) : 0.0;
  const double wide_q = settings.standard_deviations * root_q;
  const double wide_v = 6.0 * root_v;
  // Which side the half-width follows: 1 the state's spread, 2 one step's, 0 neither.
  int side = 0;
  double half_width = 0.0;
  if (std::isnan(wide_q)) {
    half_width = wide_v;
    side = 2;
  } else if (std::isnan(wide_v)) {
    half_width = wide_q;
    side = 1;
  } else {
    half_width = wide_q >= wide_v ? wide_q : wide_v;
    side = wide_v < wide_q ? 1 : (wide_q < wide_v ? 2 : 0);
  }
  if (std::isnan(half_width)) {
    half_width = 1e-4;
    side = 0;
  } else if (!(1e-4 < half_width)) {
    half_width = half_width >= 1e-4 ? half_width : 1e-4;
    side = 0;
  }
  const double dx = (2.0 / count) * half_width;
  const double first = -half_width;
  std::vector<double> states(points);
  for (std::size_t i = 0; i < points; ++i) states[i] = static_cast<double>(i) * dx - half_width;

  // ---- Shifts.
  std::vector<double> shifts(n), discounts(n);
  double g = 0.0, h = 0.0, s_prev = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double time = static_cast<double>(static_cast<std::uint32_t>(i + 1)) * dt;
    KX_TRY(discount, discount_at(i, time));
    if (!(discount > 0.0)) {
      return std::unexpected(
          KXError::invalid_value("Backward Fourier evolution requires positive discount factors"));
    }
    discounts[i] = discount;
    g = (dt * dt) * q[i] + (g + (2.0 * dt) * h);
    h = (h + q[i] * dt) * d;
    const double s_next = g / 2.0 - std::log(discount);
    shifts[i] = (s_next - s_prev) / dt;
    s_prev = s_next;
  }

  // ---- Evolution, keeping each step's transform, kernel and expectation.
  constexpr double kTwoPi = 6.283185307179586;
  std::vector<double> omega(points);
  for (std::size_t k = 0; k < points; ++k) {
    const double shifted =
        k <= points / 2 ? static_cast<double>(k) : static_cast<double>(k) - count;
    omega[k] = (shifted * kTwoPi) / (dx * count);
  }
  KX_TRY(plan, math::FftPlan::make(points));
  // Steps of equal variance share one kernel; for the adjoint each step keeps its transform and
  // its expectation, else one slot serves every step.
  const std::size_t slots = with_adjoint ? n : 1;
  std::vector<std::vector<math::ComplexPair<double>>> transformed(slots);
  std::vector<std::vector<double>> kernels, expectations(slots);
  // A state's one-step discount factor is its decay exp(−x_i·Δt) times the step's
  // exp(−(φ_K + s)·Δt).
  std::vector<double> state_decays(points), step_decays(n);
  for (std::size_t i = 0; i < points; ++i) state_decays[i] = std::exp(-states[i] * dt);
  for (std::uint64_t k = 0; k < n; ++k) step_decays[k] = std::exp(-(shifts[k] + spread) * dt);
  std::vector<std::size_t> kernel_of(n);
  std::vector<double> values(points, grid.amounts[n]);
  // Real values have conjugate-symmetric transforms: entries 0 … N/2 carry them, and the even
  // kernel keeps the symmetry.
  const std::size_t half = points / 2;
  std::vector<math::ComplexPair<double>> buffer(half + 1);
  auto calls_at = [&](std::uint64_t step, double discounted) {
    const auto& call = grid.call_prices[step];
    return call && !std::isnan(*call) && !(discounted < *call);
  };
  for (std::uint64_t step = n; step-- > 0;) {
    plan.real_transform(values, buffer);
    const std::size_t slot = with_adjoint ? step : 0;
    if (with_adjoint) transformed[slot] = buffer;
    if (step + 1 < n && v[step] == v[step + 1]) {
      kernel_of[step] = kernel_of[step + 1];
    } else {
      kernel_of[step] = kernels.size();
      std::vector<double>& kernel = kernels.emplace_back(half + 1);
      for (std::size_t k = 0; k <= half; ++k)
        kernel[k] = std::exp(v[step] * omega[k] * omega[k] * -0.5);
    }
    const std::vector<double>& kernel = kernels[kernel_of[step]];
    for (std::size_t k = 0; k <= half; ++k)
      buffer[k] = {buffer[k].first * kernel[k], buffer[k].second * kernel[k]};
    std::vector<double>& expectation = expectations[slot];
    expectation.resize(points);
    plan.real_inverse(buffer, expectation);
    const std::optional<double>& call = grid.call_prices[step];
    for (std::size_t i = 0; i < points; ++i) {
      const double continuation =
          interpolate_uniform<double>(expectation, first, dx, d * states[i]);
      double discounted = continuation * (state_decays[i] * step_decays[step]);
      if (call && !std::isnan(*call)) discounted = std::min(discounted, *call);
      values[i] = discounted + grid.amounts[step];
    }
  }
  CallableValueAdjoint out;
  out.value = interpolate_uniform<double>(values, first, dx, 0.0);
  if (!with_adjoint) return out;
  out.amounts.assign(n + 1, 0.0);
  out.variances.assign(n, 0.0);
  out.discounts.assign(n, 0.0);
  double dx_bar = 0.0, half_width_bar = 0.0;
  std::vector<double> state_bar(points, 0.0), shift_bar(n, 0.0), q_bar(n + 1, 0.0);

  // Adjoint of interpolate_uniform(list, first, dx, state): into the list, the state, the
  // first state (−L) and the spacing.
  auto interpolation_bar = [&](const std::vector<double>& list, double state, double bar,
                               std::vector<double>& list_bar) -> double {
    const double u = (state - first) / dx;
    const double last = static_cast<double>(points - 1);
    if (u <= 0.0) {
      list_bar.front() += bar;
      return 0.0;
    }
    if (u >= last) {
      list_bar.back() += bar;
      return 0.0;
    }
    const double lower = std::floor(u);
    const auto at = static_cast<std::size_t>(lower);
    const double w = u - lower;
    list_bar[at + 1] += bar * w;
    list_bar[at] += bar * (1.0 - w);
    const double u_bar = bar * (list[at + 1] - list[at]);
    half_width_bar += u_bar / dx;  // first = −L
    dx_bar -= u_bar * u / dx;
    return u_bar / dx;  // into the state
  };

  // ---- Adjoint of the evolution.
  std::vector<double> value_bar(points, 0.0);
  (void)interpolation_bar(values, 0.0, 1.0, value_bar);
  std::vector<double> expectation_bar(points);
  for (std::uint64_t step = 0; step < n; ++step) {
    const std::vector<double>& expectation = expectations[step];
    std::fill(expectation_bar.begin(), expectation_bar.end(), 0.0);
    for (std::size_t i = 0; i < points; ++i) {
      const double vb = value_bar[i];
      out.amounts[step] += vb;
      const double continuation =
          interpolate_uniform<double>(expectation, first, dx, d * states[i]);
      const double factor = state_decays[i] * step_decays[step];
      const double discounted = continuation * factor;
      const double db = calls_at(step, discounted) ? 0.0 : vb;
      const double r = db * discounted * -dt;
      shift_bar[step] += r;
      state_bar[i] += r;
      out.spread += r;
      state_bar[i] +=
          d * interpolation_bar(expectation, d * states[i], db * factor, expectation_bar);
    }
    // W = Re(F⁻¹(κ ⊙ F U)) is symmetric in U, so Ū = Re(F⁻¹(κ ⊙ F W̄)); and with
    // R = F W̄, κ̄_k = Re(F U ⊙ F⁻¹ W̄)_k = Re(B_k·conj R_k) / N, counted for k and N − k.
    plan.real_transform(expectation_bar, buffer);
    const std::vector<math::ComplexPair<double>>& b = transformed[step];
    const std::vector<double>& kernel = kernels[kernel_of[step]];
    for (std::size_t k = 0; k <= half; ++k) {
      const double twice = k == 0 || k == half ? 1.0 : 2.0;
      const double kernel_bar =
          twice * (b[k].first * buffer[k].first + b[k].second * buffer[k].second) / count;
      const double kb = kernel_bar * kernel[k];
      out.variances[step] += kb * omega[k] * omega[k] * -0.5;
      const double omega_bar = -kb * v[step] * omega[k];
      dx_bar -= omega_bar * omega[k] / dx;
      buffer[k] = {buffer[k].first * kernel[k], buffer[k].second * kernel[k]};
    }
    plan.real_inverse(buffer, value_bar);
  }
  for (double vb : value_bar) out.amounts[n] += vb;

  // ---- The grid states x_i = i·Δx − L and Δx = (2 / N)·L.
  for (std::size_t i = 0; i < points; ++i) {
    dx_bar += state_bar[i] * static_cast<double>(i);
    half_width_bar -= state_bar[i];
  }
  half_width_bar += dx_bar * (2.0 / count);

  // ---- Adjoint of the shifts: S'_i = G_i / 2 − ln P_i, φ_i = (S'_i − S'_(i−1)) / Δt.
  double g_bar = 0.0, h_bar = 0.0;
  for (std::uint64_t i = n; i-- > 0;) {
    const double s_bar = shift_bar[i] / dt - (i + 1 < n ? shift_bar[i + 1] / dt : 0.0);
    g_bar += s_bar / 2.0;
    out.discounts[i] = -s_bar / discounts[i];
    // h_i = (h_(i−1) + q_i·Δt)·d, then g_i = Δt²·q_i + (g_(i−1) + 2·Δt·h_(i−1)).
    const double h_in = h_bar * d;
    q_bar[i] += h_in * dt + g_bar * (dt * dt);
    h_bar = h_in + g_bar * (2.0 * dt);
  }

  // ---- Adjoint of the half-width into the largest variances.
  if (side == 1 && max_q.source >= 0 && root_q > 0.0)
    q_bar[static_cast<std::size_t>(max_q.source)] +=
        half_width_bar * settings.standard_deviations * 0.5 / root_q;
  if (side == 2 && max_v.source >= 0 && root_v > 0.0)
    out.variances[static_cast<std::size_t>(max_v.source)] += half_width_bar * 6.0 * 0.5 / root_v;

  // ---- q_(i+1) = q_i·d² + v_i.
  for (std::uint64_t i = n; i-- > 0;) {
    out.variances[i] += q_bar[i + 1];
    q_bar[i] += q_bar[i + 1] * (d * d);
  }
  return out;
}

}  // namespace

utils::Result<double> backward_fourier_value_plain(
    const CallableBondModel<double>& model, const core::FourierGridConfiguration& fourier_grid,
    const BondValuationInputs<double>& inputs, double spread) {
  KX_TRY(steps, callable_steps<double>(model, inputs, &fourier_grid,
                                       "Fourier time-step count exceeds u32"));
  const BondEventGrid<double>& grid = steps.grid;
  const double dt = steps.dt;
  const double d = steps.decay;
  const std::vector<double>& variances = steps.variances;
  auto discount = [&](std::uint64_t, double time) {
    return inputs.curve->discount_factor_from_time(time);
  };
  KX_TRY(result, fourier_adjoint(grid, variances, fourier_grid, d, dt, discount, spread, false));
  return result.value;
}

utils::Result<ad::Dual> backward_fourier_value_compact(
    const CallableBondModel<ad::Dual>& model, const core::FourierGridConfiguration& fourier_grid,
    const BondValuationInputs<ad::Dual>& inputs, const ad::Dual& spread) {
  KX_TRY(steps, callable_steps<ad::Dual>(model, inputs, &fourier_grid,
                                         "Fourier time-step count exceeds u32"));
  const BondEventGrid<ad::Dual>& grid = steps.grid;
  const double dt = steps.dt;
  const double d = steps.decay;
  const std::vector<ad::Dual>& variances = steps.variances;
  return record_callable_valuation(
      grid, variances, *inputs.curve, spread,
      [&](const BondEventGrid<double>& g, const std::vector<double>& v, auto& discount, double s) {
        return fourier_adjoint(g, v, fourier_grid, d, dt, discount, s, true);
      },
      [&] { return backward_fourier_value(model, fourier_grid, inputs, spread); });
}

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
