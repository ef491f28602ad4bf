// Natural cubic spline interpolation (zero second derivative at both ends).
#pragma once

#include <span>
#include <type_traits>

#include "ad/dual.hpp"
#include "utils/errors.hpp"

namespace kestrix::math {

class CubicSplineInterpolator {
 public:
  CubicSplineInterpolator() = delete;

  // Builds the spline's moments from the data on every call (no cache) and evaluates the
  // segment around x; outside the data (flag on) the end segment's cubic continues.
  template <class Num>
  [[nodiscard]] static utils::Result<Num> interpolate(std::span<const std::type_identity_t<Num>> xs,
                                                      std::span<const std::type_identity_t<Num>> ys,
                                                      const Num& x, bool extrapolate);
};

extern template utils::Result<double> CubicSplineInterpolator::interpolate<double>(
    std::span<const double>, std::span<const double>, const double&, bool);
extern template utils::Result<ad::Dual> CubicSplineInterpolator::interpolate<ad::Dual>(
    std::span<const ad::Dual>, std::span<const ad::Dual>, const ad::Dual&, bool);

}  // namespace kestrix::math
