// Bilinear and trilinear interpolation: the linear blend, and scattered nodes sorted once and
// queried one dimension at a time.
#include "math/interpolation/multilinear.hpp"

#include <algorithm>
#include <cmath>

#include "ad/scalar.hpp"
#include "math/interpolation/bilinear.hpp"
#include "math/interpolation/trilinear.hpp"

namespace kestrix::math {

// Blends two slice results with weight w, which interpolate_slice computes as (v - x_lo) / (x_hi -
// x_lo). The arithmetic is ad::lerp's, so doubles and AD numbers take the same path.
template <class V>
V lerp(const V& a, const V& b, double w) {
  return ad::lerp(a, b, w);
}

template double lerp<double>(const double&, const double&, double);
template ad::Dual lerp<ad::Dual>(const ad::Dual&, const ad::Dual&, double);

// Copies each point into a Node so that multilinear::interpolate can normalise and sort its own
// vector. The caller's span is left as it is.
template <class V>
std::optional<V> BilinearInterpolator::interpolate_with_extrapolation(
    std::span<const BilinearPoint<V>> points, double x, double y, bool extrapolate) {
  std::vector<multilinear::Node<2, V>> nodes;
  // One allocation, since each point becomes exactly one node.
  nodes.reserve(points.size());
  for (const auto& p : points) nodes.emplace_back(p.coordinates, p.value);
  return multilinear::interpolate<2, V>({x, y}, std::move(nodes), extrapolate);
}

// The same copy as the bilinear case, with the query's z as the third coordinate.
template <class V>
std::optional<V> TrilinearInterpolator::interpolate_with_extrapolation(
    std::span<const TrilinearPoint<V>> points, double x, double y, double z, bool extrapolate) {
  std::vector<multilinear::Node<3, V>> nodes;
  nodes.reserve(points.size());
  for (const auto& p : points) nodes.emplace_back(p.coordinates, p.value);
  return multilinear::interpolate<3, V>({x, y, z}, std::move(nodes), extrapolate);
}

template std::optional<double> BilinearInterpolator::interpolate_with_extrapolation<double>(
    std::span<const BilinearPoint<double>>, double, double, bool);
template std::optional<double> TrilinearInterpolator::interpolate_with_extrapolation<double>(
    std::span<const TrilinearPoint<double>>, double, double, double, bool);
template std::optional<ad::Dual> BilinearInterpolator::interpolate_with_extrapolation<ad::Dual>(
    std::span<const BilinearPoint<ad::Dual>>, double, double, bool);
template std::optional<ad::Dual> TrilinearInterpolator::interpolate_with_extrapolation<ad::Dual>(
    std::span<const TrilinearPoint<ad::Dual>>, double, double, double, bool);

namespace multilinear {
namespace {

// Rejects NaN and infinities. The query and every node pass through it, so the ordered comparisons
// below never meet an unordered value.
template <std::size_t D>
bool finite_point(const std::array<double, D>& point) {
  return std::all_of(point.begin(), point.end(), [](double c) { return std::isfinite(c); });
}

// The leading run of sorted nodes whose coordinate at `depth` equals that of the first node.
template <std::size_t D, class V>
std::span<const Node<D, V>> leading_run(std::span<const Node<D, V>> nodes, std::size_t depth) {
  // Needs a non-empty run whose coordinates below `depth` are equal, so the coordinate at `depth`
  // never decreases along it; partition_point relies on that. For depth values 1,1,2,3 the result
  // is the first two nodes.
  const double c = nodes.front().first[depth];
  const auto last = std::partition_point(nodes.begin(), nodes.end(),
                                         [&](const Node<D, V>& n) { return n.first[depth] <= c; });
  return {nodes.begin(), last};
}

// The trailing run of sorted nodes whose coordinate at `depth` equals that of the last node.
template <std::size_t D, class V>
std::span<const Node<D, V>> trailing_run(std::span<const Node<D, V>> nodes, std::size_t depth) {
  // The strict < stops at the first node equal to the last one. For depth values 1,2,3,3 the
  // result is the last two nodes.
  const double c = nodes.back().first[depth];
  const auto first = std::partition_point(nodes.begin(), nodes.end(),
                                          [&](const Node<D, V>& n) { return n.first[depth] < c; });
  return {first, nodes.end()};
}

}  // namespace

template <std::size_t D, class V>
std::optional<SortedNodes<D, V>> SortedNodes<D, V>::prepare(std::vector<Node<D, V>> nodes) {
  // With no nodes there is nothing to interpolate.
  if (nodes.empty()) return std::nullopt;
  for (const auto& node : nodes) {
    // The value is checked through its plain part, so AD values go through the same test.
    if (!finite_point(node.first) || !std::isfinite(ad::value(node.second))) return std::nullopt;
  }
  // -0 and +0 must coincide, both in the order and in the duplicate test.
  for (auto& node : nodes) {
    for (double& c : node.first) {
      if (c == 0.0) c = 0.0;
    }
  }
  // With every coordinate finite and zeros normalised, < on coordinates is the total order.
  // Nodes kept in order by their owner need no sort (a stable sort would leave them as they are).
  auto by_coordinates = [](const Node<D, V>& a, const Node<D, V>& b) { return a.first < b.first; };
  if (!std::is_sorted(nodes.begin(), nodes.end(), by_coordinates)) {
    std::stable_sort(nodes.begin(), nodes.end(), by_coordinates);
  }
  // After sorting, coinciding nodes are neighbours, so one pass finds them all. For example, two
  // nodes at (1, 2) give no result.
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    if (nodes[i - 1].first == nodes[i].first) return std::nullopt;
  }
  // The constructor is private, so every SortedNodes comes from here and holds a non-empty,
  // finite, sorted and distinct set of nodes.
  return SortedNodes(std::move(nodes));
}

template <std::size_t D, class V>
std::optional<V> SortedNodes<D, V>::query(const std::array<double, D>& point,
                                          bool extrapolate) const {
  // The nodes were checked in prepare, so a query costs only the finiteness test of the point and
  // the recursion.
  if (!finite_point(point)) return std::nullopt;
  return interpolate_slice<D, V>(point, nodes_, 0, extrapolate);
}

// A one-shot form that prepares the nodes and queries them once.
template <std::size_t D, class V>
std::optional<V> interpolate(const std::array<double, D>& point, std::vector<Node<D, V>> nodes,
                             bool extrapolate) {
  if (!finite_point(point)) return std::nullopt;
  auto sorted = SortedNodes<D, V>::prepare(std::move(nodes));
  if (!sorted) return std::nullopt;
  return interpolate_slice<D, V>(point, sorted->nodes(), 0, extrapolate);
}

template <std::size_t D, class V>
std::optional<V> interpolate_slice(const std::array<double, D>& point,
                                   std::span<const Node<D, V>> nodes, std::size_t depth,
                                   bool extrapolate) {
  if (nodes.empty()) return std::nullopt;
  // Every coordinate is now fixed. Because prepare rejected duplicates, the run holds a single
  // node.
  if (depth == D) return nodes.front().second;
  const double v = point[depth];
  const double lo = nodes.front().first[depth];
  const double hi = nodes.back().first[depth];
  // Outside the range, extrapolation is flat in this dimension. The group at the nearest edge
  // coordinate is used unchanged. With nodes at x = 1 and 2, a query at x = 0 reads the x = 1
  // group.
  if (v < lo || v > hi) {
    if (!extrapolate) return std::nullopt;
    const auto edge = v < lo ? leading_run<D, V>(nodes, depth) : trailing_run<D, V>(nodes, depth);
    return interpolate_slice<D, V>(point, edge, depth + 1, extrapolate);
  }
  // `upper` is the first node beyond v. Since lo <= v, u >= 1. For coordinates 1,1,2,2,3 and v =
  // 1.5, u = 2, x_lo = 1, x_hi = 2 and the weight is 0.5.
  const auto upper = std::partition_point(nodes.begin(), nodes.end(),
                                          [&](const Node<D, V>& n) { return n.first[depth] <= v; });
  const std::size_t u = static_cast<std::size_t>(upper - nodes.begin());
  // The nodes at x_lo end just before `upper`; those at x_hi start there.
  const double x_lo = nodes[u - 1].first[depth];
  auto y_lo = interpolate_slice<D, V>(point, trailing_run<D, V>(nodes.first(u), depth), depth + 1,
                                      extrapolate);
  if (!y_lo) return std::nullopt;
  // An exact hit returns before nodes[u] is read. When v == hi, u equals the size of the run.
  if (v == x_lo) return y_lo;
  const double x_hi = nodes[u].first[depth];
  auto y_hi = interpolate_slice<D, V>(point, leading_run<D, V>(nodes.subspan(u), depth), depth + 1,
                                      extrapolate);
  if (!y_hi) return std::nullopt;
  // The weight lies strictly between 0 and 1 because x_lo < v < x_hi.
  return lerp(*y_lo, *y_hi, (v - x_lo) / (x_hi - x_lo));
}

// Defines the two- and three-dimensional cases for both value types. These are the combinations
// the header declares extern.
#define KESTRIX_MULTILINEAR_INSTANTIATE(D, V)                                 \
  template class SortedNodes<D, V>;                                           \
  template std::optional<V> interpolate<D, V>(const std::array<double, D>&,   \
                                              std::vector<Node<D, V>>, bool); \
  template std::optional<V> interpolate_slice<D, V>(                          \
      const std::array<double, D>&, std::span<const Node<D, V>>, std::size_t, bool);
KESTRIX_MULTILINEAR_INSTANTIATE(2, double)
KESTRIX_MULTILINEAR_INSTANTIATE(3, double)
KESTRIX_MULTILINEAR_INSTANTIATE(2, ad::Dual)
KESTRIX_MULTILINEAR_INSTANTIATE(3, ad::Dual)
#undef KESTRIX_MULTILINEAR_INSTANTIATE

}  // namespace multilinear
}  // namespace kestrix::math
