// The smoothed evaluator: degrees of truth from call-spread and butterfly ramps, and the
// branches of an undecided `if` blended by that degree.
#include "scripting/visitors/fuzzyevaluator.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kestrix::scripting {

// Both tables start with depth_rows rows of n_variables zeros, so blending within those bounds
// never allocates.
FuzzyEvaluator::FuzzyEvaluator(std::size_t n_variables, std::size_t depth_rows)
    : SingleScenarioEvaluator(n_variables),
      saved_values(depth_rows, std::vector<ad::Dual>(n_variables, ad::Dual(0.0))),
      then_values(depth_rows, std::vector<ad::Dual>(n_variables, ad::Dual(0.0))) {
  // Pointing the base class at `degrees` makes heights() and truncate() count and drop degrees as
  // well, so a degree left behind by a statement or a surplus operand is discarded like any other
  // leftover.
  degree_stack_ = &degrees;
}

// The blend tables keep their rows and sizes across paths. A path that stopped with an error
// inside a blended branch can leave `weight` below 1, and resetting it here keeps that from
// reaching the next path.
void FuzzyEvaluator::reset(std::size_t n_variables) {
  SingleScenarioEvaluator::reset(n_variables);
  degrees.clear();
  weight = ad::Dual(1.0);
  if_depth = 0;
}

ad::Dual FuzzyEvaluator::c_spr(const ad::Dual& x, double width) {
  const double h = 0.5 * width;
  const double v = x.value();
  // Outside the ramp the result is a plain constant, so it carries no sensitivity to x.
  if (v < -h) return ad::Dual(0.0);
  if (v > h) return ad::Dual(1.0);
  return ad::Dual((x + h) / width);
}

// Example: with width 2, h is 1, so x = 0.25 gives (1 − 0.25) / 1 = 0.75, x = −0.25 gives the
// same, and the peak is 1 at x = 0.
ad::Dual FuzzyEvaluator::bfly(const ad::Dual& x, double width) {
  const double h = 0.5 * width;
  const double v = x.value();
  if (v < -h || v > h) return ad::Dual(0.0);
  // |x| takes the sign of x for its derivative, +1 at 0.
  if (v >= 0.0) return ad::Dual((h - x) / h);
  return ad::Dual((h + x) / h);
}

// A Sub child is the form the condition rewrite produces. Visiting its two sides separately gives
// their scale. Example: L = 100 and R = 99.5 give width max(2, 1e-8) = 2 and input 0.5, which the
// call spread turns into 0.75.
utils::Result<std::pair<ad::Dual, double>> FuzzyEvaluator::comparison_input(const Node& node) {
  if (node.kind == NodeKind::Sub && node.children().size() == 2) {
    KX_TRY(l, take_number(node.children()[0], "comparison left side produced no numeric value"));
    KX_TRY(r, take_number(node.children()[1], "comparison right side produced no numeric value"));
    // fmax ignores a NaN operand, so the width is never NaN and never below the floor.
    const double width = std::fmax(
        kRelativeWidth * std::fmax(std::fabs(l.value()), std::fabs(r.value())), kWidthFloor);
    return std::pair{ad::Dual(l - r), width};
  }
  // Any other input is smoothed over the tiny fixed width, which behaves almost as a step.
  KX_TRY(x, take_number(node, "comparison produced no numeric value"));
  return std::pair{x, kFixedWidth};
}

// Only the topmost degree the child pushed is taken. Everything else it left on any stack is
// truncated away, whether or not a degree was found.
utils::Result<ad::Dual> FuzzyEvaluator::take_degree(const Node& child, NodeKind owner) {
  const Heights h = heights();
  KX_CHECK(const_visit(child));
  if (degrees.size() > h.degrees) {
    ad::Dual d = degrees.back();
    truncate(h);
    return d;
  }
  truncate(h);
  return std::unexpected(operand_error(owner, "degree"));
}

// Conditions push degrees instead of booleans. Inferior and InferiorOrEqual are refused here,
// because the condition rewrite turns them into Superior forms with swapped operands.
utils::Result<void> FuzzyEvaluator::const_visit(const Node& node) {
  switch (node.kind) {
    case NodeKind::True:
    case NodeKind::False:
    case NodeKind::Equal:
    case NodeKind::Superior:
    case NodeKind::SuperiorOrEqual:
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Not: return visit_condition(node);
    case NodeKind::Inferior:
    case NodeKind::InferiorOrEqual:
      return std::unexpected(utils::KXError::evaluation("Node not implemented"));
    case NodeKind::If: return visit_smoothed_if(node);
    // Passing the current weight scales a payment's reported amount by the degrees of the blended
    // branches around it.
    case NodeKind::Pays: return visit_pays(node, &weight);
    case NodeKind::Mean: return visit_mean(node, "statistic of empty array");
    case NodeKind::Std: return visit_std(node, "statistic of empty array");
    default: return SingleScenarioEvaluator::const_visit(node);
  }
}

utils::Result<void> FuzzyEvaluator::visit_condition(const Node& node) {
  const auto& kids = node.children();
  switch (node.kind) {
    case NodeKind::True: degrees.push_back(ad::Dual(1.0)); return {};
    case NodeKind::False: degrees.push_back(ad::Dual(0.0)); return {};
    case NodeKind::Equal:
    case NodeKind::Superior:
    case NodeKind::SuperiorOrEqual: {
      // The rewritten form compares its first child with 0; the 0 is not visited.
      if (kids.empty()) return std::unexpected(operand_error(node.kind, "number"));
      KX_TRY(input, comparison_input(kids[0]));
      // Superior and SuperiorOrEqual share the same call spread, so once smoothed they agree: both
      // give 0.5 when the difference is 0.
      degrees.push_back(node.kind == NodeKind::Equal ? bfly(input.first, input.second)
                                                     : c_spr(input.first, input.second));
      return {};
    }
    case NodeKind::Not: {
      if (kids.size() != 1) return std::unexpected(operand_error(node.kind, "degree"));
      KX_TRY(a, take_degree(kids[0], node.kind));
      degrees.push_back(ad::Dual(1.0 - a));
      return {};
    }
    default: {
      // Only And and Or reach this case, since const_visit routes just the eight condition kinds
      // here.
      if (kids.size() != 2) return std::unexpected(operand_error(node.kind, "degree"));
      KX_TRY(a, take_degree(kids[0], node.kind));
      KX_TRY(b, take_degree(kids[1], node.kind));
      // And is the product and Or the probabilistic sum. Example: 0.5 and 0.5 give 0.25 and 0.75.
      // With degrees of exactly 0 or 1 these reduce to the ordinary truth table.
      degrees.push_back(node.kind == NodeKind::And ? ad::Dual(a * b) : ad::Dual(a + b - a * b));
      return {};
    }
  }
}

utils::Result<void> FuzzyEvaluator::visit_smoothed_if(const Node& node) {
  const auto& kids = node.children();
  if (kids.empty()) return std::unexpected(operand_error(node.kind, "degree"));
  // The depth is raised before the body and lowered after it, whatever the body returns. This
  // keeps blend's row index equal to the nesting level, even when an error ends the body early.
  ++if_depth;
  auto body = [&]() -> utils::Result<void> {
    KX_TRY(d, take_degree(kids[0], node.kind));
    // Without an else part the else range is empty (kids.size() to kids.size()).
    const std::size_t else_start = node.else_start().value_or(kids.size());
    const double v = d.value();
    // Past either threshold only one branch runs, with the weight unchanged and no variables
    // blended.
    if (v > kUpperThreshold) return run_statements(kids, 1, else_start);
    if (v < kLowerThreshold) return run_statements(kids, else_start, kids.size());
    // Between the thresholds, and for a NaN degree.
    return blend(node, d);
  };
  auto done = body();
  --if_depth;
  return done;
}

// Blending needs a number in every slot the `if` lists. A slot beyond the list, or one holding
// another kind of value, is an error naming the variable.
utils::Result<ad::Dual> FuzzyEvaluator::number_in(std::size_t slot) {
  const ad::Dual* x = slot < variables.size() ? variables[slot].as_number() : nullptr;
  if (x == nullptr) {
    return std::unexpected(utils::KXError::evaluation(
        fmt::format("blended if needs a number in variable {}", variable_name(slot))));
  }
  return *x;
}

// Example: with degree 0.25, a then-branch setting x to 10 and an else-branch leaving x at 2 give
// x = 0.25·10 + 0.75·2 = 4.
utils::Result<void> FuzzyEvaluator::blend(const Node& node, const ad::Dual& d) {
  const auto& kids = node.children();
  const std::vector<std::size_t>& assigned = node.assigned();
  // Each nesting level has its own row, so an inner blend never overwrites the values an enclosing
  // blend has saved.
  const std::size_t k = if_depth - 1;
  // The tables are sized from the deepest nesting and the slot count; a caller that built the
  // evaluator smaller gets them grown here rather than overrun.
  if (k >= saved_values.size()) {
    saved_values.resize(k + 1);
    then_values.resize(k + 1);
  }
  std::vector<ad::Dual>& saved = saved_values[k];
  std::vector<ad::Dual>& then = then_values[k];
  if (!assigned.empty()) {
    // Rows are widened to the largest listed slot plus one.
    const std::size_t top = *std::max_element(assigned.begin(), assigned.end()) + 1;
    if (saved.size() < top) saved.resize(top);
    if (then.size() < top) then.resize(top);
  }
  const std::size_t else_start = node.else_start().value_or(kids.size());
  const ad::Dual outer = weight;
  // The pre-`if` values are saved so the else-branch starts from them and not from what the
  // then-branch assigned.
  for (std::size_t slot : assigned) KX_ASSIGN(saved[slot], number_in(slot));
  weight = ad::Dual(outer * d);
  KX_CHECK(run_statements(kids, 1, else_start));
  for (std::size_t slot : assigned) {
    KX_ASSIGN(then[slot], number_in(slot));
    // The then-branch's result is kept in `then`, and the slot goes back to its saved value before
    // the else-branch runs.
    variables[slot] = Value::number(saved[slot]);
  }
  weight = ad::Dual(outer * (1.0 - d));
  KX_CHECK(run_statements(kids, else_start, kids.size()));
  for (std::size_t slot : assigned) {
    KX_TRY(e, number_in(slot));
    variables[slot] = Value::number(ad::Dual(d * then[slot] + (1.0 - d) * e));
  }
  // The enclosing weight is restored only on success; an error returns before this line.
  weight = outer;
  return {};
}

}  // namespace kestrix::scripting
