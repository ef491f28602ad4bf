// The condition rewrite to differences against zero, and the slots each `if` assigns.
#include <gtest/gtest.h>

#include <string>

#include "scripting/visitors/ifconditiontransform.hpp"
#include "scripting/visitors/ifprocessor.hpp"
#include "scripting/visitors/varindexer.hpp"
#include "support/result.hpp"

namespace kestrix::scripting {
namespace {

// Parses the script, rewrites every `if` condition in place and returns the tree's shape string,
// so each table row can compare one whole tree as text.
std::string transformed(std::string_view text) {
  auto root = Node::try_from(text);
  EXPECT_OK(root);
  IfConditionTransform().visit(*root);
  return root->shape();
}

// One table row: `name` becomes the generated test name, `text` is the script and `tree` is the
// shape expected after the rewrite.
struct Rewrite {
  const char* name;
  const char* text;
  const char* tree;
};

class ConditionRewrite : public testing::TestWithParam<Rewrite> {};

TEST_P(ConditionRewrite, BecomesDifferenceAgainstZero) {
  EXPECT_EQ(transformed(GetParam().text), GetParam().tree);
}

// Comparisons become a difference tested against zero. `!=` wraps an Equal in Not, and `<` and
// `<=` swap the operands so only Superior forms remain. A comparison nested inside arithmetic is
// still rewritten, while leaf conditions and comparisons outside an `if` condition, such as an
// assignment's right-hand side, keep their original node.
const Rewrite kRewrites[] = {
    {"Equal", "if a == b { }", "Root(If(Equal(Sub(Variable(a), Variable(b)), Constant(0))))"},
    {"NotEqual", "if a != b { }",
     "Root(If(Not(Equal(Sub(Variable(a), Variable(b)), Constant(0)))))"},
    {"Superior", "if a > b { }", "Root(If(Superior(Sub(Variable(a), Variable(b)), Constant(0))))"},
    {"SuperiorOrEqual", "if a >= b { }",
     "Root(If(SuperiorOrEqual(Sub(Variable(a), Variable(b)), Constant(0))))"},
    {"InferiorSwaps", "if a < b { }",
     "Root(If(Superior(Sub(Variable(b), Variable(a)), Constant(0))))"},
    {"InferiorOrEqualSwaps", "if a <= b { }",
     "Root(If(SuperiorOrEqual(Sub(Variable(b), Variable(a)), Constant(0))))"},
    {"AndKeepsItsNode", "if x > 1 and y < 2 { }",
     "Root(If(And(Superior(Sub(Variable(x), Constant(1)), Constant(0)), Superior(Sub(Constant(2), "
     "Variable(y)), Constant(0)))))"},
    {"NestedInArithmetic", "if (a < b) + 1 { }",
     "Root(If(Add(Superior(Sub(Variable(b), Variable(a)), Constant(0)), Constant(1))))"},
    {"LeafCondition", "if c { }", "Root(If(Variable(c)))"},
    {"BranchesRewriteTheirOwnIfs", "if c { if a < 1 { x = a < 1; } }",
     "Root(If(Variable(c), If(Superior(Sub(Constant(1), Variable(a)), Constant(0)), "
     "Assign(Variable(x), Inferior(Variable(a), Constant(1))))))"},
    {"ComparisonOutsideIfKept", "x = a < b;\nfor i in x { if i != 0 { } }",
     "Root(Assign(Variable(x), Inferior(Variable(a), Variable(b))), For(i, "
     "If(Not(Equal(Sub(Variable(i), Constant(0)), Constant(0)))), [Variable(x)]))"},
};

// Test names come from each row's `name`, so names must stay unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Conditions, ConditionRewrite, testing::ValuesIn(kRewrites),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConditionRewrite, ZeroConstantIsNamedZero) {
  auto root = Node::try_from("if a > b { }").value();
  IfConditionTransform().visit(root);
  // The path leads from Root to If, then to the Superior condition, then to its second operand,
  // which is the zero the rewrite added.
  const Node& zero = root.children()[0].children()[0].children()[1];
  EXPECT_EQ(zero.kind, NodeKind::Constant);
  EXPECT_EQ(zero.name, "0");
  EXPECT_EQ(zero.value, 0.0);
}

struct Processed {
  EventStream stream;
  std::size_t max_depth;
};

// The order of stages matters: the indexer gives slots by first appearance, the rewrite runs next,
// and IfProcessor records assigned slots last. After every event has been walked, the scope stack
// must be empty and the depth back at zero.
Processed process(std::string code) {
  const time::Date d = time::Date::from_ymd(2025, 6, 30);
  auto stream = EventStream::try_from({{std::move(code), d}}).value();
  VarIndexer indexer;
  indexer.local_currency = currencies::Currency::USD;
  EXPECT_OK(indexer.visit_events(stream));
  for (auto& e : stream.events) IfConditionTransform().visit(e.node);
  IfProcessor processor;
  for (auto& e : stream.events) EXPECT_OK(processor.visit(e.node));
  EXPECT_TRUE(processor.scopes.empty());
  EXPECT_EQ(processor.depth, 0u);
  return {std::move(stream), processor.max_depth};
}

using Slots = std::vector<std::size_t>;

TEST(IfProcessor, NestedIfsListTheirAssignmentsUpward) {
  // slots: a 0, x 1, y 2, w 3, z 4, v 5
  auto p = process(
      "a = 1;\n"
      "if a > 0 { x = 1; x = 2; if a > 1 { y = x; w.append(z); } } else { v = 0; }");
  EXPECT_EQ(p.max_depth, 2u);
  // The outer `if` is the event's second statement. Its children are the condition, `x = 1`, `x =
  // 2` and then the inner `if` at index 3.
  const Node& outer = p.stream.events[0].node.children()[1];
  const Node& inner = outer.children()[3];
  EXPECT_EQ(inner.assigned(), (Slots{2, 3, 4}));
  // The outer list merges its own slots, the inner `if`'s slots and the else branch's slot, in
  // ascending order. `x` appears only once even though it is assigned twice.
  EXPECT_EQ(outer.assigned(), (Slots{1, 2, 3, 4, 5}));
}

TEST(IfProcessor, PaymentsConditionsAndRightHandSidesAreNotListed) {
  auto p = process("if q > 0 { pays q; total pays 1; r = s + t; u.append(k); }");
  // The bare `pays q` lists nothing. `total pays 1` lists its accumulator, `total` (slot 1). The
  // condition and the operands of `s + t` are left out.
  EXPECT_EQ(p.max_depth, 1u);
  // slots: q 0, total 1, r 2, s 3, t 4, u 5, k 6; the append statement lists both of its variables.
  EXPECT_EQ(p.stream.events[0].node.children()[0].assigned(), (Slots{1, 2, 5, 6}));
}

TEST(IfProcessor, OnlyPaymentsGiveAnEmptyList) {
  auto p = process("if c { pays 1; }");
  EXPECT_TRUE(p.stream.events[0].node.children()[0].assigned().empty());
}

TEST(IfProcessor, NoIfLeavesDepthZero) {
  auto p = process("x = 1;\nfor i in range(0, 2) { x += i; }");
  EXPECT_EQ(p.max_depth, 0u);
}

TEST(IfProcessor, IfInsideLoopCounts) {
  // An `if` inside a loop still counts, so three nested `if`s give a depth of 3 whatever the loop
  // adds.
  auto p = process("for i in range(0, 2) { if i > 0 { if i > 1 { if i > 2 { x = i; } } } }");
  EXPECT_EQ(p.max_depth, 3u);
}

}  // namespace
}  // namespace kestrix::scripting
