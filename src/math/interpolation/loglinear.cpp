// Log-linear interpolation: the logarithms of the pillar values interpolated linearly, one
// recorded expression on AD numbers.
#include "math/interpolation/loglinear.hpp"

#include <cmath>
#include <utility>

#include "math/interpolation/segment.hpp"

namespace kestrix::math {

template <class Num>
utils::Result<Num> LogLinearInterpolator::interpolate(std::span<const std::type_identity_t<Num>> xs,
                                                      std::span<const std::type_identity_t<Num>> ys,
                                                      const Num& x, bool extrapolate) {
  const std::size_t n = xs.size();
  KX_CHECK(detail::check_points(n, ys.size()));
  const double xv = ad::value(x);
  const std::size_t k = detail::segment_index(xs, xv, true);
  // Written as "inside" so that a NaN query counts as outside the range.
  if (!extrapolate && !(ad::value(xs[0]) <= xv && xv <= ad::value(xs[n - 1]))) {
    return std::unexpected(utils::KXError::interpolation(detail::kOutsideRange));
  }
  if (n == 1) return Num(ys[0]);
  const auto [l, r, a] = detail::segment_for(k, n);
  if constexpr (std::is_same_v<Num, double>) {
    const double t = (x - xs[a]) / (xs[r] - xs[l]);
    const double ratio = ys[r] / ys[l];
    return std::pow(ratio, t) * ys[a];
  } else {
    // One expression, so one recorded node whatever the number of pillars.
    return Num(ys[a] * pow(ys[r] / ys[l], (x - xs[a]) / (xs[r] - xs[l])));
  }
}

template utils::Result<double> LogLinearInterpolator::interpolate<double>(std::span<const double>,
                                                                          std::span<const double>,
                                                                          const double&, bool);
template utils::Result<ad::Dual> LogLinearInterpolator::interpolate<ad::Dual>(
    std::span<const ad::Dual>, std::span<const ad::Dual>, const ad::Dual&, bool);

}  // namespace kestrix::math
