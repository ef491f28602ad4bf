// The XVA engine: the market it reads once from a pricing context and the run over the netting
// sets. Its snapshots, sigma resolution, model set-up, exposure grid and FVA factory have files of
// their own (engine*.cpp).
#include "xva/engine.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "ad/scope.hpp"
#include "core/marketdatahandling/constructedelementrequest.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "currencies/currencyformat.hpp"
#include "indices/marketindexformat.hpp"
#include "xva/enginegrid.hpp"
#include "xva/enginemodel.hpp"
#include "xva/enginesigmas.hpp"
#include "xva/enginesnapshots.hpp"
#include "xva/visitors/fixingpreprocessor.hpp"

namespace kestrix::xva {

namespace {

using indices::MarketIndex;
using utils::KXError;

}  // namespace

// Gathers every discount curve, credit curve and calibration source into one market request, then
// snapshots the result.
utils::Result<XvaEngine> XvaEngine::with_market_provider(const core::PricingContext& context,
                                                         const core::MarketView& view,
                                                         XvaEngineConfig config) {
  // Rejected before any market data is requested.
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
    // Only calibrated model configs add a surface or cube; fixed or absent sources request
    // nothing.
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
  // The view also serves as the quote selector for the sigma calibration.
  return from_market(context, market, view, std::move(config));
}

utils::Result<XvaEngine> XvaEngine::from_market(const core::PricingContext& context,
                                                const core::MarketData& market,
                                                const quotes::QuoteSelector& quotes,
                                                XvaEngineConfig config) {
  // Checked again because from_market can be called directly.
  if (config.n_paths == 0) {
    return std::unexpected(KXError::invalid_value("n_paths must be positive"));
  }
  // The snapshots keep plain numbers: reading AD curves' nodes must not grow the caller's tape.
  const ad::PausedRecording paused;
  XvaEngine engine;
  InternalModelSetup& setup = engine.setup;
  // Simulated curves with their own dynamics.
  for (const LgmModelConfig& m : config.model_configs) {
    // Non-driven curves come first, because the second loop reads their parameters from
    // setup.lgm_params to build derived curves.
    if (m.driver) continue;
    KX_TRY(snap, detail::snapshot_curve_data(market, m.market_index));
    KX_TRY(params, detail::resolve_lgm_params(m, snap, market, quotes, context.quote_level()));
    // A repeated index in the configs overwrites the earlier entry.
    setup.curves.insert_or_assign(m.market_index, std::move(snap));
    setup.lgm_params.insert_or_assign(m.market_index, std::move(params));
  }
  // Derived curves share their driver's dynamics.
  for (const LgmModelConfig& m : config.model_configs) {
    if (!m.driver) continue;
    KX_TRY(derived, detail::snapshot_derived_curve(market, m, setup.lgm_params));
    setup.curves.insert_or_assign(m.market_index, std::move(derived.first));
    setup.lgm_params.insert_or_assign(m.market_index, std::move(derived.second));
  }
  // FX spots in units of the base currency.
  const currencies::Currency base = context.base_currency();
  for (const FxModelConfig& fx : config.fx_configs) {
    KX_CHECK(detail::check_fx_config(fx, context.base_index(), base));
    auto rate = context.fx_store().get_fx_rate(fx.foreign_currency, base);
    if (!rate) {
      return std::unexpected(KXError::not_found(
          fmt::format("FX spot not found for {}/{}", fx.foreign_currency, base)));
    }
    // Only the plain value of the spot is kept.
    setup.fx_spots.insert_or_assign(fx.foreign_currency, ad::value(*rate));
  }
  // Credit curves without their reference node, in index-text order so the first failure does
  // not depend on the hash map's order.
  std::vector<std::pair<std::string, const MarketIndex*>> credit_order;
  for (const auto& entry : market.elements.credit_curves)
    credit_order.emplace_back(fmt::format("{}", entry.first), &entry.first);
  // The pairs sort on the text first, so the snapshot order and the first reported failure are the
  // same in every run.
  std::ranges::sort(credit_order);
  for (const auto& [text, key] : credit_order) {
    const MarketIndex& index = *key;
    KX_TRY(snap, detail::snapshot_credit_element(index, market.elements.credit_curves.at(index)));
    engine.credit_curves.insert_or_assign(index, std::move(snap));
  }
  // Every curve of the context; curves without nodes are passed over.
  for (const auto& [index, element] : market.elements.discount_curves) {
    auto snap = detail::snapshot_element(element);
    // A curve without nodes is skipped silently, so an error appears only if a later step needs
    // that curve.
    if (snap) engine.discount_curves.insert_or_assign(index, std::move(*snap));
  }
  // The config is taken by value, so its FX configs are moved in rather than copied.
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

// The claim requests the simulation cannot answer: forwards of curves it does not simulate,
// currencies without an FX model, spot and path-dependent observables.
utils::Result<void> check_claim_requests(const InternalModelSetup& setup) {
  // The first unanswerable request is reported, in the order of setup.requests.
  for (const SimulationRequest& r : setup.requests) {
    if (r.forward && !setup.curves.contains(r.forward->market_index)) {
      return std::unexpected(KXError::not_found(fmt::format(
          "Forward index {} is not simulated in the XVA engine; add an LgmModelConfig for it",
          r.forward->market_index)));
    }
    // The base currency never needs an FX model.
    if (r.fx && r.fx->currency != setup.base_currency && !setup.fx_spots.contains(r.fx->currency)) {
      return std::unexpected(KXError::not_found(
          fmt::format("Currency {} has no FX model in the XVA engine; add an FxModelConfig for it",
                      r.fx->currency)));
    }
    // Any spot or path-dependent request fails the whole run.
    if (r.spot || r.path_dependent) {
      return std::unexpected(KXError::not_implemented(
          "Spot and path-dependent claims are not supported by the XVA engine"));
    }
  }
  return {};
}

}  // namespace

void XvaEngine::build_variation_margin_requests(const indices::MarketIndex& collateral_index,
                                                std::span<const time::Date> grid,
                                                VariationMarginSimulation& margin) {
  // Starts at 1, so the first grid date gets no request. For example, a grid of four dates yields
  // three requests, each reading the discount to grid[i] on grid[i−1].
  for (std::size_t i = 1; i < grid.size(); ++i) {
    SimulationRequest r;
    r.discount = core::DiscountRequest{collateral_index, grid[i]};
    r.expiry = grid[i];
    // Read on the date before its maturity only: no answer is made at the earlier dates.
    r.first_date = grid[i - 1];
    // The position is recorded before the push, so it equals the new request's index.
    margin.discount_requests.push_back(setup.requests.size());
    setup.requests.push_back(std::move(r));
  }
}

utils::Result<ExposureResult> XvaEngine::run(std::map<std::string, NettingSet>& netting_sets,
                                             std::size_t workers) {
  // Every CSA is validated before preprocessing. Sets without a CSA pass here but fail once the
  // aggregators are built.
  for (const auto& [name, set] : netting_sets) {
    if (set.csa) KX_CHECK(set.csa->validate());
  }
  auto fixing =
      std::make_unique<FixingPreprocessor>(setup.fixings, setup.evaluation_date);
  // This reference is kept before ownership moves to the executor, and it stays valid for as long
  // as the executor lives.
  const FixingPreprocessor& fixing_check = *fixing;
  std::vector<std::unique_ptr<ClaimPreprocessor>> preprocessors;
  preprocessors.push_back(std::move(fixing));
  PreprocessorExecutor executor(std::move(preprocessors), false);
  executor.visit(netting_sets);
  // Replaces any earlier request list; the margin requests are appended afterwards, so the claims'
  // response positions do not move.
  setup.requests = share_requests(executor.requests(), netting_sets);
  for (const SimulationRequest& r : setup.requests) {
    // Discount requests resolved during preprocessing must name a simulated curve.
    if (r.discount && !setup.curves.contains(r.discount->market_index)) {
      return std::unexpected(KXError::not_found(fmt::format(
          "Discount curve {} resolved by a CSA discount policy is not configured in the XVA "
          "engine; add an LgmModelConfig (and bootstrap the curve) for it",
          r.discount->market_index)));
    }
  }
  // The fixing check runs only after the discount curves pass, so a missing curve is reported
  // first.
  KX_CHECK(fixing_check.check_complete());
  KX_CHECK(check_claim_requests(setup));
  KX_TRY(grid, detail::exposure_grid(setup.evaluation_date, frequency, netting_sets));

  MarginByNettingSet margins;
  for (const auto& [name, set] : netting_sets) {
    // Only CSAs with variation margin get a margin simulation.
    if (!set.csa || !set.csa->variation_margin) continue;
    const CsaTerms& csa = *set.csa;
    if (!setup.curves.contains(csa.collateral_index)) {
      return std::unexpected(KXError::not_found(
          fmt::format("Netting set '{}' requires simulated CSA remuneration curve {}", name,
                      csa.collateral_index)));
    }
    VariationMarginSimulation margin;
    // A foreign collateral currency adds one FX request, placed before that set's discount
    // requests, and records its position.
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

  // The base curve must be simulated; a discount-curve snapshot alone does not satisfy this.
  auto base = setup.curves.find(setup.base_index);
  if (base == setup.curves.end()) {
    return std::unexpected(KXError::not_found(fmt::format(
        "System (base) discount curve {} not configured in the XVA engine", setup.base_index)));
  }
  KX_TRY(base_curve, base->second.build_curve());
  std::vector<double> base_factors;
  base_factors.reserve(grid.size());
  // These plain discount factors, one per grid date, are shared by the CVA and FVA factories.
  for (time::Date d : grid) {
    KX_TRY(df, base_curve.discount_factor(d));
    base_factors.push_back(df);
  }

  FactoriesByNettingSet factories;
  for (const auto& [name, set] : netting_sets) {
    // Margins have already been built for earlier sets, but this error aborts the whole run.
    if (!set.csa) {
      return std::unexpected(KXError::invalid_value(fmt::format(
          "Netting set '{}' has no CSA terms; build it with NettingSet::with_csa_terms", name)));
    }
    const CsaTerms& csa = *set.csa;
    std::shared_ptr<const XvaAggregatorFactory> cva;
    // With a credit index, the CVA follows the bootstrapped survival pillars and their quote
    // sensitivities; without one, it uses the flat credit spread.
    if (csa.credit_index) {
      auto credit = credit_curves.find(*csa.credit_index);
      if (credit == credit_curves.end()) {
        return std::unexpected(detail::curve_not_bootstrapped(name, "credit", *csa.credit_index));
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
    // Each set holds its CVA factory first and its FVA factory second.
    factories.insert_or_assign(
        name, std::vector<std::shared_ptr<const XvaAggregatorFactory>>{cva, std::move(fva)});
  }

  // Memory is checked only after every request, including the margin ones, has been appended.
  KX_CHECK(detail::check_run_memory(grid, frequency, setup.requests, netting_sets,
                                    setup.path_count, workers));
  ClaimsByNettingSet claims;
  // The claims are copied per netting set for the evaluation.
  for (const auto& [name, set] : netting_sets) claims.insert_or_assign(name, set.claims);
  KX_TRY(result, evaluate_with_margin(grid, claims, factories, margins, setup, workers));
  // Paths that overflowed (a large sigma) would otherwise hand out NaN or infinite figures.
  KX_CHECK(result.check_finite());
  return result;
}

}  // namespace kestrix::xva
