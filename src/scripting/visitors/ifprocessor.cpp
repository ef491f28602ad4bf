// The pass that records the slots each `if` may assign and the deepest `if` nesting.
#include "scripting/visitors/ifprocessor.hpp"

#include <algorithm>

namespace kestrix::scripting {

// While depth is above zero, the slots met are collected into the innermost scope.
utils::Result<void> IfProcessor::visit(Node& node) {
  switch (node.kind) {
    case NodeKind::Variable:
      // Any Variable node met inside a branch adds its slot.
      if (depth > 0 && node.slot) scopes.back().insert(*node.slot);
      return {};
    case NodeKind::Constant:
    case NodeKind::String:
    case NodeKind::Spot:
    case NodeKind::Df:
    case NodeKind::RateIndex:
    case NodeKind::Pays:
    case NodeKind::True:
    case NodeKind::False: return {};
    case NodeKind::Assign:
      // Only the first child of an assignment is scanned; the rest of its children are not
      // visited.
      if (depth > 0) return visit(node.children_unchecked().front());
      return {};
    case NodeKind::Index:
      for (auto& child : node.children_unchecked()) KX_CHECK(visit(child));
      return visit(node.position());
    // The condition, kids[0], is not scanned. The branches fill a fresh scope, stored in ascending
    // order without duplicates, and max_depth records the deepest nesting reached.
    case NodeKind::If: {
      ++depth;
      max_depth = std::max(max_depth, depth);
      scopes.emplace_back();
      auto& kids = node.children_unchecked();
      for (std::size_t i = 1; i < kids.size(); ++i) KX_CHECK(visit(kids[i]));
      std::set<std::size_t> scope = std::move(scopes.back());
      scopes.pop_back();
      node.assigned().assign(scope.begin(), scope.end());
      --depth;
      // An enclosing `if` also lists what its nested ones assign.
      if (depth > 0) scopes.back().insert(scope.begin(), scope.end());
      return {};
    }
    case NodeKind::For:
      // The iterable is not among the children, so it is visited on its own first.
      KX_CHECK(visit(node.iterable()));
      for (auto& child : node.children_unchecked()) KX_CHECK(visit(child));
      return {};
    default:
      for (auto& child : node.children_unchecked()) KX_CHECK(visit(child));
      return {};
  }
}

}  // namespace kestrix::scripting
