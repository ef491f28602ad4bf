// Reads of one scenario's discount factors, forwards, FX rates and spots by index, checked
// against what the scenario holds.
#include "scripting/data/simulationdata.hpp"

#include <string_view>

#include <fmt/format.h>

namespace kestrix::scripting {

namespace {

utils::Result<ad::Dual> lookup(const std::vector<ad::Dual>& values, std::size_t index,
                               std::string_view what) {
  if (index >= values.size()) {
    return std::unexpected(utils::KXError::not_found(fmt::format(
        "{0} at index {1}; scenario contains {2} {0} observations", what, index, values.size())));
  }
  return values[index];
}

}  // namespace

utils::Result<ad::Dual> SimulationData::get_df(std::size_t index) const {
  return lookup(discount_factors, index, "discount factor");
}

utils::Result<ad::Dual> SimulationData::get_fwd(std::size_t index) const {
  return lookup(forward_rates, index, "forward rate");
}

utils::Result<ad::Dual> SimulationData::get_fx(std::size_t index) const {
  return lookup(fx_rates, index, "FX rate");
}

utils::Result<ad::Dual> SimulationData::get_spot(std::size_t index) const {
  return lookup(spots, index, "spot");
}

}  // namespace kestrix::scripting
