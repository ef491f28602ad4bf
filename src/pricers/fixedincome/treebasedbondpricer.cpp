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
#include "pricers/fixedincome/callablerecording.hpp"

namespace kestrix::pricers {
namespace {

using utils::KXError;

// Variances at or below the double machine epsilon count as zero. When every step's variance is at
// or below it, the lattice is a single path; otherwise a step at or below it is refused.
constexpr double kTinyVariance = 2.220446049250313e-16;

// round(x), halves away from zero, saturated into 32 bits; NaN gives 0.
std::int32_t round_to_node(double x) {
  // A NaN offset maps to node 0 rather than to an undefined cast. Halves round away from zero: 2.5
  // gives 3 and −2.5 gives −3.
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  // Values past either 32-bit bound are pinned to that bound, so the cast below is always defined.
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// The nodes of one level: the range [lo, hi] with the reached ones flagged.
struct Level {
  // lo and hi bound the nodes a step may reach. reached is indexed by j − lo and flags which of
  // those nodes some branch actually targets.
  std::int32_t lo = 0;
  std::int32_t hi = 0;
  std::vector<char> reached;
  // The range test comes first, so reached is never indexed outside [lo, hi].
  [[nodiscard]] bool has(std::int32_t j) const {
    return j >= lo && j <= hi && reached[static_cast<std::size_t>(j - lo)];
  }
  // Gives the slot of j in this level's per-node vectors without checking the range. Callers use
  // it on nodes that has accepted, or on branch targets, which lie in [lo, hi] by construction.
  [[nodiscard]] std::size_t at(std::int32_t j) const { return static_cast<std::size_t>(j - lo); }
};

}  // namespace

// Values the bond with every operation on Num, so on duals each operation is recorded. It builds
// the levels and branch probabilities, then runs a forward pass that fits one shift per step to
// the curve's discount factors. Backward induction then runs from the final amounts, with each
// call price capping the discounted continuation, and the result is the root's value.
template <class Num>
utils::Result<Num> hull_white_lattice_value(const CallableBondModel<Num>& model,
                                            const BondValuationInputs<Num>& inputs,
                                            const Num& spread) {
  KX_TRY(steps, callable_steps<Num>(model, inputs, nullptr, "Bond lattice step count exceeds u32"));
  const BondEventGrid<Num>& grid = steps.grid;
  const std::uint64_t n = grid.steps;
  const double dt = steps.dt;
  // d scales a node's position over one step: node j at spacing dx_prev is expected to move to
  // j·dx_prev·d.
  const double d = steps.decay;
  const std::vector<Num>& variances = steps.variances;

  // ---- Lattice construction.
  const bool deterministic =
      std::ranges::all_of(variances, [](const Num& v) { return ad::value(v) <= kTinyVariance; });
  // spacing[i] is the node spacing of level i, which is √(3·v) of the step leading into it. Level
  // 0 takes the first step's spacing, and only its one node 0 uses it.
  std::vector<Num> spacing(n + 1, Num(0.0));
  std::vector<Level> levels(n + 1);
  std::vector<std::vector<Transition<Num>>> transitions(n);
  // Level 0 is the single root node 0.
  levels[0].reached = {1};
  // With no variance, every level is node 0 alone, reached from the level before by its middle
  // branch with probability 1.
  if (deterministic) {
    for (std::uint64_t i = 0; i < n; ++i) {
      transitions[i] = {Transition<Num>{{Num(0.0), Num(1.0), Num(0.0)}, {0, 0, 0}}};
      levels[i + 1].reached = {1};
    }
  } else {
    spacing[0] = ad::sqrt(3.0 * variances[0]);
    for (std::uint64_t i = 0; i < n; ++i) {
      const Num& v = variances[i];
      // The test is written negated so that a NaN variance is refused as well.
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
        // k is the next level's node nearest the expected position, and eta is the remaining
        // offset, at most dx/2 in size while k is not saturated.
        const std::int32_t k = round_to_node(ad::value(mean) / ad::value(dx));
        const Num eta = mean - static_cast<double>(k) * dx;
        const Num a1 = eta / (2.0 * dx);
        const Num b1 = eta * eta / (6.0 * v);
        // These probabilities match the move's mean eta and variance v when dx² = 3v, and they sum
        // to 1. Example: eta = 0 gives (down, middle, up) = (1/6, 2/3, 1/6). eta = dx/2 gives a1 =
        // 1/4 and b1 = 1/8, hence (1/24, 10/24, 13/24).
        Num p_up = a1 + (b1 + 1.0 / 6.0);
        Num p_down = (b1 + 1.0 / 6.0) - a1;
        Num p_mid = 2.0 / 3.0 - 2.0 * b1;
        // Rounding noise down to −1e-12 is let through and clamped to zero below; anything more
        // negative is an error.
        if (ad::value(p_up) < -1e-12 || ad::value(p_down) < -1e-12 || ad::value(p_mid) < -1e-12) {
          return std::unexpected(KXError::invalid_value(
              "Hull-White lattice produced a negative transition probability"));
        }
        p_up = ad::max(p_up, Num(0.0));
        p_down = ad::max(p_down, Num(0.0));
        p_mid = ad::max(p_mid, Num(0.0));
        // Renormalising after the clamps keeps the three probabilities summing to 1.
        const Num total = (p_mid + p_down) + p_up;
        // Slots of unreached nodes keep a default transition, which no pass reads.
        step[level.at(j)] =
            Transition<Num>{{p_down / total, p_mid / total, p_up / total}, {k - 1, k, k + 1}};
        // The next level's range is widened to cover every target of this level.
        lo = std::min(lo, k - 1);
        hi = std::max(hi, k + 1);
      }
      Level& next = levels[i + 1];
      next.lo = lo;
      next.hi = hi;
      // Nodes inside the range that no branch targets stay unreached, and every later pass skips
      // them.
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
  // prices holds the state prices of the current level, starting at 1 on the root.
  std::vector<Num> prices{Num(1.0)};
  for (std::uint64_t i = 0; i < n; ++i) {
    const Level& level = levels[i];
    // The discount factor to fit is the one at the end of step i, at time (i+1)·dt.
    const double time = static_cast<double>(static_cast<std::uint32_t>(i + 1)) * dt;
    Num sum(0.0);
    for (std::int32_t j = level.lo; j <= level.hi; ++j) {
      if (!level.has(j)) continue;
      // Node j's short rate over the step is j·dx_i plus the step's shift. This sum is therefore
      // the level's one-step discount before the shift is applied.
      sum += prices[level.at(j)] * ad::exp(-(static_cast<double>(j) * dt) * spacing[i]);
    }
    KX_TRY(discount, inputs.curve->discount_factor_from_time(time));
    if (!(ad::value(discount) > 0.0)) {
      return std::unexpected(
          KXError::invalid_value("Bond lattice requires positive discount factors"));
    }
    // The shift α_i makes sum·exp(−α_i·dt) equal the curve's discount factor. Example: a sum of
    // 0.99 against a discount factor of 0.98 gives α_i = ln(0.99/0.98)/dt, about 0.0102/dt.
    shifts[i] = ad::log(sum / discount) / dt;
    const Level& next = levels[i + 1];
    // State prices flow forward: each node's price, discounted at its own rate, is split over its
    // three targets by their probabilities.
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
  // step runs from n − 1 down to 0; the post-decrement test stops before wrapping below zero.
  for (std::uint64_t step = n; step-- > 0;) {
    const Level& level = levels[step];
    const Level& next = levels[step + 1];
    std::vector<Num> current(level.reached.size(), Num(0.0));
    for (std::int32_t j = level.lo; j <= level.hi; ++j) {
      if (!level.has(j)) continue;
      const Transition<Num>& tr = transitions[step][level.at(j)];
      for (std::int32_t t : tr.targets) {
        // Construction flags every target as reached, and the indexing below relies on that.
        if (!next.has(t))
          return std::unexpected(KXError::not_found("Missing Hull-White lattice node value"));
      }
      const Num continuation = tr.probabilities[0] * values[next.at(tr.targets[0])] +
                               tr.probabilities[1] * values[next.at(tr.targets[1])] +
                               tr.probabilities[2] * values[next.at(tr.targets[2])];
      // The spread is added to the node's short rate for this one step.
      Num discounted =
          continuation *
          ad::exp(-((static_cast<double>(j) * spacing[step] + shifts[step]) + spread) * dt);
      // A call price caps the discounted continuation, and a NaN call price means the bond cannot
      // be called at this step. The step's own amount is added after the cap.
      if (const auto& call = grid.call_prices[step]; call && !std::isnan(*call)) {
        discounted = ad::min(discounted, Num(*call));
      }
      current[level.at(j)] = discounted + grid.amounts[step];
    }
    values = std::move(current);
  }
  // The root is the only node of level 0.
  if (!levels[0].has(0))
    return std::unexpected(KXError::not_found("Hull-White lattice root is missing"));
  return values[levels[0].at(0)];
}

// Instantiated for double and for duals; the compact path below passes the dual one to
// record_callable_valuation.
template utils::Result<double> hull_white_lattice_value(const CallableBondModel<double>&,
                                                        const BondValuationInputs<double>&,
                                                        const double&);
template utils::Result<ad::Dual> hull_white_lattice_value(const CallableBondModel<ad::Dual>&,
                                                          const BondValuationInputs<ad::Dual>&,
                                                          const ad::Dual&);

namespace {

// One node's branching before the clamps and the renormalisation, as the lattice computes it.
struct RawBranch {
  // The same formulas as the lattice, kept on doubles so that the adjoint can recompute a node's
  // raw probabilities and intermediate terms after the forward passes.
  std::int32_t k = 0;
  double eta = 0.0, a1 = 0.0, b1 = 0.0;
  std::array<double, 3> p{};  // (down, middle, up)
};

RawBranch raw_branch(std::int32_t j, double dx_prev, double dx, double v, double d) {
  RawBranch r;
  const double mean = (static_cast<double>(j) * dx_prev) * d;
  r.k = round_to_node(mean / dx);
  r.eta = mean - static_cast<double>(r.k) * dx;
  r.a1 = r.eta / (2.0 * dx);
  r.b1 = r.eta * r.eta / (6.0 * v);
  // Ordered (down, middle, up), these are the same numbers as p_down, p_mid and p_up in the
  // lattice.
  r.p = {(r.b1 + 1.0 / 6.0) - r.a1, 2.0 / 3.0 - 2.0 * r.b1, r.a1 + (r.b1 + 1.0 / 6.0)};
  return r;
}

// The clamped probabilities (the AD maximum against 0 keeps the first operand on a tie).
std::array<double, 3> clamped(const std::array<double, 3>& p) {
  // A probability of exactly 0 is kept as it is, matching the lattice's AD maximum.
  return {p[0] >= 0.0 ? p[0] : 0.0, p[1] >= 0.0 ? p[1] : 0.0, p[2] >= 0.0 ? p[2] : 0.0};
}

// A node's branching after clamping and renormalisation, with target nodes in the same order as
// the probabilities.
struct Branch {
  std::array<double, 3> p{};         // renormalised (down, middle, up)
  std::array<std::int32_t, 3> to{};  // their target nodes
};

// The lattice on doubles with every level's state prices and node values kept, then the
// adjoint of the three passes in reverse: backward induction, curve fitting, construction.
template <class Discount>
utils::Result<CallableValueAdjoint> lattice_adjoint(const BondEventGrid<double>& grid,
                                                    const std::vector<double>& v, double d,
                                                    double dt, Discount&& discount_at,
                                                    double spread, bool with_adjoint) {
  // v holds one variance per step, and discount_at(i, t) gives the discount factor for step i at
  // time t. With with_adjoint false, the function stops after the value.
  const std::uint64_t n = grid.steps;
  const bool deterministic = std::ranges::all_of(v, [](double x) { return x <= kTinyVariance; });
  std::vector<double> spacing(n + 1, 0.0);
  std::vector<Level> levels(n + 1);
  std::vector<std::vector<Branch>> branches(n);
  levels[0].reached = {1};
  if (deterministic) {
    for (std::uint64_t i = 0; i < n; ++i) {
      branches[i] = {Branch{{0.0, 1.0, 0.0}, {0, 0, 0}}};
      levels[i + 1].reached = {1};
    }
  } else {
    spacing[0] = std::sqrt(3.0 * v[0]);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (!(v[i] > kTinyVariance)) {
        return std::unexpected(KXError::invalid_value(
            "Hull-White tree requires positive variance on each stochastic interval"));
      }
      const double dx = std::sqrt(3.0 * v[i]);
      const Level& level = levels[i];
      // Filled in node order, a placeholder for a node not reached.
      auto& step = branches[i];
      // step gets one entry per slot of the level, placeholders included, so step[at(j)] lines up
      // with the level.
      step.reserve(level.reached.size());
      std::int32_t lo = std::numeric_limits<std::int32_t>::max(),
                   hi = std::numeric_limits<std::int32_t>::min();
      // A step with the previous step's spacing and variance branches every node as it did.
      const bool repeats = i > 0 && spacing[i] == spacing[i - 1] && v[i] == v[i - 1];
      for (std::int32_t j = level.lo; j <= level.hi; ++j) {
        if (!level.has(j)) {
          step.emplace_back();
          continue;
        }
        // raw_branch depends only on j, the previous spacing, the variance and d. Equal spacing
        // with equal variance also means equal dx, so a node present at the previous level copies
        // that level's branch.
        if (repeats && levels[i - 1].has(j)) {
          const Branch& before = step.emplace_back(branches[i - 1][levels[i - 1].at(j)]);
          lo = std::min(lo, before.to[0]);
          hi = std::max(hi, before.to[2]);
          continue;
        }
        const RawBranch r = raw_branch(j, spacing[i], dx, v[i], d);
        if (r.p[2] < -1e-12 || r.p[0] < -1e-12 || r.p[1] < -1e-12) {
          return std::unexpected(KXError::invalid_value(
              "Hull-White lattice produced a negative transition probability"));
        }
        const std::array<double, 3> c = clamped(r.p);
        // Summed in the same order as in the dual lattice.
        const double total = (c[1] + c[0]) + c[2];
        step.push_back(Branch{{c[0] / total, c[1] / total, c[2] / total}, {r.k - 1, r.k, r.k + 1}});
        lo = std::min(lo, r.k - 1);
        hi = std::max(hi, r.k + 1);
      }
      Level& next = levels[i + 1];
      next.lo = lo;
      next.hi = hi;
      next.reached.assign(static_cast<std::size_t>(hi - lo + 1), 0);
      for (std::int32_t j = level.lo; j <= level.hi; ++j) {
        if (!level.has(j)) continue;
        for (std::int32_t t : step[level.at(j)].to) next.reached[next.at(t)] = 1;
      }
      spacing[i + 1] = dx;
    }
  }
  // Visits each reached node of a level with its index j and its slot.
  auto each = [](const Level& level, auto&& f) {
    for (std::int32_t j = level.lo; j <= level.hi; ++j)
      if (level.has(j)) f(j, level.at(j));
  };

  // ---- Curve fitting, every level's state prices kept, with each node's decay
  // exp(−j·Δt·Δx_i): the node's one-step discount factor is its decay times exp(−α_i·Δt).
  // Levels of equal spacing share one table of decays over every node of the lattice.
  std::vector<std::vector<double>> prices(n + 1), tables;
  std::vector<double> shifts(n), sums(n), discounts(n), shift_factors(n);
  std::vector<std::size_t> table_of(n);
  // lowest and highest span every node of levels 0 to n − 1, the levels that take a step. Each
  // decay table covers that whole span.
  std::int32_t lowest = 0, highest = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    lowest = std::min(lowest, levels[i].lo);
    highest = std::max(highest, levels[i].hi);
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    // Consecutive steps with equal spacing reuse the previous table. In the deterministic case
    // every spacing is 0, so one table of ones serves all steps.
    if (i > 0 && spacing[i] == spacing[i - 1]) {
      table_of[i] = table_of[i - 1];
      continue;
    }
    table_of[i] = tables.size();
    std::vector<double>& table =
        tables.emplace_back(static_cast<std::size_t>(highest - lowest + 1));
    for (std::int32_t j = lowest; j <= highest; ++j) {
      table[static_cast<std::size_t>(j - lowest)] =
          std::exp(-(static_cast<double>(j) * dt) * spacing[i]);
    }
  }
  // The decay of the node at position `at` of level i.
  auto decay = [&](std::uint64_t i, std::size_t at) {
    // Slot at of level i is node lo + at, found in the table at offset (lo − lowest) + at.
    return tables[table_of[i]][static_cast<std::size_t>(levels[i].lo - lowest) + at];
  };
  prices[0] = {1.0};
  for (std::uint64_t i = 0; i < n; ++i) {
    const Level& level = levels[i];
    const double time = static_cast<double>(static_cast<std::uint32_t>(i + 1)) * dt;
    double sum = 0.0;
    each(level, [&](std::int32_t, std::size_t at) { sum += prices[i][at] * decay(i, at); });
    KX_TRY(discount, discount_at(i, time));
    if (!(discount > 0.0)) {
      return std::unexpected(
          KXError::invalid_value("Bond lattice requires positive discount factors"));
    }
    sums[i] = sum;
    discounts[i] = discount;
    shifts[i] = std::log(sum / discount) / dt;
    // shift_factors[i] is exp(−α_i·dt), so decay times shift factor is the node's one-step
    // discount factor.
    shift_factors[i] = std::exp(-shifts[i] * dt);
    const Level& next = levels[i + 1];
    prices[i + 1].assign(next.reached.size(), 0.0);
    each(level, [&](std::int32_t, std::size_t at) {
      const Branch& b = branches[i][at];
      // Forward induction as in the dual lattice, with every level's state prices kept for the
      // adjoint.
      const double w = decay(i, at) * shift_factors[i] * prices[i][at];
      for (int t = 0; t < 3; ++t) prices[i + 1][next.at(b.to[t])] += b.p[t] * w;
    });
  }

  // ---- Backward induction, every level's node values kept. The discounted continuation of a
  // node, before the call, is recomputed the same way by the adjoint.
  std::vector<double> spread_factors(n);
  // Combines the shift and the spread, so a node's backward discount factor is its decay times
  // this factor.
  for (std::uint64_t i = 0; i < n; ++i) spread_factors[i] = std::exp(-(shifts[i] + spread) * dt);
  // Returns the probability-weighted next values before discounting and writes the node's discount
  // factor into factor. The backward pass and its adjoint both call it, so both see the same
  // numbers.
  auto continuation = [&](std::uint64_t i, std::size_t at, const std::vector<double>& next_values,
                          double& factor) {
    const Branch& b = branches[i][at];
    const Level& next = levels[i + 1];
    const double c = b.p[0] * next_values[next.at(b.to[0])] +
                     b.p[1] * next_values[next.at(b.to[1])] +
                     b.p[2] * next_values[next.at(b.to[2])];
    factor = decay(i, at) * spread_factors[i];
    return c;
  };
  auto calls_at = [&](std::uint64_t i, double discounted) {
    const auto& call = grid.call_prices[i];
    // True when the call binds, ties included; a binding call passes no adjoint to the
    // continuation.
    return call && !std::isnan(*call) && !(discounted < *call);
  };
  std::vector<std::vector<double>> values(n + 1);
  values[n].assign(levels[n].reached.size(), grid.amounts[n]);
  for (std::uint64_t i = n; i-- > 0;) {
    values[i].assign(levels[i].reached.size(), 0.0);
    each(levels[i], [&](std::int32_t, std::size_t at) {
      double factor = 0.0;
      const double c = continuation(i, at, values[i + 1], factor);
      double discounted = c * factor;
      if (const auto& call = grid.call_prices[i]; call && !std::isnan(*call))
        discounted = std::min(discounted, *call);
      values[i][at] = discounted + grid.amounts[i];
    });
  }
  if (!levels[0].has(0))
    return std::unexpected(KXError::not_found("Hull-White lattice root is missing"));

  CallableValueAdjoint out;
  out.value = values[0][levels[0].at(0)];
  // Without the adjoint, only the root value is returned, as the plain pricer needs.
  if (!with_adjoint) return out;
  // The adjoint has one entry per amount (n + 1), one per variance and one per discount factor (n
  // each), plus one for the spread.
  out.amounts.assign(n + 1, 0.0);
  out.variances.assign(n, 0.0);
  out.discounts.assign(n, 0.0);
  std::vector<double> spacing_bar(n + 1, 0.0), shift_bar(n, 0.0);

  // ---- Adjoint of the backward induction, from the root outwards; each node's continuation
  // adjoint is kept for the probabilities.
  std::vector<std::vector<double>> continuation_bar(n);
  std::vector<double> value_bar(levels[0].reached.size(), 0.0);
  // The value adjoint starts at 1 on the root and is pushed outwards level by level, the reverse
  // of the backward induction.
  value_bar[levels[0].at(0)] = 1.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const Level& next = levels[i + 1];
    std::vector<double> next_bar(next.reached.size(), 0.0);
    continuation_bar[i].assign(levels[i].reached.size(), 0.0);
    each(levels[i], [&](std::int32_t j, std::size_t at) {
      const double vb = value_bar[at];
      // Each node adds its step's amount with weight 1. A step's amount adjoint is therefore the
      // sum of its nodes' value adjoints.
      out.amounts[i] += vb;
      double factor = 0.0;
      const double c = continuation(i, at, values[i + 1], factor);
      const double discounted = c * factor;
      const double db = calls_at(i, discounted) ? 0.0 : vb;
      const double cb = db * factor;
      continuation_bar[i][at] = cb;
      // discounted = c·exp(−(j·dx_i + α_i + s)·dt), so its derivative along the exponent is
      // −dt·discounted. That derivative is taken times j for the spacing, and once each for the
      // shift and the spread.
      const double r = db * discounted * -dt;
      spacing_bar[i] += r * static_cast<double>(j);
      shift_bar[i] += r;
      out.spread += r;
      const Branch& b = branches[i][at];
      // Each target's value adjoint gets the continuation adjoint times its branch probability.
      for (int t = 0; t < 3; ++t) next_bar[next.at(b.to[t])] += cb * b.p[t];
    });
    value_bar = std::move(next_bar);
  }
  // The last level's values are the final amount itself, so all their adjoints land on that
  // amount.
  for (double vb : value_bar) out.amounts[n] += vb;

  // ---- Adjoint of the curve fitting and of the construction, from the last step back.
  // The branching formulas of steps with equal spacing and variance, kept by node.
  std::vector<RawBranch> raws(static_cast<std::size_t>(highest - lowest + 1));
  std::vector<char> raw_known(raws.size(), 0);
  // NaN never compares equal, so the first step processed always recomputes the raw branches.
  double raw_spacing = std::numeric_limits<double>::quiet_NaN(), raw_variance = raw_spacing;
  std::vector<double> price_bar_next(levels[n].reached.size(), 0.0);
  for (std::uint64_t i = n; i-- > 0;) {
    // Raw branches stay cached by node slot while consecutive steps keep the same spacing and
    // variance. The cache is cleared when either one changes.
    if (!deterministic && !(spacing[i] == raw_spacing && v[i] == raw_variance)) {
      raw_spacing = spacing[i];
      raw_variance = v[i];
      std::fill(raw_known.begin(), raw_known.end(), 0);
    }
    const Level& level = levels[i];
    const Level& next = levels[i + 1];
    std::vector<double> price_bar(level.reached.size(), 0.0);
    const double dx = deterministic ? 0.0 : std::sqrt(3.0 * v[i]);
    // Step i's state prices feed level i + 1 through w. Level i + 1's price adjoint is complete
    // once its own step has been processed, so going from the last step back visits each level
    // after everything that reads it.
    each(level, [&](std::int32_t j, std::size_t at) {
      const Branch& b = branches[i][at];
      const double jd = static_cast<double>(j);
      const double e = decay(i, at) * shift_factors[i];
      const double w = e * prices[i][at];
      double wb = 0.0;
      std::array<double, 3> pb{};
      for (int t = 0; t < 3; ++t) {
        const std::size_t target = next.at(b.to[t]);
        wb += b.p[t] * price_bar_next[target];
        // A branch probability reaches the value through both passes. It enters the forward state
        // prices as w times the target's price adjoint, and the backward continuation as the
        // continuation adjoint times the target's value.
        pb[t] = w * price_bar_next[target] + continuation_bar[i][at] * values[i + 1][target];
      }
      price_bar[at] += wb * e;
      const double r = wb * w * -dt;
      spacing_bar[i] += r * jd;
      shift_bar[i] += r;
      // Fixed deterministic probabilities have no adjoint to pass on.
      if (deterministic) return;
      // Renormalisation, clamps, then the branching formulas.
      const auto slot = static_cast<std::size_t>(j - lowest);
      if (!raw_known[slot]) {
        raws[slot] = raw_branch(j, spacing[i], dx, v[i], d);
        raw_known[slot] = 1;
      }
      const RawBranch& raw = raws[slot];
      const std::array<double, 3> c = clamped(raw.p);
      const double total = (c[1] + c[0]) + c[2];
      // Adjoint of p_t = c_t/total: each raw probability gets pb_t/total − Σ pb·c/total². A
      // clamped or zero probability gets nothing.
      const double dot = pb[0] * c[0] + pb[1] * c[1] + pb[2] * c[2];
      std::array<double, 3> rb{};
      for (int t = 0; t < 3; ++t)
        rb[t] = raw.p[t] > 0.0 ? pb[t] / total - dot / (total * total) : 0.0;
      // Follows from p_up = a1 + b1 + 1/6, p_down = b1 + 1/6 − a1 and p_mid = 2/3 − 2·b1.
      const double a1b = rb[2] - rb[0];
      const double b1b = rb[2] + rb[0] - 2.0 * rb[1];
      // Follows from a1 = eta/(2·dx) and b1 = eta²/(6·v).
      const double eta_b = a1b / (2.0 * dx) + b1b * 2.0 * raw.eta / (6.0 * v[i]);
      // dx enters through a1 and through eta = mean − k·dx. k, being a rounding, is held fixed.
      const double dx_b = -a1b * raw.a1 / dx - static_cast<double>(raw.k) * eta_b;
      // v enters directly through b1 and through dx = √(3v), whose derivative with respect to v is
      // 1.5/dx.
      out.variances[i] += -b1b * raw.b1 / v[i] + dx_b * 1.5 / dx;
      // mean = j·spacing[i]·d ties eta to the spacing of level i.
      spacing_bar[i] += eta_b * jd * d;
    });
    // α_i = ln(S_i / P_i) / Δt.
    const double sum_b = shift_bar[i] / (dt * sums[i]);
    out.discounts[i] = -shift_bar[i] / (dt * discounts[i]);
    each(level, [&](std::int32_t j, std::size_t at) {
      const double jd = static_cast<double>(j);
      const double f = decay(i, at);
      // From S_i = Σ price × exp(−j·dt·dx_i): each price gets the decay, and the spacing gets
      // price × decay × (−j·dt).
      price_bar[at] += sum_b * f;
      spacing_bar[i] += sum_b * prices[i][at] * f * -(jd * dt);
    });
    price_bar_next = std::move(price_bar);
  }
  // Δx_0 = √(3·v_0) and Δx_(i+1) = √(3·v_i).
  if (!deterministic) {
    // Level 0's spacing comes from v_0, and level i's spacing, for i ≥ 1, comes from v_(i−1).
    // spacing_bar[n] is never filled, because level n takes no step.
    out.variances[0] += spacing_bar[0] * 1.5 / spacing[0];
    for (std::uint64_t i = 1; i < n; ++i) out.variances[i - 1] += spacing_bar[i] * 1.5 / spacing[i];
  }
  return out;
}

}  // namespace

// The value on doubles through the kept-level lattice, with its adjoint pass switched off. The
// step index passed to the discount callable is ignored here.
utils::Result<double> hull_white_lattice_value_plain(const CallableBondModel<double>& model,
                                                     const BondValuationInputs<double>& inputs,
                                                     double spread) {
  KX_TRY(steps,
         callable_steps<double>(model, inputs, nullptr, "Bond lattice step count exceeds u32"));
  const BondEventGrid<double>& grid = steps.grid;
  const double dt = steps.dt;
  const double d = steps.decay;
  const std::vector<double>& variances = steps.variances;
  auto discount = [&](std::uint64_t, double time) {
    return inputs.curve->discount_factor_from_time(time);
  };
  KX_TRY(result, lattice_adjoint(grid, variances, d, dt, discount, spread, false));
  return result.value;
}

// Passes record_callable_valuation two ways to value the bond: the double lattice with its
// adjoint, and the lattice on duals.
utils::Result<ad::Dual> hull_white_lattice_value_compact(
    const CallableBondModel<ad::Dual>& model, const BondValuationInputs<ad::Dual>& inputs,
    const ad::Dual& spread) {
  KX_TRY(steps,
         callable_steps<ad::Dual>(model, inputs, nullptr, "Bond lattice step count exceeds u32"));
  const BondEventGrid<ad::Dual>& grid = steps.grid;
  const double dt = steps.dt;
  const double d = steps.decay;
  const std::vector<ad::Dual>& variances = steps.variances;
  return record_callable_valuation(
      grid, variances, *inputs.curve, spread,
      [&](const BondEventGrid<double>& g, const std::vector<double>& v, auto& discount, double s) {
        return lattice_adjoint(g, v, d, dt, discount, s, true);
      },
      [&] { return hull_white_lattice_value(model, inputs, spread); });
}

utils::Result<PreparedBond<TreeBasedBondPricer::Model<double>>> TreeBasedBondPricer::prepare(
    const instruments::SteppedCouponBondTrade& trade, const indices::MarketIndex& discount_index,
    const core::MarketDataProvider& provider) const {
  // A bond with no call schedule needs only its contractual market data and carries no model.
  if (trade.bond.call_schedule.empty()) {
    KX_TRY(market, provider.handle_request(contractual_market_request(
                       trade.bond.leg, discount_index, provider.evaluation_date())));
    return PreparedBond<Model<double>>{std::move(market), std::nullopt};
  }
  KX_TRY(configuration, pricer_configuration(trade, provider));
  // A callable bond is refused unless its configuration names the tree-based pricer, whose time
  // grid then shapes the lattice.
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
