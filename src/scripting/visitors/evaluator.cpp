// The exact evaluator: the language's values, the run over a script's events and one visit per
// node kind.
#include "scripting/visitors/evaluator.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "time/daycounter.hpp"

namespace kestrix::scripting {

namespace {

// 2^-52: `==` and `!=` compare with this fixed absolute tolerance whatever the operands' size.
constexpr double kEqualTolerance = 2.220446049250313e-16;

// Rounds half away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN maps to 0 and results outside
// the int64 range saturate. The upper literal is 2^63 as a double, so anything from 2^63 up clamps
// to the maximum.
std::int64_t round_to_i64(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Rounds, then clamps to a non-negative count: 2.6 gives 3, while 0.4, -0.4 (rounded to -0.0),
// negatives and NaN give 0. The upper literal is 2^64 as a double, so anything from 2^64 up clamps
// to the size_t maximum.
std::size_t round_to_count(double x) {
  const double r = std::round(x);
  if (!(r > 0.0)) return 0;  // negative, zero and NaN
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(r);
}

// Dates in scripts are "%Y-%m-%d"; the common zero-padded form is read directly, anything else
// (and every failure) goes through the general reader for its exact message.
utils::Result<time::Date> read_date(std::string_view text) {
  // Reads exactly `n` decimal digits starting at `from` into `out`. Returns false on the first
  // non-digit, leaving `out` partly filled; the caller then falls back to the general reader.
  auto digits = [&](std::size_t from, std::size_t n, std::uint32_t& out) {
    out = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    return true;
  };
  std::uint32_t y = 0, m = 0, d = 0;
  // Fast path only for the exact ten-character "YYYY-MM-DD" shape with both dashes in place. Any
  // other length or a stray character goes straight to `from_str`.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-' && digits(0, 4, y) && digits(5, 2, m) &&
      digits(8, 2, d)) {
    // An impossible calendar day, such as month 13, makes `from_ymd_opt` empty. The text then
    // falls through to `from_str`, which supplies the failure message.
    if (auto date = time::Date::from_ymd_opt(static_cast<std::int32_t>(y), m, d)) return *date;
  }
  return time::Date::from_str(text, "%Y-%m-%d");
}

// x ** y. The AD power exp(y ln x) is real for a positive base only; an integral exponent n
// also raises a negative or zero base as the real power does, keeping the sign and the slope
// n x^(n-1). A negative base with a fractional exponent has no real power and stays NaN.
ad::Dual script_power(const ad::Dual& x, const ad::Dual& y) {
  const double base = x.value();
  const double n = y.value();
  // The plain AD power handles a positive base, a NaN base (the negated test is true for NaN), a
  // non-finite exponent and any fractional exponent. Only a zero or negative base with a finite
  // integral exponent goes on to the special cases.
  if (!(base <= 0.0) || !std::isfinite(n) || n != std::trunc(n)) return x.pow_expr(y);
  if (base < 0.0) {
    // (-x)^n signed by n's parity; the exponent's sensitivity is then x^n ln|x|.
    const ad::Dual magnitude = ad::Dual(0.0 - x).pow_expr(y);
    // `fmod` keeps the sign of n, so fmod(-3, 2) is -1, not 0, and odd negative exponents are
    // negated as well. Examples: (-2)^3 = -8 and (-2)^-3 = -1/8.
    return std::fmod(n, 2.0) == 0.0 ? magnitude : ad::Dual(0.0 - magnitude);
  }
  // At a zero base ln x is -inf: 0^0 would be NaN and so would the slope of x^1. Up to second
  // order only x^0, x^1 and x^2 differ from a flat zero; a negative power is infinite.
  if (n < 0.0) return x.pow_expr(y);
  // 0^0 is a constant 1 with no slope, instead of the NaN that exp(0 · ln 0) would give.
  if (n == 0.0) return ad::Dual(1.0);
  // x^1 at zero is x itself, so its slope of 1 is kept.
  if (n == 1.0) return x;
  // x*x has value and slope zero at zero but keeps the second-order term 2.
  if (n == 2.0) return ad::Dual(x * x);
  // Any integral n of 3 or more is flat to second order at zero, so a constant zero stands in for
  // it.
  return ad::Dual(0.0);
}

}  // namespace

// Values holding different alternatives are never equal. Numbers compare by value alone, ignoring
// derivatives, and two NaNs count as equal. Every other kind uses the variant's own equality.
bool operator==(const Value& a, const Value& b) {
  if (a.data.index() != b.data.index()) return false;
  if (const ad::Dual* x = a.as_number()) {
    const double u = x->value();
    // Safe to dereference: the alternative indexes were just found equal, so `b` holds a number
    // too.
    const double v = b.as_number()->value();
    return u == v || (std::isnan(u) && std::isnan(v));
  }
  return a.data == b.data;
}

// ---- Driving the events.

utils::Result<void> SingleScenarioEvaluator::run_events(const EventStream& events,
                                                        const VariableIndexes& variable_indexes) {
  // Kept for `variable_name`, which turns slots back into names for messages.
  names_ = &variable_indexes;
  for (std::size_t i = 0; i < events.events.size(); ++i) {
    const Event& event = events.events[i];
    // `current_market_data` reads this index to pick the scenario entry, so event i always sees
    // the i-th SimulationData.
    event_index = i;
    event_date = event.date;
    // Events run in stream order, and the first failure stops the run.
    utils::Result<void> done;
    try {
      done = const_visit(event.node);
    } catch (const std::bad_alloc&) {
      // Not the event's failure: no context, whose text would need memory too.
      return std::unexpected(utils::KXError::out_of_memory());
    } catch (const std::length_error&) {
      // A length_error, such as an oversized reserve, is reported as the same out-of-memory error
      // as bad_alloc.
      return std::unexpected(utils::KXError::out_of_memory());
    }
    // The error gains the event's index and date so the failing step of the script can be found.
    if (!done) {
      return std::unexpected(std::move(done.error())
                                 .context(fmt::format("evaluating script event {} dated {}", i,
                                                      event.date.to_string())));
    }
  }
  return {};
}

utils::Result<VariableValues> SingleScenarioEvaluator::visit_events(
    const EventStream& events, const VariableIndexes& variable_indexes) {
  // After a successful run, every indexed name is paired with its current value.
  KX_CHECK(run_events(events, variable_indexes));
  VariableValues out;
  for (const auto& [name, slot] : variable_indexes) {
    // A slot at or past the variable vector's end was never assigned or grown during the run, so
    // that name is left out of the result.
    if (slot < variables.size()) out.emplace(name, variables[slot]);
  }
  return out;
}

// Clears all per-path state before another scenario. The scenario pointer, cutoff date, payment
// filter and cashflow switch are not touched here.
void SingleScenarioEvaluator::reset(std::size_t n_variables) {
  variables.assign(n_variables, Value());
  numbers.clear();
  booleans.clear();
  strings.clear();
  arrays.clear();
  pending_target = nullptr;
  event_index = 0;
  event_date = time::Date();
  payment_total.reset();
  cashflows.clear();
}

void SingleScenarioEvaluator::set_variable(std::size_t slot, Value value) {
  // Assigning to a slot past the end grows the vector; the new middle slots stay unset.
  if (slot >= variables.size()) variables.resize(slot + 1);
  variables[slot] = std::move(value);
}

utils::Result<const SimulationData*> SingleScenarioEvaluator::current_market_data() const {
  // A scenario holds one SimulationData per event.
  if (scenario == nullptr) return std::unexpected(utils::KXError::value_not_set("No scenario set"));
  // With fewer scenario entries than events, a market read in a late event fails with both counts
  // in the message.
  if (event_index >= scenario->size()) {
    return std::unexpected(utils::KXError::not_found(
        fmt::format("market data for script event {}; scenario contains {} events", event_index,
                    scenario->size())));
  }
  return &(*scenario)[event_index];
}

// Reverse lookup by linear search over the name map. Falls back to the slot's number as text when
// no names are set or none matches.
std::string SingleScenarioEvaluator::variable_name(std::size_t slot) const {
  if (names_ != nullptr) {
    for (const auto& [name, s] : *names_) {
      if (s == slot) return name;
    }
  }
  return std::to_string(slot);
}

// ---- Operands.

SingleScenarioEvaluator::Heights SingleScenarioEvaluator::heights() const noexcept {
  // A snapshot of every operand stack's height. The degree stack counts as 0 when there is none.
  return {numbers.size(), booleans.size(), strings.size(), arrays.size(),
          degree_stack_ != nullptr ? degree_stack_->size() : 0};
}

// Only shrinks: anything a visit pushed above the snapshot is dropped, and stacks already lower
// are left alone.
void SingleScenarioEvaluator::truncate(const Heights& h) {
  if (numbers.size() > h.numbers) numbers.resize(h.numbers);
  if (booleans.size() > h.booleans) booleans.resize(h.booleans);
  if (strings.size() > h.strings) strings.resize(h.strings);
  if (arrays.size() > h.arrays) arrays.resize(h.arrays);
  if (degree_stack_ != nullptr && degree_stack_->size() > h.degrees)
    degree_stack_->resize(h.degrees);
}

utils::KXError SingleScenarioEvaluator::operand_error(NodeKind owner, std::string_view type) {
  return utils::KXError::evaluation(
      fmt::format("{} needs a {} operand", node_kind_name(owner), type));
}

// True for kinds that `number_of` can compute directly without the stacks. A Variable counts only
// if its slot holds a number at the moment of the call, so the answer can change as the script
// assigns.
bool SingleScenarioEvaluator::yields_number(const Node& node) const noexcept {
  switch (node.kind) {
    case NodeKind::Constant:
    case NodeKind::Spot:
    case NodeKind::Df:
    case NodeKind::RateIndex:
    case NodeKind::Add:
    case NodeKind::Sub:
    case NodeKind::Mul:
    case NodeKind::Div:
    case NodeKind::Pow:
    case NodeKind::Neg:
    case NodeKind::Exp:
    case NodeKind::Ln:
    case NodeKind::Min:
    case NodeKind::Max:
    case NodeKind::Fif:
    case NodeKind::Cvg: return true;
    case NodeKind::Variable:
      return node.slot && *node.slot < variables.size() &&
             variables[*node.slot].as_number() != nullptr;
    default: return false;
  }
}

// Fast path: the value comes straight from the variable or from `number_of`. Otherwise the child
// is visited, the top number it pushed is taken, and all stacks go back to their earlier heights.
// A child that pushed only truth values or texts fails with an operand error.
utils::Result<ad::Dual> SingleScenarioEvaluator::take_number(const Node& child, NodeKind owner) {
  // The kinds that always leave one number are computed without the stacks.
  if (yields_number(child)) {
    if (child.kind == NodeKind::Variable) return *variables[*child.slot].as_number();
    return number_of(child);
  }
  const Heights h = heights();
  KX_CHECK(const_visit(child));
  if (numbers.size() > h.numbers) {
    ad::Dual x = numbers.back();
    truncate(h);
    return x;
  }
  truncate(h);
  return std::unexpected(operand_error(owner, "number"));
}

// Same as the overload above but with the caller's message on failure; `visit_pays` uses it for
// the payment amount.
utils::Result<ad::Dual> SingleScenarioEvaluator::take_number(const Node& child,
                                                             std::string_view missing_message) {
  if (yields_number(child)) {
    if (child.kind == NodeKind::Variable) return *variables[*child.slot].as_number();
    return number_of(child);
  }
  const Heights h = heights();
  KX_CHECK(const_visit(child));
  if (numbers.size() > h.numbers) {
    ad::Dual x = numbers.back();
    truncate(h);
    return x;
  }
  truncate(h);
  return std::unexpected(utils::KXError::evaluation(std::string(missing_message)));
}

// Takes the last truth value the child pushed; anything else the child left is dropped with it.
utils::Result<bool> SingleScenarioEvaluator::take_bool(const Node& child, NodeKind owner) {
  const Heights h = heights();
  KX_CHECK(const_visit(child));
  if (booleans.size() > h.booleans) {
    const bool b = booleans.back();
    truncate(h);
    return b;
  }
  truncate(h);
  return std::unexpected(operand_error(owner, "truth value"));
}

utils::Result<std::string> SingleScenarioEvaluator::take_string(const Node& child, NodeKind owner) {
  // A String literal returns its text directly, without touching the stacks.
  if (child.kind == NodeKind::String) return child.name;
  const Heights h = heights();
  KX_CHECK(const_visit(child));
  if (strings.size() > h.strings) {
    std::string s = std::move(strings.back());
    truncate(h);
    return s;
  }
  truncate(h);
  return std::unexpected(operand_error(owner, "text"));
}

// A child that pushes no array yields an empty array instead of an error. Mean and Std then report
// their empty-array message, and Index reports out of bounds.
utils::Result<Value::Array> SingleScenarioEvaluator::take_array_or_empty(const Node& child) {
  const Heights h = heights();
  KX_CHECK(const_visit(child));
  Value::Array out;
  if (arrays.size() > h.arrays) out = std::move(arrays.back());
  truncate(h);
  return out;
}

// The result kind is picked by a fixed priority when a child grew several stacks: truth value,
// then text, then array, then number. Example: a child that left both a number and a truth value
// yields the truth value. Returns empty when nothing grew.
std::optional<Value> SingleScenarioEvaluator::take_value_since(const Heights& h) {
  std::optional<Value> out;
  if (booleans.size() > h.booleans) {
    out = Value::boolean(booleans.back());
  } else if (strings.size() > h.strings) {
    out = Value::string(std::move(strings.back()));
  } else if (arrays.size() > h.arrays) {
    out = Value::array(std::move(arrays.back()));
  } else if (numbers.size() > h.numbers) {
    out = Value::number(numbers.back());
  }
  truncate(h);
  return out;
}

// A statement's leftover values are discarded whether it succeeds or fails, so statements never
// leak operands into their block.
utils::Result<void> SingleScenarioEvaluator::run_statement(const Node& node) {
  const Heights h = heights();
  auto done = const_visit(node);
  truncate(h);
  return done;
}

utils::Result<void> SingleScenarioEvaluator::run_statements(const std::vector<Node>& nodes,
                                                            std::size_t from, std::size_t to) {
  // `to` is clamped to the node count, and the first failing statement stops the rest.
  for (std::size_t i = from; i < to && i < nodes.size(); ++i) KX_CHECK(run_statement(nodes[i]));
  return {};
}

// ---- Node rules.

utils::Result<void> SingleScenarioEvaluator::const_visit(const Node& node) {
  switch (node.kind) {
    case NodeKind::Root:
    // Root and Block run every child as a statement, with the stacks restored after each one.
    case NodeKind::Block: return run_statements(node.children(), 0, node.children().size());
    case NodeKind::Variable: return visit_variable(node);
    case NodeKind::String: strings.push_back(node.name); return {};
    case NodeKind::True: booleans.push_back(true); return {};
    case NodeKind::False: booleans.push_back(false); return {};
    case NodeKind::Pays: return visit_pays(node, nullptr);
    case NodeKind::Constant:
    case NodeKind::Spot:
    case NodeKind::Df:
    case NodeKind::RateIndex:
    case NodeKind::Add:
    case NodeKind::Sub:
    case NodeKind::Mul:
    case NodeKind::Div:
    case NodeKind::Pow:
    case NodeKind::Neg:
    case NodeKind::Exp:
    case NodeKind::Ln:
    case NodeKind::Min:
    case NodeKind::Max:
    case NodeKind::Fif:
    case NodeKind::Cvg: {
      // Every number-yielding kind is computed once by `number_of` and its result pushed.
      KX_TRY(x, number_of(node));
      numbers.push_back(x);
      return {};
    }
    case NodeKind::Assign: return visit_assign(node);
    case NodeKind::Append: return visit_append(node);
    // The empty-array messages are passed in so that Mean and Std can each report their own.
    case NodeKind::Mean: return visit_mean(node, "mean of empty array");
    case NodeKind::Std: return visit_std(node, "std of empty array");
    case NodeKind::Index: return visit_index(node);
    case NodeKind::Equal:
    case NodeKind::NotEqual:
    case NodeKind::Superior:
    case NodeKind::SuperiorOrEqual:
    case NodeKind::Inferior:
    case NodeKind::InferiorOrEqual: return visit_comparison(node);
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Not: return visit_logic(node);
    case NodeKind::If: return visit_if(node);
    case NodeKind::For: return visit_for(node);
    case NodeKind::Range: return visit_range(node);
    case NodeKind::Array: return visit_array(node);
  }
  // Reached only for a kind that has no case above.
  return std::unexpected(utils::KXError::evaluation("Node not implemented"));
}

// Pushes a copy of the variable's value on the stack of its kind. Reading an unindexed or
// never-assigned variable fails with value_not_set.
utils::Result<void> SingleScenarioEvaluator::visit_variable(const Node& node) {
  if (!node.slot) {
    return std::unexpected(
        utils::KXError::value_not_set(fmt::format("Variable {} not indexed", node.name)));
  }
  const std::size_t slot = *node.slot;
  const Value* v = slot < variables.size() ? &variables[slot] : nullptr;
  if (v == nullptr || v->is_unset()) {
    return std::unexpected(
        utils::KXError::value_not_set(fmt::format("Variable {} not initialized", node.name)));
  }
  // Alternative indexes: 0 truth value, 1 number, 2 text, anything else array.
  switch (v->data.index()) {
    case 0: booleans.push_back(*v->as_bool()); break;
    case 1: numbers.push_back(*v->as_number()); break;
    case 2: strings.push_back(*v->as_string()); break;
    default: arrays.push_back(*v->as_array()); break;
  }
  return {};
}

// Fails with the caller's message when no Variable target is pending, and with value_not_set when
// the target has no slot.
utils::Result<std::size_t> SingleScenarioEvaluator::target_slot(const Node& target,
                                                                std::string_view invalid_message) {
  if (pending_target == nullptr)
    return std::unexpected(utils::KXError::evaluation(std::string(invalid_message)));
  if (!target.slot) {
    return std::unexpected(
        utils::KXError::value_not_set(fmt::format("Variable {} not indexed", target.name)));
  }
  return *target.slot;
}

utils::Result<void> SingleScenarioEvaluator::visit_assign(const Node& node) {
  const auto& kids = node.children();
  // An assignment needs exactly a target and a value.
  if (kids.size() != 2) return std::unexpected(operand_error(node.kind, "value"));
  // Only a Variable can be a target; the value is visited before the target is checked.
  pending_target = kids[0].kind == NodeKind::Variable ? &kids[0] : nullptr;
  const Node* target = pending_target;
  // Fast path for a numeric value into an indexed variable. Nothing is pushed, and the target
  // check is skipped because the target is known to be a Variable.
  if (target != nullptr && target->slot && yields_number(kids[1])) {
    KX_TRY(x, take_number(kids[1], node.kind));
    set_variable(*target->slot, Value::number(x));
    return {};
  }
  const Heights h = heights();
  KX_CHECK(const_visit(kids[1]));
  // Visiting the value may run a nested assignment that overwrites `pending_target`, so it is
  // restored before the target is checked.
  pending_target = target;
  auto checked = target_slot(kids[0], "Invalid variable assignment");
  // On an invalid target, whatever the value pushed is dropped before the error returns.
  if (!checked) truncate(h);
  KX_CHECK(std::move(checked));
  std::optional<Value> value = take_value_since(h);
  if (!value) return std::unexpected(operand_error(node.kind, "value"));
  // The slot is present here, because `target_slot` succeeded just above.
  set_variable(*kids[0].slot, std::move(*value));
  return {};
}

// Evaluates the value like Assign but adds it to the target instead of replacing the target.
utils::Result<void> SingleScenarioEvaluator::visit_append(const Node& node) {
  const auto& kids = node.children();
  if (kids.size() != 2) return std::unexpected(operand_error(node.kind, "value"));
  pending_target = kids[0].kind == NodeKind::Variable ? &kids[0] : nullptr;
  const Node* target = pending_target;
  const Heights h = heights();
  KX_CHECK(const_visit(kids[1]));
  pending_target = target;
  auto checked = target_slot(kids[0], "Invalid append target");
  if (!checked) truncate(h);
  KX_CHECK(std::move(checked));
  std::optional<Value> value = take_value_since(h);
  if (!value) return std::unexpected(operand_error(node.kind, "value"));
  const std::size_t slot = *kids[0].slot;
  // Appending to a slot past the end grows the variable vector first.
  if (slot >= variables.size()) variables.resize(slot + 1);
  Value& current = variables[slot];
  if (Value::Array* items = current.as_array()) {
    items->push_back(std::move(*value));
  } else if (current.is_unset()) {
    Value::Array items;
    items.push_back(std::move(*value));
    current = Value::array(std::move(items));
  } else {
    return std::unexpected(utils::KXError::evaluation("Append on non-array"));
  }
  return {};
}

// Children are the condition, then the then-statements, then the optional else-statements from
// `else_start`. Example: kids [c, s1, s2, e1] with else_start 3 run s1 and s2 when c is true, or
// e1 when it is false.
utils::Result<void> SingleScenarioEvaluator::visit_if(const Node& node) {
  const auto& kids = node.children();
  if (kids.empty()) return std::unexpected(operand_error(node.kind, "truth value"));
  KX_TRY(condition, take_bool(kids[0], node.kind));
  // Without an else part, the then-branch runs to the last child.
  const std::size_t else_start = node.else_start().value_or(kids.size());
  if (condition) return run_statements(kids, 1, else_start);
  if (node.else_start()) return run_statements(kids, else_start, kids.size());
  return {};
}

utils::Result<void> SingleScenarioEvaluator::visit_for(const Node& node) {
  Value::Array items;
  // The iterable is evaluated only when the node has a side; otherwise there are no items and the
  // body never runs. A non-array iterable also gives no items.
  if (node.side() != nullptr) KX_ASSIGN(items, take_array_or_empty(node.iterable()));
  // The slot check comes after the iterable has been evaluated, so an error raised by the iterable
  // is reported first.
  if (!node.slot)
    return std::unexpected(utils::KXError::value_not_set("Loop variable not indexed"));
  // Each item is moved into the loop variable, and the whole body runs once per item in array
  // order; the variable keeps the last item afterwards.
  for (Value& item : items) {
    set_variable(*node.slot, std::move(item));
    KX_CHECK(run_statements(node.children(), 0, node.children().size()));
  }
  return {};
}

// Reads one market quantity from the current event's data at the node's slot.
utils::Result<ad::Dual> SingleScenarioEvaluator::market_number(const Node& node) {
  if (!node.slot) {
    const char* message = node.kind == NodeKind::Spot ? "Spot not indexed"
                          : node.kind == NodeKind::Df ? "Df not indexed"
                                                      : "RateIndex not indexed";
    return std::unexpected(utils::KXError::value_not_set(message));
  }
  KX_TRY(data, current_market_data());
  switch (node.kind) {
    case NodeKind::Spot:
      // A Spot on a currency pair reads the FX rate; any other underlying reads the spot.
      if (std::holds_alternative<CurrencyPair>(node.underlying())) return data->get_fx(*node.slot);
      return data->get_spot(*node.slot);
    case NodeKind::Df: return data->get_df(*node.slot);
    // Only RateIndex reaches the default, which reads the forward.
    default: return data->get_fwd(*node.slot);
  }
}

utils::Result<ad::Dual> SingleScenarioEvaluator::arithmetic_number(const Node& node) {
  const auto& kids = node.children();
  // Neg, Exp and Ln take one operand and the other arithmetic kinds take two. The left operand is
  // always evaluated before the right.
  const bool unary =
      node.kind == NodeKind::Neg || node.kind == NodeKind::Exp || node.kind == NodeKind::Ln;
  if (kids.size() != (unary ? 1u : 2u)) return std::unexpected(operand_error(node.kind, "number"));
  KX_TRY(l, take_number(kids[0], node.kind));
  if (unary) {
    switch (node.kind) {
      case NodeKind::Neg: return ad::Dual(0.0 - l);
      case NodeKind::Exp: return l.exp();
      default: return l.ln();
    }
  }
  KX_TRY(r, take_number(kids[1], node.kind));
  switch (node.kind) {
    case NodeKind::Add: return ad::Dual(l + r);
    case NodeKind::Sub: return ad::Dual(l - r);
    case NodeKind::Mul: return ad::Dual(l * r);
    case NodeKind::Div: return ad::Dual(l / r);
    // Only Pow reaches the default.
    default: return script_power(l, r);
  }
}

// Needs at least one operand; a single operand is returned unchanged.
utils::Result<ad::Dual> SingleScenarioEvaluator::min_max_number(const Node& node) {
  const auto& kids = node.children();
  if (kids.empty()) return std::unexpected(operand_error(node.kind, "number"));
  // Folded from the left; a tie keeps the earlier argument, a NaN takes the later one.
  KX_TRY(m, take_number(kids[0], node.kind));
  for (std::size_t k = 1; k < kids.size(); ++k) {
    KX_TRY(a, take_number(kids[k], node.kind));
    m = node.kind == NodeKind::Min ? m.min(a) : m.max(a);
  }
  return m;
}

// Children are x, then the value above, then the value below, then the width. Example: a = 1, b =
// 0, w = 2 gives 0 for x = -5, 0.5 for x = 0 and 1 for x = 5.
utils::Result<ad::Dual> SingleScenarioEvaluator::fif_number(const Node& node) {
  const auto& kids = node.children();
  if (kids.size() != 4) return std::unexpected(operand_error(node.kind, "number"));
  KX_TRY(x, take_number(kids[0], node.kind));
  KX_TRY(a, take_number(kids[1], node.kind));
  KX_TRY(b, take_number(kids[2], node.kind));
  KX_TRY(w, take_number(kids[3], node.kind));
  // b below −w/2, a above +w/2, linear in between: one tape node over x, a, b and w.
  return ad::Dual(b + ((a - b) / w) * ad::max(ad::min(x + w * 0.5, w), 0.0));
}

// The year fraction between two "%Y-%m-%d" texts under the named day counter.
utils::Result<ad::Dual> SingleScenarioEvaluator::cvg_number(const Node& node) {
  const auto& kids = node.children();
  if (kids.size() != 3) return std::unexpected(operand_error(node.kind, "text"));
  KX_TRY(start_text, take_string(kids[0], node.kind));
  KX_TRY(end_text, take_string(kids[1], node.kind));
  KX_TRY(counter_text, take_string(kids[2], node.kind));
  KX_TRY(start, read_date(start_text));
  KX_TRY(end, read_date(end_text));
  KX_TRY(counter, time::DayCounter::try_from(counter_text));
  // A fresh leaf: the fraction carries no sensitivity to its inputs.
  return ad::Dual::new_leaf(counter.year_fraction(start, end));
}

utils::Result<ad::Dual> SingleScenarioEvaluator::number_of(const Node& node) {
  switch (node.kind) {
    // Every evaluation of a constant makes a new leaf.
    case NodeKind::Constant: return ad::Dual::new_leaf(node.value);
    case NodeKind::Spot:
    case NodeKind::Df:
    case NodeKind::RateIndex: return market_number(node);
    case NodeKind::Min:
    case NodeKind::Max: return min_max_number(node);
    case NodeKind::Fif: return fif_number(node);
    case NodeKind::Cvg: return cvg_number(node);
    default: return arithmetic_number(node);
  }
}

// Compares the operands' values only, so no derivative flows into the resulting truth value.
utils::Result<void> SingleScenarioEvaluator::visit_comparison(const Node& node) {
  const auto& kids = node.children();
  if (kids.size() != 2) return std::unexpected(operand_error(node.kind, "number"));
  KX_TRY(l, take_number(kids[0], node.kind));
  KX_TRY(r, take_number(kids[1], node.kind));
  const double a = l.value();
  const double b = r.value();
  bool result = false;
  switch (node.kind) {
    // An absolute tolerance: values 1e-17 apart are equal, but 1e-15 apart are not, whatever their
    // size.
    case NodeKind::Equal: result = std::fabs(a - b) < kEqualTolerance; break;
    // A NaN operand makes both Equal and NotEqual false, and every ordering comparison false too.
    case NodeKind::NotEqual: result = std::fabs(a - b) >= kEqualTolerance; break;
    case NodeKind::Superior: result = a > b; break;
    case NodeKind::SuperiorOrEqual: result = a >= b; break;
    case NodeKind::Inferior: result = a < b; break;
    default: result = a <= b; break;
  }
  booleans.push_back(result);
  return {};
}

utils::Result<void> SingleScenarioEvaluator::visit_logic(const Node& node) {
  const auto& kids = node.children();
  if (node.kind == NodeKind::Not) {
    if (kids.size() != 1) return std::unexpected(operand_error(node.kind, "truth value"));
    KX_TRY(a, take_bool(kids[0], node.kind));
    booleans.push_back(!a);
    return {};
  }
  // And and Or take two operands, and Not takes exactly one.
  if (kids.size() != 2) return std::unexpected(operand_error(node.kind, "truth value"));
  // Both sides are always evaluated.
  KX_TRY(l, take_bool(kids[0], node.kind));
  // The right side runs even when the left side already decides the result, so its errors and
  // assignments still happen.
  KX_TRY(r, take_bool(kids[1], node.kind));
  booleans.push_back(node.kind == NodeKind::And ? (l && r) : (l || r));
  return {};
}

// Builds an array from each child's value, picked by `take_value_since` priority. A child that
// leaves nothing fails the whole array.
utils::Result<void> SingleScenarioEvaluator::visit_array(const Node& node) {
  Value::Array items;
  items.reserve(node.children().size());
  for (const Node& child : node.children()) {
    const Heights h = heights();
    KX_CHECK(const_visit(child));
    std::optional<Value> v = take_value_since(h);
    if (!v) return std::unexpected(operand_error(node.kind, "value"));
    items.push_back(std::move(*v));
  }
  arrays.push_back(std::move(items));
  return {};
}

utils::Result<void> SingleScenarioEvaluator::visit_range(const Node& node) {
  const auto& kids = node.children();
  if (kids.size() != 2) return std::unexpected(operand_error(node.kind, "number"));
  KX_TRY(start_number, take_number(kids[0], node.kind));
  KX_TRY(end_number, take_number(kids[1], node.kind));
  // Both ends are rounded and the range includes them. Example: 0.6 and 3.4 become 1 and 3, giving
  // the numbers 1, 2 and 3. An end below the start gives an empty array.
  const std::int64_t start = round_to_i64(start_number.value());
  const std::int64_t end = round_to_i64(end_number.value());
  Value::Array items;
  if (end >= start) {
    // Counted in 128 bits: the full 64-bit span has 2^64 elements.
    const __int128 count = static_cast<__int128>(end) - static_cast<__int128>(start) + 1;
    // A range longer than kMaxRangeElements fails before anything is reserved.
    if (count > static_cast<__int128>(kMaxRangeElements)) {
      return std::unexpected(utils::KXError::evaluation(
          fmt::format("range of {} elements exceeds {}", static_cast<unsigned __int128>(count),
                      kMaxRangeElements)));
    }
    items.reserve(static_cast<std::size_t>(count));
    // The counter is 128 bits wide, so stepping past an end at the int64 maximum cannot overflow.
    // Each element is a new leaf.
    for (__int128 i = start; i <= end; ++i) {
      items.push_back(
          Value::number(ad::Dual::new_leaf(static_cast<double>(static_cast<std::int64_t>(i)))));
    }
  }
  arrays.push_back(std::move(items));
  return {};
}

utils::Result<void> SingleScenarioEvaluator::visit_index(const Node& node) {
  const auto& kids = node.children();
  // The array comes from the first child and the position from `position()`, which needs the
  // node's side.
  if (kids.empty() || node.side() == nullptr)
    return std::unexpected(operand_error(node.kind, "number"));
  KX_TRY(items, take_array_or_empty(kids[0]));
  KX_TRY(position, take_number(node.position(), node.kind));
  // The position is rounded to a count, so -1 reads element 0 and 1.6 reads element 2.
  const std::size_t at = round_to_count(position.value());
  if (at >= items.size()) {
    return std::unexpected(utils::KXError::evaluation(
        fmt::format("Array index {} is out of bounds for {} elements", at, items.size())));
  }
  // The item is moved out of a local copy of the array; the variable it came from is not changed.
  Value& item = items[at];
  switch (item.data.index()) {
    case 0: booleans.push_back(*item.as_bool()); break;
    case 1: numbers.push_back(*item.as_number()); break;
    case 2: strings.push_back(std::move(std::get<std::string>(item.data))); break;
    case 3: arrays.push_back(std::move(*item.as_array())); break;
    // An unset item pushes an empty array.
    default: arrays.emplace_back(); break;
  }
  return {};
}

namespace {

// The sum and count of an array's numbers; its other items are passed over.
struct NumberSum {
  // The running sum is a Dual so that derivatives reach every counted element.
  ad::Dual sum;
  std::size_t count = 0;
};

NumberSum number_sum(const Value::Array& items) {
  // The sum starts as a zero leaf.
  NumberSum out{ad::Dual::new_leaf(0.0)};
  for (const Value& item : items) {
    // Only numbers are summed and counted. Example: [1, true, 3] gives sum 4 and count 2.
    if (const ad::Dual* x = item.as_number()) {
      out.sum += *x;
      ++out.count;
    }
  }
  return out;
}

}  // namespace

// The mean over the array's numbers only, so [1, true, 3] gives 2. An array with no numbers fails
// with the given message.
utils::Result<void> SingleScenarioEvaluator::visit_mean(const Node& node,
                                                        std::string_view empty_message) {
  if (node.children().size() != 1) return std::unexpected(operand_error(node.kind, "array"));
  KX_TRY(items, take_array_or_empty(node.children()[0]));
  const auto [sum, count] = number_sum(items);
  if (count == 0) return std::unexpected(utils::KXError::evaluation(std::string(empty_message)));
  numbers.push_back(ad::Dual(sum / static_cast<double>(count)));
  return {};
}

// The population standard deviation over the numbers only, dividing by the count. Example: [1, 3]
// has mean 2, squared deviations summing to 2, and gives sqrt(2 / 2) = 1.
utils::Result<void> SingleScenarioEvaluator::visit_std(const Node& node,
                                                       std::string_view empty_message) {
  if (node.children().size() != 1) return std::unexpected(operand_error(node.kind, "array"));
  KX_TRY(items, take_array_or_empty(node.children()[0]));
  const auto [sum, count] = number_sum(items);
  if (count == 0) return std::unexpected(utils::KXError::evaluation(std::string(empty_message)));
  const double c = static_cast<double>(count);
  // Population deviation: derivatives flow through every element, the mean included.
  ad::Dual acc = ad::Dual::new_leaf(0.0);
  for (const Value& item : items) {
    if (const ad::Dual* x = item.as_number()) acc = ad::Dual(acc + (*x - sum / c) * (*x - sum / c));
  }
  numbers.push_back(ad::Dual(ad::sqrt(acc / c)));
  return {};
}

// `weight` scales the reported total and the recorded cashflow but not the pushed worth;
// `const_visit` passes none.
utils::Result<void> SingleScenarioEvaluator::visit_pays(const Node& node, const ad::Dual* weight) {
  const auto& kids = node.children();
  if (kids.empty())
    return std::unexpected(
        utils::KXError::evaluation("payment expression produced no numeric value"));
  // The amount is the last expression's result; the earlier ones are evaluated and dropped.
  KX_CHECK(run_statements(kids, 0, kids.size() - 1));
  KX_TRY(amount, take_number(kids.back(), "payment expression produced no numeric value"));
  // Without its own date, a payment falls on the event's date.
  const time::Date pay_date = node.pay_date().value_or(event_date);
  // A payment on or before the cutoff is worth zero. It is neither totalled nor recorded, and no
  // market data is read for it.
  if (cutoff_date && pay_date <= *cutoff_date) {
    numbers.push_back(ad::Dual(0.0));
    return {};
  }
  // The undiscounted amount, times the weight, is added to the total when the payment's slot
  // equals the filter. This happens before the market data is read, so a later failure here leaves
  // it added.
  if (node.payment_slot() == payment_filter) {
    const ad::Dual reported = weight != nullptr ? ad::Dual(amount * *weight) : amount;
    payment_total = payment_total ? ad::Dual(*payment_total + reported) : reported;
  }
  KX_TRY(data, current_market_data());
  if (!node.discount_slot())
    return std::unexpected(utils::KXError::value_not_set("Pays not indexed"));
  KX_TRY(df, data->get_df(*node.discount_slot()));
  // Worth is the amount discounted at the node's discount slot and divided by the path's
  // numeraire.
  const ad::Dual& numeraire = data->numeraire;
  ad::Dual worth;
  if (node.currency()) {
    if (!node.fx_slot())
      return std::unexpected(utils::KXError::value_not_set("Pays FX not indexed"));
    KX_TRY(fx, data->get_fx(*node.fx_slot()));
    // A payment with a currency is also converted at the FX slot: amount × df × fx / numeraire.
    worth = ad::Dual(((amount * df) * fx) / numeraire);
  } else {
    worth = ad::Dual((amount * df) / numeraire);
  }
  if (collect_cashflows) {
    // The record holds plain values, the amount and worth times the weight's value, or times 1
    // without a weight.
    const double w = weight != nullptr ? weight->value() : 1.0;
    cashflows.push_back(
        PaymentRecord{amount.value() * w, pay_date, node.currency(), worth.value() * w});
  }
  numbers.push_back(worth);
  return {};
}

}  // namespace kestrix::scripting
