// Interpolation on scattered nodes in two or three dimensions, one dimension at a time: each
// dimension blends the two nearest coordinate values around the query, and each group of nodes
// sharing a coordinate is interpolated on its own nodes in the remaining dimensions.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ad/dual.hpp"

namespace kestrix::math::multilinear {

template <std::size_t D, class V>
using Node = std::pair<std::array<double, D>, V>;

// Nodes checked, normalised and sorted once, to answer many queries with the same results as
// `interpolate` on the original nodes.
template <std::size_t D, class V>
class SortedNodes {
 public:
  // Absent when there are no nodes, a node is not finite, or two nodes coincide.
  [[nodiscard]] static std::optional<SortedNodes> prepare(std::vector<Node<D, V>> nodes);

  [[nodiscard]] std::optional<V> query(const std::array<double, D>& point, bool extrapolate) const;
  [[nodiscard]] std::span<const Node<D, V>> nodes() const noexcept { return nodes_; }

 private:
  explicit SortedNodes(std::vector<Node<D, V>> nodes) : nodes_(std::move(nodes)) {}
  std::vector<Node<D, V>> nodes_;
};

// Absent when the query or a node is not finite, there are no nodes, two nodes coincide (-0 and
// +0 count as equal), or the nodes do not surround the query and the flag is off.
template <std::size_t D, class V>
[[nodiscard]] std::optional<V> interpolate(const std::array<double, D>& point,
                                           std::vector<Node<D, V>> nodes, bool extrapolate);

// The recursive step: a run of sorted nodes sharing the coordinates below `depth`.
template <std::size_t D, class V>
[[nodiscard]] std::optional<V> interpolate_slice(const std::array<double, D>& point,
                                                 std::span<const Node<D, V>> nodes,
                                                 std::size_t depth, bool extrapolate);

#define KESTRIX_MULTILINEAR_EXTERN(D, V)                                             \
  extern template class SortedNodes<D, V>;                                           \
  extern template std::optional<V> interpolate<D, V>(const std::array<double, D>&,   \
                                                     std::vector<Node<D, V>>, bool); \
  extern template std::optional<V> interpolate_slice<D, V>(                          \
      const std::array<double, D>&, std::span<const Node<D, V>>, std::size_t, bool);
KESTRIX_MULTILINEAR_EXTERN(2, double)
KESTRIX_MULTILINEAR_EXTERN(3, double)
KESTRIX_MULTILINEAR_EXTERN(2, ad::Dual)
KESTRIX_MULTILINEAR_EXTERN(3, ad::Dual)
#undef KESTRIX_MULTILINEAR_EXTERN

}  // namespace kestrix::math::multilinear
