// The smoothed evaluator: degrees of truth, blended branches and weighted payments.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "script_engine_util.hpp"
#include "scripting/visitors/fuzzyevaluator.hpp"
#include "support/result.hpp"

namespace kestrix::scripting {
namespace {

using testing_util::compile;
using testing_util::flat_scenario;
using testing_util::FlatMarket;
using testing_util::kReference;
using testing_util::run;

// Reads variable `name` from a run as a plain double. A failed run or a non-number value records a
// test failure and returns NaN, so the comparison that follows also fails instead of dereferencing
// a null pointer.
double number(const testing_util::Run& r, const std::string& name) {
  EXPECT_TRUE(r.values) << r.error;
  if (!r.values) return NAN;
  const ad::Dual* x = r.values->at(name).as_number();
  EXPECT_NE(x, nullptr);
  return x ? x->value() : NAN;
}

// One row of the blend table: a script that ends by setting `y`, and the value `y` should hold
// once each branch is weighted by its degree of truth.
struct BlendRow {
  const char* name;
  std::string code;
  double expected;
};

class Blends : public ::testing::TestWithParam<BlendRow> {};

TEST_P(Blends, Degree) {
  EXPECT_NEAR(number(run(GetParam().code), "y"), GetParam().expected, 1e-12);
}

// d(L, R) for L > R: (L − R + w/2) / w with w = max(0.02·max(|L|, |R|), 1e-8).
double spread(double l, double r) {
  // Worked example: for spread(100, 100.5), w = 0.02 · 100.5 = 2.01, so (100 − 100.5 + 1.005) /
  // 2.01 ≈ 0.2512. The 1e-8 floor keeps w positive when both sides are zero.
  const double w = std::max(0.02 * std::max(std::fabs(l), std::fabs(r)), 1e-8);
  return (l - r + 0.5 * w) / w;
}

// ThreeQuarters gives w = 2 and (0.5 + 1) / 2 = 0.75. In EqualBeyondHalfWidth the gap of 2 exceeds
// the half width 1.02, so the degree is 0. The halves rows show that `and` gives 0.25 and `or`
// gives 0.75, not the 0.5 that min and max would give. A missing else blends with the value held
// before the if.
const BlendRow kBlendRows[] = {
    {"AtZeroHalf", "x = 0;\ny = 5;\nif x > 0 { y = 1; } else { y = 0; }", 0.5},
    {"ClearlyAboveThenOnly", "y = 5;\nif 100 > 99 { y = 1; } else { y = 0; }", 1.0},
    {"ThreeQuarters", "y = 5;\nif 100 > 99.5 { y = 1; } else { y = 0; }", 0.75},
    {"AboutQuarter", "y = 5;\nif 100 > 100.5 { y = 10; } else { y = 20; }",
     spread(100, 100.5) * 10 + (1 - spread(100, 100.5)) * 20},
    {"EqualTop", "y = 5;\nif 3 == 3 { y = 1; } else { y = 0; }", 1.0},
    {"EqualBeyondHalfWidth", "y = 5;\nif 100 == 102 { y = 1; } else { y = 0; }", 0.0},
    {"AndOfHalves", "x = 0;\ny = 5;\nif x > 0 and x > 0 { y = 1; } else { y = 0; }", 0.25},
    {"OrOfHalves", "x = 0;\ny = 5;\nif x > 0 or x > 0 { y = 1; } else { y = 0; }", 0.75},
    {"NotEqualIsOneMinusButterfly", "y = 5;\nif 3 != 3 { y = 1; } else { y = 0; }", 0.0},
    {"TrueThenOnly", "y = 5;\nif true { y = 1; } else { y = 0; }", 1.0},
    {"FalseElseOnly", "y = 5;\nif false { y = 1; } else { y = 0; }", 0.0},
    {"NoElseKeepsBefore", "y = 5;\nif 100 > 100.4 { y = 1; }",
     spread(100, 100.4) * 1 + (1 - spread(100, 100.4)) * 5},
    {"InferiorRewritten", "y = 5;\nif 99.5 < 100 { y = 1; } else { y = 0; }", 0.75},
    // The inner `if` blends under the outer then-branch, and the outer one blends the results.
    {"Nested", "x = 0;\ny = 0;\nif x > 0 { if x > 0 { y = 8; } else { y = 4; } } else { y = 2; }",
     0.5 * (0.5 * 8 + 0.5 * 4) + 0.5 * 2},
};

// The name generator uses each row's `name`, so a failing case is reported under its own test
// name.
INSTANTIATE_TEST_SUITE_P(Fuzzy, Blends, ::testing::ValuesIn(kBlendRows),
                         [](const auto& info) { return std::string(info.param.name); });

// With width 0.2 the ramp rises from 0 at −0.1 to 1 at +0.1 and sits at 0.5 at zero. The butterfly
// is 1 at zero and 0 at half the width. NaN passes through as NaN.
TEST(Fuzzy, Ramps) {
  const double w = 0.2;
  EXPECT_EQ(FuzzyEvaluator::c_spr(ad::Dual(-0.1), w).value(), 0.0);
  EXPECT_EQ(FuzzyEvaluator::c_spr(ad::Dual(0.1), w).value(), 1.0);
  EXPECT_EQ(FuzzyEvaluator::c_spr(ad::Dual(0.0), w).value(), 0.5);
  EXPECT_EQ(FuzzyEvaluator::bfly(ad::Dual(0.0), w).value(), 1.0);
  EXPECT_EQ(FuzzyEvaluator::bfly(ad::Dual(0.1), w).value(), 0.0);
  // (1e-13 + 0.5e-12) / 1e-12 = 0.6, which shows the call applies no width floor of its own.
  EXPECT_NEAR(FuzzyEvaluator::c_spr(ad::Dual(1e-13), 1e-12).value(), 0.6, 1e-12);
  EXPECT_TRUE(std::isnan(FuzzyEvaluator::c_spr(ad::Dual(NAN), w).value()));
  // The slope reaches the input through the ramp, and |x| turns at 0 with slope +1.
  ad::Tape::start_recording_fwd();
  // The leaf is created while forward recording is on, so backward_to_mark can reach it and give
  // it an adjoint.
  ad::Dual x = ad::Dual::new_leaf(0.0);
  ad::Dual d = FuzzyEvaluator::bfly(x, w);
  ASSERT_OK(d.backward_to_mark());
  // The butterfly falls from 1 to 0 over the half width 0.1, so the slope at zero is −1 / (w/2) =
  // −10 with w = 0.2.
  EXPECT_NEAR(x.adjoint()->val.val, -1.0 / 0.1, 1e-12);
  ad::Tape::stop_recording_fwd();
}

TEST(Fuzzy, ComparisonOfANonDifferenceUsesTheFixedWidth) {
  ScriptEngine engine = compile({{"if true { q = 1; }", kReference}});
  FuzzyEvaluator e(engine.n_variables(), 1);
  // Neither side is a Sub node, so the degree 0.6 for the difference 1e-13 equals the ramp of
  // width 1e-12 tested above, not a width derived from the sides.
  Node cond = Node::binary(NodeKind::Superior, Node::constant(1e-13), Node::constant(0.0));
  ASSERT_OK(e.const_visit(cond));
  // Visiting a condition pushes exactly one degree onto `degrees` rather than producing a value.
  ASSERT_EQ(e.degrees.size(), 1u);
  EXPECT_NEAR(e.degrees.back().value(), 0.6, 1e-12);
  // For a Sub node the pair is the difference and the width: 100 − (−150) = 250, and 0.02 ·
  // max(100, 150) = 3.
  auto input =
      e.comparison_input(Node::binary(NodeKind::Sub, Node::constant(100), Node::constant(-150)));
  ASSERT_OK(input);
  EXPECT_DOUBLE_EQ(input->second, 3.0);
  EXPECT_DOUBLE_EQ(input->first.value(), 250.0);
}

// One failing script, run after a leading if, together with the message expected after the event's
// context prefix.
struct FuzzyErrorRow {
  const char* name;
  std::string code;
  std::string message;
};

class FuzzyErrors : public ::testing::TestWithParam<FuzzyErrorRow> {};

TEST_P(FuzzyErrors, Fail) {
  auto r = run("if true { q = 1; }\n" + GetParam().code);
  ASSERT_FALSE(r.values);
  // The evaluator's message is wrapped with the failing event's index and date.
  EXPECT_EQ(r.error, "evaluating script event 0 dated 2025-01-15: " + GetParam().message);
}

// A comparison is accepted only as an if condition. Assigning one fails, and so does using a
// boolean variable as a condition. Blending needs a number in the variable both before the if and
// after the branch. Statistics ignore text entries, so an array holding only text counts as empty.
const FuzzyErrorRow kFuzzyErrorRows[] = {
    {"InferiorOutsideCondition", "x = 1;\ny = 2;\nx < y;",
     "Evaluation error: Node not implemented"},
    {"DegreeIsNoValue", "x = 1;\ny = 2;\nb = x > y;",
     "Evaluation error: Assign needs a value operand"},
    {"BoolIsNoDegree", "b = 1 != 2;\nif b { z = 1; }",
     "Evaluation error: If needs a degree operand"},
    {"BlendNeedsNumberBefore", "x = 0;\nif x > 0 { z = 1; }",
     "Evaluation error: blended if needs a number in variable z"},
    {"BlendNeedsNumberAfterBranch", "x = 0;\nz = 1;\nif x > 0 { z = \"t\"; }",
     "Evaluation error: blended if needs a number in variable z"},
    {"StatisticOfTexts", "m = [\"a\"].mean();", "Evaluation error: statistic of empty array"},
    {"StatisticOfNothing", "m = [].std();", "Evaluation error: statistic of empty array"},
    {"ComparisonLeftSide", "if \"a\" > 1 { q = 2; }",
     "Evaluation error: comparison left side produced no numeric value"},
    {"ComparisonRightSide", "if 1 > \"a\" { q = 2; }",
     "Evaluation error: comparison right side produced no numeric value"},
};

INSTANTIATE_TEST_SUITE_P(Fuzzy, FuzzyErrors, ::testing::ValuesIn(kFuzzyErrorRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Outside a condition, != yields a boolean value. The mean of [1, "a"] skips the text and gives 1.
TEST(Fuzzy, ValuesOutsideConditions) {
  auto r = run("if true { q = 1; }\nx = 1;\ny = 2;\nb = x != y;\nm = [1, \"a\"].mean();");
  ASSERT_TRUE(r.values) << r.error;
  EXPECT_EQ(r.values->at("b"), Value::boolean(true));
  EXPECT_EQ(number(r, "m"), 1.0);
}

// A payment in a branch blended with degree d: the total and the records are weighted by d,
// the worth added to the paying variable is not, and the variable is blended.
TEST(Fuzzy, WeightedPayments) {
  ScriptEngine engine = compile({{"v = 0;\nif 100 > 100.5 { v pays 100; }", kReference}});
  // d ≈ 0.2512, the degree of 100 > 100.5 worked out at spread above.
  const double d = spread(100, 100.5);
  const auto scenario = flat_scenario(engine, FlatMarket{0.8, 0, 1, 1, 2.0});
  FuzzyEvaluator e(engine.n_variables(), engine.max_if_depth());
  e.scenario = &scenario;
  e.payment_filter = 0;
  e.collect_cashflows = true;
  // run_events leaves the totals, the records and the variables in `e`, where they are checked
  // below.
  ASSERT_OK(e.run_events(engine.events(), engine.variable_indexes()));
  ASSERT_TRUE(e.payment_total);
  EXPECT_NEAR(e.payment_total->value(), 100 * d, 1e-12);
  ASSERT_EQ(e.cashflows.size(), 1u);
  EXPECT_NEAR(e.cashflows[0].amount, 100 * d, 1e-12);
  EXPECT_NEAR(e.cashflows[0].value, 100 * 0.8 / 2.0 * d, 1e-12);
  // The branch adds an unweighted worth of 100 · 0.8 / 2.0 = 40. Blending that with the 0 held
  // before gives d · 40.
  EXPECT_NEAR(e.variables[engine.variable_indexes().at("v")].as_number()->value(), d * 40.0, 1e-12);
  // After the run the weight returns to 1 and the if depth to 0, so no blending state is left
  // behind.
  EXPECT_EQ(e.weight.value(), 1.0);
  EXPECT_EQ(e.if_depth, 0u);
}

}  // namespace
}  // namespace kestrix::scripting
