// The recorded valuation of a callable bond as one tape node: both engines run their induction
// on doubles, take the value's partial derivatives to the numbers they read by a hand-written
// adjoint of those double steps, and tie the value to those numbers with these partials. A
// straight recording of the induction would put millions of nodes on the tape.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "pricers/fixedincome/bondevents.hpp"
#include "rates/yieldtermstructure/interestratestermstructure.hpp"
#include "utils/errors.hpp"

namespace kestrix::pricers {

// A callable-bond value and its partial derivatives to the amounts paid at each step (n + 1),
// the step variances of the state (n), the curve's discount factors at the ends of the steps
// (n) and the spread.
struct CallableValueAdjoint {
  double value = 0.0;
  std::vector<double> amounts;
  std::vector<double> variances;
  std::vector<double> discounts;
  double spread = 0.0;
};

// The grid with the amounts' values.
[[nodiscard]] BondEventGrid<double> primal_grid(const BondEventGrid<ad::Dual>& grid);

// The value as one node whose children are the AD numbers with their partials; a constant
// while the calling thread's tape does not record.
[[nodiscard]] ad::Dual record_callable_value(const CallableValueAdjoint& adjoint,
                                             const BondEventGrid<ad::Dual>& grid,
                                             std::span<const ad::Dual> variances,
                                             std::span<const ad::Dual> discounts,
                                             const ad::Dual& spread);

// Runs `run` (grid, variances, discount lookup, spread) → Result<CallableValueAdjoint> on the
// values of the AD inputs and records its value as one node. The lookup (step index i, time of
// step i + 1) → Result<double> reads the curve's AD discount factor, keeping it as an input.
// Inputs with forward-mode directions take `straight`, the operation-by-operation recording.
template <class Run, class Straight>
[[nodiscard]] utils::Result<ad::Dual> record_callable_valuation(
    const BondEventGrid<ad::Dual>& grid, const std::vector<ad::Dual>& variances,
    const rates::InterestRatesTermStructure<ad::Dual>& curve, const ad::Dual& spread, Run&& run,
    Straight&& straight) {
  std::vector<ad::Dual> discounts;
  discounts.reserve(grid.steps);
  auto discount = [&](std::uint64_t, double time) -> utils::Result<double> {
    KX_TRY(p, curve.discount_factor_from_time(time));
    discounts.push_back(p);
    return p.value();
  };
  std::vector<double> plain_variances(variances.size());
  for (std::size_t i = 0; i < variances.size(); ++i) plain_variances[i] = variances[i].value();
  KX_TRY(adjoint, run(primal_grid(grid), plain_variances, discount, spread.value()));
  bool directions = ad::has_directions(spread);
  for (const ad::Dual& x : grid.amounts) directions = directions || ad::has_directions(x);
  for (const ad::Dual& x : variances) directions = directions || ad::has_directions(x);
  for (const ad::Dual& x : discounts) directions = directions || ad::has_directions(x);
  if (directions) return straight();
  return record_callable_value(adjoint, grid, variances, discounts, spread);
}

}  // namespace kestrix::pricers
