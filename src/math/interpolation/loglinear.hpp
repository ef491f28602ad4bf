// Interpolation whose logarithm is piecewise linear (discount factors).
#pragma once

#include <span>
#include <type_traits>

#include "ad/dual.hpp"
#include "utils/errors.hpp"

namespace kestrix::math {

class LogLinearInterpolator {
 public:
  LogLinearInterpolator() = delete;

  // ya * (yr / yl)^((x - xa) / (xr - xl)) on the segment around x; ordinates must be positive.
  template <class Num>
  [[nodiscard]] static utils::Result<Num> interpolate(std::span<const std::type_identity_t<Num>> xs,
                                                      std::span<const std::type_identity_t<Num>> ys,
                                                      const Num& x, bool extrapolate);
};

extern template utils::Result<double> LogLinearInterpolator::interpolate<double>(
    std::span<const double>, std::span<const double>, const double&, bool);
extern template utils::Result<ad::Dual> LogLinearInterpolator::interpolate<ad::Dual>(
    std::span<const ad::Dual>, std::span<const ad::Dual>, const ad::Dual&, bool);

}  // namespace kestrix::math
