// Linear interpolation on the segment around the query, one expression on AD numbers.
#include "math/interpolation/linear.hpp"

#include <utility>

#include "math/interpolation/segment.hpp"

namespace kestrix::math {
namespace {

// A number that enters a formula as a plain value: no node and no forward directions.
bool plain_constant(const ad::Dual& x) { return !x.has_node() && !ad::has_directions(x); }

}  // namespace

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
  if constexpr (ad::is_dual_v<Num>) {
    // On a time axis of constants (a curve's), the expression's one node is written directly:
    // the same value, children and partials to the bit, without building the expression.
    if (plain_constant(x) && plain_constant(xs[l]) && plain_constant(xs[r]) &&
        plain_constant(xs[a]) && !ad::has_directions(ys[l]) && !ad::has_directions(ys[r])) {
      const Read line = read(xs, ys, xv, {l, r, a});
      ad::NodeWriter node;
      if (node.recording()) {
        node.add(ys[r], line.weight);
        node.add(ys[l], -1.0 * line.weight);
        node.add(ys[a], 1.0);
      }
      return node.finish(line.value);
    }
  }
  // Product first, then the division, then the anchor: one expression on AD numbers.
  return Num(((ys[r] - ys[l]) * (x - xs[a])) / (xs[r] - xs[l]) + ys[a]);
}

template utils::Result<double> LinearInterpolator::interpolate<double>(std::span<const double>,
                                                                       std::span<const double>,
                                                                       const double&, bool);
template utils::Result<ad::Dual> LinearInterpolator::interpolate<ad::Dual>(
    std::span<const ad::Dual>, std::span<const ad::Dual>, const ad::Dual&, bool);

}  // namespace kestrix::math
