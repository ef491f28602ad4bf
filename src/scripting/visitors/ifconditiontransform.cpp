// The rewrite of each comparison in an `if` condition into a difference compared with zero.
#include "scripting/visitors/ifconditiontransform.hpp"

#include <utility>

namespace kestrix::scripting {

namespace {

// The rewrite stops at these kinds without looking at their children.
bool is_leaf_kind(NodeKind kind) noexcept {
  switch (kind) {
    case NodeKind::Constant:
    case NodeKind::String:
    case NodeKind::Spot:
    case NodeKind::Df:
    case NodeKind::RateIndex:
    case NodeKind::True:
    case NodeKind::False: return true;
    default: return false;
  }
}

// kind(Sub(a, b), 0); the zero constant is named "0".
Node difference_against_zero(NodeKind kind, Node a, Node b) {
  Node zero = Node::constant(0.0);
  return Node::binary(kind, Node::binary(NodeKind::Sub, std::move(a), std::move(b)),
                      std::move(zero));
}

}  // namespace

// Children are rewritten first, so comparisons nested under And, Or or Not are handled before
// their parent. Example: a < b becomes Superior(Sub(b, a), 0), and a != b becomes Not(Equal(Sub(a,
// b), 0)).
void IfConditionTransform::transform_cond(Node& node) {
  if (is_leaf_kind(node.kind)) return;
  auto& kids = node.children_unchecked();
  for (auto& child : kids) transform_cond(child);
  switch (node.kind) {
    case NodeKind::Equal:
    case NodeKind::NotEqual:
    case NodeKind::Superior:
    case NodeKind::SuperiorOrEqual:
    case NodeKind::Inferior:
    case NodeKind::InferiorOrEqual: break;
    default: return;
  }
  // Both operands are moved out first because `kids` refers into `node`, which the assignments
  // below overwrite.
  Node a = std::move(kids[0]);
  Node b = std::move(kids[1]);
  switch (node.kind) {
    case NodeKind::Equal:
      node = difference_against_zero(NodeKind::Equal, std::move(a), std::move(b));
      break;
    case NodeKind::NotEqual:
      node = Node::unary(NodeKind::Not,
                         difference_against_zero(NodeKind::Equal, std::move(a), std::move(b)));
      break;
    case NodeKind::Superior:
      node = difference_against_zero(NodeKind::Superior, std::move(a), std::move(b));
      break;
    case NodeKind::SuperiorOrEqual:
      node = difference_against_zero(NodeKind::SuperiorOrEqual, std::move(a), std::move(b));
      break;
    case NodeKind::Inferior:
      // a < b is written as b − a > 0 by swapping the operands.
      node = difference_against_zero(NodeKind::Superior, std::move(b), std::move(a));
      break;
    case NodeKind::InferiorOrEqual:
      node = difference_against_zero(NodeKind::SuperiorOrEqual, std::move(b), std::move(a));
      break;
    default: break;
  }
}

void IfConditionTransform::visit(Node& node) {
  if (is_leaf_kind(node.kind)) return;
  auto& kids = node.children_unchecked();
  // Only the condition, the first child, is rewritten. The branches are still visited so that the
  // conditions of nested ifs are rewritten too, while comparisons elsewhere stay as they are.
  if (node.kind == NodeKind::If) {
    transform_cond(kids.front());
    for (std::size_t i = 1; i < kids.size(); ++i) visit(kids[i]);
    return;
  }
  for (auto& child : kids) visit(child);
}

}  // namespace kestrix::scripting
