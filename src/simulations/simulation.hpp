// The stored Monte Carlo simulation as its readers see it: paths of the model state on a date grid.
#pragma once

#include <cstddef>
#include <vector>

#include "ad/dual.hpp"
#include "indices/marketindex.hpp"
#include "time/date.hpp"

namespace kestrix::simulations {

class MonteCarloSimulation {
 public:
  virtual ~MonteCarloSimulation() = default;

  // One sequence per path, one number per grid date.
  [[nodiscard]] virtual const std::vector<std::vector<ad::Dual>>& path() const = 0;
  [[nodiscard]] virtual std::size_t n_paths() const = 0;
  [[nodiscard]] virtual const std::vector<time::Date>& dates() const = 0;
  // The mean time step: the last grid time over the number of grid dates.
  [[nodiscard]] virtual double dt() const = 0;
  [[nodiscard]] virtual indices::MarketIndex market_index() const = 0;

 protected:
  MonteCarloSimulation() = default;
  MonteCarloSimulation(const MonteCarloSimulation&) = default;
  MonteCarloSimulation& operator=(const MonteCarloSimulation&) = default;
};

}  // namespace kestrix::simulations
