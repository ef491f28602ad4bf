// The interface every consumer reads a volatility cube through: a surface with a tenor axis.
#pragma once

#include "ad/dual.hpp"
#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/errors.hpp"
#include "volatility/volatilitysurface.hpp"

namespace kestrix::volatility {

class VolatilityCube : public detail::VolatilityFacts {
 public:
  // Expiry as a calendar date, tenor as the underlying's length and key as the position on the
  // smile; a failure comes back as the Result's error.
  [[nodiscard]] virtual utils::Result<ad::Dual> volatility_from_date(time::Date date,
                                                                     time::Period tenor,
                                                                     double key) const = 0;
  // The same point, with the expiry given as a period instead of a date.
  [[nodiscard]] virtual utils::Result<ad::Dual> volatility_from_period(time::Period expiry,
                                                                       time::Period tenor,
                                                                       double key) const = 0;

 protected:
  // Construction and copying are protected, so only a derived cube can make or copy one.
  VolatilityCube() = default;
  VolatilityCube(const VolatilityCube&) = default;
  VolatilityCube& operator=(const VolatilityCube&) = default;
};

}  // namespace kestrix::volatility
