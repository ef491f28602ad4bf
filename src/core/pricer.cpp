// Sensitivities from one reverse sweep.
#include "core/pricer.hpp"

namespace kestrix::core {

utils::Result<SensitivityRows> sweep_rows(const PricerState& state,
                                          std::span<const Pillars* const> elements) {
  // The error is returned before the tape is read.
  if (!state.value)
    return std::unexpected(utils::KXError::unexpected("No recorded value to sweep from"));
  // The adjoints must be swept to the mark before any rows are labelled. Labels are read from the
  // pillars in the order of `elements`, and the FX rates come last.
  KX_CHECK(state.value->backward_to_mark());
  SensitivityRows rows;
  for (const Pillars* element : elements) KX_CHECK(rows.add_pillars(*element));
  KX_CHECK(rows.add_fx(state));
  return rows;
}

utils::Result<SensitivityMap> sweep_sensitivities(const PricerState& state,
                                                  std::span<const Pillars* const> elements) {
  KX_TRY(rows, sweep_rows(state, elements));
  return rows.build();
}

}  // namespace kestrix::core
