// Builds interpolated volatility cubes from their definitions, reading every node's quote through
// a quote selector (the quote store, or a market view with its scenario's shocks).
#pragma once

#include <vector>

#include "core/elements/volatilityelements.hpp"
#include "quotes/quote.hpp"
#include "quotes/quoteselector.hpp"
#include "utils/errors.hpp"
#include "volatility/volatilitycubeconfiguration.hpp"

namespace kestrix::volatility {

class VolatilityCubeBuilder {
 public:
  explicit VolatilityCubeBuilder(std::vector<VolatilityCubeConfiguration> definitions)
      : definitions_(std::move(definitions)) {}

  // One cube per definition, as the surface builder does with a tenor axis: a definition's own
  // failure inside "building volatility cube {index}", a second definition for an index as
  // "Duplicate volatility cube configuration for index {}".
  [[nodiscard]] utils::Result<core::VolatilityCubeMap> build(const quotes::QuoteSelector& selector,
                                                             quotes::Level level) const;

 private:
  std::vector<VolatilityCubeConfiguration> definitions_;
};

}  // namespace kestrix::volatility
