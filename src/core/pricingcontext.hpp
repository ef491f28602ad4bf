// The market environment of every evaluation: a day's quotes, fixings and FX rates, the
// definitions of the objects built from them, supplied market objects, the pricer
// configurations, and the market cache its views share.
#pragma once

#include <optional>
#include <vector>

#include "core/collateral.hpp"
#include "core/marketdatahandling/constructedelementstore.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricerconfiguration.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "models/modelconfiguration.hpp"
#include "quotes/fixingstore.hpp"
#include "quotes/fxstore.hpp"
#include "quotes/quote.hpp"
#include "quotes/quoteselector.hpp"
#include "quotes/quotestore.hpp"
#include "rates/bootstrapping/creditcurveconfiguration.hpp"
#include "rates/bootstrapping/curveconfiguration.hpp"
#include "time/datetime.hpp"
#include "utils/errors.hpp"
#include "volatility/volatilitycubeconfiguration.hpp"
#include "volatility/volatilitysurfaceconfiguration.hpp"

namespace kestrix::core {

// Every builder takes the context by value, drops the snapshot timestamp, installs a new empty
// cache (holders of the old one keep it), resets the working store to the supplied elements,
// and replaces its field. Builders never fail and never validate.
class PricingContext {
 public:
  PricingContext();

  [[nodiscard]] PricingContext with_quote_store(quotes::QuoteStore store) &&;
  [[nodiscard]] PricingContext with_fixing_store(quotes::FixingStore store) &&;
  [[nodiscard]] PricingContext with_fx_store(quotes::FxStore store) &&;
  [[nodiscard]] PricingContext with_curve_configurations(
      std::vector<rates::CurveConfiguration> list) &&;
  [[nodiscard]] PricingContext with_credit_curve_configurations(
      std::vector<rates::CreditCurveConfiguration> list) &&;
  [[nodiscard]] PricingContext with_volatility_surface_configurations(
      std::vector<volatility::VolatilitySurfaceConfiguration> list) &&;
  [[nodiscard]] PricingContext with_volatility_cube_configurations(
      std::vector<volatility::VolatilityCubeConfiguration> list) &&;
  [[nodiscard]] PricingContext with_simulation_configurations(
      std::vector<models::SimulationConfiguration> list) &&;
  [[nodiscard]] PricingContext with_pricer_configurations(std::vector<PricerConfiguration> list) &&;
  [[nodiscard]] PricingContext with_base_index(indices::MarketIndex index) &&;
  [[nodiscard]] PricingContext with_base_currency(currencies::Currency currency) &&;
  [[nodiscard]] PricingContext with_csa_policy(const SingleCurveCSADiscountPolicy& policy) &&;
  [[nodiscard]] PricingContext with_quote_level(quotes::Level level) &&;
  // The supplied elements become a copy of the store, the working store the store itself.
  [[nodiscard]] PricingContext with_constructed_elements(ConstructedElementStore store) &&;

  // Pricer configurations (each valid, one per instrument type), then no index twice within one
  // definition list.
  [[nodiscard]] utils::Result<void> validate() const;
  [[nodiscard]] SingleCurveCSADiscountPolicy csa_policy() const;
  // The first configuration of the type, in list order.
  [[nodiscard]] const PricerConfiguration* pricer_configuration(InstrumentType type) const noexcept;
  // Empties the shared cache in place (every holder sees it) and drops the snapshot timestamp
  // before handing out the working store.
  [[nodiscard]] ConstructedElementStore& constructed_elements_mut();

  // Builds every defined market object from the context's own quotes and seeds the cache.
  [[nodiscard]] utils::Result<void> initialize();

  // Gathers the requested objects (from `elements`), fixings, FX rates, configurations and
  // calibration quotes (through `selector`) into one slice of market. Changes nothing.
  [[nodiscard]] utils::Result<MarketData> resolve_request(
      const MarketDataRequest& request, const ConstructedElementStore& elements,
      const quotes::QuoteSelector& selector) const;

  [[nodiscard]] const std::vector<rates::CurveConfiguration>& curve_configurations()
      const noexcept {
    return curve_configurations_;
  }
  [[nodiscard]] const std::vector<rates::CreditCurveConfiguration>& credit_curve_configurations()
      const noexcept {
    return credit_curve_configurations_;
  }
  [[nodiscard]] const std::vector<volatility::VolatilitySurfaceConfiguration>&
  volatility_surface_configurations() const noexcept {
    return volatility_surface_configurations_;
  }
  [[nodiscard]] const std::vector<volatility::VolatilityCubeConfiguration>&
  volatility_cube_configurations() const noexcept {
    return volatility_cube_configurations_;
  }
  [[nodiscard]] const std::vector<models::SimulationConfiguration>& simulation_configurations()
      const noexcept {
    return simulation_configurations_;
  }
  [[nodiscard]] const std::vector<PricerConfiguration>& pricer_configurations() const noexcept {
    return pricer_configurations_;
  }
  [[nodiscard]] const indices::MarketIndex& base_index() const noexcept { return base_index_; }
  [[nodiscard]] currencies::Currency base_currency() const noexcept { return base_currency_; }
  [[nodiscard]] const quotes::QuoteStore& quote_store() const noexcept { return quote_store_; }
  [[nodiscard]] const quotes::FixingStore& fixing_store() const noexcept { return fixing_store_; }
  [[nodiscard]] const quotes::FxStore& fx_store() const noexcept { return fx_store_; }
  [[nodiscard]] const ConstructedElementStore& constructed_elements() const noexcept {
    return constructed_elements_;
  }
  [[nodiscard]] const ConstructedElementStore& supplied_elements() const noexcept {
    return supplied_elements_;
  }
  [[nodiscard]] const MarketCache& cache() const noexcept { return cache_; }
  [[nodiscard]] quotes::Level quote_level() const noexcept { return quote_level_; }
  // The evaluation date of every evaluation under the context.
  [[nodiscard]] time::Date evaluation_date() const { return quote_store_.reference_date(); }

  // Set by the owner; leaves the market unchanged.
  bool anchor_fixings = true;
  // Written by the snapshot that made the context, after its last builder.
  std::optional<time::DateTime> snapshot_timestamp;

 private:
  void reset();
  // The work of resolve_request, into an answer the caller holds.
  [[nodiscard]] utils::Result<void> resolve_into(MarketData& answer,
                                                 const MarketDataRequest& request,
                                                 const ConstructedElementStore& elements,
                                                 const quotes::QuoteSelector& selector) const;

  std::vector<rates::CurveConfiguration> curve_configurations_;
  std::vector<rates::CreditCurveConfiguration> credit_curve_configurations_;
  std::vector<volatility::VolatilitySurfaceConfiguration> volatility_surface_configurations_;
  std::vector<volatility::VolatilityCubeConfiguration> volatility_cube_configurations_;
  std::vector<models::SimulationConfiguration> simulation_configurations_;
  std::vector<PricerConfiguration> pricer_configurations_;
  indices::MarketIndex base_index_ = indices::MarketIndex::SOFR;
  currencies::Currency base_currency_ = currencies::Currency::USD;
  quotes::QuoteStore quote_store_;
  quotes::FixingStore fixing_store_;
  quotes::FxStore fx_store_;
  // The FX rates in the order of their pairs' text, made with the store, so that a resolution
  // copies them rather than sorting and labelling them anew; none when the store's records
  // cannot be rebuilt into one.
  std::optional<quotes::FxStore> fx_by_text_;
  ConstructedElementStore constructed_elements_;
  ConstructedElementStore supplied_elements_;
  MarketCache cache_;
  quotes::Level quote_level_ = quotes::Level::Mid;
};

}  // namespace kestrix::core
