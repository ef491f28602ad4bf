// Pre-simulated Monte Carlo paths held by the market. Paths are the costliest object to make, so
// every copy of the element shares them.
#pragma once

#include <cstddef>
#include <utility>

#include "core/elements/sharedhandle.hpp"
#include "core/pillars.hpp"
#include "indices/marketindex.hpp"

namespace kestrix::core {

class ADMonteCarloSimulationElement : public Pillars {
 public:
  [[nodiscard]] virtual indices::MarketIndex market_index() const = 0;
  [[nodiscard]] virtual std::size_t n_paths() const = 0;
};

using SimulationHandle = SharedHandle<ADMonteCarloSimulationElement>;

struct MonteCarloSimulationElement {
  MonteCarloSimulationElement(indices::MarketIndex index, SimulationHandle simulation)
      : market_index(std::move(index)), handle(std::move(simulation)) {}

  indices::MarketIndex market_index;
  SimulationHandle handle;
};

}  // namespace kestrix::core
