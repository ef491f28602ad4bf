// The XVA engine's model set-up: each worker's LGM market model, with its curves, rate and FX
// components and labelled inputs on the worker's tape, built from the plain-number set-up.
#include "xva/enginemodel.hpp"

#include <cmath>
#include <deque>

#include <fmt/format.h>

#include "currencies/currencyformat.hpp"
#include "indices/marketindexformat.hpp"
#include "indices/rateindex.hpp"
#include "models/lgm/lgmmarketmodel.hpp"

namespace kestrix::xva {

namespace {

using indices::MarketIndex;
using utils::KXError;

// The currency of the base index's rate curve, the base currency for any other index.
currencies::Currency base_index_currency(const MarketIndex& base, currencies::Currency fallback) {
  // An index with no rate-index details falls back to the given currency.
  auto details = base.rate_index_details();
  return details ? details->currency() : fallback;
}

}  // namespace

namespace detail {

// The foreign currency is compared with both the base currency and the base index's currency,
// since the two can differ.
utils::Result<void> check_fx_config(const FxModelConfig& fx, const MarketIndex& base_index,
                                    currencies::Currency base_currency) {
  if (fx.foreign_currency == base_currency ||
      fx.foreign_currency == base_index_currency(base_index, base_currency)) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("FX model for {} duplicates the base currency", fx.foreign_currency)));
  }
  // A NaN rho fails here because both comparisons are false; a NaN vol fails the isfinite test.
  if (!std::isfinite(fx.fx_vol) || fx.fx_vol < 0.0 || !(fx.rho >= -1.0 && fx.rho <= 1.0)) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("FxModelConfig for {} needs a finite fx_vol >= 0 and rho in [-1, 1]",
                    fx.foreign_currency)));
  }
  return {};
}

}  // namespace detail

namespace {

using RateModel = models::LgmRateModel<ad::Dual>;
using AdCurve = rates::DiscountTermStructure<ad::Dual>;

// The pointer points into `setup.lgm_params` and is null when the index has no entry.
const LgmResolvedParams* params_of(const InternalModelSetup& setup, const MarketIndex& index) {
  auto it = setup.lgm_params.find(index);
  return it == setup.lgm_params.end() ? nullptr : &it->second;
}

utils::Result<const LgmResolvedParams*> require_params(const InternalModelSetup& setup,
                                                       const MarketIndex& index) {
  const LgmResolvedParams* p = params_of(setup, index);
  if (p == nullptr) {
    return std::unexpected(
        KXError::not_found(fmt::format("Model config missing for curve {}", index.debug())));
  }
  return p;
}

// Fills the model's rate components (a derived curve on its driver's schedule) and returns the
// second set of rate models the FX components drift on; empty without FX models.
utils::Result<std::deque<std::pair<MarketIndex, RateModel>>> add_rate_models(
    const InternalModelSetup& setup, const std::deque<std::pair<MarketIndex, AdCurve>>& curves,
    LabelledInputs& inputs, models::LgmMarketModel& model) {
  // Only curves with their own dynamics get a schedule, and all of them are built before the
  // second pass. A derived curve may come before its driver in `curves`.
  IndexMap<std::vector<std::pair<double, ad::Dual>>> schedules;
  for (const auto& [index, curve] : curves) {
    KX_TRY(p, require_params(setup, index));
    if (!p->driver) schedules.insert_or_assign(index, p->dualfwd_schedule(inputs));
  }
  std::deque<std::pair<MarketIndex, RateModel>> fx_rate_models;
  for (const auto& [index, curve] : curves) {
    KX_TRY(p, require_params(setup, index));
    // A derived curve takes its driver's schedule, the very same Dual leaves, so its sensitivities
    // flow to the driver's vol inputs.
    const MarketIndex& model_index = p->driver ? *p->driver : index;
    auto schedule = schedules.find(model_index);
    // This also fails when the driver is not among the simulated curves, or is itself derived.
    if (schedule == schedules.end()) {
      return std::unexpected(KXError::not_found(
          fmt::format("Sigma schedule missing for model {} (curve {})", model_index, index)));
    }
    KX_TRY(component,
           RateModel::new_piecewise(ad::Dual::new_leaf(p->lambda), schedule->second, curve));
    model.add_curve_model(index, std::move(component));
    // The derived index is recorded as an alias of its driver, and the path layout is rebuilt
    // after each alias.
    if (p->driver) {
      model.index_aliases().insert_or_assign(index, *p->driver);
      model.rebuild_path_layout();
    }
    // A second component is built from the same schedule and curve for FX drift. A deque keeps
    // references to its elements valid while more are appended, which the LgmFxModel pointers
    // below rely on.
    if (!setup.fx_configs.empty()) {
      KX_TRY(fx_component,
             RateModel::new_piecewise(ad::Dual::new_leaf(p->lambda), schedule->second, curve));
      fx_rate_models.emplace_back(index, std::move(fx_component));
    }
  }
  return fx_rate_models;
}

// This is a linear search that returns the first match, or nullptr.
const RateModel* find_rate_model(const std::deque<std::pair<MarketIndex, RateModel>>& models,
                                 const MarketIndex& index) {
  for (const auto& [i, m] : models) {
    if (i == index) return &m;
  }
  return nullptr;
}

}  // namespace

// Builds a fresh model and its labelled inputs on the current tape on each call, then runs `body`
// on them. Both live only for that call.
utils::Result<void> InternalModelSetup::with_model(std::span<const time::Date> dates,
                                                   const Body& body) const {
  // With `recording` off, forward recording stops before any leaf is made.
  if (!recording) ad::Tape::stop_recording_fwd();
  LabelledInputs inputs;
  // The model reads its curves at Actual365 times, so the curves are laid out on Actual365.
  std::deque<std::pair<MarketIndex, AdCurve>> ad_curves;
  for (const auto& [index, snap] : curves) {
    // Each curve's pillar labels and tape values are appended to `inputs` in curve order.
    KX_TRY(curve, snap.build_dualfwd_curve(kActual365));
    if (auto pillars = curve.pillars()) {
      for (const auto& [label, x] : *pillars) inputs.emplace_back(label->text(), *x);
    }
    ad_curves.emplace_back(index, std::move(curve));
  }
  models::LgmMarketModel model(base_currency, base_index, evaluation_date, kActual365);
  model.set_n_paths(path_count);
  model.set_seed(seed);
  KX_TRY(fx_rate_models, add_rate_models(*this, ad_curves, inputs, model));
  for (const FxModelConfig& fx : fx_configs) {
    // The base index must be among the simulated curves, or every FX model fails here.
    const RateModel* domestic = find_rate_model(fx_rate_models, base_index);
    if (domestic == nullptr) {
      return std::unexpected(KXError::not_found("Domestic rate model not found for FX"));
    }
    // The foreign curve is the one the model advances for the currency.
    const auto& by_currency = model.currency_rate_indices();
    // The foreign currency resolves to the index the model advances for it, which must have an
    // FX-rate component.
    auto foreign_index = by_currency.find(fx.foreign_currency);
    const RateModel* foreign = foreign_index == by_currency.end()
                                   ? nullptr
                                   : find_rate_model(fx_rate_models, foreign_index->second);
    if (foreign == nullptr) {
      return std::unexpected(KXError::not_found("Foreign rate model not found for FX"));
    }
    // This catches the base-index duplicate at model level, even when check_fx_config was not run.
    if (foreign_index->second == base_index) {
      return std::unexpected(KXError::invalid_value(
          fmt::format("FX model for {} duplicates the base currency", fx.foreign_currency)));
    }
    auto spot = fx_spots.find(fx.foreign_currency);
    if (spot == fx_spots.end()) {
      return std::unexpected(
          KXError::not_found(fmt::format("FX spot missing for currency {}", fx.foreign_currency)));
    }
    // The label puts the foreign currency first: a foreign EUR against a base USD labels
    // "FX.EURUSD.spot" and "FX.EURUSD.vol". Rho is a leaf but is not labelled.
    const std::string pair = fmt::format("{}{}", fx.foreign_currency, base_currency);
    const ad::Dual s = ad::Dual::new_leaf(spot->second);
    inputs.emplace_back(fmt::format("FX.{}.spot", pair), s);
    const ad::Dual vol = ad::Dual::new_leaf(fx.fx_vol);
    inputs.emplace_back(fmt::format("FX.{}.vol", pair), vol);
    const ad::Dual rho = ad::Dual::new_leaf(fx.rho);
    model.fx_models().insert_or_assign(fx.foreign_currency,
                                       models::LgmFxModel{domestic, foreign, vol, s, rho});
    model.rebuild_path_layout();
  }
  // Dates and requests are set last, after every curve and FX component is in place.
  model.set_evaluation_dates(std::vector<time::Date>(dates.begin(), dates.end()));
  model.set_requests(requests);
  return body(model, inputs);
}

}  // namespace kestrix::xva
