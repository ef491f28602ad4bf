// Values a payoff script on LGM paths of the context's curves: one rate component per index that
// has a rate model, the models taken from the context's pricer and simulation definitions and
// from the script's own assignments, the curves and calibrations from a market view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/elements/curveelement.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricerconfiguration.hpp"
#include "core/pricingcontext.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "models/lgm/lgmmarketmodel.hpp"
#include "scripting/nodes/event.hpp"
#include "scripting/runtime.hpp"
#include "utils/errors.hpp"

namespace kestrix::scripting {

// A scripted product as the valuation reads it.
struct ScriptValuation {
  EventStream events;
  currencies::Currency currency = currencies::Currency::USD;
  std::optional<indices::MarketIndex> discount_index;
  std::optional<std::string> result_variable;
  std::vector<core::PricingModelConfiguration> models;
};

// The script's own discount index; else the context's collateral index when the script pays in
// the context's base currency.
[[nodiscard]] utils::Result<indices::MarketIndex> script_discount_index(
    const core::PricingContext& context, const std::optional<indices::MarketIndex>& discount_index,
    currencies::Currency currency);

// One rate model per index, later sources replacing earlier ones: the pricer configurations'
// models of the defined curves, then the simulation definitions' models (Brownian motions
// skipped), then the script's assignments whatever their kind. Sorted by the index text,
// bytewise, so that the model's components never depend on the order of the inputs.
[[nodiscard]] std::vector<core::PricingModelConfiguration> script_rate_models(
    const core::PricingContext& context,
    std::span<const core::PricingModelConfiguration> script_models);

// The discount index with the rate models of `script_rate_models`, once the discount index has
// a model. The checks come before any market is read, so their failures come first.
struct ScriptModels {
  indices::MarketIndex discount_index;
  std::vector<core::PricingModelConfiguration> models;
};
[[nodiscard]] utils::Result<ScriptModels> script_models(const core::PricingContext& context,
                                                        const ScriptValuation& script);

// A script compiled for its LGM market model on a view's curves, ready to run. Holds read access
// to the curves until dropped.
class PreparedScript {
 public:
  // Resolves the discount index and the models, builds or finds the curves and calibrations in
  // the view, builds one LGM component per model (calibrated in plain numbers; lambda and sigma
  // become new leaves) and compiles the events.
  [[nodiscard]] static utils::Result<PreparedScript> make(const core::PricingContext& context,
                                                          const core::MarketView& view,
                                                          ScriptValuation script,
                                                          std::size_t n_paths, std::uint64_t seed);

  // The path means of the script's numeric variables, the result variable's with its control
  // variates.
  [[nodiscard]] utils::Result<VariableMeans> evaluate() const;

 private:
  PreparedScript() = default;

  core::MarketData answer_;
  std::vector<core::CurveHandle::Read> curves_;
  // Borrows the curves above, so it goes first.
  std::unique_ptr<models::LgmMarketModel> model_;
  std::optional<ScriptEngine> engine_;
  std::optional<std::string> result_variable_;
};

// The path means of the script's numeric variables over `n_paths` paths from `seed`. Nothing is
// recorded on the calling thread's tape: recording is paused for the call and its state comes
// back on every way out.
[[nodiscard]] utils::Result<VariableMeans> evaluate_script(const core::PricingContext& context,
                                                           const core::MarketView& view,
                                                           ScriptValuation script,
                                                           std::size_t n_paths, std::uint64_t seed);

}  // namespace kestrix::scripting
