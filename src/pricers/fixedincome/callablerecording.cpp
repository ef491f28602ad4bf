// One node for a callable bond's recorded value.
#include "pricers/fixedincome/callablerecording.hpp"

#include "ad/dual.hpp"

namespace kestrix::pricers {

// Keeps each amount's value in order and drops its derivatives; call prices, horizon and step
// count are copied as they stand.
BondEventGrid<double> primal_grid(const BondEventGrid<ad::Dual>& grid) {
  BondEventGrid<double> out;
  out.amounts.reserve(grid.amounts.size());
  for (const ad::Dual& a : grid.amounts) out.amounts.push_back(a.value());
  out.call_prices = grid.call_prices;
  out.horizon = grid.horizon;
  out.steps = grid.steps;
  return out;
}

ad::Dual record_callable_value(const CallableValueAdjoint& adjoint,
                               const BondEventGrid<ad::Dual>& grid,
                               std::span<const ad::Dual> variances,
                               std::span<const ad::Dual> discounts, const ad::Dual& spread) {
  ad::NodeWriter node;
  // With no tape recording, the value comes back as a constant without children.
  if (!node.recording()) return ad::Dual(adjoint.value);
  // Only live nodes of this tape become children; a zero partial adds nothing to a sweep.
  auto add = [&](const ad::Dual& x, double partial) {
    if (partial != 0.0) node.add(x, partial);
  };
  // Each loop stops at the shorter of its two lists, so a length mismatch drops trailing partials
  // instead of reading past either list.
  for (std::size_t j = 0; j < grid.amounts.size() && j < adjoint.amounts.size(); ++j)
    add(grid.amounts[j], adjoint.amounts[j]);
  for (std::size_t i = 0; i < variances.size() && i < adjoint.variances.size(); ++i)
    add(variances[i], adjoint.variances[i]);
  for (std::size_t i = 0; i < discounts.size() && i < adjoint.discounts.size(); ++i)
    add(discounts[i], adjoint.discounts[i]);
  add(spread, adjoint.spread);
  // The node's value is the adjoint's double value, not a value recomputed from its children.
  return node.finish(adjoint.value);
}

}  // namespace kestrix::pricers
