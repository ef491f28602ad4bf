// Sensitivity rows and their merge into one row per label.
#include "core/sensitivityrows.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "quotes/fxstore.hpp"

namespace kestrix::core {

utils::Result<void> SensitivityRows::add(std::string label, const ad::Dual& input) {
  KX_TRY(adjoint, input.adjoint());
  own_labels_.emplace_back(std::move(label));
  rows_.push_back(Row{&own_labels_.back(), adjoint.val.val});
  return {};
}

utils::Result<void> SensitivityRows::add(const PillarLabel& label, const ad::Dual& input) {
  KX_TRY(adjoint, input.adjoint());
  rows_.push_back(Row{&label, adjoint.val.val});
  return {};
}

utils::Result<void> SensitivityRows::add_refs(const PillarRefs& refs, OffTape off_tape) {
  for (const auto& [label, input] : refs) {
    double value = 0.0;
    if (off_tape == OffTape::Fails || input->on_tape()) {
      KX_TRY(adjoint, input->adjoint());
      value = adjoint.val.val;
    }
    rows_.push_back(Row{label, value});
  }
  return {};
}

utils::Result<void> SensitivityRows::add_pillars(const Pillars& element, OffTape off_tape) {
  const auto pillars = element.pillars();
  if (!pillars) return {};
  return add_refs(*pillars, off_tape);
}

utils::Result<void> SensitivityRows::add_fx(const PricerState& state) {
  if (!state.market_data || !state.market_data->fx_store) return {};
  return add_refs(state.market_data->fx_store->pillars(), OffTape::Fails);
}

SensitivityMap SensitivityRows::build() && {
  SensitivityMap out;
  out.instrument_keys.reserve(rows_.size());
  out.exposure.reserve(rows_.size());
  std::vector<std::size_t> hashes;
  hashes.reserve(rows_.size());
  for (const Row& row : rows_) {
    out.instrument_keys.push_back(row.label->text());
    out.exposure.push_back(row.value);
    hashes.push_back(row.label->hash());
  }
  // Distinct labels are already one row each: the labels' sorted hashes show it more cheaply
  // than the summing map; equal hashes (equal labels, or a rare collision) take the map.
  std::ranges::sort(hashes);
  if (std::ranges::adjacent_find(hashes) == hashes.end()) return out;
  return std::move(out).aggregate();
}

}  // namespace kestrix::core
