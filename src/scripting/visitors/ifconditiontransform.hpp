// Rewrites every comparison in an `if` condition into one difference compared with zero, using
// only Equal, Superior and SuperiorOrEqual (and Not for inequality).
#pragma once

#include "scripting/nodes/traits.hpp"

namespace kestrix::scripting {

class IfConditionTransform : public NodeVisitor<void> {
 public:
  // Rewrites one condition subtree in place, bottom-up.
  static void transform_cond(Node& node);
  void visit(Node& node) override;
};

}  // namespace kestrix::scripting
