// The automatic-differentiation cube held by the market and the element that shares one cube
// between the context, the cache and the pricers.
#pragma once

#include <memory>

#include "core/elements/sharedhandle.hpp"
#include "core/pillars.hpp"
#include "indices/marketindex.hpp"
#include "utils/errors.hpp"
#include "volatility/volatilitycube.hpp"

namespace kestrix::core {

class ADVolatilityCubeElement : public volatility::VolatilityCube, public Pillars {
 public:
  // An independent copy whose volatilities are constants until put on a tape again.
  [[nodiscard]] virtual utils::Result<SharedHandle<ADVolatilityCubeElement>> clone_cube() const = 0;
};

using CubeHandle = SharedHandle<ADVolatilityCubeElement>;

// A cube stored under its market index. Copies share the cube.
struct VolatilityCubeElement {
  VolatilityCubeElement(indices::MarketIndex index, CubeHandle cube)
      : market_index(std::move(index)), handle(std::move(cube)) {}
  VolatilityCubeElement(indices::MarketIndex index, std::unique_ptr<ADVolatilityCubeElement> cube)
      : market_index(std::move(index)), handle(std::move(cube)) {}

  [[nodiscard]] CubeHandle::Read cube() const { return handle.read(); }
  [[nodiscard]] CubeHandle::Write cube_mut() const { return handle.write(); }

  indices::MarketIndex market_index;
  CubeHandle handle;
};

}  // namespace kestrix::core
