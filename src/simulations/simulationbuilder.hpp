// Turns simulation definitions into stored Monte Carlo simulations: a date grid over the horizon,
// the definition's one-factor model on the plain discount curve, and seeded pseudo-random paths.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/marketdatahandling/constructedelementstore.hpp"
#include "models/modelconfiguration.hpp"
#include "models/montecarloengine.hpp"
#include "quotes/fixingstore.hpp"
#include "quotes/quote.hpp"
#include "quotes/quoteselector.hpp"
#include "utils/errors.hpp"

namespace kestrix::simulations {

using SimulationMap = core::ElementMap<core::MonteCarloSimulationElement>;

class SimulationBuilder {
 public:
  // One element per definition, in list order, a later definition of an index replacing an
  // earlier one. The first failure ends the build and nothing is returned.
  [[nodiscard]] static utils::Result<SimulationMap> build(
      std::span<const models::SimulationConfiguration> definitions,
      const core::ConstructedElementStore& store, const quotes::QuoteSelector& quotes,
      const quotes::FixingStore& fixings, quotes::Level level);
  [[nodiscard]] static utils::Result<core::MonteCarloSimulationElement> build_one(
      const models::SimulationConfiguration& definition, const core::ConstructedElementStore& store,
      const quotes::QuoteSelector& quotes, const quotes::FixingStore& fixings, quotes::Level level);
};

// n_paths paths over `times`: path k takes the k-th block of times.size() standard normals of one
// ChaCha stream seeded by `seed`; one draw buffer serves every path.
[[nodiscard]] utils::Result<std::vector<std::vector<double>>> generate_paths(
    const models::PathGenerator& model, std::span<const double> times, std::uint64_t n_paths,
    std::uint64_t seed);

}  // namespace kestrix::simulations
