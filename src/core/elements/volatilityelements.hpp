// Lookup of stored surfaces and cubes by market index: what calibration and the FX option
// pricers need from a store of market objects, and the plain maps the volatility builders fill.
#pragma once

#include <optional>
#include <unordered_map>
#include <utility>

#include "core/elements/volatilitycubelement.hpp"
#include "core/elements/volatilitysurfaceelement.hpp"
#include "indices/fxpair.hpp"
#include "indices/marketindex.hpp"

namespace kestrix::core {

using VolatilitySurfaceMap = std::unordered_map<indices::MarketIndex, VolatilitySurfaceElement>;
using VolatilityCubeMap = std::unordered_map<indices::MarketIndex, VolatilityCubeElement>;

class VolatilityElementLookup {
 public:
  virtual ~VolatilityElementLookup() = default;
  // The element stored under `index`, or none.
  [[nodiscard]] virtual const VolatilitySurfaceElement* volatility_surface(
      const indices::MarketIndex& index) const = 0;
  [[nodiscard]] virtual const VolatilityCubeElement* volatility_cube(
      const indices::MarketIndex& index) const = 0;

  // The surface of FxPair(base, quote) with the flag false, else that of FxPair(quote, base) with
  // the flag true, else none. Nothing is inverted here; the caller reads through the flag.
  [[nodiscard]] std::optional<std::pair<const VolatilitySurfaceElement*, bool>>
  fx_volatility_surface(const indices::FxPair& pair) const {
    if (const auto* direct = volatility_surface(indices::MarketIndex::fx_pair(pair)))
      return std::pair{direct, false};
    const indices::FxPair reverse{pair.quote, pair.base};
    if (const auto* inverse = volatility_surface(indices::MarketIndex::fx_pair(reverse))) {
      return std::pair{inverse, true};
    }
    return std::nullopt;
  }

 protected:
  VolatilityElementLookup() = default;
  VolatilityElementLookup(const VolatilityElementLookup&) = default;
  VolatilityElementLookup& operator=(const VolatilityElementLookup&) = default;
};

// Surfaces and cubes alone, as the builders return them; copies share the objects.
struct VolatilityElementMaps final : VolatilityElementLookup {
  VolatilitySurfaceMap surfaces;
  VolatilityCubeMap cubes;

  [[nodiscard]] const VolatilitySurfaceElement* volatility_surface(
      const indices::MarketIndex& index) const override {
    const auto it = surfaces.find(index);
    return it == surfaces.end() ? nullptr : &it->second;
  }
  [[nodiscard]] const VolatilityCubeElement* volatility_cube(
      const indices::MarketIndex& index) const override {
    const auto it = cubes.find(index);
    return it == cubes.end() ? nullptr : &it->second;
  }
};

}  // namespace kestrix::core
