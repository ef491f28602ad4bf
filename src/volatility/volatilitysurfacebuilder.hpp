// Builds interpolated volatility surfaces from their definitions, reading every node's quote
// through a quote selector (the quote store, or a market view with its scenario's shocks).
#pragma once

#include <vector>

#include "core/elements/volatilityelements.hpp"
#include "quotes/quote.hpp"
#include "quotes/quoteselector.hpp"
#include "utils/errors.hpp"
#include "volatility/volatilitysurfaceconfiguration.hpp"

namespace kestrix::volatility {

class VolatilitySurfaceBuilder {
 public:
  explicit VolatilitySurfaceBuilder(std::vector<VolatilitySurfaceConfiguration> definitions)
      : definitions_(std::move(definitions)) {}

  // One surface per definition, in definition order; every node volatility is a fresh tape leaf
  // while the calling thread's tape records. The first failure ends the build and nothing is
  // returned: a definition's own failure inside "building volatility surface {index}", a second
  // definition for an index as "Duplicate volatility surface configuration for index {}".
  [[nodiscard]] utils::Result<core::VolatilitySurfaceMap> build(
      const quotes::QuoteSelector& selector, quotes::Level level) const;

 private:
  std::vector<VolatilitySurfaceConfiguration> definitions_;
};

}  // namespace kestrix::volatility
