// The surface builder: the shared node procedure over the surface definitions.
#include "volatility/volatilitysurfacebuilder.hpp"

#include "volatility/interpolatedvolatilitysurface.hpp"
#include "volatility/volatilitynodebuilder.hpp"

namespace kestrix::volatility {

utils::Result<core::VolatilitySurfaceMap> VolatilitySurfaceBuilder::build(
    const quotes::QuoteSelector& selector, quotes::Level level) const {
  return detail::build_volatilities<InterpolatedVolatilitySurface, core::VolatilitySurfaceElement>(
      definitions_, selector, level, "surface");
}

}  // namespace kestrix::volatility
