// One payment of a compiled script, valued on one exposure path for the XVA engine. The engine
// is shared read-only, so one payoff may be evaluated from several threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "scripting/runtime.hpp"

namespace kestrix::scripting {

struct ScriptedPayoff {
  std::shared_ptr<const ScriptEngine> engine;
  // The payment number the variable indexer gave the `pays` statement.
  std::size_t payment_index = 0;

  // The payment's raw amount after `date` on the path of the response block.
  [[nodiscard]] utils::Result<ad::Dual> evaluate(time::Date date,
                                                 std::span<const Response> responses) const;
};

}  // namespace kestrix::scripting
