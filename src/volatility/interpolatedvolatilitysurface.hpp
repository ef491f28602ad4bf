// A volatility surface interpolated bilinearly (expiry in years, smile key) between quoted node
// volatilities, which are automatic-differentiation inputs labelled by their quote identifiers.
#pragma once

#include "ad/dual.hpp"
#include "core/elements/volatilitysurfaceelement.hpp"
#include "math/interpolation/extrapolation.hpp"
#include "volatility/volatilityindexing.hpp"
#include "volatility/volatilitynodes.hpp"
#include "volatility/volatilitysurface.hpp"

namespace kestrix::volatility {

// Nodes: expiry periods in period order (1Y before 3M), keys ascending: the node order of labels,
// pillars and tape leaves.
class InterpolatedVolatilitySurface final
    : public detail::InterpolatedVolatility<InterpolatedVolatilitySurface,
                                            core::ADVolatilitySurfaceElement, 1, true> {
 public:
  using InterpolatedVolatility::InterpolatedVolatility;

  [[nodiscard]] utils::Result<ad::Dual> volatility_from_date(time::Date date,
                                                             double key) const override;
  [[nodiscard]] utils::Result<ad::Dual> volatility_from_period(time::Period expiry,
                                                               double key) const override;
  [[nodiscard]] utils::Result<double> volatility_value_from_date(time::Date date,
                                                                 double key) const override;

  [[nodiscard]] utils::Result<core::SurfaceHandle> clone_surface() const override;
};

extern template class detail::InterpolatedVolatility<InterpolatedVolatilitySurface,
                                                     core::ADVolatilitySurfaceElement, 1, true>;

// Days from `reference` to `date` as a 32-bit count ("Unable to transform days into i32.").
[[nodiscard]] utils::Result<time::Period> days_period(time::Date reference, time::Date date);

}  // namespace kestrix::volatility
