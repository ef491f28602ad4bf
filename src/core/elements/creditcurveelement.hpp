// The credit curve element: a survival curve (survival probabilities where a discount curve has
// discount factors) shared like a discount curve, with the recovery rate it was stripped with.
#pragma once

#include <memory>
#include <utility>

#include "core/elements/curveelement.hpp"
#include "indices/marketindex.hpp"

namespace kestrix::core {

// Copies share the curve (and copy the recovery): putting its pillars on the tape through one
// copy changes what every copy reads.
struct CreditCurveElement {
  CreditCurveElement(indices::MarketIndex index, std::unique_ptr<ADCurveElement> curve,
                     double recovery_rate)
      : market_index(std::move(index)), handle(std::move(curve)), recovery(recovery_rate) {}

  // Read access until the guard is dropped; a writer holding the curve is an internal error.
  [[nodiscard]] CurveHandle::Read curve() const { return handle.read(); }
  // Write access until the guard is dropped; any other holder is an internal error.
  [[nodiscard]] CurveHandle::Write curve_mut() const { return handle.write(); }

  indices::MarketIndex market_index;
  CurveHandle handle;
  // A fraction of notional: the protection leg pays 1 - recovery on default.
  double recovery;
};

}  // namespace kestrix::core
