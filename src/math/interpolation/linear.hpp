// Piecewise-linear interpolation on pillar abscissae.
#pragma once

#include <span>
#include <type_traits>

#include "ad/dual.hpp"
#include "utils/errors.hpp"

namespace kestrix::math {

class LinearInterpolator {
 public:
  LinearInterpolator() = delete;

  // The line through the two points around x; outside the data (flag on) the first or last
  // segment continues. xs strictly increasing, ys at least as long as xs.
  template <class Num>
  [[nodiscard]] static utils::Result<Num> interpolate(std::span<const std::type_identity_t<Num>> xs,
                                                      std::span<const std::type_identity_t<Num>> ys,
                                                      const Num& x, bool extrapolate);
};

extern template utils::Result<double> LinearInterpolator::interpolate<double>(
    std::span<const double>, std::span<const double>, const double&, bool);
extern template utils::Result<ad::Dual> LinearInterpolator::interpolate<ad::Dual>(
    std::span<const ad::Dual>, std::span<const ad::Dual>, const ad::Dual&, bool);

}  // namespace kestrix::math
