// The market cache shared by a context and its views, and the market view: what a pricer sees of
// the market and what every market builder reads quotes through. A base view shares the
// context's cache; a scenario view has a cache of its own, builds anew what its shocks reach and
// copies the rest from the context.
#pragma once

#include <any>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/elements/sharedhandle.hpp"
#include "core/marketdatahandling/calibrationcache.hpp"
#include "core/marketdatahandling/constructedelementstore.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "indices/marketindex.hpp"
#include "quotes/quoteselector.hpp"
#include "quotes/scenario.hpp"
#include "utils/errors.hpp"
#include "utils/interrupt.hpp"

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

// A native trade built for evaluations over one cache. The caller's trade object owns the token
// the entry is filed under; once the owner is gone the entry is never found again.
struct ResolvedTrade {
  std::weak_ptr<const void> owner;
  time::Date evaluation_date;
  std::any trade;  // a std::shared_ptr<const T> of the trade's native type
};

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
  // Native trades by their owner's token. Entries of owners that are gone are swept out when
  // the map has doubled since the last sweep, so that it follows the live trades.
  std::unordered_map<const void*, ResolvedTrade> resolved_trades;
  std::size_t resolved_trades_sweep_at = 0;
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

  // The native trade that `owner` resolved on this cache for the evaluation date, else the one
  // `build` makes now (a `Result<T>`), kept for the owner's next evaluation. Only what the
  // owner alone decides may go into it: a new market state comes with a new cache.
  template <class T, class Build>
  [[nodiscard]] utils::Result<std::shared_ptr<const T>> resolve_trade(
      const std::shared_ptr<const void>& owner, Build&& build) const {
    {
      auto market = cache_.read();
      auto it = market->resolved_trades.find(owner.get());
      // An expired entry belonged to an earlier owner at the same address.
      if (it != market->resolved_trades.end() && !it->second.owner.expired() &&
          it->second.evaluation_date == evaluation_date()) {
        if (const auto* trade = std::any_cast<std::shared_ptr<const T>>(&it->second.trade))
          return *trade;
      }
    }
    KX_TRY(built, std::forward<Build>(build)());
    KX_CHECK(utils::check_interrupt());  // as every build the cache keeps
    auto trade = std::make_shared<const T>(std::move(built));
    keep_resolved_trade(owner, trade);
    return trade;
  }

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

  void keep_resolved_trade(const std::shared_ptr<const void>& owner, std::any trade) const;

  quotes::Scenario scenario_;
  const PricingContext* context_;
  MarketCache cache_;
  mutable int builds_ = 0;
};

}  // namespace kestrix::core
