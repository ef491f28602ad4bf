// Compounding names: the text parser and the exact record names.
#include "rates/compounding.hpp"

#include <gtest/gtest.h>

#include "ad/scalar.hpp"
#include "ad/scope.hpp"
#include "rates/compoundingformat.hpp"
#include "support/result.hpp"

namespace kestrix::rates {
namespace {

// The parser matches the five names in any ASCII letter case, but it neither trims whitespace nor
// accepts prefixes. A leading space, "cont", the empty text and a trailing newline all fail, and
// the message repeats the input exactly as given.
TEST(Compounding, ParsesAnyAsciiCaseAndQuotesTheTextOnFailure) {
  EXPECT_EQ(parse_compounding("CONTINUOUS"), Compounding::Continuous);
  EXPECT_EQ(parse_compounding("continuous"), Compounding::Continuous);
  EXPECT_EQ(parse_compounding("Continuous"), Compounding::Continuous);
  EXPECT_EQ(parse_compounding("compoundedthensimple"), Compounding::CompoundedThenSimple);
  EXPECT_EQ(parse_compounding("SimpleThenCompounded"), Compounding::SimpleThenCompounded);
  for (const char* text : {" Simple", "cont", "", "Simple\n"}) {
    auto parsed = parse_compounding(text);
    EXPECT_ERR(parsed, InvalidValueErr, fmt::format("Invalid compounding: {}", text)) << text;
  }
}

// Unlike the parser, the record-name lookup is case sensitive. The loop casts every index below
// kCompoundingCount to a Compounding, so it relies on the enumerators running contiguously from 0;
// each name must map back to its own enumerator.
TEST(Compounding, RecordNamesAreExact) {
  for (std::size_t i = 0; i < kCompoundingCount; ++i) {
    const auto c = static_cast<Compounding>(i);
    EXPECT_EQ(compounding_from_name(name(c)), c);
  }
  EXPECT_EQ(name(Compounding::SimpleThenCompounded), "SimpleThenCompounded");
  // A wrongly cased name is not an error here, only an empty optional.
  EXPECT_EQ(compounding_from_name("continuous"), std::nullopt);
  EXPECT_EQ(fmt::format("{}", Compounding::Compounded), "Compounded");
}

}  // namespace
}  // namespace kestrix::rates

namespace kestrix::rates {
namespace {

// f is the number of periods per year and t the year fraction. In the quarterly row, f = 4, r =
// 0.04 and t = 2.5 give ten periods of 1.01, so the factor is 1.01^10.
struct FactorRow {
  const char* name;
  Compounding compounding;
  double f;
  double r;
  double t;
  double expected;  // closed form
};

const FactorRow kFactorRows[] = {
    {"simple", Compounding::Simple, 1.0, 0.05, 182.0 / 360.0, 1.0 + 0.05 * 182.0 / 360.0},
    {"compounded_quarterly", Compounding::Compounded, 4.0, 0.04, 2.5,
     1.1046221254112045},                                                         // 1.01^10
    {"continuous", Compounding::Continuous, 1.0, 0.03, 2.0, 1.0618365465453596},  // e^0.06
    {"simple_then_compounded_short", Compounding::SimpleThenCompounded, 2.0, 0.06, 0.25, 1.015},
    {"simple_then_compounded_at_period", Compounding::SimpleThenCompounded, 2.0, 0.06, 0.5, 1.03},
    {"simple_then_compounded_long", Compounding::SimpleThenCompounded, 2.0, 0.06, 1.5,
     1.092727},  // 1.03^3
    {"compounded_then_simple_at_period", Compounding::CompoundedThenSimple, 4.0, 0.08, 0.25, 1.02},
    {"compounded_then_simple_long", Compounding::CompoundedThenSimple, 4.0, 0.08, 2.0, 1.16},
    {"compounded_then_simple_short", Compounding::CompoundedThenSimple, 4.0, 0.08, 0.125,
     1.0099504938362078},  // 1.02^0.5
    {"negative_time", Compounding::Simple, 1.0, 0.05, -1.0, 0.95},
};

class CompoundFactor : public ::testing::TestWithParam<FactorRow> {};

// Each factor three ways: plain double, AD value, and the AD rate derivative against a finite
// difference.
TEST_P(CompoundFactor, MatchesClosedFormOnBothNumbers) {
  const FactorRow& row = GetParam();
  const double plain = compound_factor_of(row.r, row.compounding, row.f, row.t);
  EXPECT_NEAR(plain, row.expected, 1e-15);

  {
    // The recording scope makes new_leaf record r on the tape, so backward_to_mark can push the
    // factor's adjoint back into r.
    const ad::RecordingScope recording;
    ad::Dual r = ad::Dual::new_leaf(row.r);
    const ad::Dual factor = compound_factor_of(r, row.compounding, row.f, row.t);
    EXPECT_NEAR(factor.value(), plain, 1e-14);
    ASSERT_OK(factor.backward_to_mark());
    // A central difference with h = 1e-7 has a truncation error of order h squared; the 1e-7
    // tolerance absorbs that error and the rounding of dividing by 2h.
    const double h = 1e-7;
    const double fd = (compound_factor_of(row.r + h, row.compounding, row.f, row.t) -
                       compound_factor_of(row.r - h, row.compounding, row.f, row.t)) /
                      (2 * h);
    EXPECT_NEAR(r.adjoint()->val.val, fd, 1e-7);
  }

  if (row.t <= 0.0) return;  // no rate grows over a negative time
  // The plain factor is inverted under the same rule and frequency, and the inversion must give
  // back the row's rate. The Dual overload is checked too, on a constant that has no recorded
  // leaf.
  auto implied = implied_rate_of(plain, row.compounding, row.f, row.t);
  ASSERT_OK(implied);
  EXPECT_NEAR(*implied, row.r, 1e-13);
  auto implied_ad = implied_rate_of(ad::Dual(plain), row.compounding, row.f, row.t);
  ASSERT_OK(implied_ad);
  EXPECT_NEAR(implied_ad->value(), row.r, 1e-13);
}

INSTANTIATE_TEST_SUITE_P(Rules, CompoundFactor, ::testing::ValuesIn(kFactorRows),
                         [](const ::testing::TestParamInfo<FactorRow>& info) {
                           return info.param.name;
                         });

// With f = 12 and zero time, every rule must give exactly 1, compared bit for bit, for both number
// types.
TEST(CompoundFactor, ZeroTimeGivesOneUnderEveryRule) {
  for (std::size_t i = 0; i < kCompoundingCount; ++i) {
    const auto c = static_cast<Compounding>(i);
    EXPECT_EQ(compound_factor_of(0.07, c, 12.0, 0.0), 1.0);
    EXPECT_EQ(compound_factor_of(ad::Dual(0.07), c, 12.0, 0.0).value(), 1.0);
  }
}

// c is the compound factor handed to the simple-rule inversion with one period per year. plain and
// dual hold separate expectations because the two number types disagree on one input.
struct ImpliedRow {
  const char* name;
  double c;
  double t;
  const char* plain;  // error text, or nullptr for the rate 0
  const char* dual;
};

class ImpliedRateChecks : public ::testing::TestWithParam<ImpliedRow> {};

TEST_P(ImpliedRateChecks, RunInTheirOrderPerNumberType) {
  const ImpliedRow& row = GetParam();
  // The generic lambda takes the result for either number type; ad::value reads the plain value of
  // a double or a Dual alike.
  const auto check = [](const auto& result, const char* expected) {
    if (expected == nullptr) {
      ASSERT_OK(result);
      EXPECT_EQ(ad::value(*result), 0.0);
    } else {
      EXPECT_ERR(result, InvalidValueErr, expected);
    }
  };
  check(implied_rate_of(row.c, Compounding::Simple, 1.0, row.t), row.plain);
  check(implied_rate_of(ad::Dual(row.c), Compounding::Simple, 1.0, row.t), row.dual);
}

// The factor check runs before any time check: -1 at t = -2 reports the factor, not the time. A
// unit factor at t = 0 gives rate 0 on both types. At t = -0.5, the double path rejects a unit
// factor while the Dual path returns 0.
INSTANTIATE_TEST_SUITE_P(
    Edges, ImpliedRateChecks,
    ::testing::Values(ImpliedRow{"zero_factor", 0.0, 1.0, "Positive compound factor required",
                               "Positive compound factor required"},
                    ImpliedRow{"negative_factor", -1.0, -2.0, "Positive compound factor required",
                               "Positive compound factor required"},
                    ImpliedRow{"unit_factor_zero_time", 1.0, 0.0, nullptr, nullptr},
                    ImpliedRow{"factor_zero_time", 1.2, 0.0, "Positive time required",
                               "Positive time required"},
                    ImpliedRow{"unit_factor_negative_time", 1.0, -0.5, "Non-negative time required",
                               nullptr},
                    ImpliedRow{"factor_negative_time", 1.2, -0.5, "Positive time required",
                               "Positive time required"}),
    [](const ::testing::TestParamInfo<ImpliedRow>& info) { return info.param.name; });

// With simple compounding, t = 1 and c = 1 + 1e-13, the double result is exactly 0. The Dual
// result keeps the value (c - 1) / t, and its derivative dr/dc = 1/t = 1.
TEST(ImpliedRate, FactorNearOneIsZeroOnDoublesButKeepsDerivativesOnAd) {
  const double c = 1.0 + 1e-13;
  EXPECT_EQ(*implied_rate_of(c, Compounding::Simple, 1.0, 1.0), 0.0);

  const ad::RecordingScope recording;
  ad::Dual leaf = ad::Dual::new_leaf(c);
  auto rate = implied_rate_of(leaf, Compounding::Simple, 1.0, 1.0);
  ASSERT_OK(rate);
  EXPECT_EQ(rate->value(), (c - 1.0) / 1.0);
  ASSERT_OK(rate->backward_to_mark());
  EXPECT_DOUBLE_EQ(leaf.adjoint()->val.val, 1.0);

  // The constant 0 of a unit factor at t = 0 records nothing.
  const std::size_t before = ad::Tape::len_fwd();
  auto zero = implied_rate_of(ad::Dual::new_leaf(1.0), Compounding::Compounded, 4.0, 0.0);
  ASSERT_OK(zero);
  EXPECT_FALSE(zero->has_node());
  EXPECT_EQ(ad::Tape::len_fwd(), before + 1);  // the leaf only
}

}  // namespace
}  // namespace kestrix::rates
