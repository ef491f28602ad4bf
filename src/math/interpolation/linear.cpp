// Linear interpolation on the segment around the query, one expression on AD numbers.
#include "math/interpolation/linear.hpp"

#include <utility>

#include "math/interpolation/segment.hpp"

namespace kestrix::math {

template <class Num>
utils::Result<Num> LinearInterpolator::interpolate(std::span<const std::type_identity_t<Num>> xs,
                                                   std::span<const std::type_identity_t<Num>> ys,
                                                   const Num& x, bool extrapolate) {
  const std::size_t n = xs.size();
  KX_CHECK(detail::check_points(n, ys.size()));
  const double xv = ad::value(x);
  const std::size_t k = detail::segment_index(xs, xv, false);
  if (!extrapolate && (xv < ad::value(xs[0]) || xv > ad::value(xs[n - 1]))) {
    return std::unexpected(utils::KXError::interpolation(detail::kOutsideRange));
  }
  // A single point has no segment: it answers every query that passed the range check.
  if (n == 1) return Num(ys[0]);
  const auto [l, r, a] = detail::segment_for(k, n);
  // Product first, then the division, then the anchor: one expression on AD numbers.
  return Num(((ys[r] - ys[l]) * (x - xs[a])) / (xs[r] - xs[l]) + ys[a]);
}

template utils::Result<double> LinearInterpolator::interpolate<double>(std::span<const double>,
                                                                       std::span<const double>,
                                                                       const double&, bool);
template utils::Result<ad::Dual> LinearInterpolator::interpolate<ad::Dual>(
    std::span<const ad::Dual>, std::span<const ad::Dual>, const ad::Dual&, bool);

}  // namespace kestrix::math
