// A generated simulation keeps its plain paths as AD leaves, one per value.
#include "simulations/generatedsimulation.hpp"

namespace kestrix::simulations {

GeneratedMonteCarloSimulation::GeneratedMonteCarloSimulation(
    std::vector<time::Date> dates, const std::vector<std::vector<double>>& paths,
    indices::MarketIndex market_index, double dt)
    : dates_(std::move(dates)), market_index_(std::move(market_index)), dt_(dt) {
  paths_.reserve(paths.size());
  for (const auto& plain : paths) {
    std::vector<ad::Dual>& stored = paths_.emplace_back();
    stored.reserve(plain.size());
    for (const double value : plain) stored.push_back(ad::Dual::new_leaf(value));
  }
}

}  // namespace kestrix::simulations
