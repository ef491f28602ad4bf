// Piecewise-linear interpolation on pillar abscissae.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>

#include "ad/dual.hpp"
#include "math/interpolation/segment.hpp"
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

  // The segment of at least two points that answers x.
  template <class X>
  [[nodiscard]] static detail::Segment segment(std::span<const X> xs, double x) {
    return detail::segment_for(detail::segment_index(xs, x, false), xs.size());
  }
  // The line at x on the values of the segment, rounded as the AD expression rounds its value,
  // with the weight (x - x_anchor) / (x_right - x_left) that its partials take: a caller may
  // record the expression's node itself. The range check is the caller's.
  struct Read {
    double value;
    double weight;
  };
  template <class X, class Y>
  [[nodiscard]] static Read read(std::span<const X> xs, std::span<const Y> ys, double x,
                                 detail::Segment segment);
};

template <class X, class Y>
LinearInterpolator::Read LinearInterpolator::read(std::span<const X> xs, std::span<const Y> ys,
                                                  double x, detail::Segment segment) {
  const auto [l, r, a] = segment;
  const double dx = x - ad::value(xs[a]);
  const double h = ad::value(xs[r]) - ad::value(xs[l]);
  // Product first, then the division, then the anchor.
  const double value = ((ad::value(ys[r]) - ad::value(ys[l])) * dx) / h + ad::value(ys[a]);
  return {value, dx * (1.0 / h)};
}

extern template utils::Result<double> LinearInterpolator::interpolate<double>(
    std::span<const double>, std::span<const double>, const double&, bool);
extern template utils::Result<ad::Dual> LinearInterpolator::interpolate<ad::Dual>(
    std::span<const ad::Dual>, std::span<const ad::Dual>, const ad::Dual&, bool);

}  // namespace kestrix::math
