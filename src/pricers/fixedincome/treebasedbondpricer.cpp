// The Hull-White trinomial lattice: levels held densely by node offset, visited in ascending
// node order, with a flag for the nodes actually reached.
#include "pricers/fixedincome/treebasedbondpricer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "ad/scalar.hpp"
#include "pricers/fixedincome/bondevents.hpp"

namespace kestrix::pricers {
namespace {

using utils::KXError;

constexpr double kTinyVariance = 2.220446049250313e-16;

// round(x), halves away from zero, saturated into 32 bits; NaN gives 0.
std::int32_t round_to_node(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// The nodes of one level: the range [lo, hi] with the reached ones flagged.
struct Level {
  std::int32_t lo = 0;
  std::int32_t hi = 0;
  std::vector<char> reached;
  [[nodiscard]] bool has(std::int32_t j) const {
    return j >= lo && j <= hi && reached[static_cast<std::size_t>(j - lo)];
  }
  [[nodiscard]] std::size_t at(std::int32_t j) const { return static_cast<std::size_t>(j - lo); }
};

}  // namespace

template <class Num>
utils::Result<Num> hull_white_lattice_value(const CallableBondModel<Num>& model,
                                            const BondValuationInputs<Num>& inputs,
                                            const Num& spread) {
  KX_TRY(grid, bond_event_grid<Num>(*inputs.leg, inputs.call_schedule, inputs.cashflows,
                                    inputs.units, inputs.settlement_date, model.time_grid));
  const std::uint64_t n = grid.steps;
  if (n >= (std::uint64_t{1} << 32))
    return std::unexpected(KXError::invalid_value("Bond lattice step count exceeds u32"));
  const double dt = grid.horizon / static_cast<double>(n);
  const double a = model.hull_white.mean_reversion;
  const double d = std::exp(-a * dt);
  const auto& schedule = model.hull_white.sigma_schedule;
  KX_TRY(variances, models::transition_variances<Num>(
                        std::span<const std::pair<double, Num>>(schedule), n, a, dt));

  // ---- Lattice construction.
  const bool deterministic =
      std::ranges::all_of(variances, [](const Num& v) { return ad::value(v) <= kTinyVariance; });
  std::vector<Num> spacing(n + 1, Num(0.0));
  std::vector<Level> levels(n + 1);
  std::vector<std::vector<Transition<Num>>> transitions(n);
  levels[0].reached = {1};
  if (deterministic) {
    for (std::uint64_t i = 0; i < n; ++i) {
      transitions[i] = {Transition<Num>{{Num(0.0), Num(1.0), Num(0.0)}, {0, 0, 0}}};
      levels[i + 1].reached = {1};
    }
  } else {
    spacing[0] = ad::sqrt(3.0 * variances[0]);
    for (std::uint64_t i = 0; i < n; ++i) {
      const Num& v = variances[i];
      if (!(ad::value(v) > kTinyVariance)) {
        return std::unexpected(KXError::invalid_value(
            "Hull-White tree requires positive variance on each stochastic interval"));
      }
      const Num dx_prev = spacing[i];
      const Num dx = ad::sqrt(3.0 * v);
      const Level& level = levels[i];
      auto& step = transitions[i];
      step.resize(level.reached.size());
      std::int32_t lo = std::numeric_limits<std::int32_t>::max(),
                   hi = std::numeric_limits<std::int32_t>::min();
      for (std::int32_t j = level.lo; j <= level.hi; ++j) {
        if (!level.has(j)) continue;
        const Num mean = (static_cast<double>(j) * dx_prev) * d;
        const std::int32_t k = round_to_node(ad::value(mean) / ad::value(dx));
        const Num eta = mean - static_cast<double>(k) * dx;
        const Num a1 = eta / (2.0 * dx);
        const Num b1 = eta * eta / (6.0 * v);
        Num p_up = a1 + (b1 + 1.0 / 6.0);
        Num p_down = (b1 + 1.0 / 6.0) - a1;
        Num p_mid = 2.0 / 3.0 - 2.0 * b1;
        if (ad::value(p_up) < -1e-12 || ad::value(p_down) < -1e-12 || ad::value(p_mid) < -1e-12) {
          return std::unexpected(KXError::invalid_value(
              "Hull-White lattice produced a negative transition probability"));
        }
        p_up = ad::max(p_up, Num(0.0));
        p_down = ad::max(p_down, Num(0.0));
        p_mid = ad::max(p_mid, Num(0.0));
        const Num total = (p_mid + p_down) + p_up;
        step[level.at(j)] =
            Transition<Num>{{p_down / total, p_mid / total, p_up / total}, {k - 1, k, k + 1}};
        lo = std::min(lo, k - 1);
        hi = std::max(hi, k + 1);
      }
      Level& next = levels[i + 1];
      next.lo = lo;
      next.hi = hi;
      next.reached.assign(static_cast<std::size_t>(hi - lo + 1), 0);
      for (std::int32_t j = level.lo; j <= level.hi; ++j) {
        if (!level.has(j)) continue;
        for (std::int32_t t : step[level.at(j)].targets) next.reached[next.at(t)] = 1;
      }
      spacing[i + 1] = dx;
    }
  }

  // ---- Curve fitting by forward induction of state prices.
  std::vector<Num> shifts(n);
  std::vector<Num> prices{Num(1.0)};
  for (std::uint64_t i = 0; i < n; ++i) {
    const Level& level = levels[i];
    const double time = static_cast<double>(static_cast<std::uint32_t>(i + 1)) * dt;
    Num sum(0.0);
    for (std::int32_t j = level.lo; j <= level.hi; ++j) {
      if (!level.has(j)) continue;
      sum += prices[level.at(j)] * ad::exp(-(static_cast<double>(j) * dt) * spacing[i]);
    }
    KX_TRY(discount, inputs.curve->discount_factor_from_time(time));
    if (!(ad::value(discount) > 0.0)) {
      return std::unexpected(
          KXError::invalid_value("Bond lattice requires positive discount factors"));
    }
    shifts[i] = ad::log(sum / discount) / dt;
    const Level& next = levels[i + 1];
    std::vector<Num> next_prices(next.reached.size(), Num(0.0));
    for (std::int32_t j = level.lo; j <= level.hi; ++j) {
      if (!level.has(j)) continue;
      const Transition<Num>& tr = transitions[i][level.at(j)];
      const Num w =
          ad::exp(-(static_cast<double>(j) * spacing[i] + shifts[i]) * dt) * prices[level.at(j)];
      for (int b = 0; b < 3; ++b) next_prices[next.at(tr.targets[b])] += tr.probabilities[b] * w;
    }
    prices = std::move(next_prices);
  }

  // ---- Backward induction.
  std::vector<Num> values(levels[n].reached.size(), grid.amounts[n]);
  for (std::uint64_t step = n; step-- > 0;) {
    const Level& level = levels[step];
    const Level& next = levels[step + 1];
    std::vector<Num> current(level.reached.size(), Num(0.0));
    for (std::int32_t j = level.lo; j <= level.hi; ++j) {
      if (!level.has(j)) continue;
      const Transition<Num>& tr = transitions[step][level.at(j)];
      for (std::int32_t t : tr.targets) {
        if (!next.has(t))
          return std::unexpected(KXError::not_found("Missing Hull-White lattice node value"));
      }
      const Num continuation = tr.probabilities[0] * values[next.at(tr.targets[0])] +
                               tr.probabilities[1] * values[next.at(tr.targets[1])] +
                               tr.probabilities[2] * values[next.at(tr.targets[2])];
      Num discounted =
          continuation *
          ad::exp(-((static_cast<double>(j) * spacing[step] + shifts[step]) + spread) * dt);
      if (const auto& call = grid.call_prices[step]; call && !std::isnan(*call)) {
        discounted = ad::min(discounted, Num(*call));
      }
      current[level.at(j)] = discounted + grid.amounts[step];
    }
    values = std::move(current);
  }
  if (!levels[0].has(0))
    return std::unexpected(KXError::not_found("Hull-White lattice root is missing"));
  return values[levels[0].at(0)];
}

template utils::Result<double> hull_white_lattice_value(const CallableBondModel<double>&,
                                                        const BondValuationInputs<double>&,
                                                        const double&);
template utils::Result<ad::Dual> hull_white_lattice_value(const CallableBondModel<ad::Dual>&,
                                                          const BondValuationInputs<ad::Dual>&,
                                                          const ad::Dual&);

utils::Result<PreparedBond<TreeBasedBondPricer::Model<double>>> TreeBasedBondPricer::prepare(
    const instruments::SteppedCouponBondTrade& trade, const indices::MarketIndex& discount_index,
    const core::MarketDataProvider& provider) const {
  if (trade.bond.call_schedule.empty()) {
    KX_TRY(market, provider.handle_request(contractual_market_request(
                       trade.bond.leg, discount_index, provider.evaluation_date())));
    return PreparedBond<Model<double>>{std::move(market), std::nullopt};
  }
  KX_TRY(configuration, pricer_configuration(trade, provider));
  if (configuration.pricer.kind() != core::PricerImplementation::Kind::TreeBased) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("TreeBasedBondPricer requires a TreeBased context configuration, got {}",
                    configuration.pricer.debug())));
  }
  KX_TRY(prepared, prepare_callable_bond(trade, discount_index, provider, configuration,
                                         *configuration.pricer.time_grid()));
  return PreparedBond<Model<double>>{std::move(prepared.first), std::move(prepared.second)};
}

}  // namespace kestrix::pricers
