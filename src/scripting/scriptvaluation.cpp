// The script valuation of a pricing context: rate models by index, LGM components on the view's
// curves, the compiled engine and its run with recording paused.
#include "scripting/scriptvaluation.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "ad/scope.hpp"
#include "core/marketdatahandling/constructedelementrequest.hpp"
#include "models/lgm/lgmcomponents.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"

namespace kestrix::scripting {

namespace {

// Replaces the model of an index already present, else appends.
void insert_model(std::vector<core::PricingModelConfiguration>& models,
                  const indices::MarketIndex& index, const models::ModelConfiguration& model) {
  // A linear scan keeps at most one entry per index, so a later call for the same index replaces
  // the model but keeps the entry where it first stood.
  for (core::PricingModelConfiguration& entry : models) {
    if (entry.market_index == index) {
      entry.model = model;
      return;
    }
  }
  models.push_back({index, model});
}

// The mean reversion the LGM component takes: a Hull-White alpha or an LGM lambda.
utils::Result<double> mean_reversion(const core::PricingModelConfiguration& entry) {
  double lambda = 0.0;
  // A Hull-White alpha and an LGM lambda both serve as the LGM component's mean reversion; any
  // other model kind is an error naming the index.
  if (const auto* hw = entry.model.hull_white()) {
    lambda = hw->alpha;
  } else if (const auto* lgm = entry.model.lgm()) {
    lambda = lgm->lambda;
  } else {
    return std::unexpected(utils::KXError::invalid_value(fmt::format(
        "script rate model '{}' must be Lgm or HullWhite", entry.market_index.to_string())));
  }
  // -0 passes: it is no reversion at all.
  if (!std::isfinite(lambda) || lambda < 0.0) {
    // NaN, infinities and negative values are refused, so a lambda of -0.01 fails while 0.0
    // passes.
    return std::unexpected(
        utils::KXError::invalid_value("rate model mean reversion must be finite and non-negative"));
  }
  return lambda;
}

// Expects a Hull-White or LGM model: anything that is not Hull-White is read through lgm() as it
// stands.
const models::GaussianParameterSource& parameter_source(const models::ModelConfiguration& model) {
  if (const auto* hw = model.hull_white()) return hw->parameter_source;
  return model.lgm()->parameter_source;
}

}  // namespace

utils::Result<indices::MarketIndex> script_discount_index(
    const core::PricingContext& context, const std::optional<indices::MarketIndex>& discount_index,
    currencies::Currency currency) {
  // An explicit index wins; otherwise only a script in the context's base currency falls back to
  // the base index.
  if (discount_index) return *discount_index;
  if (currency == context.base_currency()) return context.base_index();
  return std::unexpected(utils::KXError::invalid_value(
      "scripts outside the context base currency require an explicit discount_index"));
}

std::vector<core::PricingModelConfiguration> script_rate_models(
    const core::PricingContext& context,
    std::span<const core::PricingModelConfiguration> script_models) {
  // Models come from three sources in rising precedence: pricer models per configured curve, then
  // simulation configurations, then the script's own models, each later insert_model replacing an
  // earlier entry for the same index.
  std::vector<core::PricingModelConfiguration> models;
  for (const core::PricerConfiguration& pricer : context.pricer_configurations()) {
    for (const rates::CurveConfiguration& curve : context.curve_configurations()) {
      const models::ModelConfiguration* model = pricer.model(curve.market_index);
      // Models with a Brownian motion are left out here; the script's own models, added below, are
      // not filtered this way.
      if (model != nullptr && model->brownian_motion() == nullptr)
        insert_model(models, curve.market_index, *model);
    }
  }
  for (const models::SimulationConfiguration& simulation : context.simulation_configurations()) {
    if (simulation.model.brownian_motion() == nullptr)
      insert_model(models, simulation.market_index, simulation.model);
  }
  for (const core::PricingModelConfiguration& entry : script_models)
    insert_model(models, entry.market_index, entry.model);
  // Sorting on the index text makes the result order independent of the order of the
  // configurations; the stable sort keeps entries with equal text in insertion order.
  std::vector<std::pair<std::string, core::PricingModelConfiguration>> keyed;
  keyed.reserve(models.size());
  for (core::PricingModelConfiguration& entry : models)
    keyed.emplace_back(entry.market_index.to_string(), std::move(entry));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<core::PricingModelConfiguration> sorted;
  sorted.reserve(keyed.size());
  for (auto& [text, entry] : keyed) sorted.push_back(std::move(entry));
  return sorted;
}

utils::Result<ScriptModels> script_models(const core::PricingContext& context,
                                          const ScriptValuation& script) {
  KX_TRY(discount_index, script_discount_index(context, script.discount_index, script.currency));
  std::vector<core::PricingModelConfiguration> models = script_rate_models(context, script.models);
  // PreparedScript::make relies on this check: it takes the discount index's position in the list
  // without testing whether it was found.
  if (std::ranges::none_of(models, [&](const core::PricingModelConfiguration& m) {
        return m.market_index == discount_index;
      })) {
    return std::unexpected(utils::KXError::invalid_value(
        fmt::format("no rate model configured for script discount index '{}'; supply "
                    "script.models or context model configurations",
                    discount_index.to_string())));
  }
  return ScriptModels{std::move(discount_index), std::move(models)};
}

utils::Result<PreparedScript> PreparedScript::make(const core::PricingContext& context,
                                                   const core::MarketView& view,
                                                   ScriptValuation script, std::size_t n_paths,
                                                   std::uint64_t seed) {
  // Zero paths are refused before any market data is requested.
  if (n_paths == 0)
    return std::unexpected(utils::KXError::invalid_value("n_paths must be positive"));
  KX_TRY(resolved, script_models(context, script));
  const indices::MarketIndex& discount_index = resolved.discount_index;
  const std::vector<core::PricingModelConfiguration>& models = resolved.models;
  // Always found, because script_models refused lists without the discount index, so the position
  // taken from it later lies inside models.
  const auto discount_entry = std::find_if(
      models.begin(), models.end(),
      [&](const core::PricingModelConfiguration& m) { return m.market_index == discount_index; });

  // All market data goes in one request: a discount curve for every model's index, plus a
  // volatility surface or cube for each calibrated Gaussian model.
  std::vector<core::ConstructedElementRequest> requests;
  for (const core::PricingModelConfiguration& entry : models)
    requests.push_back(core::ConstructedElementRequest::discount_curve(entry.market_index));
  for (const core::PricingModelConfiguration& entry : models) {
    // Script-supplied entries arrive here unfiltered, so Brownian-motion models are skipped before
    // parameter_source reads them as Hull-White or LGM.
    if (entry.model.brownian_motion() != nullptr) continue;
    if (const auto* calibration = parameter_source(entry.model).calibration()) {
      const auto& source = calibration->source;
      requests.push_back(
          source.kind == volatility::CalibrationSource::Kind::Surface
              ? core::ConstructedElementRequest::volatility_surface(source.market_index)
              : core::ConstructedElementRequest::volatility_cube(source.market_index));
    }
  }
  PreparedScript prepared;
  // The answer is kept in the prepared script; the element pointers gathered below point into it
  // and are used only within this call.
  KX_ASSIGN(prepared.answer_,
            view.handle_request(
                core::MarketDataRequest{}.with_constructed_elements_request(std::move(requests))));

  std::vector<const core::DiscountCurveElement*> elements;
  elements.reserve(models.size());
  prepared.curves_.reserve(models.size());
  const auto& curves = prepared.answer_.elements.discount_curves;
  // elements and curves_ follow models position by position, so index i below names the same
  // index's curve in both.
  for (const core::PricingModelConfiguration& entry : models) {
    const auto found = curves.find(entry.market_index);
    if (found == curves.end()) {
      return std::unexpected(utils::KXError::invalid_value(fmt::format(
          "no bootstrapped curve for script model '{}'", entry.market_index.to_string())));
    }
    elements.push_back(&found->second);
    prepared.curves_.push_back(found->second.curve());
  }
  const auto discount_position = static_cast<std::size_t>(discount_entry - models.begin());
  // The model's time axis uses the discount curve's day counter, or Actual365 when that curve has
  // none.
  const time::DayCounter day_counter =
      prepared.curves_[discount_position]->day_counter().value_or(time::DayCounter::Actual365);

  // The model's reference is the context's evaluation date, the same date the engine receives
  // below.
  prepared.model_ = std::make_unique<models::LgmMarketModel>(
      script.currency, discount_index, context.evaluation_date(), day_counter);
  prepared.model_->set_n_paths(n_paths);
  prepared.model_->set_seed(seed);
  for (std::size_t i = 0; i < models.size(); ++i) {
    const core::PricingModelConfiguration& entry = models[i];
    KX_TRY(lambda, mean_reversion(entry));
    // A curve missing a day counter, a bad mean reversion or a failed flattening ends the whole
    // preparation with that error.
    KX_TRY(flat, elements[i]->to_f64_term_structure(day_counter));
    // Calibrated once, in plain numbers on the flattened curve; only its parameters go on.
    const models::ModelConfiguration definition{
        models::LgmConfiguration{lambda, parameter_source(entry.model)}};
    // Calibration runs in plain doubles; only its sigma schedule and the lambda become new tape
    // leaves, so sensitivities start from these parameters rather than passing through the
    // calibration.
    KX_TRY(plain, models::LgmRateModel<double>::from_configuration(
                      definition, flat, prepared.answer_.elements, view, context.quote_level()));
    std::vector<models::LgmRateModel<ad::Dual>::Node> schedule;
    schedule.reserve(plain.sigma_schedule().size());
    // Each (time, sigma) pair of the calibrated schedule becomes a node whose sigma is a fresh
    // leaf.
    for (const auto& [time, sigma] : plain.sigma_schedule())
      schedule.emplace_back(time, ad::Dual::new_leaf(sigma));
    KX_TRY(component, models::LgmRateModel<ad::Dual>::new_piecewise(
                          ad::Dual::new_leaf(lambda), std::move(schedule), *prepared.curves_[i]));
    // Components are added in the sorted order of script_rate_models.
    prepared.model_->add_curve_model(entry.market_index, std::move(component));
  }

  // The events are moved out of the script here and the result variable just after, so script is
  // not read again past this point.
  KX_TRY(engine, ScriptEngine::make(std::move(script.events), context.evaluation_date(),
                                    script.currency, discount_index));
  prepared.engine_.emplace(std::move(engine));
  prepared.result_variable_ = std::move(script.result_variable);
  return prepared;
}

utils::Result<VariableMeans> PreparedScript::evaluate() const {
  // Valid only on a script built by make, which sets both the model and the engine.
  return engine_->evaluate(*model_, result_variable_);
}

utils::Result<VariableMeans> evaluate_script(const core::PricingContext& context,
                                             const core::MarketView& view, ScriptValuation script,
                                             std::size_t n_paths, std::uint64_t seed) {
  // Values only: paths recorded on the caller's tape would stay there, unused, until it is
  // rewound.
  ad::PausedRecording paused;
  // The pause covers both the preparation, with its new leaves, and the path run.
  KX_TRY(prepared, PreparedScript::make(context, view, std::move(script), n_paths, seed));
  return prepared.evaluate();
}

}  // namespace kestrix::scripting
