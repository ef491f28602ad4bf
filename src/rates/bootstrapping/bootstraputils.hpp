// Helpers of the multi-curve bootstrap: the order in which curves are built, and how a solved
// curve depends on one curve built before it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "indices/marketindex.hpp"
#include "math/solvers/solvertraits.hpp"
#include "rates/bootstrapping/bootstrapdiscountpolicy.hpp"
#include "rates/bootstrapping/curveconfiguration.hpp"
#include "utils/errors.hpp"

namespace kestrix::rates {

// Every curve after the configured curves it depends on (Kahn's algorithm, first in first out).
// The queue is seeded and extended in definition order, so the result is the same on every run.
// The definitions are resolved and carry distinct market indices.
[[nodiscard]] utils::Result<std::vector<indices::MarketIndex>> dependency_order(
    std::span<const CurveConfiguration> definitions, const BootstrapDiscountPolicy& policy);

// The sensitivities of a curve's variables to one parent's pillars (n by m), of the parent's
// pillars to its pillar values (m by K), the parent's K values and their labels.
struct CrossCurveDep {
  math::Matrix c;
  math::Matrix p;
  std::optional<std::vector<double>> values;
  std::vector<std::string> labels;
};

}  // namespace kestrix::rates
