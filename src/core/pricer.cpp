// Sensitivities from one reverse sweep.
#include "core/pricer.hpp"

namespace kestrix::core {

utils::Result<SensitivityMap> sweep_sensitivities(const PricerState& state,
                                                  std::span<const Pillars* const> elements) {
  if (!state.value)
    return std::unexpected(utils::KXError::unexpected("No recorded value to sweep from"));
  KX_CHECK(state.value->backward_to_mark());
  std::vector<std::string> labels;
  std::vector<double> values;
  for (const Pillars* element : elements) {
    auto pillars = element->pillars();
    if (!pillars) continue;
    for (const auto& [label, input] : *pillars) {
      KX_TRY(adjoint, input->adjoint());
      labels.push_back(label);
      values.push_back(adjoint.val.val);
    }
  }
  KX_TRY(fx, state.get_fx_sensitivities());
  for (auto& [label, value] : fx) {
    labels.push_back(std::move(label));
    values.push_back(value);
  }
  return SensitivityMap{}.with_instrument_keys(labels).with_exposure(values).aggregate();
}

}  // namespace kestrix::core
