// The volatility surface held by the market and the element that shares one surface between the
// context, the caches and the pricers.
#pragma once

#include <memory>
#include <utility>

#include "core/elements/sharedhandle.hpp"
#include "core/pillars.hpp"
#include "indices/marketindex.hpp"
#include "time/date.hpp"
#include "utils/errors.hpp"

namespace kestrix::core {

class ADVolatilitySurfaceElement;
using SurfaceHandle = SharedHandle<ADVolatilitySurfaceElement>;

class ADVolatilitySurfaceElement : public Pillars {
 public:
  [[nodiscard]] virtual indices::MarketIndex market_index() const = 0;
  [[nodiscard]] virtual time::Date reference_date() const = 0;
  // An independent copy already behind a fresh handle.
  [[nodiscard]] virtual utils::Result<SurfaceHandle> clone_surface() const = 0;
};

struct VolatilitySurfaceElement {
  VolatilitySurfaceElement(indices::MarketIndex index, SurfaceHandle surface)
      : market_index(std::move(index)), handle(std::move(surface)) {}

  [[nodiscard]] SurfaceHandle::Read surface() const { return handle.read(); }
  [[nodiscard]] SurfaceHandle::Write surface_mut() const { return handle.write(); }

  indices::MarketIndex market_index;
  SurfaceHandle handle;
};

}  // namespace kestrix::core
