// The natural cubic spline's evaluation: moments from one tridiagonal sweep, on doubles with the
// prescribed fused steps and on AD numbers with one recorded operation per step.
#include "math/interpolation/cubicspline.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "math/interpolation/segment.hpp"

namespace kestrix::math {
namespace {

// Segment of the query: the exact hit on point b uses the segment starting there, and queries
// beyond either end continue the end segment.
template <class Num>
std::size_t spline_segment(std::span<const Num> xs, double x) {
  const std::size_t n = xs.size();
  const std::size_t b = detail::window_start(xs, x);
  const double xb = ad::value(xs[b]);
  std::size_t i = b;
  if (!(x == xb || std::isnan(x) || std::isnan(xb))) {
    const std::size_t p = xb < x ? b + 1 : b;
    i = p == 0 ? 0 : p - 1;
  }
  return std::min(i, n - 2);
}

// Plain doubles: the steps the rounding of the method prescribes are single fused operations.
double spline_double(std::span<const double> xs, std::span<const double> ys, double x) {
  const std::size_t n = xs.size();
  if (n == 2) {
    const double slope = (ys[1] - ys[0]) / (xs[1] - xs[0]);
    return std::fma(slope, x - xs[0], ys[0]);
  }
  const std::size_t m = n - 2;
  // One block for widths (n - 1), right-hand sides, sweep lists (m each) and moments (n); curves
  // of usual size fit on the stack, so the evaluation does not allocate.
  const std::size_t words = (n - 1) + 3 * m + n;
  constexpr std::size_t kInlineWords = 512;
  std::array<double, kInlineWords> inline_work;
  std::vector<double> heap_work;
  double* h = inline_work.data();
  if (words > kInlineWords) {
    heap_work.resize(words);
    h = heap_work.data();
  }
  double* rhs = h + (n - 1);
  double* c = rhs + m;
  double* d = c + m;
  double* moments = d + m;
  moments[0] = 0.0;
  moments[n - 1] = 0.0;
  for (std::size_t i = 0; i + 1 < n; ++i) h[i] = xs[i + 1] - xs[i];
  // diagonal[e] = 2 (h[i-1] + h[i]) is recomputed where used; upper[e] = h[i], lower[e] = h[i-1].
  for (std::size_t i = 1; i + 1 < n; ++i) {
    rhs[i - 1] = ((ys[i + 1] - ys[i]) / h[i] - (ys[i] - ys[i - 1]) / h[i - 1]) * 6.0;
  }
  auto diagonal = [h](std::size_t e) {
    const double s = h[e] + h[e + 1];
    return s + s;
  };
  c[0] = h[1] / diagonal(0);
  d[0] = rhs[0] / diagonal(0);
  for (std::size_t e = 1; e < m; ++e) {
    const double den = std::fma(h[e], -c[e - 1], diagonal(e));
    c[e] = h[e + 1] / den;
    d[e] = std::fma(h[e], -d[e - 1], rhs[e]) / den;
  }
  moments[n - 2] = d[m - 1];
  for (std::size_t i = n - 3; i >= 1; --i)
    moments[i] = std::fma(c[i - 1], -moments[i + 1], d[i - 1]);

  const std::size_t i = spline_segment(xs, x);
  const double w = xs[i + 1] - xs[i];
  const double a = (xs[i + 1] - x) / w;
  const double b = (x - xs[i]) / w;
  const double linear = std::fma(a, ys[i], b * ys[i + 1]);
  const double a3 = std::fma(a * a, a, -a);
  const double b3 = std::fma(b * b, b, -b);
  const double bracket = std::fma(a3, moments[i], b3 * moments[i + 1]);
  return ((w * w) * bracket) / 6.0 + linear;
}

// AD numbers: the same steps, one recorded operation each, with the constants as tape inputs.
template <class Num>
Num spline_ad(std::span<const Num> xs, std::span<const Num> ys, const Num& x) {
  const std::size_t n = xs.size();
  if (n == 2) {
    const Num dy = ys[1] - ys[0];
    const Num dx = xs[1] - xs[0];
    const Num slope = dy / dx;
    const Num offset = x - xs[0];
    const Num rise = slope * offset;
    return Num(ys[0] + rise);
  }
  const std::size_t m = n - 2;
  const Num zero = ad::new_leaf<Num>(0.0);
  const Num two = ad::new_leaf<Num>(2.0);
  const Num six = ad::new_leaf<Num>(6.0);
  // Its own leaf on purpose: the evaluation's 6 is a tape input apart from the system's (4 leaves).
  const Num six_value = ad::new_leaf<Num>(6.0);
  std::vector<Num> h;
  h.reserve(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) h.emplace_back(xs[i + 1] - xs[i]);
  std::vector<Num> diagonal;
  std::vector<Num> rhs;
  diagonal.reserve(m);
  rhs.reserve(m);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const Num s = h[i - 1] + h[i];
    diagonal.emplace_back(s * two);
    const Num up = ys[i + 1] - ys[i];
    const Num slope_up = up / h[i];
    const Num down = ys[i] - ys[i - 1];
    const Num slope_down = down / h[i - 1];
    const Num diff = slope_up - slope_down;
    rhs.emplace_back(diff * six);
  }
  std::vector<Num> c(m, zero);
  std::vector<Num> d(m, zero);
  c[0] = Num(h[1] / diagonal[0]);
  d[0] = Num(rhs[0] / diagonal[0]);
  for (std::size_t e = 1; e < m; ++e) {
    const Num lc = h[e] * c[e - 1];
    const Num den = diagonal[e] - lc;
    c[e] = Num(h[e + 1] / den);
    const Num ld = h[e] * d[e - 1];
    const Num num = rhs[e] - ld;
    d[e] = Num(num / den);
  }
  std::vector<Num> moments(n, zero);
  moments[n - 2] = d[m - 1];
  for (std::size_t i = n - 3; i >= 1; --i) {
    const Num cm = c[i - 1] * moments[i + 1];
    moments[i] = Num(d[i - 1] - cm);
  }

  const std::size_t i = spline_segment(xs, ad::value(x));
  const Num w = xs[i + 1] - xs[i];
  const Num to_right = xs[i + 1] - x;
  const Num a = to_right / w;
  const Num from_left = x - xs[i];
  const Num b = from_left / w;
  const Num ay = a * ys[i];
  const Num by = b * ys[i + 1];
  const Num linear = ay + by;
  const Num a2 = a * a;
  const Num a3 = a2 * a;
  const Num a3a = a3 - a;
  const Num b2 = b * b;
  const Num b3 = b2 * b;
  const Num b3b = b3 - b;
  const Num am = a3a * moments[i];
  const Num bm = b3b * moments[i + 1];
  const Num bracket = am + bm;
  const Num w2 = w * w;
  const Num scaled = w2 * bracket;
  const Num cubic = scaled / six_value;
  return Num(cubic + linear);
}

}  // namespace

template <class Num>
utils::Result<Num> CubicSplineInterpolator::interpolate(
    std::span<const std::type_identity_t<Num>> xs, std::span<const std::type_identity_t<Num>> ys,
    const Num& x, bool extrapolate) {
  const std::size_t n = xs.size();
  if (n < 2) {
    return std::unexpected(
        utils::KXError::interpolation("Cubic spline requires at least 2 data points."));
  }
  if (ys.size() != n) {
    return std::unexpected(
        utils::KXError::interpolation("x and y arrays must have the same length."));
  }
  const double xv = ad::value(x);
  if (!extrapolate && (xv > ad::value(xs[n - 1]) || xv < ad::value(xs[0]))) {
    return std::unexpected(utils::KXError::interpolation(detail::kOutsideRange));
  }
  if constexpr (std::is_same_v<Num, double>) {
    return spline_double(xs, ys, x);
  } else {
    return spline_ad<Num>(xs, ys, x);
  }
}

template utils::Result<double> CubicSplineInterpolator::interpolate<double>(std::span<const double>,
                                                                            std::span<const double>,
                                                                            const double&, bool);
template utils::Result<ad::Dual> CubicSplineInterpolator::interpolate<ad::Dual>(
    std::span<const ad::Dual>, std::span<const ad::Dual>, const ad::Dual&, bool);

}  // namespace kestrix::math
