// Payoff expressions: evaluation on both number types, equality, hashing, copies, debug text and
// record forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ad/scalar.hpp"
#include "instrument_test_util.hpp"
#include "instruments/cashflows/payoffops.hpp"
#include "support/result.hpp"
#include "support/smallstack.hpp"
#include "utils/record.hpp"

#include <nlohmann/json.hpp>

namespace kestrix::instruments {
namespace {

using ad::Dual;
using ad::Tape;
using P = PayoffOps;
using testing::kNaN;

// Caps the fixing at 0.05 and then floors it at 0.01: a fixing of 0.08 becomes min 0.05, then max
// 0.05; a fixing of 0.0 stays 0.0 through the min, then becomes 0.01.
P collar() { return P::max(P::min(P::index(), P::constant(0.05)), P::constant(0.01)); }

// One evaluation case: the payoff, the fixing it is evaluated on, and the value expected from
// plain double evaluation and from AD evaluation.
struct EvalRow {
  std::string name;
  P payoff;
  double fixing;
  double on_double;  // NaN: expect NaN
  double on_dual;    // the AD rule differs from the plain one only with NaN operands
};

class PayoffEval : public ::testing::TestWithParam<EvalRow> {};

// A NaN never compares equal, so an expected NaN is checked with isnan. Otherwise the match is
// exact with no tolerance, so each expected value must be exactly representable as the computed
// result.
void expect_same(double got, double want) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << got;
  } else {
    EXPECT_EQ(got, want);
  }
}

// Both eval overloads return a wrapped result that is dereferenced here; for the Dual, only the
// primal value is compared.
TEST_P(PayoffEval, BothNumberTypes) {
  const EvalRow& row = GetParam();
  expect_same(*row.payoff.eval(row.fixing), row.on_double);
  expect_same(row.payoff.eval(Dual(row.fixing))->value(), row.on_dual);
}

// Each row's name becomes the test name. MinusOrder gives 1.0 - 0.25 = 0.75, showing that minus
// takes left minus right. The NaN rows show max and min treating a NaN side differently on the two
// number types.
INSTANTIATE_TEST_SUITE_P(
    Rows, PayoffEval,
    ::testing::Values(
        EvalRow{"IndexAlone", P::index(), 0.03, 0.03, 0.03},
        EvalRow{"ConstAlone", P::constant(0.2), 0.03, 0.2, 0.2},
        EvalRow{"MinusOrder", P::minus(P::constant(1.0), P::index()), 0.25, 0.75, 0.75},
        EvalRow{"MinusShift", P::minus(P::index(), P::constant(0.25)), 0.75, 0.5, 0.5},
        EvalRow{"Times", P::times(P::constant(2.0), P::index()), 0.03, 0.06, 0.06},
        EvalRow{"CapBelow", P::min(P::index(), P::constant(0.05)), 0.03, 0.03, 0.03},
        EvalRow{"CapAbove", P::min(P::index(), P::constant(0.05)), 0.07, 0.05, 0.05},
        EvalRow{"CollarLow", collar(), 0.0, 0.01, 0.01},
        EvalRow{"CollarMid", collar(), 0.03, 0.03, 0.03},
        EvalRow{"CollarHigh", collar(), 0.08, 0.05, 0.05},
        // A NaN operand is ignored on doubles; the AD number takes the right operand.
        EvalRow{"MaxNaNLeftIndex", P::max(P::index(), P::constant(0.0)), kNaN, 0.0, 0.0},
        EvalRow{"MaxNaNRightIndex", P::max(P::constant(0.0), P::index()), kNaN, 0.0, kNaN},
        EvalRow{"MinNaNConst", P::min(P::constant(kNaN), P::constant(1.0)), 0.0, 1.0, 1.0},
        EvalRow{"MaxBothNaN", P::max(P::constant(kNaN), P::constant(kNaN)), 0.0, kNaN, kNaN}),
    [](const auto& info) { return info.param.name; });

// The fixing 1.0 plays no part here, since neither payoff contains the index.
TEST(PayoffOps, TiesOnDoublesPickTheRightOperand) {
  // Equal values that differ in sign bit show which operand was taken.
  const P max = P::max(P::constant(-0.0), P::constant(0.0));
  EXPECT_FALSE(std::signbit(*max.eval(1.0)));
  const P min = P::min(P::constant(0.0), P::constant(-0.0));
  EXPECT_TRUE(std::signbit(*min.eval(1.0)));
}

// A forward-recording tape is started before any leaf is made so that backward_to_mark has a tape
// to walk, and it is stopped at the end. Below the cap the slope of min(index, 0.05) is 1, and
// above it the slope is 0.
TEST(PayoffOps, AdDerivativeOfCapFollowsTheActiveBranch) {
  Tape::start_recording_fwd();
  const P cap = P::min(P::index(), P::constant(0.05));
  for (const auto& [fixing, slope] : {std::pair{0.03, 1.0}, std::pair{0.07, 0.0}}) {
    const Dual x = Dual::new_leaf(fixing);
    const Dual y = *cap.eval(x);
    ASSERT_OK(y.backward_to_mark());
    // The leaf's adjoint after the backward pass is dy/dx for this fixing.
    EXPECT_EQ(x.adjoint()->val.val, slope) << fixing;
  }
  // A tie passes the sensitivity to neither operand and keeps the left value.
  const Dual x = Dual::new_leaf(0.05);
  const Dual y = *cap.eval(x);
  ASSERT_OK(y.backward_to_mark());
  EXPECT_EQ(x.adjoint()->val.val, 0.0);
  Tape::stop_recording_fwd();
}

// Equality is structural and is not IEEE comparison: +0.0 and -0.0 constants differ, while two NaN
// constants are equal. Collar and a bare max(index, 0.01) must hash apart.
TEST(PayoffOps, EqualityHashAndCopy) {
  const P a = collar();
  const P b = collar();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(P::constant(0.0), P::constant(-0.0));
  EXPECT_EQ(P::constant(kNaN), P::constant(kNaN));
  EXPECT_NE(P::max(P::index(), P::constant(1.0)), P::min(P::index(), P::constant(1.0)));
  EXPECT_NE(a.hash(), P::max(P::index(), P::constant(0.01)).hash());

  // Copies on the heap and then destroys the copy. Distinct child addresses show that the copy
  // owns its own subtree, and the original still compares equal and evaluates afterward: 0.08
  // gives 0.05.
  auto copy = std::make_unique<P>(a);
  EXPECT_EQ(*copy, a);
  EXPECT_NE(&copy->left(), &a.left());
  copy.reset();
  EXPECT_EQ(a, b);
  EXPECT_EQ(*a.eval(0.08), 0.05);
}

// Constants print in short form (1e-7) but keep a decimal point on whole values (1.0). NaN and
// negative infinity are spelled out.
TEST(PayoffOps, DebugText) {
  EXPECT_EQ(collar().debug(), "Max(Min(Index, Const(0.05)), Const(0.01))");
  EXPECT_EQ(P::plus(P::constant(1.0), P::constant(1e-7)).debug(), "Plus(Const(1.0), Const(1e-7))");
  EXPECT_EQ(
      P::minus(P::constant(kNaN), P::constant(-std::numeric_limits<double>::infinity())).debug(),
      "Minus(Const(NaN), Const(-inf))");
}

// Collapses success to "ok" and failure to its error text, so that one EXPECT_EQ checks either
// outcome.
std::string read_error(const std::string& json) {
  auto out = utils::record::read_json_text<P>(json);
  return out ? std::string("ok") : out.error().text;
}

// A unit variant reads from a bare string or from a one-key object whose payload is ignored
// ({"Index": 5}). Variant names are case-sensitive, and binary ops need exactly two operands. A
// bare "Const" fails because that variant needs a value. Writing fails on a NaN constant, which
// JSON cannot hold.
TEST(PayoffOps, RecordForms) {
  EXPECT_EQ(*utils::record::read_json_text<P>(R"("Index")"), P::index());
  EXPECT_EQ(*utils::record::read_json_text<P>(R"({"Index": 5})"), P::index());
  EXPECT_EQ(*utils::record::read_json_text<P>(
                R"({"Max": [{"Min": ["Index", {"Const": 0.05}]}, {"Const": 0.01}]})"),
            collar());
  EXPECT_EQ(read_error(R"({"max": ["Index", {"Const": 1.0}]})"),
            "unknown variant `max`, expected one of `Max`, `Min`, `Times`, `Plus`, `Minus`, "
            "`Const`, `Index`");
  EXPECT_EQ(read_error(R"({"Max": ["Index"]})"), "expected sequence of length 2, got 1");
  EXPECT_EQ(read_error(R"({"Max": ["Index", "Index", "Index"]})"),
            "expected sequence of length 2, got 3");
  EXPECT_NE(read_error(R"("Const")"), "ok");

  EXPECT_EQ(utils::record::to_json(*P::index().serialize()).dump(), R"("Index")");
  EXPECT_EQ(utils::record::to_json(*P::plus(P::index(), P::constant(0.002)).serialize()).dump(),
            R"({"Plus":["Index",{"Const":0.002}]})");
  const auto bad = P::max(P::index(), P::constant(kNaN)).serialize();
  EXPECT_ERR(bad, SerializationErr, "Payoff constant NaN has no JSON number");

  // Round-trips through the record value directly, without JSON text in between.
  const P round = *utils::record::read<P>(*collar().serialize(), utils::record::Origin::Json);
  EXPECT_EQ(round, collar());
}

// Evaluation and copies recurse, so a deeper tree than the bound is refused on reading, before
// it could exhaust the stack.
TEST(PayoffOps, NestingIsBounded) {
  // The bound fits a small thread: every walk of the tree takes little stack per level.
  test_support::on_thread_with_stack(test_support::kSmallStack, [] {
    // Nested on the left and on the right.
    for (bool left : {true, false}) {
      // Starting from Index (depth 1), kMaxDepth - 1 Plus nodes make the depth exactly kMaxDepth.
      // Each node adds 1, so evaluating at 0.5 gives 0.5 + (kMaxDepth - 1).
      P deepest = P::index();
      for (std::uint32_t i = 1; i < P::kMaxDepth; ++i) {
        deepest = left ? P::plus(deepest, P::constant(1.0)) : P::plus(P::constant(1.0), deepest);
      }
      EXPECT_EQ(deepest.depth(), P::kMaxDepth);
      EXPECT_DOUBLE_EQ(*deepest.eval(0.5), 0.5 + (P::kMaxDepth - 1));
      EXPECT_DOUBLE_EQ(deepest.eval(Dual(0.5))->value(), 0.5 + (P::kMaxDepth - 1));
      // Each level adds "Plus(" (5), "Const(1.0)" (10), ", " (2) and ")" (1), which is 18
      // characters, around the 5 characters of "Index".
      EXPECT_EQ(deepest.debug().size(), std::size_t{18} * (P::kMaxDepth - 1) + 5);
      const P copy = deepest;
      EXPECT_EQ(copy, deepest);

      // Wrapping the deepest tree once more puts it one level past the bound, so reading must
      // refuse it. The tree at exactly the bound still reads back equal.
      auto deeper = utils::record::Value::object();
      deeper.add("Plus", utils::record::Value::array({*deepest.serialize(), *P::index().serialize()}));
      const auto read = utils::record::read<P>(deeper, utils::record::Origin::Json);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text, "Payoff expression nests deeper than 1000 levels");
      EXPECT_EQ(*utils::record::read<P>(*deepest.serialize(), utils::record::Origin::Json), deepest);
    }
  });
}

}  // namespace
}  // namespace kestrix::instruments
