// The smoothed evaluator: a condition has a degree of truth from a linear ramp, and an `if`
// whose degree lies between two thresholds runs both branches and blends what they assign, so
// that a script's value on a path is continuous in the market inputs within the ramps.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "scripting/visitors/evaluator.hpp"

namespace kestrix::scripting {

class FuzzyEvaluator : public SingleScenarioEvaluator {
 public:
  // Smoothing width of a difference, relative to the larger magnitude of its sides.
  static constexpr double kRelativeWidth = 0.02;
  static constexpr double kWidthFloor = 1e-8;
  // Width of a condition input that is not a difference of two operands.
  static constexpr double kFixedWidth = 1e-12;
  static constexpr double kUpperThreshold = 0.999999999999;
  static constexpr double kLowerThreshold = 1e-12;

  // Degrees of truth pushed by conditions.
  std::vector<ad::Dual> degrees;
  // The product of the degrees of the blended branches enclosing the running statement.
  ad::Dual weight{1.0};
  // Row k serves a blended `if` at nesting depth k + 1; entry i belongs to variable slot i.
  std::vector<std::vector<ad::Dual>> saved_values;
  std::vector<std::vector<ad::Dual>> then_values;
  std::size_t if_depth = 0;

  // The tables are allocated here in full, so that blending allocates nothing.
  FuzzyEvaluator(std::size_t n_variables, std::size_t depth_rows);

  utils::Result<void> const_visit(const Node& node) override;
  void reset(std::size_t n_variables) override;

  // The number to smooth and its width: a two-operand difference L − R is smoothed over
  // max(0.02·max(|L|, |R|), 1e-8), anything else over 1e-12.
  [[nodiscard]] utils::Result<std::pair<ad::Dual, double>> comparison_input(const Node& node);
  // 0 below −w/2, 1 above +w/2, linear in between.
  [[nodiscard]] static ad::Dual c_spr(const ad::Dual& x, double width);
  // A triangle of height 1 at 0 and half-width w/2.
  [[nodiscard]] static ad::Dual bfly(const ad::Dual& x, double width);

 private:
  [[nodiscard]] utils::Result<ad::Dual> take_degree(const Node& child, NodeKind owner);
  [[nodiscard]] utils::Result<void> visit_condition(const Node& node);
  [[nodiscard]] utils::Result<void> visit_smoothed_if(const Node& node);
  [[nodiscard]] utils::Result<void> blend(const Node& node, const ad::Dual& degree);
  [[nodiscard]] utils::Result<ad::Dual> number_in(std::size_t slot);
};

}  // namespace kestrix::scripting
