// The volatility cube held by the market and the element that shares one cube between the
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

class ADVolatilityCubeElement;
using CubeHandle = SharedHandle<ADVolatilityCubeElement>;

class ADVolatilityCubeElement : public Pillars {
 public:
  [[nodiscard]] virtual indices::MarketIndex market_index() const = 0;
  [[nodiscard]] virtual time::Date reference_date() const = 0;
  // An independent copy already behind a fresh handle.
  [[nodiscard]] virtual utils::Result<CubeHandle> clone_cube() const = 0;
};

struct VolatilityCubeElement {
  VolatilityCubeElement(indices::MarketIndex index, CubeHandle cube)
      : market_index(std::move(index)), handle(std::move(cube)) {}

  [[nodiscard]] CubeHandle::Read cube() const { return handle.read(); }
  [[nodiscard]] CubeHandle::Write cube_mut() const { return handle.write(); }

  indices::MarketIndex market_index;
  CubeHandle handle;
};

}  // namespace kestrix::core
