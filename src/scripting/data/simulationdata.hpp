// The market data of one script event on one simulated path; a scenario is one per event.
#pragma once

#include <cstddef>
#include <vector>

#include "ad/dual.hpp"
#include "utils/errors.hpp"

namespace kestrix::scripting {

struct SimulationData {
  // One value per request of each kind of the event, at the request index the variable indexer
  // stored in the tree.
  std::vector<ad::Dual> discount_factors;
  std::vector<ad::Dual> forward_rates;
  std::vector<ad::Dual> fx_rates;
  std::vector<ad::Dual> spots;
  // The event's payments are divided by it.
  ad::Dual numeraire{1.0};

  [[nodiscard]] utils::Result<ad::Dual> get_df(std::size_t index) const;
  [[nodiscard]] utils::Result<ad::Dual> get_fwd(std::size_t index) const;
  [[nodiscard]] utils::Result<ad::Dual> get_fx(std::size_t index) const;
  [[nodiscard]] utils::Result<ad::Dual> get_spot(std::size_t index) const;
};

}  // namespace kestrix::scripting
