// The pricing context: builders, validation, eager initialisation and request resolution.
#include "core/pricingcontext.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "ad/dual.hpp"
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

// The first index repeated within one definition list.
template <class Definition>
utils::Result<void> check_unique(const std::vector<Definition>& list, std::string_view kind) {
  // Reports only the first index repeated within one list. `kind` names the list in the message.
  std::unordered_set<indices::MarketIndex> seen;
  for (const Definition& definition : list) {
    if (!seen.insert(definition.market_index).second) {
      return std::unexpected(KXError::invalid_value(fmt::format(
          "Duplicate {} configuration for {}", kind, definition.market_index.to_string())));
    }
  }
  return {};
}

// These return fmt templates with one {} placeholder, filled at run time in resolve_into.
// OptionalDividendCurve shares the dividend text, but resolve_into never raises it.
const char* element_missing_message(ConstructedElementRequest::Kind kind) {
  using K = ConstructedElementRequest::Kind;
  switch (kind) {
    case K::DiscountCurve: return "Discount curve not found for index {}";
    case K::DividendCurve:
    case K::OptionalDividendCurve: return "Dividend curve not found for index {}";
    case K::CreditCurve: return "Credit curve not found for index {}";
    case K::VolatilitySurface: return "Volatility surface not found for index {}";
    case K::VolatilityCube: return "Volatility cube not found for index {}";
    case K::Simulation: return "Simulation not found for index {}";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

// Shares the element of the index with the answer; false when the source has none.
template <class Element>
bool share(const ElementMap<Element>& from, ElementMap<Element>& to,
           const indices::MarketIndex& index) {
  // insert_or_assign overwrites an earlier entry, so asking for the same index twice is harmless.
  auto it = from.find(index);
  if (it == from.end()) return false;
  to.insert_or_assign(index, it->second);
  return true;
}

// The store's rates in the order of the pairs' text, as constants: made when the store is set,
// they leave every tape alone, and each resolution puts its copies on the tape.
utils::Result<quotes::FxStore> fx_by_text(const quotes::FxStore& store) {
  std::vector<quotes::FxRateRecord> records = store.records();
  // Sorts by (base, quote) text. The stable sort keeps the store's order among equal pairs.
  std::ranges::stable_sort(records,
                           [](const quotes::FxRateRecord& a, const quotes::FxRateRecord& b) {
                             return std::pair{a.base.as_str(), a.quote.as_str()} <
                                    std::pair{b.base.as_str(), b.quote.as_str()};
                           });
  quotes::FxStore sorted;
  // Any rate the fresh store refuses fails the whole rebuild.
  for (const quotes::FxRateRecord& r : records)
    KX_CHECK(sorted.add_fx_rate(r.base, r.quote, ad::Dual(r.rate)));
  return sorted;
}

// Keeps the value of a step so that its failure can be wrapped in the step's text. A step that
// a stop cut short may rest on meaningless day counts: nothing of a stopped run is kept.
template <class T>
utils::Result<void> keep(std::optional<T>& out, utils::Result<T> step) {
  // The interrupt is checked before the value is stored, so a stopped run returns an error and
  // leaves `out` empty.
  KX_CHECK(utils::check_interrupt());
  KX_ASSIGN(out, std::move(step));
  return {};
}

}  // namespace

// Starts with a quote store dated 1970-01-01 and an empty sorted FX store.
PricingContext::PricingContext()
    : quote_store_(time::Date::from_ymd(1970, 1, 1)), fx_by_text_(quotes::FxStore()) {}

// Every builder calls this: it drops the snapshot timestamp and the cache and returns the
// constructed elements to the supplied ones. initialize must run again before built elements
// exist.
void PricingContext::reset() {
  snapshot_timestamp.reset();
  cache_ = MarketCache();
  constructed_elements_ = supplied_elements_;
}

// The builders are rvalue-qualified, so they chain on a temporary and each move out the whole
// context.
PricingContext PricingContext::with_quote_store(quotes::QuoteStore store) && {
  reset();
  quote_store_ = std::move(store);
  return std::move(*this);
}

PricingContext PricingContext::with_fixing_store(quotes::FixingStore store) && {
  reset();
  fixing_store_ = std::move(store);
  return std::move(*this);
}

PricingContext PricingContext::with_fx_store(quotes::FxStore store) && {
  reset();
  fx_store_ = std::move(store);
  auto sorted = fx_by_text(fx_store_);
  // If the sort fails, fx_by_text_ stays empty and the error is raised again by the first
  // resolution that needs FX.
  fx_by_text_ = sorted ? std::optional(std::move(*sorted)) : std::nullopt;
  return std::move(*this);
}

PricingContext PricingContext::with_curve_configurations(
    std::vector<rates::CurveConfiguration> list) && {
  reset();
  curve_configurations_ = std::move(list);
  return std::move(*this);
}

PricingContext PricingContext::with_credit_curve_configurations(
    std::vector<rates::CreditCurveConfiguration> list) && {
  reset();
  credit_curve_configurations_ = std::move(list);
  return std::move(*this);
}

PricingContext PricingContext::with_volatility_surface_configurations(
    std::vector<volatility::VolatilitySurfaceConfiguration> list) && {
  reset();
  volatility_surface_configurations_ = std::move(list);
  return std::move(*this);
}

PricingContext PricingContext::with_volatility_cube_configurations(
    std::vector<volatility::VolatilityCubeConfiguration> list) && {
  reset();
  volatility_cube_configurations_ = std::move(list);
  return std::move(*this);
}

PricingContext PricingContext::with_simulation_configurations(
    std::vector<models::SimulationConfiguration> list) && {
  reset();
  simulation_configurations_ = std::move(list);
  return std::move(*this);
}

PricingContext PricingContext::with_pricer_configurations(
    std::vector<PricerConfiguration> list) && {
  reset();
  pricer_configurations_ = std::move(list);
  return std::move(*this);
}

PricingContext PricingContext::with_base_index(indices::MarketIndex index) && {
  reset();
  base_index_ = std::move(index);
  return std::move(*this);
}

PricingContext PricingContext::with_base_currency(currencies::Currency currency) && {
  reset();
  base_currency_ = currency;
  return std::move(*this);
}

PricingContext PricingContext::with_csa_policy(const SingleCurveCSADiscountPolicy& policy) && {
  reset();
  // The policy sets the base currency and the base index together.
  base_currency_ = policy.collateral_currency();
  base_index_ = policy.collateral_index();
  return std::move(*this);
}

PricingContext PricingContext::with_quote_level(quotes::Level level) && {
  reset();
  quote_level_ = level;
  return std::move(*this);
}

PricingContext PricingContext::with_constructed_elements(ConstructedElementStore store) && {
  // reset is not used here: it would copy the old supplied store into the constructed one.
  // Instead, both are set to the new store.
  snapshot_timestamp.reset();
  cache_ = MarketCache();
  supplied_elements_ = store;
  constructed_elements_ = std::move(store);
  return std::move(*this);
}

utils::Result<void> PricingContext::validate() const {
  std::unordered_set<InstrumentType> types;
  for (const PricerConfiguration& configuration : pricer_configurations_) {
    // Each configuration is checked on its own first, and its failure is wrapped with the
    // instrument type.
    KX_CHECK_CONTEXT(configuration.validate(), fmt::format("validating pricer configuration for {}",
                                                           name(configuration.instrument_type)));
    // Two configurations for one instrument type are refused, because pricer_configuration would
    // only ever find the first.
    if (!types.insert(configuration.instrument_type).second) {
      return std::unexpected(KXError::invalid_value(
          fmt::format("Duplicate pricer configuration for instrument type {}",
                      name(configuration.instrument_type))));
    }
  }
  // Each definition list is checked separately, so the same index may appear in different lists.
  KX_CHECK(check_unique(curve_configurations_, "curve"));
  KX_CHECK(check_unique(credit_curve_configurations_, "credit curve"));
  KX_CHECK(check_unique(volatility_surface_configurations_, "volatility surface"));
  KX_CHECK(check_unique(volatility_cube_configurations_, "volatility cube"));
  KX_CHECK(check_unique(simulation_configurations_, "simulation"));
  return {};
}

SingleCurveCSADiscountPolicy PricingContext::csa_policy() const {
  return {base_index_, base_currency_};
}

const PricerConfiguration* PricingContext::pricer_configuration(
    InstrumentType type) const noexcept {
  // Returns the first match. After validate succeeds, each type appears at most once.
  for (const PricerConfiguration& configuration : pricer_configurations_) {
    if (configuration.instrument_type == type) return &configuration;
  }
  return nullptr;
}

ConstructedElementStore& PricingContext::constructed_elements_mut() {
  // The caller may change elements through the returned reference, so the snapshot and the cache
  // are dropped first.
  snapshot_timestamp.reset();
  cache_.clear();
  return constructed_elements_;
}

utils::Result<MarketData> PricingContext::resolve_request(
    const MarketDataRequest& request, const ConstructedElementStore& elements,
    const quotes::QuoteSelector& selector) const {
  // Filled where it is returned: the answer is a record of maps, built once and never moved.
  utils::Result<MarketData> answer(std::in_place);
  // On failure, the partly filled answer is replaced by the error.
  if (auto filled = resolve_into(*answer, request, elements, selector); !filled)
    answer = std::unexpected(std::move(filled.error()));
  return answer;
}

utils::Result<void> PricingContext::resolve_into(MarketData& answer,
                                                 const MarketDataRequest& request,
                                                 const ConstructedElementStore& elements,
                                                 const quotes::QuoteSelector& selector) const {
  // These are copied whatever the request asks for.
  answer.base_currency = base_currency_;
  answer.quote_level = quote_level_;
  answer.anchor_fixings = anchor_fixings;

  if (request.constructed_elements_request) {
    using K = ConstructedElementRequest::Kind;
    // Requests are served in order. The first missing element that is not optional ends the
    // resolution.
    for (const ConstructedElementRequest& wanted : *request.constructed_elements_request) {
      const indices::MarketIndex& index = wanted.market_index;
      bool found = false;
      switch (wanted.kind) {
        case K::DiscountCurve:
          found = share(elements.discount_curves, answer.elements.discount_curves, index);
          break;
        case K::DividendCurve:
        case K::OptionalDividendCurve:
          found = share(elements.dividend_curves, answer.elements.dividend_curves, index);
          break;
        case K::CreditCurve:
          found = share(elements.credit_curves, answer.elements.credit_curves, index);
          break;
        case K::VolatilitySurface:
          found = share(elements.volatility_surfaces, answer.elements.volatility_surfaces, index);
          break;
        case K::VolatilityCube:
          found = share(elements.volatility_cubes, answer.elements.volatility_cubes, index);
          break;
        case K::Simulation:
          found = share(elements.simulations, answer.elements.simulations, index);
          break;
      }
      // A missing optional dividend curve simply stays out of the answer.
      if (!found && wanted.kind != K::OptionalDividendCurve) {
        return std::unexpected(KXError::not_found(
            fmt::format(fmt::runtime(element_missing_message(wanted.kind)), index.to_string())));
      }
    }
  }

  if (request.fixings_request) {
    for (const FixingRequest& wanted : *request.fixings_request) {
      auto found = fixing_store_.fixings(wanted.market_index);
      // A missing series is skipped only for an optional request. Otherwise KX_TRY returns the
      // store's error.
      if (!found && wanted.optional) continue;
      KX_TRY(series, std::move(found));
      auto it = series->find(wanted.date);
      if (it == series->end()) {
        if (wanted.optional) continue;
        return std::unexpected(KXError::not_found(
            fmt::format("Fixings of index {} for date {} not found in fixings data.",
                        wanted.market_index.to_string(), wanted.date.to_string())));
      }
      // operator[] creates the index's series on first use.
      answer.fixings[wanted.market_index].insert_or_assign(wanted.date, it->second);
    }
  }

  // FX is copied if any request names a counter currency (its rate is first checked in the
  // unsorted store) or a currency other than the base. For example, with a base of USD, a lone EUR
  // request copies, while a lone USD request does not.
  bool copy_fx = false;
  if (request.fx_request) {
    for (const FxRequest& wanted : *request.fx_request) {
      if (wanted.counter_currency) {
        KX_CHECK(fx_store_.get_fx_rate(wanted.currency, *wanted.counter_currency));
        copy_fx = true;
      } else if (wanted.currency != base_currency_) {
        copy_fx = true;
      }
    }
  }
  if (copy_fx) {
    // Each resolution gets FX inputs of its own: a copy of the rates in text order, each a fresh
    // leaf, as if the store were rebuilt from its sorted records.
    if (fx_by_text_) {
      answer.fx_store = *fx_by_text_;
    } else {
      // A store its records cannot rebuild fails here, with the rebuild's error.
      KX_TRY(sorted, fx_by_text(fx_store_));
      answer.fx_store = std::move(sorted);
    }
    // Registering the copy makes its rates this answer's own tape inputs.
    answer.fx_store->put_pillars_on_tape();
  } else {
    // Without FX needs, the answer still gets an empty store.
    answer.fx_store = quotes::FxStore();
  }

  if (request.pricer_configuration_request) {
    for (InstrumentType type : *request.pricer_configuration_request) {
      const PricerConfiguration* configuration = pricer_configuration(type);
      if (configuration == nullptr) {
        return std::unexpected(KXError::not_found(
            fmt::format("Pricer configuration not found for instrument type {}", name(type))));
      }
      // The answer holds a copy of the configuration, not a pointer into the context.
      answer.pricer_configurations.insert_or_assign(type, *configuration);
    }
  }

  if (request.calibration_request) {
    // Only the surfaces and cubes requested alongside are searched for the instruments.
    quotes::QuoteStore calibration_quotes(quote_store_.reference_date());
    // The instrument ids are resolved against answer.elements, so this step must follow the
    // element step above.
    KX_TRY(identifiers, request.calibration_request->resolve_instrument_ids(
                            StoreVolatilityLookup(answer.elements)));
    for (const std::string& identifier : identifiers) {
      auto quote = selector.select(identifier);
      // Each identifier must yield a quote from the selector. The first one without a quote fails.
      if (!quote)
        return std::unexpected(
            KXError::not_found(fmt::format("Calibration quote not found: {}", identifier)));
      calibration_quotes.add_quote(std::move(*quote));
    }
    answer.calibration_quotes = std::move(calibration_quotes);
  }
  return {};
}

utils::Result<void> PricingContext::initialize() {
  // Validation runs before anything is built, so an invalid context changes no state.
  KX_CHECK(validate());
  cache_.clear();
  // Each run starts again from the supplied elements.
  constructed_elements_ = supplied_elements_;
  BootstrappedCurveMap bootstrapped;
  {
    const rates::MultiCurveBootstrapper bootstrapper =
        rates::MultiCurveBootstrapper(curve_configurations_,
                                      rates::BootstrapDiscountPolicy(base_index_, base_currency_))
            .with_market_stores(fx_store_, fixing_store_);
    std::optional<rates::BootstrapResult> result;
    KX_CHECK_CONTEXT(
        keep(result, bootstrapper.bootstrap_with_snapshots(quote_store_, quote_level_)),
        "bootstrapping discount curves");
    // keep succeeded, so result holds a value.
    const rates::BootstrapResult& built = *result;
    for (const auto& [index, element] : built.elements)
      constructed_elements_.discount_curves.insert_or_assign(index, element);
    for (const auto& [index, curve] : built.solved.entries())
      bootstrapped.insert_or_assign(index, curve);
  }
  if (!credit_curve_configurations_.empty()) {
    std::optional<rates::CreditCurveMap> credit;
    // Credit curves are built on the discount curves just bootstrapped, so this order must hold.
    KX_CHECK_CONTEXT(keep(credit, rates::CreditCurveBootstrapper(credit_curve_configurations_)
                                      .bootstrap(quote_store_, quote_level_,
                                                 constructed_elements_.discount_curves)),
                     "bootstrapping credit curves");
    for (const auto& [index, element] : *credit)
      constructed_elements_.credit_curves.insert_or_assign(index, element);
  }
  if (!volatility_surface_configurations_.empty()) {
    std::optional<VolatilitySurfaceMap> surfaces;
    KX_CHECK_CONTEXT(
        keep(surfaces, volatility::VolatilitySurfaceBuilder(volatility_surface_configurations_)
                           .build(quote_store_, quote_level_)),
        "initializing volatility surfaces");
    for (auto& [index, element] : *surfaces)
      constructed_elements_.volatility_surfaces.insert_or_assign(index, element);
  }
  if (!volatility_cube_configurations_.empty()) {
    std::optional<VolatilityCubeMap> cubes;
    KX_CHECK_CONTEXT(keep(cubes, volatility::VolatilityCubeBuilder(volatility_cube_configurations_)
                                     .build(quote_store_, quote_level_)),
                     "initializing volatility cubes");
    for (auto& [index, element] : *cubes)
      constructed_elements_.volatility_cubes.insert_or_assign(index, element);
  }
  if (!simulation_configurations_.empty()) {
    std::optional<simulations::SimulationMap> built;
    // Simulations see every element constructed so far, including credit curves, surfaces and
    // cubes.
    KX_CHECK_CONTEXT(keep(built, simulations::SimulationBuilder::build(
                                     simulation_configurations_, constructed_elements_,
                                     quote_store_, fixing_store_, quote_level_)),
                     "building Monte Carlo simulations");
    for (auto& [index, element] : *built)
      constructed_elements_.simulations.insert_or_assign(index, element);
  }
  // The cache is seeded last, from the finished elements and the solved curves. If an earlier step
  // fails, the cache stays cleared and constructed_elements_ stays partly filled.
  cache_.seed(constructed_elements_, std::move(bootstrapped));
  return {};
}

}  // namespace kestrix::core
