// The CSA checks and variation margin along one path: the margin-call rules, the growth of the
// balance, collateral in another currency, and every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "xva/nettingset.hpp"
#include "xva/visitors/exposureevaluator.hpp"

namespace kestrix::xva {
namespace {

// Only the thresholds, the minimum transfer and the margining switch vary. The credit spread and
// recovery get values that pass validation, and funding_spread keeps its default.
CsaTerms terms(double cpty, double own, double mta, bool vm = true) {
  CsaTerms c;
  c.collateral_index = indices::MarketIndex::SOFR;
  c.collateral_currency = currencies::Currency::USD;
  c.variation_margin = vm;
  c.counterparty_threshold = cpty;
  c.own_threshold = own;
  c.minimum_transfer_amount = mta;
  c.credit_spread = 0.02;
  c.recovery = 0.4;
  return c;
}

struct CheckRow {
  const char* name;
  CsaTerms csa;
  const char* message;  // the innermost text, "ok" when the terms pass
};

class CsaValidation : public ::testing::TestWithParam<CheckRow> {};

// validate() returns the error of the first field that fails. The expected message is compared
// exactly, so a row only passes if the intended field is the one reported.
TEST_P(CsaValidation, FirstFailingField) {
  const auto r = GetParam().csa.validate();
  if (std::string_view(GetParam().message) == "ok") {
    EXPECT_OK(r);
  } else {
    EXPECT_ERR(r, InvalidValueErr, GetParam().message);
  }
}

// A pointer to a double member replaces one field of an otherwise valid set of terms.
CsaTerms with(CsaTerms c, double CsaTerms::*field, double value) {
  c.*field = value;
  return c;
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// -0.0 passes the non-negative check, but −1e-300 does not. The mta row gives thresholds of 1 so
// that the minimum transfer is the first field to fail. Recovery must lie strictly below 1. The
// funding-spread message asks only for a finite value.
INSTANTIATE_TEST_SUITE_P(
    Rows, CsaValidation,
    ::testing::Values(CheckRow{"zeros", terms(0, 0, 0), "ok"},
                      CheckRow{"negative_zero", terms(-0.0, -0.0, -0.0), "ok"},
                      CheckRow{"tiny_negative", terms(-1e-300, 0, 0),
                               "CSA counterparty_threshold must be finite and non-negative"},
                      CheckRow{"own_nan", terms(0, kNan, 0),
                               "CSA own_threshold must be finite and non-negative"},
                      CheckRow{"mta_inf", terms(1, 1, kInf),
                               "CSA minimum_transfer_amount must be finite and non-negative"},
                      CheckRow{"spread", with(terms(0, 0, 0), &CsaTerms::credit_spread, -0.01),
                               "CSA credit_spread must be finite and non-negative"},
                      CheckRow{"recovery_one", with(terms(0, 0, 0), &CsaTerms::recovery, 1.0),
                               "CSA recovery must be finite and in [0, 1)"},
                      CheckRow{"recovery_nan", with(terms(0, 0, 0), &CsaTerms::recovery, kNan),
                               "CSA recovery must be finite and in [0, 1)"},
                      CheckRow{"funding", with(terms(0, 0, 0), &CsaTerms::funding_spread, kInf),
                               "CSA funding_spread must be finite"}),
    [](const auto& info) { return std::string(info.param.name); });

// One path's responses: per date a discount response at position 0 and an FX one at position 1.
PathResponses<ad::Dual> responses(const std::vector<double>& discounts,
                                  const std::vector<double>& fx) {
  // There is one entry per date, as long as the longer list. Each entry has two slots, discount in
  // slot 0 and FX in slot 1. Dates past the end of a list leave that slot empty, which the refusal
  // rows rely on.
  PathResponses<ad::Dual> out(std::max(discounts.size(), fx.size()));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].resize(2);
    if (i < discounts.size()) out[i][0].discount = ad::Dual(discounts[i]);
    if (i < fx.size()) out[i][1].fx = ad::Dual(fx[i]);
  }
  return out;
}

std::vector<double> values(const std::vector<ad::Dual>& x) {
  std::vector<double> v;
  for (const auto& d : x) v.push_back(d.value());
  return v;
}

TEST(VariationMargin, WorkedExample) {
  // Thresholds are 10 for the counterparty and 5 for the firm, with a minimum transfer of 2; the
  // three discount positions cover the three steps between dates. At 15 the target collateral is 5
  // and the exposure 10. At 11 the target is 1, and the move of 4 is at least 2, so the exposure
  // is 11 − 1 = 10. At −20 the target is −15, so the exposure is −5.
  const VariationMarginSimulation sim{std::nullopt, {0, 0, 0}, terms(10, 5, 2)};
  const std::vector<ad::Dual> npv{0.0, 15.0, 11.0, -20.0};
  auto e = sim.adjust_path(npv, responses({1, 1, 1, 1}, {}));
  ASSERT_OK(e);
  EXPECT_EQ(values(*e), (std::vector<double>{0, 10, 10, -5}));
}

TEST(VariationMargin, CallRules) {
  // The account fields are balance, counterparty threshold, own threshold and minimum transfer.
  // With all of them 0, every value is fully collateralised, so the exposure is 0.
  VariationMarginAccount<double> zero{0.0, 0, 0, 0};
  for (double v : {12.5, -3.0, 0.0}) EXPECT_EQ(zero.exposure_after_call(v, 1.0), 0.0);
  // At a threshold exactly nothing is called.
  VariationMarginAccount<double> at{0.0, 10, 5, 0};
  // The call triggers only when the value is strictly above the counterparty threshold or strictly
  // below minus the own threshold.
  EXPECT_EQ(at.exposure_after_call(10.0, 1.0), 10.0);
  EXPECT_EQ(at.exposure_after_call(-5.0, 1.0), -5.0);
  // A large minimum transfer keeps the balance; growth 1 / D accrues it before the call.
  VariationMarginAccount<double> grown{5.0, 0, 0, 100};
  // The balance 5 grows by 2 to 10. The target of 12 differs by only 2, under the minimum transfer
  // of 100, so the balance stays 10 and the exposure is 12 − 10 = 2.
  EXPECT_EQ(grown.exposure_after_call(12.0, 1.0 / 0.5), 2.0);
  EXPECT_EQ(grown.balance, 10.0);
  VariationMarginAccount<double> nan{0.0, 0, 0, 0};
  // A NaN value yields a NaN exposure and leaves the balance unchanged.
  EXPECT_TRUE(std::isnan(nan.exposure_after_call(kNan, 1.0)));
  EXPECT_EQ(nan.balance, 0.0);
}

TEST(VariationMargin, GrowthAndCollateralCurrency) {
  // Balance 5 after the first date, discount 0.5 to the next: 10 before the second call.
  const VariationMarginSimulation sim{std::nullopt, {0}, terms(10, 0, 100)};
  // The copy with a minimum transfer of 0 is the one run. The first date calls 5 against a
  // threshold of 10, and the discount of 0.5 at position 0 doubles the balance before the second
  // call.
  VariationMarginSimulation small = sim;
  small.csa.minimum_transfer_amount = 0;
  auto e = small.adjust_path(std::vector<ad::Dual>{15.0, 10.0}, responses({0.5, 1}, {}));
  ASSERT_OK(e);
  // Second date: balance 10, target 0 (10 is not above the threshold): exposure 10.
  EXPECT_EQ(values(*e), (std::vector<double>{10, 10}));
  // Collateral in another currency at FX 2: NPV 30 is 15 there, target 5, exposure (15 − 5) × 2.
  const VariationMarginSimulation fx{1, {}, terms(10, 0, 0)};
  auto f = fx.adjust_path(std::vector<ad::Dual>{30.0}, responses({1}, {2.0}));
  ASSERT_OK(f);
  EXPECT_EQ(f->front().value(), 20.0);
}

TEST(VariationMargin, Refusals) {
  const std::vector<ad::Dual> npv{1.0, 2.0};
  struct Row {
    VariationMarginSimulation sim;
    PathResponses<ad::Dual> r;
    utils::ErrorKind kind;
    const char* text;
  };
  // These are checked in turn along the path: a missing discount position, a non-positive
  // discount, invalid terms (which surface from adjust_path as the validate() error), an FX rate
  // absent at the second date, and a NaN FX rate.
  const Row rows[] = {
      {{std::nullopt, {}, terms(0, 0, 0)},
       responses({1, 1}, {}),
       utils::ErrorKind::EvaluationErr,
       "Missing CSA remuneration discount"},
      {{std::nullopt, {0}, terms(0, 0, 0)},
       responses({0.0, 1}, {}),
       utils::ErrorKind::InvalidValueErr,
       "CSA remuneration discount must be finite and positive"},
      {{std::nullopt, {0}, terms(-1, 0, 0)},
       responses({1, 1}, {}),
       utils::ErrorKind::InvalidValueErr,
       "CSA counterparty_threshold must be finite and non-negative"},
      {{1, {0}, terms(0, 0, 0)},
       responses({1, 1}, {1.0}),
       utils::ErrorKind::EvaluationErr,
       "Missing CSA collateral FX rate"},
      {{1, {0}, terms(0, 0, 0)},
       responses({1, 1}, {1.0, kNan}),
       utils::ErrorKind::InvalidValueErr,
       "CSA collateral FX rate must be finite and positive"},
  };
  for (const Row& row : rows) {
    auto e = row.sim.adjust_path(npv, row.r);
    EXPECT_ERR(e, row.kind, row.text);
  }
  // Margining off: the NPVs come back whatever the amounts.
  const VariationMarginSimulation off{std::nullopt, {}, terms(-1, kNan, 0, false)};
  auto e = off.adjust_path(npv, {});
  ASSERT_OK(e);
  EXPECT_EQ(values(*e), (std::vector<double>{1, 2}));
}

TEST(NettingSetTest, DiscountsOnTheCollateralIndex) {
  // The netting set's discount policy returns the CSA's collateral index, SOFR, for the USD claim.
  const NettingSet set = NettingSet::with_csa_terms({}, terms(0, 0, 0));
  ContingentClaim claim;
  claim.currency_ = currencies::Currency::USD;
  auto index = set.discount_policy->accept(claim);
  ASSERT_OK(index);
  EXPECT_EQ(*index, indices::MarketIndex(indices::MarketIndex::SOFR));
  EXPECT_TRUE(set.csa.has_value());
}

}  // namespace
}  // namespace kestrix::xva
