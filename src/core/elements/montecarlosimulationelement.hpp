// Pre-simulated Monte Carlo paths held by the market. Paths are the costliest object to make, so
// every copy of the element shares them.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/elements/sharedhandle.hpp"
#include "core/pillars.hpp"
#include "indices/marketindex.hpp"
#include "models/hullwhite/hullwhitecalibrationquality.hpp"
#include "simulations/simulation.hpp"

namespace kestrix::core {

class ADMonteCarloSimulationElement : public simulations::MonteCarloSimulation, public Pillars {};

using SimulationHandle = SharedHandle<ADMonteCarloSimulationElement>;

struct MonteCarloSimulationElement {
  MonteCarloSimulationElement(
      indices::MarketIndex index, SimulationHandle simulation,
      std::optional<std::vector<models::HullWhiteCalibrationRecord>> records = std::nullopt)
      : calibration_records(std::move(records)),
        market_index(std::move(index)),
        handle(std::move(simulation)) {}

  // The report of a calibrated Hull-White model; none for other models.
  std::optional<std::vector<models::HullWhiteCalibrationRecord>> calibration_records;
  indices::MarketIndex market_index;
  SimulationHandle handle;
};

}  // namespace kestrix::core
