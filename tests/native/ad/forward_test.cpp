/*
 * Tests the four-component forward number Fwd2, whose val.val is the value, val.der and der.val
 * the derivatives along two directions, and der.der the mixed second derivative. Each test builds
 * inputs with make_fwd and checks the arithmetic, the elementary functions, the power rules, the
 * IEEE results that come from leaving the domain, and comparison.
 */
#include "ad/forward.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrix::ad {
namespace {

// Compares all four components with EXPECT_DOUBLE_EQ, in the order value, first direction, second
// direction, mixed.
void expect_fwd(const Fwd2& got, double v, double d1, double d2, double d12) {
  EXPECT_DOUBLE_EQ(got.val.val, v);
  EXPECT_DOUBLE_EQ(got.val.der, d1);
  EXPECT_DOUBLE_EQ(got.der.val, d2);
  EXPECT_DOUBLE_EQ(got.der.der, d12);
}

TEST(Fwd, ProductPicksUpMixedComponent) {
  // Here x = 2 moves along direction 1 and y = 3 along direction 2, so d1 = 1·3 = 3, d2 = 2·1 = 2,
  // and the mixed term is the product of the two direction seeds, 1·1 = 1.
  expect_fwd(make_fwd(2, 1, 0, 0) * make_fwd(3, 0, 1, 0), 6, 3, 2, 1);
}

TEST(Fwd, ElementaryFunctions) {
  // At 0, exp and all its derivatives equal exp(0) = 1, so every component is 1 when both seeds
  // are 1.
  expect_fwd(fwd_exp(make_fwd(0, 1, 1, 0)), 1, 1, 1, 1);
  // For log at 1, the first derivative 1/v gives 1 and the second derivative −1/v² gives −1.
  expect_fwd(fwd_log(make_fwd(1, 1, 1, 0)), 0, 1, 1, -1);
  // Only direction 1 is seeded, so d1 = 1/(2·2) = 0.25 while the second direction and the mixed
  // term stay 0.
  expect_fwd(fwd_sqrt(make_fwd(4, 1, 0, 0)), 2, 0.25, 0, 0);
  // For 1/x at 2, the first derivative −1/x² gives −0.25 and the second derivative 2/x³ gives
  // 0.25, and the next line checks that fwd_recip gives the same result.
  expect_fwd(make_fwd(1) / make_fwd(2, 1, 1, 0), 0.5, -0.25, -0.25, 0.25);
  expect_fwd(fwd_recip(make_fwd(2, 1, 1, 0)), 0.5, -0.25, -0.25, 0.25);
  // Addition and subtraction act on each component on its own.
  expect_fwd(make_fwd(1, 2, 3, 4) + make_fwd(1, 1, 1, 1), 2, 3, 4, 5);
  expect_fwd(make_fwd(1, 2, 3, 4) - make_fwd(1, 1, 1, 1), 0, 1, 2, 3);
}

// x^3 with x = [2, 1, 1, 0]: value 8, first derivatives 3x^2 = 12, mixed 6x = 12.
TEST(Fwd, PowerGoesThroughExpAndLog) {
  const Fwd2 p = fwd_powf(make_fwd(2, 1, 1, 0), 3.0);
  EXPECT_NEAR(p.val.val, 8, 1e-13);
  EXPECT_NEAR(p.val.der, 12, 1e-12);
  EXPECT_NEAR(p.der.val, 12, 1e-12);
  EXPECT_NEAR(p.der.der, 12, 1e-12);
  // The value is exp(p·ln v), not a library power function.
  EXPECT_EQ(fwd_powf(make_fwd(1.1), 2.5).val.val, std::exp(2.5 * std::log(1.1)));
  // x = 2 is seeded in direction 1 and y = 3 in direction 2, so each derivative component isolates
  // one partial.
  const Fwd2 q = fwd_pow(make_fwd(2, 1, 0, 0), make_fwd(3, 0, 1, 0));
  EXPECT_NEAR(q.val.der, 12, 1e-12);               // y·x^(y−1)
  EXPECT_NEAR(q.der.val, 8 * std::log(2), 1e-12);  // x^y·ln x
}

TEST(Fwd, DomainProblemsPassThrough) {
  // A negative base sends ln to NaN, and the NaN spreads to all four components.
  const Fwd2 neg = fwd_powf(make_fwd(-2, 1, 1, 0), 2.0);
  EXPECT_TRUE(std::isnan(neg.val.val));
  EXPECT_TRUE(std::isnan(neg.val.der));
  EXPECT_TRUE(std::isnan(neg.der.val));
  EXPECT_TRUE(std::isnan(neg.der.der));
  // The value exp(2·ln 0) comes out as exactly 0, but the derivative components become NaN.
  const Fwd2 zero = fwd_powf(make_fwd(0), 2.0);
  EXPECT_EQ(zero.val.val, 0.0);
  EXPECT_TRUE(std::isnan(zero.val.der));
  EXPECT_TRUE(std::isnan(zero.der.der));
  // log(0) and 1/0 give IEEE infinities rather than throwing.
  EXPECT_EQ(fwd_log(make_fwd(0)).val.val, -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isinf((make_fwd(1) / make_fwd(0)).val.val));
}

TEST(Fwd, OrderingReadsValueOnly) {
  // < and == read only val.val, so differing derivatives do not matter; same_components compares
  // all four components.
  EXPECT_TRUE(make_fwd(1, 5, 5, 5) < make_fwd(2, 0, 0, 0));
  EXPECT_TRUE(make_fwd(1, 5, 0, 0) == make_fwd(1, 0, 0, 7));
  EXPECT_FALSE(same_components(make_fwd(1, 5, 0, 0), make_fwd(1, 0, 0, 7)));
}

}  // namespace
}  // namespace kestrix::ad
