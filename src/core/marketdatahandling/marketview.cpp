// The market cache and the market view: shocked quotes, the dispatch of requested objects to
// their build steps, and the rule those steps share (cached, rebuilt when shocked, copied from
// the context, or built from the context's definition). What a build makes is cached only when
// the run was not stopped meanwhile: a stopped build may rest on meaningless day counts
// (utils/interrupt.hpp).
#include "core/marketdatahandling/marketview.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/pricingcontext.hpp"
#include "rates/bootstrapping/bootstrapdiscountpolicy.hpp"
#include "rates/bootstrapping/bootstrappedcurve.hpp"
#include "rates/bootstrapping/creditcurvebootstrapper.hpp"
#include "rates/bootstrapping/multicurvebootstrapper.hpp"
#include "simulations/simulationbuilder.hpp"
#include "utils/interrupt.hpp"
#include "volatility/volatilitycubebuilder.hpp"
#include "volatility/volatilitysurfacebuilder.hpp"

namespace kestrix::core {
namespace {

using utils::KXError;

template <class Definition>
const Definition* find_definition(const std::vector<Definition>& list,
                                  const indices::MarketIndex& index) {
  for (const Definition& definition : list) {
    if (definition.market_index == index) return &definition;
  }
  return nullptr;
}

// The surface or cube a simulation's model is calibrated to, if any.
const volatility::CalibrationSource* calibration_source(const models::ModelConfiguration& model) {
  return std::visit(
      [](const auto& m) -> const volatility::CalibrationSource* {
        const auto* calibration = m.parameter_source.calibration();
        return calibration == nullptr ? nullptr : &calibration->source;
      },
      model.model);
}

// Makes sure every requested market object is in the view's cache.
utils::Result<void> ensure_requested(const MarketView& view, const MarketDataRequest& request) {
  if (!request.constructed_elements_request) return {};
  using K = ConstructedElementRequest::Kind;
  for (const ConstructedElementRequest& wanted : *request.constructed_elements_request) {
    const indices::MarketIndex& index = wanted.market_index;
    switch (wanted.kind) {
      case K::DiscountCurve: {
        MarketView::Visiting visiting;
        KX_CHECK(view.ensure_curve(index, visiting));
        break;
      }
      case K::DividendCurve: KX_CHECK(view.ensure_dividend(index, false)); break;
      case K::OptionalDividendCurve: KX_CHECK(view.ensure_dividend(index, true)); break;
      case K::CreditCurve: KX_CHECK(view.ensure_credit_curve(index)); break;
      case K::VolatilitySurface: KX_CHECK(view.ensure_surface(index)); break;
      case K::VolatilityCube: KX_CHECK(view.ensure_cube(index)); break;
      case K::Simulation: KX_CHECK(view.ensure_simulation(index)); break;
    }
  }
  return {};
}

}  // namespace

void MarketCache::seed(ConstructedElementStore elements,
                       BootstrappedCurveMap bootstrapped_curves) const {
  CachedMarket market;
  for (const auto& [index, element] : elements.discount_curves)
    market.curve_shocked.emplace(index, false);
  for (const auto& [index, element] : elements.volatility_surfaces)
    market.surface_shocked.emplace(index, false);
  for (const auto& [index, element] : elements.volatility_cubes)
    market.cube_shocked.emplace(index, false);
  market.bootstrapped_curves = std::move(bootstrapped_curves);
  market.elements = std::move(elements);
  *handle_.write() = std::move(market);
}

void MarketCache::clear() const { *handle_.write() = CachedMarket{}; }

void MarketView::keep_resolved_trade(const std::shared_ptr<const void>& owner,
                                     std::any trade) const {
  auto market = cache_.write();
  auto& trades = market->resolved_trades;
  if (trades.size() >= market->resolved_trades_sweep_at) {
    std::erase_if(trades, [](const auto& entry) { return entry.second.owner.expired(); });
    market->resolved_trades_sweep_at = std::max<std::size_t>(64, 2 * trades.size());
  }
  trades.insert_or_assign(owner.get(),
                          ResolvedTrade{owner, evaluation_date(), std::move(trade)});
}

MarketView::MarketView(const PricingContext& context, quotes::Scenario scenario)
    : MarketView(context, std::move(scenario), MarketCache()) {}

MarketView::MarketView(const PricingContext& context, quotes::Scenario scenario, MarketCache cache)
    : scenario_(std::move(scenario)), context_(&context), cache_(std::move(cache)) {}

MarketView MarketView::base(const PricingContext& context) {
  return {context, quotes::Scenario{}, context.cache()};
}

MarketView MarketView::with_cache(MarketCache cache) && {
  cache_ = std::move(cache);
  return std::move(*this);
}

std::optional<quotes::Quote> MarketView::select(std::string_view identifier) const {
  std::optional<quotes::Quote> quote = context_->quote_store().select(identifier);
  if (!quote || scenario_.shocks.empty()) return quote;
  return scenario_.shock_quote(*quote);
}

time::Date MarketView::reference_date() const { return context_->quote_store().reference_date(); }

bool MarketView::anchor_fixings() const { return context_->anchor_fixings; }

time::Date MarketView::evaluation_date() const { return context_->quote_store().reference_date(); }

bool MarketView::touched(const std::vector<std::string>& identifiers) const {
  for (const std::string& identifier : identifiers) {
    for (const quotes::Shock& shock : scenario_.shocks) {
      // A NaN shock is not 0.0 and counts.
      if (!(shock.value == 0.0) && shock.matches(identifier)) return true;
    }
  }
  return false;
}

utils::Result<MarketData> MarketView::handle_request(const MarketDataRequest& request) const {
  KX_CHECK(ensure_requested(*this, request));
  // A single return of one local, so that the answer is built where the caller receives it.
  return [&] {
    auto market = cache_.read();
    utils::Result<MarketData> data = context_->resolve_request(request, market->elements, *this);
    if (data && request.calibration_request) data->calibrations = market->calibrations;
    return data;
  }();
}

utils::Result<bool> MarketView::reuse_curve(const indices::MarketIndex& index) const {
  std::optional<DiscountCurveElement> copy;
  std::shared_ptr<const rates::BootstrappedCurve> bootstrapped;
  {
    auto context_market = context_->cache().read();
    const DiscountCurveElement* found = context_market->elements.discount_curve(index);
    if (found == nullptr) found = context_->constructed_elements().discount_curve(index);
    if (found == nullptr) return false;
    auto curve = found->curve();
    KX_TRY(clone, curve->clone_curve());
    copy.emplace(index, std::move(clone));
    auto it = context_market->bootstrapped_curves.find(index);
    if (it != context_market->bootstrapped_curves.end()) bootstrapped = it->second;
  }
  auto market = cache_.write();
  market->elements.discount_curves.insert_or_assign(index, std::move(*copy));
  if (bootstrapped) market->bootstrapped_curves.insert_or_assign(index, std::move(bootstrapped));
  market->curve_shocked.insert_or_assign(index, false);
  return true;
}

utils::Result<bool> MarketView::ensure_curve(const indices::MarketIndex& index,
                                             Visiting& visiting) const {
  {
    auto market = cache_.read();
    auto it = market->curve_shocked.find(index);
    if (it != market->curve_shocked.end()) return it->second;
  }
  if (!visiting.insert(index).second) {
    return std::unexpected(
        KXError::invalid_value(fmt::format("Circular curve dependency at {}", index.to_string())));
  }
  const rates::CurveConfiguration* definition =
      find_definition(context_->curve_configurations(), index);
  if (definition == nullptr) {
    visiting.erase(index);
    KX_TRY(reused, reuse_curve(index));
    if (reused) return false;
    return std::unexpected(KXError::not_found(
        fmt::format("No discount curve or construction configuration for {}", index.to_string())));
  }
  rates::CurveConfiguration resolved = *definition;
  bool shocked = touched(resolved.quotes);
  // The view's (shocked) quotes, and the context's FX rates for cross-currency notionals.
  KX_CHECK(resolved.resolve(*this, context_->quote_level(), &context_->fx_store()));
  const rates::BootstrapDiscountPolicy policy(context_->base_index(), context_->base_currency());
  KX_TRY(dependencies, resolved.dependencies(policy));
  // A curve that discounts on itself is no cycle; the rest are walked in the order of their text.
  std::erase(dependencies, index);
  std::ranges::sort(dependencies, [](const indices::MarketIndex& a, const indices::MarketIndex& b) {
    return a.to_string() < b.to_string();
  });
  for (const indices::MarketIndex& dependency : dependencies) {
    KX_TRY(flag, ensure_curve(dependency, visiting));
    shocked = shocked || flag;
  }
  visiting.erase(index);
  if (shocked) {
    KX_CHECK(build_curve(index, resolved, dependencies, true));
    return true;
  }
  KX_TRY(reused, reuse_curve(index));
  if (reused) return false;
  KX_CHECK(build_curve(index, resolved, dependencies, false));
  return false;
}

utils::Result<void> MarketView::build_curve(const indices::MarketIndex& index,
                                            const rates::CurveConfiguration& resolved,
                                            const std::vector<indices::MarketIndex>& dependencies,
                                            bool shocked) const {
  rates::CurveElementMap elements;
  rates::SolvedCurves solved;
  {
    auto market = cache_.read();
    for (const indices::MarketIndex& dependency : dependencies) {
      if (const DiscountCurveElement* element = market->elements.discount_curve(dependency)) {
        elements.emplace(dependency, *element);
      }
      auto it = market->bootstrapped_curves.find(dependency);
      if (it != market->bootstrapped_curves.end()) solved.insert(dependency, *it->second);
    }
  }
  const rates::MultiCurveBootstrapper bootstrapper =
      rates::MultiCurveBootstrapper(
          {}, rates::BootstrapDiscountPolicy(context_->base_index(), context_->base_currency()))
          .with_market_stores(context_->fx_store(), context_->fixing_store());
  KX_TRY(built, bootstrapper.construct_curve(resolved, elements, solved));
  ++builds_;
  KX_CHECK(utils::check_interrupt());
  auto market = cache_.write();
  market->elements.discount_curves.insert_or_assign(index, std::move(built.first));
  market->bootstrapped_curves.insert_or_assign(
      index, std::make_shared<const rates::BootstrappedCurve>(std::move(built.second)));
  market->curve_shocked.insert_or_assign(index, shocked);
  return {};
}

utils::Result<void> MarketView::ensure_dividend(const indices::MarketIndex& index,
                                                bool optional) const {
  {
    auto market = cache_.read();
    if (market->elements.dividend_curves.contains(index)) return {};
  }
  const auto& supplied = context_->constructed_elements().dividend_curves;
  auto it = supplied.find(index);
  if (it == supplied.end()) {
    if (optional) return {};
    return std::unexpected(
        KXError::not_found(fmt::format("No dividend curve for {}", index.to_string())));
  }
  std::unique_ptr<ADCurveElement> clone;
  {
    auto curve = it->second.curve();
    KX_ASSIGN(clone, curve->clone_curve());
  }
  cache_.write()->elements.dividend_curves.insert_or_assign(
      index, DividendCurveElement(index, std::move(clone)));
  return {};
}

utils::Result<void> MarketView::ensure_credit_curve(const indices::MarketIndex& index) const {
  {
    auto market = cache_.read();
    if (market->elements.credit_curves.contains(index)) return {};
  }
  const rates::CreditCurveConfiguration* definition =
      find_definition(context_->credit_curve_configurations(), index);
  bool rebuild = false;
  if (definition != nullptr) {
    Visiting visiting;
    KX_TRY(discount_shocked, ensure_curve(definition->discount_index, visiting));
    rebuild = discount_shocked || touched(definition->quotes);
  }
  if (!rebuild) {
    std::optional<CreditCurveElement> copy;
    {
      auto context_market = context_->cache().read();
      const auto& cached = context_market->elements.credit_curves;
      const auto& supplied = context_->constructed_elements().credit_curves;
      auto it = cached.find(index);
      const CreditCurveElement* found = it != cached.end() ? &it->second : nullptr;
      if (found == nullptr) {
        auto s = supplied.find(index);
        if (s != supplied.end()) found = &s->second;
      }
      if (found != nullptr) {
        auto curve = found->curve();
        KX_TRY(clone, curve->clone_curve());
        copy.emplace(index, std::move(clone), found->recovery);
      }
    }
    if (copy) {
      cache_.write()->elements.credit_curves.insert_or_assign(index, std::move(*copy));
      return {};
    }
    if (definition == nullptr) {
      return std::unexpected(KXError::not_found(
          fmt::format("No credit curve configuration for {}", index.to_string())));
    }
  }
  std::optional<rates::CreditCurveMap> built;
  {
    auto market = cache_.read();
    KX_ASSIGN(built,
              rates::CreditCurveBootstrapper({*definition})
                  .bootstrap(*this, context_->quote_level(), market->elements.discount_curves));
  }
  ++builds_;
  KX_CHECK(utils::check_interrupt());
  auto market = cache_.write();
  for (auto& [built_index, element] : *built)
    market->elements.credit_curves.insert_or_assign(built_index, element);
  return {};
}

utils::Result<bool> MarketView::ensure_surface(const indices::MarketIndex& index) const {
  {
    auto market = cache_.read();
    auto it = market->surface_shocked.find(index);
    if (it != market->surface_shocked.end()) return it->second;
  }
  const auto* definition = find_definition(context_->volatility_surface_configurations(), index);
  if (definition != nullptr && touched(definition->quotes)) return build_surface(*definition, true);
  std::optional<SurfaceHandle> copy;
  {
    auto context_market = context_->cache().read();
    const VolatilitySurfaceElement* found = context_market->elements.volatility_surface(index);
    if (found == nullptr) found = context_->constructed_elements().volatility_surface(index);
    if (found != nullptr) {
      auto surface = found->surface();
      KX_TRY(clone, surface->clone_surface());
      copy.emplace(std::move(clone));
    }
  }
  if (copy) {
    auto market = cache_.write();
    market->elements.volatility_surfaces.insert_or_assign(
        index, VolatilitySurfaceElement(index, std::move(*copy)));
    market->surface_shocked.insert_or_assign(index, false);
    return false;
  }
  if (definition != nullptr) return build_surface(*definition, false);
  return std::unexpected(KXError::not_found(
      fmt::format("No volatility surface configuration for {}", index.to_string())));
}

utils::Result<bool> MarketView::ensure_cube(const indices::MarketIndex& index) const {
  {
    auto market = cache_.read();
    auto it = market->cube_shocked.find(index);
    if (it != market->cube_shocked.end()) return it->second;
  }
  const auto* definition = find_definition(context_->volatility_cube_configurations(), index);
  if (definition != nullptr && touched(definition->quotes)) return build_cube(*definition, true);
  std::optional<CubeHandle> copy;
  {
    auto context_market = context_->cache().read();
    const VolatilityCubeElement* found = context_market->elements.volatility_cube(index);
    if (found == nullptr) found = context_->constructed_elements().volatility_cube(index);
    if (found != nullptr) {
      auto cube = found->cube();
      KX_TRY(clone, cube->clone_cube());
      copy.emplace(std::move(clone));
    }
  }
  if (copy) {
    auto market = cache_.write();
    market->elements.volatility_cubes.insert_or_assign(
        index, VolatilityCubeElement(index, std::move(*copy)));
    market->cube_shocked.insert_or_assign(index, false);
    return false;
  }
  if (definition != nullptr) return build_cube(*definition, false);
  return std::unexpected(KXError::not_found(
      fmt::format("No volatility cube configuration for {}", index.to_string())));
}

utils::Result<void> MarketView::ensure_simulation(const indices::MarketIndex& index) const {
  {
    auto market = cache_.read();
    if (market->elements.simulations.contains(index)) return {};
  }
  const auto* definition = find_definition(context_->simulation_configurations(), index);
  const auto& supplied = context_->constructed_elements().simulations;
  if (definition == nullptr) {
    auto it = supplied.find(index);
    if (it == supplied.end()) {
      return std::unexpected(
          KXError::not_found(fmt::format("No simulation configuration for {}", index.to_string())));
    }
    cache_.write()->elements.simulations.insert_or_assign(index, it->second);
    return {};
  }
  Visiting visiting;
  KX_TRY(curve_shocked, ensure_curve(index, visiting));
  bool volatility_shocked = false;
  if (const volatility::CalibrationSource* source = calibration_source(definition->model)) {
    if (source->kind == volatility::CalibrationSource::Kind::Surface) {
      KX_ASSIGN(volatility_shocked, ensure_surface(source->market_index));
    } else {
      KX_ASSIGN(volatility_shocked, ensure_cube(source->market_index));
    }
  }
  if (!curve_shocked && !volatility_shocked) {
    std::optional<MonteCarloSimulationElement> shared;
    {
      auto context_market = context_->cache().read();
      auto it = context_market->elements.simulations.find(index);
      if (it != context_market->elements.simulations.end()) {
        shared.emplace(it->second);
      } else if (auto found = supplied.find(index); found != supplied.end()) {
        shared.emplace(found->second);
      }
    }
    if (shared) {
      cache_.write()->elements.simulations.insert_or_assign(index, std::move(*shared));
      return {};
    }
  }
  utils::Result<simulations::SimulationMap> built =
      std::unexpected(KXError::unexpected("simulation not built"));
  {
    auto market = cache_.read();
    built =
        simulations::SimulationBuilder::build(std::span(definition, 1), market->elements, *this,
                                              context_->fixing_store(), context_->quote_level());
  }
  KX_TRY(made, std::move(built));
  KX_CHECK(utils::check_interrupt());
  auto market = cache_.write();
  for (auto& [built_index, element] : made)
    market->elements.simulations.insert_or_assign(built_index, std::move(element));
  return {};
}

utils::Result<bool> MarketView::build_surface(
    const volatility::VolatilitySurfaceConfiguration& definition, bool shocked) const {
  KX_TRY(built,
         volatility::VolatilitySurfaceBuilder({definition}).build(*this, context_->quote_level()));
  KX_CHECK(utils::check_interrupt());
  auto market = cache_.write();
  for (auto& [built_index, element] : built) {
    market->elements.volatility_surfaces.insert_or_assign(built_index, std::move(element));
  }
  market->surface_shocked.insert_or_assign(definition.market_index, shocked);
  return shocked;
}

utils::Result<bool> MarketView::build_cube(
    const volatility::VolatilityCubeConfiguration& definition, bool shocked) const {
  KX_TRY(built,
         volatility::VolatilityCubeBuilder({definition}).build(*this, context_->quote_level()));
  KX_CHECK(utils::check_interrupt());
  auto market = cache_.write();
  for (auto& [built_index, element] : built) {
    market->elements.volatility_cubes.insert_or_assign(built_index, std::move(element));
  }
  market->cube_shocked.insert_or_assign(definition.market_index, shocked);
  return shocked;
}

}  // namespace kestrix::core
