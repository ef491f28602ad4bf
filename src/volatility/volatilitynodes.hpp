// What the interpolated surface and cube share about their quoted nodes: nested maps, by period
// and key, whose leaves are the node volatilities, walked in map order (the order of labels,
// pillars and tape leaves).
#pragma once

#include <optional>
#include <type_traits>

#include "ad/dual.hpp"
#include "core/pillars.hpp"

namespace kestrix::volatility::detail {

// Calls `visit` on every node volatility, in node order.
template <class Nodes, class Visit>
void for_each_node(Nodes& nodes, Visit&& visit) {
  for (auto& [at, inner] : nodes) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(inner)>, ad::Dual>) {
      visit(inner);
    } else {
      for_each_node(inner, visit);
    }
  }
}

// Each label paired with its node, in node order; nodes beyond the labels are left out. None
// without labels.
template <class Nodes, class Labels>
[[nodiscard]] std::optional<core::PillarRefs> node_pillars(const Nodes& nodes,
                                                           const Labels& labels) {
  if (!labels) return std::nullopt;
  core::PillarRefs refs;
  auto label = labels->begin();
  for_each_node(nodes, [&](const ad::Dual& vol) {
    if (label != labels->end()) refs.emplace_back(*label++, &vol);
  });
  return refs;
}

template <class Nodes>
void put_nodes_on_tape(Nodes& nodes) {
  for_each_node(nodes, [](ad::Dual& vol) { vol.put_on_tape(); });
}

// Every node keeps its value and loses its tape node, so a copy owns no share of the tape.
template <class Nodes>
void detach_nodes(Nodes& nodes) {
  for_each_node(nodes, [](ad::Dual& vol) { vol = ad::Dual(vol.value()); });
}

}  // namespace kestrix::volatility::detail
