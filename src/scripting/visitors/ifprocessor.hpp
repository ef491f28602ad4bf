// Records, for every `if`, the variable slots its branches may change, and the deepest
// nesting of `if` statements.
#pragma once

#include <cstddef>
#include <set>
#include <vector>

#include "scripting/nodes/traits.hpp"

namespace kestrix::scripting {

class IfProcessor : public NodeVisitor<utils::Result<void>> {
 public:
  // One set of slots per `if` being walked.
  std::vector<std::set<std::size_t>> scopes;
  std::size_t depth = 0;
  // 0 when the script has no `if`.
  std::size_t max_depth = 0;

  utils::Result<void> visit(Node& node) override;
};

}  // namespace kestrix::scripting
