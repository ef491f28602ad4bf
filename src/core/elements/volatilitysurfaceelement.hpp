// The automatic-differentiation surface held by the market and the element that shares one surface
// between the context, the cache and the pricers.
#pragma once

#include <memory>

#include "core/elements/sharedhandle.hpp"
#include "core/pillars.hpp"
#include "indices/marketindex.hpp"
#include "utils/errors.hpp"
#include "volatility/volatilitysurface.hpp"

namespace kestrix::core {

class ADVolatilitySurfaceElement : public volatility::VolatilitySurface, public Pillars {
 public:
  // An independent copy whose volatilities are constants until put on a tape again.
  [[nodiscard]] virtual utils::Result<SharedHandle<ADVolatilitySurfaceElement>> clone_surface()
      const = 0;
};

using SurfaceHandle = SharedHandle<ADVolatilitySurfaceElement>;

// A surface stored under its market index. Copies share the surface.
struct VolatilitySurfaceElement {
  VolatilitySurfaceElement(indices::MarketIndex index, SurfaceHandle surface)
      : market_index(std::move(index)), handle(std::move(surface)) {}
  VolatilitySurfaceElement(indices::MarketIndex index,
                           std::unique_ptr<ADVolatilitySurfaceElement> surface)
      : market_index(std::move(index)), handle(std::move(surface)) {}

  [[nodiscard]] SurfaceHandle::Read surface() const { return handle.read(); }
  [[nodiscard]] SurfaceHandle::Write surface_mut() const { return handle.write(); }

  indices::MarketIndex market_index;
  SurfaceHandle handle;
};

}  // namespace kestrix::core
