// The two ways a stage walks a syntax tree: passes that annotate or rewrite it in place, and
// evaluators that only read it. Each stage picks its own result type.
#pragma once

#include "scripting/nodes/node.hpp"

namespace kestrix::scripting {

template <class R>
class NodeVisitor {
 public:
  virtual ~NodeVisitor() = default;
  virtual R visit(Node& node) = 0;
};

template <class R>
class NodeConstVisitor {
 public:
  virtual ~NodeConstVisitor() = default;
  virtual R const_visit(const Node& node) = 0;
};

}  // namespace kestrix::scripting
