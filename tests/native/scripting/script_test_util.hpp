// Small helpers shared by the script front-end tests.
#pragma once

#include <string>
#include <string_view>

#include "scripting/nodes/node.hpp"

namespace kestrix::scripting::testing_util {

// The tree shape of a parsed text, or "ERR " and the error's display text.
inline std::string tree(std::string_view text) {
  auto node = Node::try_from(text);
  if (!node) return "ERR " + node.error().to_string();
  return node->shape();
}

}  // namespace kestrix::scripting::testing_util
