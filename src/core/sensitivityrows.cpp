// Sensitivity rows and their merge into one row per label.
#include "core/sensitivityrows.hpp"

#include <algorithm>
#include <array>
#include <bit>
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

bool SensitivityRows::distinct_hashes() const {
  if (rows_.size() < 2) return true;
  // Slots for twice the rows, a power of two, on the stack unless the rows are many; zero
  // marks an empty slot, so a zero hash is stored as one (a false match only costs the map).
  // Only the slots in use are cleared.
  std::array<std::size_t, 2 * kTypicalRows> local;
  std::vector<std::size_t> heap;
  const std::size_t count = std::bit_ceil(2 * rows_.size());
  std::span<std::size_t> slots;
  if (count <= local.size()) {
    slots = std::span(local).first(count);
    std::ranges::fill(slots, std::size_t{0});
  } else {
    heap.resize(count);
    slots = heap;
  }
  const std::size_t mask = slots.size() - 1;
  for (const Row& row : rows_) {
    const std::size_t h = row.label->hash() == 0 ? 1 : row.label->hash();
    std::size_t at = h & mask;
    while (slots[at] != 0) {
      if (slots[at] == h) return false;
      at = (at + 1) & mask;
    }
    slots[at] = h;
  }
  return true;
}

SensitivityMap SensitivityRows::build() const {
  SensitivityMap out;
  out.instrument_keys.reserve(rows_.size());
  out.exposure.reserve(rows_.size());
  for (const Row& row : rows_) {
    out.instrument_keys.push_back(row.label->text());
    out.exposure.push_back(row.value);
  }
  // Distinct labels are already one row each: one pass over a set of the labels' hashes shows
  // it more cheaply than the summing map; an equal hash (equal labels, or a rare collision)
  // takes the map.
  if (distinct_hashes()) return out;
  return std::move(out).aggregate();
}

}  // namespace kestrix::core
