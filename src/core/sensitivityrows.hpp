// Sensitivity rows read after one sweep, under the labels their market objects made once.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/evaluationresults.hpp"
#include "core/pillars.hpp"
#include "core/pricerstate.hpp"
#include "utils/errors.hpp"

namespace kestrix::core {

// Labelled first-order adjoints, read after the sweep. Rows refer to their labels, which the
// market objects of the state keep alive, so nothing is copied until the map is built.
class SensitivityRows {
 public:
  // Room for the rows of a few labelled curves, so that a valuation's rows grow at most rarely.
  SensitivityRows() { rows_.reserve(kTypicalRows); }
  // Rows point at labels of their own list: moving keeps those addresses, copying would not.
  SensitivityRows(const SensitivityRows&) = delete;
  SensitivityRows& operator=(const SensitivityRows&) = delete;
  SensitivityRows(SensitivityRows&&) noexcept = default;
  SensitivityRows& operator=(SensitivityRows&&) noexcept = default;
  ~SensitivityRows() = default;

  // What a pillar without tape node adds.
  enum class OffTape : bool { Fails, Zero };

  // A row under a label the caller made; an input without tape node fails.
  [[nodiscard]] utils::Result<void> add(std::string label, const ad::Dual& input);
  // The same under a label that outlives the rows (a market object's).
  [[nodiscard]] utils::Result<void> add(const PillarLabel& label, const ad::Dual& input);
  // Every pillar of the element in its order; an element without pillars adds nothing.
  [[nodiscard]] utils::Result<void> add_pillars(const Pillars& element,
                                                OffTape off_tape = OffTape::Fails);
  // The FX store's rates of the state's market data.
  [[nodiscard]] utils::Result<void> add_fx(const PricerState& state);
  // One row per label in order of first appearance, equal labels summed; the rows stay, so a
  // repeated request builds the same map again without another sweep.
  [[nodiscard]] SensitivityMap build() const;

 private:
  static constexpr std::size_t kTypicalRows = 64;
  struct Row {
    const PillarLabel* label;
    double value;
  };
  [[nodiscard]] utils::Result<void> add_refs(const PillarRefs& refs, OffTape off_tape);
  // Whether no two rows' labels share a hash.
  [[nodiscard]] bool distinct_hashes() const;

  std::vector<Row> rows_;
  // Labels made by callers, rare: a list keeps their addresses and allocates nothing when empty.
  std::list<PillarLabel> own_labels_;
};

}  // namespace kestrix::core
