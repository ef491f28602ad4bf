// Lookups of the element store.
#include "core/marketdatahandling/constructedelementstore.hpp"

namespace kestrix::core {
namespace {

template <class Element>
const Element* find(const ElementMap<Element>& map, const indices::MarketIndex& index) {
  auto it = map.find(index);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

const DiscountCurveElement* ConstructedElementStore::discount_curve(
    const indices::MarketIndex& index) const {
  return find(discount_curves, index);
}

const VolatilitySurfaceElement* ConstructedElementStore::volatility_surface(
    const indices::MarketIndex& index) const {
  return find(volatility_surfaces, index);
}

const VolatilityCubeElement* ConstructedElementStore::volatility_cube(
    const indices::MarketIndex& index) const {
  return find(volatility_cubes, index);
}

std::optional<std::pair<const VolatilitySurfaceElement*, bool>>
ConstructedElementStore::fx_volatility_surface(indices::FxPair pair) const {
  if (volatility_surfaces.empty()) return std::nullopt;
  if (const auto* direct = find(volatility_surfaces, indices::MarketIndex::fx_pair(pair))) {
    return std::pair{direct, false};
  }
  if (const auto* inverse =
          find(volatility_surfaces, indices::MarketIndex::fx_pair({pair.quote, pair.base}))) {
    return std::pair{inverse, true};
  }
  return std::nullopt;
}

}  // namespace kestrix::core
