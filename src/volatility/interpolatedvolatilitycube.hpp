// A volatility cube interpolated trilinearly (expiry in years, tenor in years, smile key) between
// quoted node volatilities, which are automatic-differentiation inputs labelled by their quotes.
#pragma once

#include "ad/dual.hpp"
#include "core/elements/volatilitycubelement.hpp"
#include "math/interpolation/extrapolation.hpp"
#include "volatility/volatilitycube.hpp"
#include "volatility/volatilityindexing.hpp"
#include "volatility/volatilitynodes.hpp"

namespace kestrix::volatility {

// Nodes: expiry, then tenor, in period order (1Y before 3M), keys ascending: the node order.
class InterpolatedVolatilityCube final
    : public detail::InterpolatedVolatility<InterpolatedVolatilityCube,
                                            core::ADVolatilityCubeElement, 2, false> {
 public:
  using InterpolatedVolatility::InterpolatedVolatility;

  [[nodiscard]] utils::Result<ad::Dual> volatility_from_date(time::Date date, time::Period tenor,
                                                             double key) const override;
  [[nodiscard]] utils::Result<ad::Dual> volatility_from_period(time::Period expiry,
                                                               time::Period tenor,
                                                               double key) const override;

  [[nodiscard]] utils::Result<core::CubeHandle> clone_cube() const override;
};

extern template class detail::InterpolatedVolatility<InterpolatedVolatilityCube,
                                                     core::ADVolatilityCubeElement, 2, false>;

}  // namespace kestrix::volatility
