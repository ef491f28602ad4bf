// One scripted payment valued by its engine; a failure names the payment and its date.
#include "scripting/product.hpp"

#include <fmt/format.h>

namespace kestrix::scripting {

utils::Result<ad::Dual> ScriptedPayoff::evaluate(time::Date date,
                                                 std::span<const Response> responses) const {
  if (!engine) return std::unexpected(utils::KXError::value_not_set("Scripted payoff engine"));
  auto value = engine->evaluate_payment(payment_index, date, responses);
  if (!value) {
    return std::unexpected(std::move(value.error())
                               .context(fmt::format("evaluating scripted payment {} on {}",
                                                    payment_index, date.to_string())));
  }
  return value;
}

}  // namespace kestrix::scripting
