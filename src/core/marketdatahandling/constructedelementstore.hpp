// Market objects by market index, one map per kind. Copying a store copies the maps and shares
// the objects: contexts, caches, market data and pricer states hold one curve, never copies.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/elements/creditcurveelement.hpp"
#include "core/elements/curveelement.hpp"
#include "core/elements/montecarlosimulationelement.hpp"
#include "core/elements/volatilitycubelement.hpp"
#include "core/elements/volatilityelements.hpp"
#include "core/elements/volatilitysurfaceelement.hpp"
#include "indices/fxpair.hpp"
#include "indices/marketindex.hpp"

namespace kestrix::core {

template <class Element>
using ElementMap = std::unordered_map<indices::MarketIndex, Element>;

// The elements of one map in the order of their index's text, so that nothing read from them in
// turn depends on hashing.
template <class Element>
[[nodiscard]] std::vector<const Element*> elements_by_text(const ElementMap<Element>& map) {
  // One element or none has nothing to order: no index text is formatted.
  if (map.size() <= 1) {
    std::vector<const Element*> out;
    for (const auto& entry : map) out.push_back(&entry.second);
    return out;
  }
  std::vector<std::pair<std::string, const Element*>> keyed;
  keyed.reserve(map.size());
  for (const auto& [index, element] : map) keyed.emplace_back(index.to_string(), &element);
  std::ranges::sort(keyed, {}, &std::pair<std::string, const Element*>::first);
  std::vector<const Element*> out;
  out.reserve(keyed.size());
  for (auto& entry : keyed) out.push_back(entry.second);
  return out;
}

struct ConstructedElementStore {
  ElementMap<DiscountCurveElement> discount_curves;
  ElementMap<DividendCurveElement> dividend_curves;
  ElementMap<CreditCurveElement> credit_curves;
  ElementMap<VolatilitySurfaceElement> volatility_surfaces;
  ElementMap<VolatilityCubeElement> volatility_cubes;
  ElementMap<MonteCarloSimulationElement> simulations;

  [[nodiscard]] const DiscountCurveElement* discount_curve(const indices::MarketIndex& index) const;
  [[nodiscard]] const VolatilitySurfaceElement* volatility_surface(
      const indices::MarketIndex& index) const;
  [[nodiscard]] const VolatilityCubeElement* volatility_cube(
      const indices::MarketIndex& index) const;
  // The surface of the pair as stored, else of the reversed pair with the inverted flag set.
  [[nodiscard]] std::optional<std::pair<const VolatilitySurfaceElement*, bool>>
  fx_volatility_surface(indices::FxPair pair) const;

  // Elements of every kind together.
  [[nodiscard]] std::size_t size() const noexcept {
    return discount_curves.size() + dividend_curves.size() + credit_curves.size() +
           volatility_surfaces.size() + volatility_cubes.size() + simulations.size();
  }
};

// The surfaces and cubes of a store, as the calibration basket resolution reads them. Borrows the
// store, which must outlive it.
class StoreVolatilityLookup final : public VolatilityElementLookup {
 public:
  explicit StoreVolatilityLookup(const ConstructedElementStore& store) noexcept : store_(&store) {}

  [[nodiscard]] const VolatilitySurfaceElement* volatility_surface(
      const indices::MarketIndex& index) const override {
    return store_->volatility_surface(index);
  }
  [[nodiscard]] const VolatilityCubeElement* volatility_cube(
      const indices::MarketIndex& index) const override {
    return store_->volatility_cube(index);
  }

 private:
  const ConstructedElementStore* store_;
};

}  // namespace kestrix::core
