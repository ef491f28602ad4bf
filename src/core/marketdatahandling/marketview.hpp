// The market cache shared by a context and its views, and the market view: what a pricer sees of
// the market and what every market builder reads quotes through. A base view shares the
// context's cache; a scenario view has a cache of its own, builds anew what its shocks reach and
// copies the rest from the context.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/elements/sharedhandle.hpp"
#include "core/marketdatahandling/constructedelementstore.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "indices/marketindex.hpp"
#include "quotes/quoteselector.hpp"
#include "quotes/scenario.hpp"
#include "utils/errors.hpp"

namespace kestrix::rates {
struct BootstrappedCurve;
struct CurveConfiguration;
}  // namespace kestrix::rates

namespace kestrix::volatility {
struct VolatilitySurfaceConfiguration;
struct VolatilityCubeConfiguration;
}  // namespace kestrix::volatility

namespace kestrix::core {

class PricingContext;

using BootstrappedCurveMap =
    std::unordered_map<indices::MarketIndex, std::shared_ptr<const rates::BootstrappedCurve>>;

// The constructed market of one cache. A discount curve, surface or cube is in `elements`
// exactly when its flag is recorded; nothing is ever removed or replaced except the whole.
struct CachedMarket {
  ConstructedElementStore elements;
  BootstrappedCurveMap bootstrapped_curves;
  std::unordered_map<indices::MarketIndex, bool> curve_shocked;
  std::unordered_map<indices::MarketIndex, bool> surface_shocked;
  std::unordered_map<indices::MarketIndex, bool> cube_shocked;
  // Hull-White calibrations on this content; replaced with it.
  std::shared_ptr<CalibrationCache> calibrations = std::make_shared<CalibrationCache>();
};

// A shared handle to one cached market: copies share the content, and replacing the content is
// seen by every holder. Conflicting accesses are internal errors.
class MarketCache {
 public:
  MarketCache() : handle_(std::make_unique<CachedMarket>()) {}

  [[nodiscard]] SharedHandle<CachedMarket>::Read read() const { return handle_.read(); }
  [[nodiscard]] SharedHandle<CachedMarket>::Write write() const { return handle_.write(); }

  // Replaces the content by the store (flags false for its curves, surfaces and cubes) and the
  // bootstrapped curves.
  void seed(ConstructedElementStore elements, BootstrappedCurveMap bootstrapped_curves) const;
  // Replaces the content by an empty market.
  void clear() const;

  [[nodiscard]] bool shares_with(const MarketCache& other) const noexcept {
    return handle_.shares_with(other.handle_);
  }

 private:
  SharedHandle<CachedMarket> handle_;
};

class MarketView final : public MarketDataProvider, public quotes::QuoteSelector {
 public:
  using Visiting = std::unordered_set<indices::MarketIndex>;

  // A scenario view with a fresh, empty cache. The scenario is validated by the caller.
  MarketView(const PricingContext& context, quotes::Scenario scenario);
  // The view without shocks over the context's own cache.
  [[nodiscard]] static MarketView base(const PricingContext& context);
  // The view reading and filling the given cache instead.
  [[nodiscard]] MarketView with_cache(MarketCache cache) &&;

  // The context's quote with the view's shocks applied, or none.
  [[nodiscard]] std::optional<quotes::Quote> select(std::string_view identifier) const override;
  [[nodiscard]] time::Date reference_date() const override;

  [[nodiscard]] bool anchor_fixings() const override;
  // Ensures every requested market object in the cache, then resolves the request from it.
  [[nodiscard]] utils::Result<MarketData> handle_request(
      const MarketDataRequest& request) const override;
  [[nodiscard]] time::Date evaluation_date() const override;

  // Whether a non-zero shock of the scenario reaches one of the identifiers.
  [[nodiscard]] bool touched(const std::vector<std::string>& identifiers) const;

  // The shocked flag of the discount curve of the index, after making sure it and its
  // dependencies are cached.
  [[nodiscard]] utils::Result<bool> ensure_curve(const indices::MarketIndex& index,
                                                 Visiting& visiting) const;
  [[nodiscard]] utils::Result<void> ensure_dividend(const indices::MarketIndex& index,
                                                    bool optional) const;
  [[nodiscard]] utils::Result<void> ensure_credit_curve(const indices::MarketIndex& index) const;
  [[nodiscard]] utils::Result<bool> ensure_surface(const indices::MarketIndex& index) const;
  [[nodiscard]] utils::Result<bool> ensure_cube(const indices::MarketIndex& index) const;
  [[nodiscard]] utils::Result<void> ensure_simulation(const indices::MarketIndex& index) const;

  [[nodiscard]] const MarketCache& cache() const noexcept { return cache_; }
  [[nodiscard]] const quotes::Scenario& scenario() const noexcept { return scenario_; }
  [[nodiscard]] const PricingContext& context() const noexcept { return *context_; }
  // Discount and credit curves this view has bootstrapped.
  [[nodiscard]] int curve_builds() const noexcept { return builds_; }

 private:
  MarketView(const PricingContext& context, quotes::Scenario scenario, MarketCache cache);

  // Copies the context's unshocked curve of the index into this cache, flagged false; false
  // when the context holds none.
  [[nodiscard]] utils::Result<bool> reuse_curve(const indices::MarketIndex& index) const;
  // Constructs the resolved curve on the dependencies already in this cache and caches it with
  // its flag.
  [[nodiscard]] utils::Result<void> build_curve(
      const indices::MarketIndex& index, const rates::CurveConfiguration& resolved,
      const std::vector<indices::MarketIndex>& dependencies, bool shocked) const;

  // Builds the definition's surface or cube from this view's quotes and caches it with the flag.
  [[nodiscard]] utils::Result<bool> build_surface(
      const volatility::VolatilitySurfaceConfiguration& definition, bool shocked) const;
  [[nodiscard]] utils::Result<bool> build_cube(
      const volatility::VolatilityCubeConfiguration& definition, bool shocked) const;

  quotes::Scenario scenario_;
  const PricingContext* context_;
  MarketCache cache_;
  mutable int builds_ = 0;
};

}  // namespace kestrix::core
