// Sensitivity rows and their merge into one row per label.
#include "core/sensitivityrows.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "ad/tape.hpp"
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
  // The thread's tape is looked up once for the whole list rather than once per row.
  ad::Tape& tape = ad::Tape::thread();
  const ad::Tape::Access guard(tape);
  for (const auto& [label, input] : refs) {
    double value = 0.0;
    if (tape.owns(input->node(), input->stamp())) [[likely]] {
      value = tape.adjoint_of(*input->node()).val.val;
    } else if (off_tape == OffTape::Fails) {
      return std::unexpected(utils::KXError::node_not_indexed());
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

SensitivityMap SensitivityRows::build() const {
  SensitivityMap out;
  out.instrument_keys.reserve(rows_.size());
  out.exposure.reserve(rows_.size());
  // The hashes sort on the stack unless the rows are many.
  std::array<std::size_t, kTypicalRows> local;
  std::vector<std::size_t> heap;
  if (rows_.size() > local.size()) heap.resize(rows_.size());
  const std::span<std::size_t> hashes =
      heap.empty() ? std::span(local).first(rows_.size()) : std::span(heap);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    out.instrument_keys.push_back(rows_[i].label->text());
    out.exposure.push_back(rows_[i].value);
    hashes[i] = rows_[i].label->hash();
  }
  // Distinct labels are already one row each: the labels' sorted hashes show it more cheaply
  // than the summing map; equal hashes (equal labels, or a rare collision) take the map.
  std::ranges::sort(hashes);
  if (std::ranges::adjacent_find(hashes) == hashes.end()) return out;
  return std::move(out).aggregate();
}

}  // namespace kestrix::core
