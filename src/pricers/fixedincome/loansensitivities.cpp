// The loan value's sensitivities from one reverse sweep: curve pillars once per tape input, equal
// labels summed, then the FX rates.
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/marketdatahandling/constructedelementstore.hpp"
#include "pricers/fixedincome/loanpricer.hpp"

namespace kestrix::pricers {

// Runs handle_value first so that the value is recorded, then sweeps back once from it. It reads
// the adjoints of every discount-curve and credit-curve pillar, merged into one row per label, and
// then appends the state's FX sensitivities. The map is cached in the state and returned on every
// later call.
utils::Result<core::SensitivityMap> LoanPricer::handle_sensitivities(
    const instruments::LoanTrade& loan, LoanValuationState& state) const {
  using utils::KXError;
  KX_CHECK(handle_value(loan, state));
  // A cached map is returned before any sweep, so a later request never sweeps a second time.
  if (state.sensitivities) return *state.sensitivities;
  if (!state.value) return std::unexpected(KXError::value_not_set("Loan value"));
  if (!state.value->has_node()) return std::unexpected(KXError::node_not_indexed());
  // The pillar adjoints that collect reads are the ones this sweep leaves.
  KX_CHECK(state.value->backward_to_mark());
  if (!state.market_data) return std::unexpected(KXError::value_not_set("Loan market data"));

  std::vector<std::string> labels;
  std::vector<double> exposure;
  // A label names one row, and a tape input counts once in its row however many elements list
  // it: each row's first input, and the rare further ones.
  std::unordered_map<std::string, std::size_t> row_of;
  std::vector<const ad::TapeNode*> first_input;
  std::set<std::pair<std::size_t, const ad::TapeNode*>> further_inputs;
  // Example: two curves that list label L on the same tape input give one row holding that adjoint
  // once. Listing L on two different inputs gives one row with both adjoints summed.
  auto collect = [&](const core::PillarRefs& pillars) -> utils::Result<void> {
    row_of.reserve(row_of.size() + pillars.size());
    labels.reserve(labels.size() + pillars.size());
    exposure.reserve(exposure.size() + pillars.size());
    first_input.reserve(first_input.size() + pillars.size());
    for (const auto& [label, input] : pillars) {
      const auto row = row_of.find(label->text());
      const bool fresh = row == row_of.end();
      const std::size_t at = fresh ? labels.size() : row->second;
      if (!fresh && (first_input[at] == input->node() ||
                     !further_inputs.emplace(at, input->node()).second)) {
        continue;
      }
      // The node check comes after the duplicate test, so a skipped repeat is never checked.
      if (!input->has_node()) return std::unexpected(KXError::node_not_indexed());
      KX_TRY(adjoint, input->adjoint());
      if (fresh) {
        row_of.emplace(label->text(), at);
        labels.push_back(label->text());
        first_input.push_back(input->node());
        exposure.push_back(adjoint.val.val);
      } else {
        exposure[at] += adjoint.val.val;
      }
    }
    return {};
  };
  const core::ConstructedElementStore& elements = state.market_data->elements;
  for (const auto* element : core::elements_by_text(elements.discount_curves)) {
    auto pillars = element->curve()->pillars();
    if (pillars) KX_CHECK(collect(*pillars));
  }
  for (const auto* element : core::elements_by_text(elements.credit_curves)) {
    auto pillars = element->curve()->pillars();
    if (pillars) KX_CHECK(collect(*pillars));
  }
  // FX rows are appended after the pillar rows without passing through row_of.
  KX_TRY(fx, state.get_fx_sensitivities());
  for (auto& [label, value] : fx) {
    labels.push_back(std::move(label));
    exposure.push_back(value);
  }
  state.sensitivities = core::SensitivityMap{}.with_instrument_keys(labels).with_exposure(exposure);
  return *state.sensitivities;
}

}  // namespace kestrix::pricers
