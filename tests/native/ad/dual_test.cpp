#include "ad/dual.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "ad/scalar.hpp"
#include "ad/scope.hpp"
#include "utils/errors.hpp"
#include "support/result.hpp"

namespace kestrix::ad {
namespace {

// On an empty, recording tape; DualTest runs on both paths, DualForwardTest seeds directions
// and so carries them.
class DualFixture {
 protected:
  static double adj(const Dual& x) { return x.adjoint()->val.val; }
};

class DualTest : public DualFixture, public ::testing::TestWithParam<bool> {
 protected:
  DualTest() {
    if (GetParam()) forward_.emplace();
  }
  void SetUp() override { ASSERT_EQ(on_four_component_path(), GetParam()); }
  void TearDown() override { Tape::rewind_to_init_fwd(); }
  std::optional<ForwardScope> forward_;
  RecordingScope recording_;
};

class DualForwardTest : public DualFixture, public ::testing::Test {
 protected:
  void TearDown() override { Tape::rewind_to_init_fwd(); }
  ForwardScope forward_;
  RecordingScope recording_;
};

TEST_P(DualTest, ConstantsGetANodeWithoutChildrenWhileRecording) {
  Dual a(2.0), b(3.0);
  Dual p = a;
  p *= b;
  ASSERT_TRUE(p.has_node());
  EXPECT_EQ(p.node()->count, 0u);
  Dual e = a * b + 1.0;  // a formula of constants only
  ASSERT_TRUE(e.has_node());
  EXPECT_EQ(e.node()->count, 0u);
  EXPECT_EQ(Tape::len_fwd(), 2u);
}

TEST_P(DualTest, QuotientOfALeafByItself) {
  Dual b = Dual::new_leaf(3.0);
  Dual a = b;
  a /= b;
  EXPECT_EQ(a.value(), 1.0);
  ASSERT_OK(a.backward_to_mark());
  EXPECT_NEAR(adj(b), 0.0, 1e-16);
}

TEST_F(DualForwardTest, MaxAndMinTieAndNaN) {
  Dual a = Dual::new_leaf(2.0);
  Dual b = Dual::new_leaf(2.0);
  a.set_fwd(make_fwd(2.0, 1.0, 2.0, 3.0));
  b.set_fwd(make_fwd(2.0, 4.0, 5.0, 6.0));
  const Dual m = a.max(b);
  EXPECT_TRUE(same_components(m.fwd(), a.fwd()));  // all four components of the first
  const Dual e = max(a, b);
  EXPECT_TRUE(same_components(e.fwd(), a.fwd()));
  const Dual lo = min(a, b);
  EXPECT_TRUE(same_components(lo.fwd(), a.fwd()));
  for (const Dual* r : {&m, &e, &lo}) {
    ASSERT_OK(r->backward_to_mark());
    EXPECT_EQ(adj(a), 0.0);
    EXPECT_EQ(adj(b), 0.0);
  }

  const double nan = std::numeric_limits<double>::quiet_NaN();
  Dual n = Dual::new_leaf(nan);
  Dual one = Dual::new_leaf(1.0);
  EXPECT_EQ(n.min(one).value(), 1.0);
  EXPECT_EQ(n.max(one).value(), 1.0);
  EXPECT_EQ(Dual(min(n, one)).value(), 1.0);
  EXPECT_TRUE(std::isnan(one.max(n).value()));  // the second operand is chosen
  const Dual r = n.max(one);
  ASSERT_OK(r.backward_to_mark());
  EXPECT_EQ(adj(one), 0.0);
  EXPECT_EQ(min(nan, 1.0), 1.0);  // the plain twin makes the same choice
  EXPECT_TRUE(std::isnan(max(1.0, nan)));
}

TEST_P(DualTest, PutOnTapeCutsOffEarlierInputs) {
  Dual x = Dual::new_leaf(2.0);
  Dual y = x * x;
  y.put_on_tape();
  Dual z = y * 3.0;
  ASSERT_OK(z.backward_to_mark());
  EXPECT_EQ(adj(y), 3.0);
  EXPECT_EQ(adj(x), 0.0);
  Tape::stop_recording_fwd();
  y.put_on_tape();
  EXPECT_FALSE(y.has_node());
  EXPECT_EQ(y.value(), 4.0);
}

TEST_F(DualForwardTest, PowfPartial) {
  Dual x = Dual::new_leaf(4.0);
  x.set_fwd(make_fwd(4.0, 1.0));
  const Dual r = x.powf(0.5);
  EXPECT_NEAR(r.value(), 2.0, 1e-15);
  EXPECT_NEAR(r.node()->partial(0).val.val, 0.25, 1e-15);
}

TEST_P(DualTest, ExpressionRecordsOneNodeWithLeavesInOrder) {
  Dual a = Dual::new_leaf(1.5), b = Dual::new_leaf(2.5), c = Dual::new_leaf(4.0);
  const std::size_t before = Tape::len_fwd();
  Dual r = a + b * c;
  EXPECT_EQ(Tape::len_fwd(), before + 1);
  TapeNode* n = r.node();
  ASSERT_EQ(n->count, 3u);
  EXPECT_EQ(n->child(0), a.node());
  EXPECT_EQ(n->child(1), b.node());
  EXPECT_EQ(n->child(2), c.node());
  EXPECT_EQ(n->partial(0).val.val, 1.0);
  EXPECT_EQ(n->partial(1).val.val, 4.0);
  EXPECT_EQ(n->partial(2).val.val, 2.5);
  EXPECT_EQ(r.value(), 11.5);
}

TEST_P(DualTest, RepeatedLeafBecomesTwoChildren) {
  Dual a = Dual::new_leaf(3.0);
  Dual r = a * a;
  EXPECT_EQ(r.node()->count, 2u);
  ASSERT_OK(r.backward_to_mark());
  EXPECT_EQ(adj(a), 6.0);
}

TEST_P(DualTest, ConstantsInAFormulaAreNotChildren) {
  Dual a = Dual::new_leaf(3.0);
  Dual k(5.0);  // no node
  Dual r = a * k + 2.0 * a - k;
  EXPECT_EQ(r.node()->count, 2u);
  ASSERT_OK(r.backward_to_mark());
  EXPECT_EQ(adj(a), 7.0);
}

TEST_P(DualTest, ExpressionOffTheTapeHasCachedValueAndNoNode) {
  Dual a = Dual::new_leaf(1.5), b = Dual::new_leaf(2.0);
  Tape::stop_recording_fwd();
  const std::size_t len = Tape::len_fwd();
  Dual r = exp(a) * b;
  Dual s = a + b;
  EXPECT_FALSE(r.has_node());
  EXPECT_FALSE(s.has_node());
  EXPECT_EQ(r.value(), std::exp(1.5) * 2.0);
  EXPECT_EQ(Tape::len_fwd(), len);
}

// Expressions hold their operands by value, so one may outlive the numbers it was built from.
TEST_P(DualTest, ExpressionOutlivesItsOperands) {
  auto make = [](const Dual& a) {
    Dual t = a * 2.0;
    return t + 1.0;
  };
  Dual a = Dual::new_leaf(3.0);
  auto e = make(a);
  Dual r = e;
  EXPECT_EQ(r.value(), 7.0);
  ASSERT_OK(r.backward_to_mark());
  EXPECT_EQ(adj(a), 2.0);
}

TEST_P(DualTest, AdjointOfConstantIsAnError) {
  EXPECT_ERR(Dual(1.0).adjoint(), NodeNotIndexedInTapeErr, "");
  EXPECT_EQ(Dual(1.0).backward_to_mark().error().to_string(), "Node not indexed in tape");
}

TEST_P(DualTest, LerpAndAffineRecordTwoChildren) {
  Dual a = Dual::new_leaf(1.0), b = Dual::new_leaf(3.0);
  Dual l = lerp(a, b, 0.25);
  EXPECT_EQ(l.value(), 1.5);
  ASSERT_EQ(l.node()->count, 2u);
  EXPECT_EQ(l.node()->partial(0).val.val, 0.75);
  EXPECT_EQ(l.node()->partial(1).val.val, 0.25);
  Dual f = affine(a, 0.5, b, 1.0);
  EXPECT_EQ(f.value(), 2.0);
  ASSERT_EQ(f.node()->count, 2u);
  EXPECT_EQ(f.node()->partial(0).val.val, 1.0);
  EXPECT_EQ(f.node()->partial(1).val.val, 0.5);
}

// A hand-written node keeps the numbers live on the tape, in the order given, whether they
// were recorded before the last rewind (a and b) or after it (d and e), and drops a constant
// and a number whose node a rewind removed, even once a new node took its slot (c and d).
TEST_P(DualTest, NodeWriterKeepsLiveChildrenInOrder) {
  Dual a = Dual::new_leaf(1.0), b = Dual::new_leaf(2.0);
  Dual c;
  {
    MarkScope above;
    c = Dual::new_leaf(3.0);
  }
  Dual d = Dual::new_leaf(4.0), e = Dual::new_leaf(5.0);
  ASSERT_EQ(c.node(), d.node());
  const Dual r = [&] {
    NodeWriter writer;
    EXPECT_TRUE(writer.recording());
    writer.add(a, 2.0);
    writer.add(c, 7.0);
    writer.add(Dual(6.0), 11.0);
    writer.add(b, make_fwd(3.0, 0.0, 0.0, 0.0));
    writer.add(d, 4.0);
    writer.add(e.node(), e.stamp(), 5.0);
    return writer.finish(fwd_const(9.0));
  }();
  EXPECT_EQ(r.value(), 9.0);
  const TapeNode* n = r.node();
  ASSERT_EQ(n->count, 4u);
  const Dual* children[] = {&a, &b, &d, &e};
  for (std::uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(n->child(k), children[k]->node());
    EXPECT_EQ(n->partial(k).val.val, 2.0 + k);
  }
  ASSERT_OK(r.backward_to_mark());
  EXPECT_EQ(adj(a), 2.0);
  EXPECT_EQ(adj(b), 3.0);
  EXPECT_EQ(adj(d), 4.0);
  EXPECT_EQ(adj(e), 5.0);
}

// Without a live child, finish still gives a node and finish_if_any a constant; with the
// tape off, neither records.
TEST_P(DualTest, NodeWriterWithoutLiveChildren) {
  const Dual c(1.0);
  Dual r;
  {
    NodeWriter any;
    any.add(c, 1.0);
    EXPECT_FALSE(any.finish_if_any(fwd_const(2.0)).has_node());
  }
  {
    NodeWriter always;
    always.add(c, 1.0);
    r = always.finish(fwd_const(2.0));
  }
  ASSERT_TRUE(r.has_node());
  EXPECT_EQ(r.node()->count, 0u);
  const std::size_t len = Tape::len_fwd();
  PausedRecording pause;
  NodeWriter off;
  EXPECT_FALSE(off.recording());
  off.add(r, 1.0);
  EXPECT_FALSE(off.finish(fwd_const(3.0)).has_node());
  EXPECT_EQ(Tape::len_fwd(), len);
}

// A writer holds the recording tape until it ends; one made while the tape is off holds nothing.
TEST_P(DualTest, NodeWriterHoldsTheRecordingTape) {
  {
    NodeWriter writer;
    EXPECT_THROW(Tape::set_mark_fwd(), utils::InternalError);
  }
  EXPECT_NO_THROW(Tape::set_mark_fwd());
  PausedRecording pause;
  NodeWriter off;
  EXPECT_NO_THROW(Tape::set_mark_fwd());
}

// A plain constant in a formula is the four-component number [k, 0, 0, 0]: value and partials
// come out as with a constant number holding k, also where ∞·0 turns components into NaN.
TEST_F(DualForwardTest, PlainConstantsFollowTheFourComponentRules) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Fwd2 x;
    double k;
  };
  const Case cases[] = {
      {make_fwd(1, 1, 0, 0), 0.0},  // quotient by zero: [inf, NaN, NaN, NaN]
      {make_fwd(-2, 1, 1, 0), -0.0},   {make_fwd(1e300, 1, 2, 0), 1e10},  // product overflows
      {make_fwd(inf, 1, 0.5, 0), 2.0}, {make_fwd(0, 1, 1, 0), 2.0},       // power of zero
      {make_fwd(1.5, -1, 2, 3), 0.7},
  };
  auto same = [](const Fwd2& a, const Fwd2& b) {
    auto eq = [](double u, double v) { return (std::isnan(u) && std::isnan(v)) || u == v; };
    return eq(a.val.val, b.val.val) && eq(a.val.der, b.val.der) && eq(a.der.val, b.der.val) &&
           eq(a.der.der, b.der.der);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x.val.val << " k " << c.k);
    Dual x = Dual::new_leaf(0.0);
    x.set_fwd(c.x);
    Dual w = Dual::new_leaf(0.0);
    w.set_fwd(make_fwd(0.5, 1e300, 2, 1));
    const Dual k(c.k);
    const Dual plain[] = {x / c.k, x * c.k, c.k * x, powf(x, c.k), exp(x * c.k) * w, x / c.k * w};
    const Dual number[] = {x / k, x * k, k * x, pow(x, k), exp(x * k) * w, x / k * w};
    for (std::size_t i = 0; i < std::size(plain); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(same(plain[i].fwd(), number[i].fwd()));
      const TapeNode* p = plain[i].node();
      const TapeNode* q = number[i].node();
      ASSERT_EQ(p->count, q->count);
      for (std::uint32_t j = 0; j < p->count; ++j) EXPECT_TRUE(same(p->partial(j), q->partial(j)));
    }
  }
}

// Generic code compiles and agrees on both number types.
template <class Num>
Num discount(const Num& r, double t) {
  Num df = exp(-r * t);
  return ad::value(df) > 0.5 ? df : Num(df * 2.0);
}

TEST_P(DualTest, GenericCodeAgreesOnBothTypes) {
  const Dual r = new_leaf<Dual>(0.03);
  EXPECT_DOUBLE_EQ(discount(r, 2.0).value(), discount(0.03, 2.0));
  EXPECT_EQ(new_leaf<double>(0.5), 0.5);
  EXPECT_EQ(std::signbit(abs(Dual(-0.0)).value()), std::signbit(abs(-0.0)));
  static_assert(Scalar<double> && Scalar<Dual>);
  static_assert(Expr<Dual> && Expr<Const> && Expr<decltype(Dual() * 2.0 + exp(Dual()))>);
}

INSTANTIATE_TEST_SUITE_P(Paths, DualTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "FourComponent" : "FirstOrder";
                         });

}  // namespace
}  // namespace kestrix::ad
