// An FX surface read for a currency pair that may be stored the other way round: a surface of
// the reverse pair is read at the reciprocal strike.
#pragma once

#include "core/elements/volatilitysurfaceelement.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::volatility {

// Refers to the element; lives no longer than it.
class OrientedFxVolSurface {
 public:
  OrientedFxVolSurface(const core::VolatilitySurfaceElement& surface, bool inverted) noexcept
      : surface_(&surface), inverted_(inverted) {}

  // The stored surface at key 1/strike when inverted, else at the strike; the volatility itself
  // is the same either way.
  [[nodiscard]] utils::Result<ad::Dual> volatility_from_date(time::Date date, double strike) const {
    const auto surface = surface_->surface();
    return surface->volatility_from_date(date, inverted_ ? 1.0 / strike : strike);
  }

  [[nodiscard]] const core::VolatilitySurfaceElement& surface() const noexcept { return *surface_; }
  [[nodiscard]] bool inverted() const noexcept { return inverted_; }

 private:
  const core::VolatilitySurfaceElement* surface_;
  bool inverted_;
};

}  // namespace kestrix::volatility
