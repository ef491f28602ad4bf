// The cube builder: the shared node procedure over the cube definitions.
#include "volatility/volatilitycubebuilder.hpp"

#include "volatility/interpolatedvolatilitycube.hpp"
#include "volatility/volatilitynodebuilder.hpp"

namespace kestrix::volatility {

utils::Result<core::VolatilityCubeMap> VolatilityCubeBuilder::build(
    const quotes::QuoteSelector& selector, quotes::Level level) const {
  return detail::build_volatilities<InterpolatedVolatilityCube, core::VolatilityCubeElement>(
      definitions_, selector, level, "cube");
}

}  // namespace kestrix::volatility
