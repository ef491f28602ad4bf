// The XVA engine: plain-number market snapshots, resolved LGM parameters, each worker's model
// set-up and the run over the netting sets.
#include "xva/engine.hpp"

#include <cmath>
#include <algorithm>
#include <deque>
#include <memory>

#include <fmt/format.h>

#include "ad/scope.hpp"
#include "ad/tape.hpp"
#include "core/marketdatahandling/constructedelementrequest.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "currencies/currencyformat.hpp"
#include "indices/marketindexformat.hpp"
#include "indices/rateindex.hpp"
#include "models/hullwhite/hullwhitemodel.hpp"
#include "models/lgm/lgmmarketmodel.hpp"
#include "time/schedule.hpp"
#include "utils/memory.hpp"
#include "xva/visitors/fixingpreprocessor.hpp"

namespace kestrix::xva {

namespace {

using indices::MarketIndex;
using utils::KXError;

utils::Result<CurveSnapshot> snapshot_element(const core::DiscountCurveElement& element) {
  const auto curve = element.curve();
  const std::optional<rates::CurveNodes<ad::Dual>> nodes = curve->nodes();
  if (!nodes || nodes->empty()) return std::unexpected(KXError::not_found("Curve has no nodes"));
  CurveSnapshot snap;
  for (const auto& [date, df] : *nodes) {
    snap.dates.push_back(date);
    snap.discount_factors.push_back(ad::value(df));
  }
  if (auto labels = curve->pillar_labels()) snap.pillar_labels = std::move(*labels);
  if (auto pillars = curve->pillars()) {
    for (const auto& [label, x] : *pillars) snap.pillar_values.push_back(ad::value(*x));
  }
  snap.day_counter = curve->day_counter().value_or(kActual365);
  snap.interpolator = math::Interpolator::LogLinear;
  if (const core::IftSensitivities* m = curve->ift_sensitivities()) snap.ift_sensitivities = *m;
  return snap;
}

utils::Result<CurveSnapshot> snapshot_curve_data(const core::MarketData& market,
                                                 const MarketIndex& index) {
  const core::DiscountCurveElement* element = market.elements.discount_curve(index);
  if (element == nullptr) {
    return std::unexpected(
        KXError::not_found(fmt::format("Discount curve not found for index {}", index.debug())));
  }
  return snapshot_element(*element);
}

// The calibrated schedule of one curve and, when the calibration reports its instruments and
// their sensitivities, one vol pillar per instrument.
utils::Result<LgmResolvedParams> resolve_sigma_schedule(
    const LgmModelConfig& config, const volatility::ModelCalibrationConfiguration& calibration,
    const rates::DiscountTermStructure<double>& curve, const core::MarketData& market,
    const quotes::QuoteSelector& quotes, quotes::Level level) {
  if (!config.lambda) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("LgmModelConfig for {} must set `lambda` to calibrate", config.market_index)));
  }
  models::HullWhite hull_white(curve, *config.lambda);
  KX_CHECK(
      hull_white.calibrate_with_configuration(calibration, market.elements, quotes, curve, level));
  if (!hull_white.vol_func) {
    return std::unexpected(KXError::unexpected("Calibration produced no vol function"));
  }
  LgmResolvedParams params;
  params.lambda = *config.lambda;
  params.sigma_schedule = hull_white.vol_func->schedule;
  const auto& matrix = hull_white.vol_func->volatility_jacobian;
  if (hull_white.calibration_quality && matrix) {
    const auto& records = hull_white.calibration_quality->records;
    std::vector<VolPillar> pillars;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const double d = i < matrix->size() && i < (*matrix)[i].size() ? (*matrix)[i][i] : 0.0;
      pillars.push_back({records[i].identifier, records[i].market_vol, d});
    }
    params.vol_pillars = std::move(pillars);
  }
  return params;
}

utils::Result<std::pair<CurveSnapshot, LgmResolvedParams>> snapshot_derived_curve(
    const core::MarketData& market, const LgmModelConfig& config,
    const IndexMap<LgmResolvedParams>& resolved) {
  if (config.lambda || config.parameter_source) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("LgmModelConfig for {}: `driver` is mutually exclusive with `lambda` and "
                    "`parameter_source` because the curve inherits its driver's dynamics",
                    config.market_index)));
  }
  if (!config.driver) {
    return std::unexpected(KXError::unexpected("snapshot_derived_curve called without driver"));
  }
  auto driver = resolved.find(*config.driver);
  if (driver == resolved.end()) {
    return std::unexpected(KXError::not_found(
        fmt::format("Driver model {} for {} must be configured as a non-derived LgmModelConfig",
                    *config.driver, config.market_index)));
  }
  KX_TRY(snap, snapshot_curve_data(market, config.market_index));
  LgmResolvedParams params;
  params.sigma_schedule = driver->second.sigma_schedule;
  params.driver = *config.driver;
  params.lambda = driver->second.lambda;
  return std::pair{std::move(snap), std::move(params)};
}

// The currency of the base index's rate curve, the base currency for any other index.
currencies::Currency base_index_currency(const MarketIndex& base, currencies::Currency fallback) {
  auto details = base.rate_index_details();
  return details ? details->currency() : fallback;
}

utils::Result<void> check_fx_config(const FxModelConfig& fx, const MarketIndex& base_index,
                                    currencies::Currency base_currency) {
  if (fx.foreign_currency == base_currency ||
      fx.foreign_currency == base_index_currency(base_index, base_currency)) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("FX model for {} duplicates the base currency", fx.foreign_currency)));
  }
  if (!std::isfinite(fx.fx_vol) || fx.fx_vol < 0.0 || !(fx.rho >= -1.0 && fx.rho <= 1.0)) {
    return std::unexpected(KXError::invalid_value(
        fmt::format("FxModelConfig for {} needs a finite fx_vol >= 0 and rho in [-1, 1]",
                    fx.foreign_currency)));
  }
  return {};
}

}  // namespace

utils::Result<rates::DiscountTermStructure<double>> CurveSnapshot::build_curve() const {
  if (dates.empty()) return std::unexpected(KXError::not_found("Curve has no nodes"));
  return rates::DiscountTermStructure<double>::make(dates, discount_factors, day_counter,
                                                    interpolator, true);
}

utils::Result<rates::DiscountTermStructure<ad::Dual>> CurveSnapshot::build_dualfwd_curve(
    time::DayCounter dc) const {
  if (dates.empty()) return std::unexpected(KXError::not_found("Curve has no nodes"));
  std::vector<ad::Dual> dfs;
  dfs.reserve(discount_factors.size());
  for (double x : discount_factors) dfs.push_back(ad::Dual::new_leaf(x));
  KX_TRY(curve, rates::DiscountTermStructure<ad::Dual>::make(dates, std::move(dfs), dc,
                                                             interpolator, true));
  // Without a sensitivity matrix nothing ties separate pillar values to the factors: a curve
  // whose pillar values are its factors exposes the factors themselves. Pillars of any other
  // quantity (zero rates, say) keep their own leaves, so no label carries a factor's derivative.
  if (!ift_sensitivities && !pillar_values.empty() && pillar_values == discount_factors) {
    KX_TRY(labelled, std::move(curve).with_pillar_labels(pillar_labels));
    labelled.put_pillars_on_tape();
    return labelled;
  }
  std::vector<ad::Dual> values;
  values.reserve(pillar_values.size());
  for (double x : pillar_values) values.push_back(ad::Dual::new_leaf(x));
  KX_TRY(with_values, std::move(curve).with_pillar_values(std::move(values)));
  KX_TRY(labelled, std::move(with_values).with_pillar_labels(pillar_labels));
  if (ift_sensitivities) {
    KX_ASSIGN(labelled, std::move(labelled).with_ift_sensitivities(*ift_sensitivities));
  }
  labelled.put_pillars_on_tape();
  return labelled;
}

std::vector<std::pair<double, ad::Dual>> LgmResolvedParams::dualfwd_schedule(
    LabelledInputs& inputs) const {
  std::vector<std::pair<double, ad::Dual>> out;
  if (!vol_pillars) {
    for (const auto& [t, sigma] : sigma_schedule) out.emplace_back(t, ad::Dual::new_leaf(sigma));
    return out;
  }
  const std::size_t n = std::min(sigma_schedule.size(), vol_pillars->size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [t, sigma] = sigma_schedule[i];
    const VolPillar& pillar = (*vol_pillars)[i];
    const ad::Dual v = ad::Dual::new_leaf(pillar.market_vol);
    inputs.emplace_back(pillar.label, v);
    const ad::Dual v_again = ad::Dual::new_leaf(pillar.market_vol);
    const ad::Dual d = ad::Dual::new_leaf(pillar.dsigma_dvol);
    const ad::Dual s = ad::Dual::new_leaf(sigma);
    // Worth sigma exactly, with d sigma / d v = d.
    out.emplace_back(t, ad::Dual(s + d * (v - v_again)));
  }
  return out;
}

utils::Result<XvaEngine> XvaEngine::with_market_provider(const core::PricingContext& context,
                                                         const core::MarketView& view,
                                                         XvaEngineConfig config) {
  if (config.n_paths == 0) {
    return std::unexpected(KXError::invalid_value("n_paths must be positive"));
  }
  using Kind = core::ConstructedElementRequest::Kind;
  std::vector<core::ConstructedElementRequest> elements;
  for (const auto& c : context.curve_configurations())
    elements.push_back({Kind::DiscountCurve, c.market_index});
  for (const auto& c : context.credit_curve_configurations())
    elements.push_back({Kind::CreditCurve, c.market_index});
  for (const LgmModelConfig& m : config.model_configs) {
    if (!m.parameter_source) continue;
    if (const auto* calibration = m.parameter_source->calibration()) {
      const auto& source = calibration->source;
      elements.push_back({source.kind == volatility::CalibrationSource::Kind::Surface
                              ? Kind::VolatilitySurface
                              : Kind::VolatilityCube,
                          source.market_index});
    }
  }
  KX_TRY(market, view.handle_request(
                     core::MarketDataRequest{}.with_constructed_elements_request(elements)));
  return from_market(context, market, view, std::move(config));
}

utils::Result<XvaEngine> XvaEngine::from_market(const core::PricingContext& context,
                                                const core::MarketData& market,
                                                const quotes::QuoteSelector& quotes,
                                                XvaEngineConfig config) {
  if (config.n_paths == 0) {
    return std::unexpected(KXError::invalid_value("n_paths must be positive"));
  }
  // The snapshots keep plain numbers: reading AD curves' nodes must not grow the caller's tape.
  const ad::PausedRecording paused;
  XvaEngine engine;
  InternalModelSetup& setup = engine.setup;
  // Simulated curves with their own dynamics.
  for (const LgmModelConfig& m : config.model_configs) {
    if (m.driver) continue;
    KX_TRY(snap, snapshot_curve_data(market, m.market_index));
    if (!m.parameter_source) {
      return std::unexpected(KXError::invalid_value(
          fmt::format("LgmModelConfig for {} must set `parameter_source`", m.market_index)));
    }
    KX_TRY(curve, snap.build_curve());
    LgmResolvedParams params;
    if (const auto* fixed = m.parameter_source->fixed_parameters()) {
      KX_CHECK(fixed->validate());
      // -0 is kept as +0.
      params.sigma_schedule = {{0.0, fixed->sigma + 0.0}};
    } else {
      KX_ASSIGN(params, resolve_sigma_schedule(m, *m.parameter_source->calibration(), curve, market,
                                               quotes, context.quote_level()));
    }
    if (!m.lambda) {
      return std::unexpected(KXError::invalid_value(fmt::format(
          "LgmModelConfig for {} must set `lambda` (or use `driver`)", m.market_index)));
    }
    params.lambda = *m.lambda;
    setup.curves.insert_or_assign(m.market_index, std::move(snap));
    setup.lgm_params.insert_or_assign(m.market_index, std::move(params));
  }
  // Derived curves share their driver's dynamics.
  for (const LgmModelConfig& m : config.model_configs) {
    if (!m.driver) continue;
    KX_TRY(derived, snapshot_derived_curve(market, m, setup.lgm_params));
    setup.curves.insert_or_assign(m.market_index, std::move(derived.first));
    setup.lgm_params.insert_or_assign(m.market_index, std::move(derived.second));
  }
  // FX spots in units of the base currency.
  const currencies::Currency base = context.base_currency();
  for (const FxModelConfig& fx : config.fx_configs) {
    KX_CHECK(check_fx_config(fx, context.base_index(), base));
    auto rate = context.fx_store().get_fx_rate(fx.foreign_currency, base);
    if (!rate) {
      return std::unexpected(KXError::not_found(
          fmt::format("FX spot not found for {}/{}", fx.foreign_currency, base)));
    }
    setup.fx_spots.insert_or_assign(fx.foreign_currency, ad::value(*rate));
  }
  // Credit curves without their reference node, in index-text order so the first failure does
  // not depend on the hash map's order.
  std::vector<std::pair<std::string, const MarketIndex*>> credit_order;
  for (const auto& entry : market.elements.credit_curves)
    credit_order.emplace_back(fmt::format("{}", entry.first), &entry.first);
  std::ranges::sort(credit_order);
  for (const auto& [text, key] : credit_order) {
    const MarketIndex& index = *key;
    const auto& element = market.elements.credit_curves.at(index);
    const auto curve = element.curve();
    const auto nodes = curve->nodes();
    if (!nodes) {
      return std::unexpected(
          KXError::not_found(fmt::format("Credit curve {} has no nodes", index)));
    }
    CreditCurveSnapshot snap;
    for (std::size_t i = 1; i < nodes->size(); ++i) {
      snap.dates.push_back((*nodes)[i].first);
      snap.survival_probabilities.push_back(ad::value((*nodes)[i].second));
    }
    // The curve's labels name its quotes, so they label the CVA inputs only where the curve's
    // sensitivities turn derivatives to survival probabilities into derivatives to the quotes.
    const core::IftSensitivities* matrix = curve->ift_sensitivities();
    const auto pillars = curve->pillars();
    if (matrix != nullptr && matrix->size() == snap.dates.size() && pillars && !pillars->empty()) {
      for (const auto& [label, x] : *pillars) {
        snap.pillar_labels.emplace_back(label->text());
        snap.quote_values.push_back(ad::value(*x));
      }
      snap.quote_sensitivities = *matrix;
    } else {
      for (std::size_t i = 0; i < snap.dates.size(); ++i)
        snap.pillar_labels.push_back(fmt::format("{}.pillar_{}", index, i));
    }
    snap.day_counter = curve->day_counter().value_or(kActual365);
    engine.credit_curves.insert_or_assign(index, std::move(snap));
  }
  // Every curve of the context; curves without nodes are passed over.
  for (const auto& [index, element] : market.elements.discount_curves) {
    auto snap = snapshot_element(element);
    if (snap) engine.discount_curves.insert_or_assign(index, std::move(*snap));
  }
  setup.fx_configs = std::move(config.fx_configs);
  setup.base_index = context.base_index();
  setup.fixings = context.fixing_store();
  setup.path_count = config.n_paths;
  setup.seed = config.seed;
  setup.evaluation_date = context.evaluation_date();
  setup.day_counter = kActual365;
  setup.base_currency = base;
  engine.frequency = config.frequency;
  return engine;
}

namespace {

using RateModel = models::LgmRateModel<ad::Dual>;
using AdCurve = rates::DiscountTermStructure<ad::Dual>;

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
  IndexMap<std::vector<std::pair<double, ad::Dual>>> schedules;
  for (const auto& [index, curve] : curves) {
    KX_TRY(p, require_params(setup, index));
    if (!p->driver) schedules.insert_or_assign(index, p->dualfwd_schedule(inputs));
  }
  std::deque<std::pair<MarketIndex, RateModel>> fx_rate_models;
  for (const auto& [index, curve] : curves) {
    KX_TRY(p, require_params(setup, index));
    const MarketIndex& model_index = p->driver ? *p->driver : index;
    auto schedule = schedules.find(model_index);
    if (schedule == schedules.end()) {
      return std::unexpected(KXError::not_found(
          fmt::format("Sigma schedule missing for model {} (curve {})", model_index, index)));
    }
    KX_TRY(component,
           RateModel::new_piecewise(ad::Dual::new_leaf(p->lambda), schedule->second, curve));
    model.add_curve_model(index, std::move(component));
    if (p->driver) {
      model.index_aliases().insert_or_assign(index, *p->driver);
      model.rebuild_path_layout();
    }
    if (!setup.fx_configs.empty()) {
      KX_TRY(fx_component,
             RateModel::new_piecewise(ad::Dual::new_leaf(p->lambda), schedule->second, curve));
      fx_rate_models.emplace_back(index, std::move(fx_component));
    }
  }
  return fx_rate_models;
}

const RateModel* find_rate_model(const std::deque<std::pair<MarketIndex, RateModel>>& models,
                                 const MarketIndex& index) {
  for (const auto& [i, m] : models) {
    if (i == index) return &m;
  }
  return nullptr;
}

}  // namespace

utils::Result<void> InternalModelSetup::with_model(std::span<const time::Date> dates,
                                                   const Body& body) const {
  if (!recording) ad::Tape::stop_recording_fwd();
  LabelledInputs inputs;
  // The model reads its curves at Actual365 times, so the curves are laid out on Actual365.
  std::deque<std::pair<MarketIndex, AdCurve>> ad_curves;
  for (const auto& [index, snap] : curves) {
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
    const RateModel* domestic = find_rate_model(fx_rate_models, base_index);
    if (domestic == nullptr) {
      return std::unexpected(KXError::not_found("Domestic rate model not found for FX"));
    }
    // The foreign curve is the one the model advances for the currency.
    const auto& by_currency = model.currency_rate_indices();
    auto foreign_index = by_currency.find(fx.foreign_currency);
    const RateModel* foreign = foreign_index == by_currency.end()
                                   ? nullptr
                                   : find_rate_model(fx_rate_models, foreign_index->second);
    if (foreign == nullptr) {
      return std::unexpected(KXError::not_found("Foreign rate model not found for FX"));
    }
    if (foreign_index->second == base_index) {
      return std::unexpected(KXError::invalid_value(
          fmt::format("FX model for {} duplicates the base currency", fx.foreign_currency)));
    }
    auto spot = fx_spots.find(fx.foreign_currency);
    if (spot == fx_spots.end()) {
      return std::unexpected(
          KXError::not_found(fmt::format("FX spot missing for currency {}", fx.foreign_currency)));
    }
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
  model.set_evaluation_dates(std::vector<time::Date>(dates.begin(), dates.end()));
  model.set_requests(requests);
  return body(model, inputs);
}

namespace {

// The claim requests the simulation cannot answer: forwards of curves it does not simulate,
// currencies without an FX model, spot and path-dependent observables.
utils::Result<void> check_claim_requests(const InternalModelSetup& setup) {
  for (const SimulationRequest& r : setup.requests) {
    if (r.forward && !setup.curves.contains(r.forward->market_index)) {
      return std::unexpected(KXError::not_found(fmt::format(
          "Forward index {} is not simulated in the XVA engine; add an LgmModelConfig for it",
          r.forward->market_index)));
    }
    if (r.fx && r.fx->currency != setup.base_currency && !setup.fx_spots.contains(r.fx->currency)) {
      return std::unexpected(KXError::not_found(
          fmt::format("Currency {} has no FX model in the XVA engine; add an FxModelConfig for it",
                      r.fx->currency)));
    }
    if (r.spot || r.path_dependent) {
      return std::unexpected(KXError::not_implemented(
          "Spot and path-dependent claims are not supported by the XVA engine"));
    }
  }
  return {};
}

utils::Result<std::vector<time::Date>> exposure_grid(
    time::Date evaluation_date, time::Frequency frequency,
    const std::map<std::string, NettingSet>& sets) {
  std::optional<time::Date> horizon;
  for (const auto& [name, set] : sets) {
    for (const ContingentClaim& c : set.claims) {
      if (!horizon || c.payment_date > *horizon) horizon = c.payment_date;
    }
  }
  // Claims all paid by the evaluation date leave nothing to expose: a one-year grid.
  if (!horizon || !(*horizon > evaluation_date)) {
    KX_ASSIGN(horizon, evaluation_date.advance(1, time::TimeUnit::Years));
  }
  KX_TRY(schedule, time::MakeSchedule(evaluation_date, *horizon).with_frequency(frequency).build());
  return std::move(schedule.dates);
}

// The grid dates in [from, to): none bound on that side when absent. The grid ascends.
std::size_t dates_within(std::span<const time::Date> grid, std::optional<time::Date> from,
                         std::optional<time::Date> to) {
  const auto lo = from ? std::ranges::lower_bound(grid, *from) : grid.begin();
  const auto hi = to ? std::ranges::lower_bound(grid, *to) : grid.end();
  return hi > lo ? static_cast<std::size_t>(hi - lo) : 0;
}

// Tape nodes a worker keeps per answer of a request at a date: about three for the closed
// forms' coefficients below its mark and two for a path's answer and its share of the claims'
// values above it, with room to spare.
constexpr double kNodesPerAnswer = 8.0;
// A stored NPV row: its numbers plus the list that holds them.
constexpr double kRowOverhead = 48.0;

// The memory a run holds at its peak, from its sizes alone: the NPV cubes of the result, the
// claims' terms per date, and per worker its model (the closed forms' coefficients per answer
// and date, on its tape), one path's tape and one date's answers. Kept in floating point: the
// sizes of a run that cannot be made overflow any integer.
double run_bytes(std::span<const time::Date> grid, const std::vector<SimulationRequest>& requests,
                 const std::map<std::string, NettingSet>& sets, std::size_t n_paths,
                 std::size_t workers) {
  const auto n_dates = static_cast<double>(grid.size());
  const auto n_sets = static_cast<double>(sets.size());
  double answers = 0.0;
  for (const SimulationRequest& r : requests)
    answers += static_cast<double>(dates_within(grid, r.first_date, r.expiry));
  double claim_dates = 0.0;
  for (const auto& [name, set] : sets) {
    for (const ContingentClaim& c : set.claims)
      claim_dates += static_cast<double>(dates_within(grid, std::nullopt, c.payment_date));
  }
  const std::size_t block = path_block_size(n_paths);
  const std::size_t blocks = n_paths / block + (n_paths % block != 0 ? 1 : 0);
  const auto active = static_cast<double>(std::min(std::max<std::size_t>(workers, 1), blocks));
  // Besides its slot, an answer's forward pair and a bond pair: the bonds of a date are shared
  // by the answers reading one maturity, a forward's start and end among them.
  const double per_answer = sizeof(models::LgmMarketModel::SlotCoefficients) +
                            2.0 * sizeof(std::pair<ad::Dual, ad::Dual>) +
                            sizeof(models::LgmMarketModel::Answer) +
                            kNodesPerAnswer * sizeof(ad::TapeNode);
  const double per_worker =
      answers * per_answer +
      static_cast<double>(requests.size()) * sizeof(SimulationResponse<ad::Dual>) +
      n_sets * n_dates * (2.0 * sizeof(ad::Dual) + sizeof(double) + sizeof(std::optional<ad::Dual>));
  const double cubes = n_sets * static_cast<double>(n_paths) *
                       (n_dates * sizeof(double) + kRowOverhead);
  return cubes + claim_dates * kRowOverhead + active * per_worker;
}

// Refuses a run that would take more than half of the machine's memory before it allocates
// any of it: such a run would push everything else out, or end the process.
utils::Result<void> check_run_memory(std::span<const time::Date> grid, time::Frequency frequency,
                                     const std::vector<SimulationRequest>& requests,
                                     const std::map<std::string, NettingSet>& sets,
                                     std::size_t n_paths, std::size_t workers) {
  const std::size_t physical = utils::physical_memory();
  if (physical == 0 || grid.empty()) return {};
  const double bytes = run_bytes(grid, requests, sets, n_paths, workers);
  if (bytes <= 0.5 * static_cast<double>(physical)) return {};
  constexpr double kMb = 1024.0 * 1024.0;
  return std::unexpected(KXError::invalid_value(fmt::format(
      "XVA run refused: {} paths on a {} grid of {} exposure dates ({} to {}) for {} netting "
      "set{} would need about {:.0f} MB, more than half of the machine's {:.0f} MB of physical "
      "memory; use fewer paths, a coarser frequency or fewer netting sets",
      n_paths, time::name(frequency), grid.size(), grid.front().to_string(),
      grid.back().to_string(), sets.size(), sets.size() == 1 ? "" : "s", bytes / kMb,
      static_cast<double>(physical) / kMb)));
}

}  // namespace

utils::Result<std::unique_ptr<XvaAggregatorFactory>> XvaEngine::build_fva_factory(
    const std::string& name, const CsaTerms& csa, std::span<const time::Date> grid,
    const std::vector<double>& base_factors,
    const rates::DiscountTermStructure<double>& base_curve) const {
  if (csa.funding_spread_curve) {
    const auto& spread_curve = *csa.funding_spread_curve;
    const time::DayCounter dc = spread_curve.day_counter().value_or(kActual365);
    // Only where FVA reads a spread: at the end of each period, never at the first date.
    for (time::Date d : grid.subspan(std::min<std::size_t>(1, grid.size()))) {
      KX_TRY(z,
             spread_curve.zero_rate_from_time(dc.year_fraction(spread_curve.reference_date(), d)));
      if (!std::isfinite(z)) {
        return std::unexpected(
            KXError::invalid_value(fmt::format("Non-finite funding spread at {}", d.to_string())));
      }
    }
  }
  if (csa.funding_index) {
    auto snap = discount_curves.find(*csa.funding_index);
    if (snap == discount_curves.end()) {
      return std::unexpected(KXError::not_found(fmt::format(
          "Netting set '{}' references funding curve {}, but it was not bootstrapped in the "
          "pricing context",
          name, *csa.funding_index)));
    }
    KX_TRY(funding, snap->second.build_curve());
    const time::DayCounter dc = snap->second.day_counter;
    auto factory = std::make_unique<FundingCurveFvaFactory>();
    time::Date prev = setup.evaluation_date;
    for (time::Date d : snap->second.dates) {
      if (!(d > setup.evaluation_date)) continue;
      const double tau = dc.year_fraction(prev, d);
      if (!(tau > 0.0)) continue;
      KX_TRY(pb_d, base_curve.discount_factor(d));
      KX_TRY(pb_prev, base_curve.discount_factor(prev));
      KX_TRY(pf_d, funding.discount_factor(d));
      KX_TRY(pf_prev, funding.discount_factor(prev));
      factory->pillar_dates.push_back(d);
      factory->pillar_values.push_back(std::log((pb_d / pb_prev) / (pf_d / pf_prev)) / tau);
      prev = d;
    }
    if (snap->second.pillar_labels.size() == factory->pillar_dates.size()) {
      factory->pillar_labels = snap->second.pillar_labels;
    } else {
      for (time::Date d : factory->pillar_dates)
        factory->pillar_labels.push_back(fmt::format("{}.{}", *csa.funding_index, d.to_string()));
    }
    factory->spread_curve = csa.funding_spread_curve;
    factory->factors = base_factors;
    factory->n_paths = setup.path_count;
    factory->day_counter = dc;
    return factory;
  }
  if (csa.funding_spread_curve) {
    auto factory = std::make_unique<FundingCurveFvaFactory>();
    factory->spread_curve = csa.funding_spread_curve;
    factory->factors = base_factors;
    factory->n_paths = setup.path_count;
    factory->day_counter = kActual365;
    return factory;
  }
  return std::make_unique<FvaFactory>(base_factors, csa.funding_spread, setup.path_count);
}

void XvaEngine::build_variation_margin_requests(const indices::MarketIndex& collateral_index,
                                                std::span<const time::Date> grid,
                                                VariationMarginSimulation& margin) {
  for (std::size_t i = 1; i < grid.size(); ++i) {
    SimulationRequest r;
    r.discount = core::DiscountRequest{collateral_index, grid[i]};
    r.expiry = grid[i];
    // Read on the date before its maturity only: no answer is made at the earlier dates.
    r.first_date = grid[i - 1];
    margin.discount_requests.push_back(setup.requests.size());
    setup.requests.push_back(std::move(r));
  }
}

utils::Result<ExposureResult> XvaEngine::run(std::map<std::string, NettingSet>& netting_sets,
                                             std::size_t workers) {
  for (const auto& [name, set] : netting_sets) {
    if (set.csa) KX_CHECK(set.csa->validate());
  }
  auto fixing =
      std::make_unique<FixingPreprocessor>(setup.fixings, setup.evaluation_date, setup.day_counter);
  const FixingPreprocessor& fixing_check = *fixing;
  std::vector<std::unique_ptr<ClaimPreprocessor>> preprocessors;
  preprocessors.push_back(std::move(fixing));
  PreprocessorExecutor executor(std::move(preprocessors), false);
  executor.visit(netting_sets);
  setup.requests = share_requests(executor.requests(), netting_sets);
  for (const SimulationRequest& r : setup.requests) {
    if (r.discount && !setup.curves.contains(r.discount->market_index)) {
      return std::unexpected(KXError::not_found(fmt::format(
          "Discount curve {} resolved by a CSA discount policy is not configured in the XVA "
          "engine; add an LgmModelConfig (and bootstrap the curve) for it",
          r.discount->market_index)));
    }
  }
  KX_CHECK(fixing_check.check_complete());
  KX_CHECK(check_claim_requests(setup));
  KX_TRY(grid, exposure_grid(setup.evaluation_date, frequency, netting_sets));

  MarginByNettingSet margins;
  for (const auto& [name, set] : netting_sets) {
    if (!set.csa || !set.csa->variation_margin) continue;
    const CsaTerms& csa = *set.csa;
    if (!setup.curves.contains(csa.collateral_index)) {
      return std::unexpected(KXError::not_found(
          fmt::format("Netting set '{}' requires simulated CSA remuneration curve {}", name,
                      csa.collateral_index)));
    }
    VariationMarginSimulation margin;
    if (csa.collateral_currency != setup.base_currency) {
      if (!setup.fx_spots.contains(csa.collateral_currency)) {
        return std::unexpected(KXError::not_found(
            fmt::format("Netting set '{}' requires an FX model for collateral currency {}", name,
                        csa.collateral_currency)));
      }
      SimulationRequest r;
      r.fx = core::FxRequest{csa.collateral_currency, std::nullopt, std::nullopt};
      margin.fx_request = setup.requests.size();
      setup.requests.push_back(std::move(r));
    }
    build_variation_margin_requests(csa.collateral_index, grid, margin);
    margin.csa = csa.clone();
    margins.insert_or_assign(name, std::move(margin));
  }

  auto base = setup.curves.find(setup.base_index);
  if (base == setup.curves.end()) {
    return std::unexpected(KXError::not_found(fmt::format(
        "System (base) discount curve {} not configured in the XVA engine", setup.base_index)));
  }
  KX_TRY(base_curve, base->second.build_curve());
  std::vector<double> base_factors;
  base_factors.reserve(grid.size());
  for (time::Date d : grid) {
    KX_TRY(df, base_curve.discount_factor(d));
    base_factors.push_back(df);
  }

  FactoriesByNettingSet factories;
  for (const auto& [name, set] : netting_sets) {
    if (!set.csa) {
      return std::unexpected(KXError::invalid_value(fmt::format(
          "Netting set '{}' has no CSA terms; build it with NettingSet::with_csa_terms", name)));
    }
    const CsaTerms& csa = *set.csa;
    std::shared_ptr<const XvaAggregatorFactory> cva;
    if (csa.credit_index) {
      auto credit = credit_curves.find(*csa.credit_index);
      if (credit == credit_curves.end()) {
        return std::unexpected(KXError::not_found(fmt::format(
            "Netting set '{}' references credit curve {}, but it was not bootstrapped in the "
            "pricing context",
            name, *csa.credit_index)));
      }
      auto factory = std::make_shared<CreditCurveCvaFactory>();
      factory->pillar_dates = credit->second.dates;
      factory->pillar_values = credit->second.survival_probabilities;
      factory->pillar_labels = credit->second.pillar_labels;
      factory->quote_values = credit->second.quote_values;
      factory->quote_sensitivities = credit->second.quote_sensitivities;
      factory->day_counter = credit->second.day_counter;
      factory->factors = base_factors;
      factory->recovery = csa.recovery;
      factory->n_paths = setup.path_count;
      cva = std::move(factory);
    } else {
      cva = std::make_shared<CvaFactory>(base_factors, csa.credit_spread, csa.recovery,
                                         setup.path_count);
    }
    KX_TRY(fva, build_fva_factory(name, csa, grid, base_factors, base_curve));
    factories.insert_or_assign(
        name, std::vector<std::shared_ptr<const XvaAggregatorFactory>>{cva, std::move(fva)});
  }

  KX_CHECK(check_run_memory(grid, frequency, setup.requests, netting_sets, setup.path_count,
                            workers));
  ClaimsByNettingSet claims;
  for (const auto& [name, set] : netting_sets) claims.insert_or_assign(name, set.claims);
  return evaluate_with_margin(grid, claims, factories, margins, setup, workers);
}

}  // namespace kestrix::xva
