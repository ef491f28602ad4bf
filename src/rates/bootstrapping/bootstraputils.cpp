// Dependency order of curve definitions.
#include "rates/bootstrapping/bootstraputils.hpp"

#include <deque>
#include <unordered_map>

#include <fmt/format.h>

#include "indices/marketindexformat.hpp"

namespace kestrix::rates {

utils::Result<std::vector<indices::MarketIndex>> dependency_order(
    std::span<const CurveConfiguration> definitions, const BootstrapDiscountPolicy& policy) {
  const std::size_t n = definitions.size();
  std::unordered_map<indices::MarketIndex, std::size_t> position;
  // Maps each index to its definition's slot. If an index were repeated, emplace would keep the
  // first slot.
  for (std::size_t i = 0; i < n; ++i) position.emplace(definitions[i].market_index, i);

  std::vector<std::vector<std::size_t>> prerequisites(n);
  for (std::size_t i = 0; i < n; ++i) {
    const CurveConfiguration& definition = definitions[i];
    KX_TRY(needed, definition.dependencies(policy));
    for (const indices::MarketIndex& index : needed) {
      // A curve that lists its own index, for example one that discounts on itself, adds no edge;
      // otherwise it would count as a cycle.
      if (index == definition.market_index) continue;
      auto it = position.find(index);
      if (it == position.end()) {
        return std::unexpected(utils::KXError::not_found(
            fmt::format("Curve {} requires {} for discounting but no curve configuration was "
                        "provided for it. Add market data "
                        "(pillars) and configuration for {}.",
                        definition.market_index, index, index)));
      }
      // A dependency listed twice is pushed twice. It then raises the in-degree twice and appears
      // twice in dependents, so the decrements still balance.
      prerequisites[i].push_back(it->second);
    }
  }
  std::vector<std::size_t> in_degree(n);
  std::vector<std::vector<std::size_t>> dependents(n);
  for (std::size_t i = 0; i < n; ++i) {
    in_degree[i] = prerequisites[i].size();
    for (const std::size_t p : prerequisites[i]) dependents[p].push_back(i);
  }
  std::deque<std::size_t> queue;
  for (std::size_t i = 0; i < n; ++i) {
    if (in_degree[i] == 0) queue.push_back(i);
  }
  std::vector<indices::MarketIndex> order;
  order.reserve(n);
  while (!queue.empty()) {
    const std::size_t i = queue.front();
    queue.pop_front();
    order.push_back(definitions[i].market_index);
    for (const std::size_t d : dependents[i]) {
      // A node's in-degree reaches zero once all its prerequisites are placed. The node then joins
      // the back of the queue, after any node already waiting.
      if (in_degree[d] > 0 && --in_degree[d] == 0) queue.push_back(d);
    }
  }
  // Leftover nodes sit on or behind a cycle. If A needs B and B needs A, neither starts at zero,
  // so both stay out of the order.
  if (order.size() < n) {
    return std::unexpected(
        utils::KXError::invalid_value("Circular dependency detected among curve specifications"));
  }
  return order;
}

}  // namespace kestrix::rates
