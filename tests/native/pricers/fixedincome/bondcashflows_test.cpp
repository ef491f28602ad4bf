// The payments a bond still owes at settlement, its outstanding principal, and the dirty price a
// price anchor stands for.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ad/scalar.hpp"
#include "instruments/fixedincome/makefixedratebond.hpp"
#include "pricers/fixedincome/bondanalytics.hpp"
#include "pricers/valuationdate.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"
#include "support/result.hpp"

namespace kestrix::pricers {
namespace {

using instruments::BondPricingAnchor;
using time::Date;

using testing::d;

// 4% Thirty360 semiannual on 100 from 2024-03-15 to 2026-03-15: coupons of 2.
instruments::Leg<ad::Dual> bond_leg() {
  // The helper sets no coupon frequency: payments in these tests fall every six months from
  // 2024-09-15, although this rate definition says Annual.
  instruments::MakeFixedRateBond<ad::Dual> maker;
  maker.with_identifier("BOND")
      .with_notional(100.0)
      .with_rate(0.04)
      .with_rate_definition(rates::RateDefinition{
          time::DayCounter::Thirty360, rates::Compounding::Simple, time::Frequency::Annual})
      .with_start_date(d(2024, 3, 15))
      .with_maturity_date(d(2026, 3, 15))
      .with_currency(currencies::Currency::EUR);
  auto bond = maker.build();
  EXPECT_OK(bond);
  return bond->leg;
}

// Writes each payment as amount@date followed by a space, so expected strings keep leg order and
// end with a trailing space.
std::string listed(const std::vector<ResolvedCashflow<ad::Dual>>& payments) {
  std::string out;
  for (const auto& p : payments)
    out += utils::display(p.amount.value()) + "@" + p.payment_date.to_string() + " ";
  return out;
}

TEST(RemainingCashflows, StrictlyAfterSettlementInDateOrder) {
  const auto leg = bond_leg();
  // The coupon paid on the settlement date is gone; the redemption keeps its leg place (the
  // maker lists it before the coupons) among the payments of the maturity date.
  auto on_coupon = remaining_cashflows(leg, d(2025, 3, 15));
  ASSERT_OK(on_coupon);
  EXPECT_EQ(listed(*on_coupon), "2@2025-09-15 100@2026-03-15 2@2026-03-15 ");
  // Settlement falls before the 2024-03-15 start, so all four coupons and the redemption remain.
  auto before = remaining_cashflows(leg, d(2024, 1, 1));  // the disbursement is never a payment
  ASSERT_OK(before);
  EXPECT_EQ(listed(*before), "2@2024-09-15 2@2025-03-15 2@2025-09-15 100@2026-03-15 2@2026-03-15 ");

  // On the maturity date no payment is strictly later, and the call reports this as an error
  // rather than returning an empty list.
  auto after = remaining_cashflows(leg, d(2026, 3, 15));
  ASSERT_ERR(after, InvalidValueErr, "Bond has no cashflows after settlement");
}

// With the coupon placed first in the leg, it also comes first among the payments of the shared
// date, so order within a date follows the leg.
TEST(RemainingCashflows, CouponFirstWhenFirstInTheLeg) {
  instruments::Leg<ad::Dual> leg;
  const auto coupon = instruments::FixedRateCoupon<ad::Dual>{
      rates::InterestRate<ad::Dual>{0.05, rates::RateDefinition{}}, 100.0, d(2025, 1, 1),
      d(2026, 1, 1), d(2026, 1, 1)};
  leg.cashflows.emplace_back(coupon);
  leg.cashflows.emplace_back(instruments::Redemption{100.0, d(2026, 1, 1)});
  ad::Tape::start_recording_fwd();
  auto payments = remaining_cashflows(leg, d(2025, 6, 1));
  ad::Tape::stop_recording_fwd();
  ASSERT_OK(payments);
  // 5.069444444444445 equals 100 × 0.05 × 365/360, the coupon over its 365-day accrual period from
  // 2025-01-01 to 2026-01-01.
  EXPECT_EQ(listed(*payments), "5.069444444444445@2026-01-01 100@2026-01-01 ");
  // The redemption is an input of the tape with no forward derivative of its own.
  EXPECT_TRUE((*payments)[1].amount.has_node());
  EXPECT_EQ((*payments)[1].amount.fwd().val.der, 0.0);
}

TEST(RemainingCashflows, RefusedAndFailingCashflows) {
  const std::string refused =
      "Bond pricing engines support fixed, floating, capped/floored coupons and redemptions only";
  auto with_constant = bond_leg();
  with_constant.cashflows.emplace_back(
      instruments::ConstantAmount{5.0, d(2020, 1, 1)});  // long past: still refused
  // A ConstantAmount paid years before settlement is still rejected, so every cashflow in the leg
  // is checked for its kind, not only those still owed.
  EXPECT_ERR(remaining_cashflows(with_constant, d(2025, 3, 15)), InvalidValueErr, refused);

  auto with_option = bond_leg();
  with_option.cashflows.emplace_back(instruments::OptionEmbeddedCashflow<ad::Dual>{});
  EXPECT_ERR(remaining_cashflows(with_option, d(2025, 3, 15)), InvalidValueErr, refused);

  // A floating coupon without its fixing cannot be valued.
  auto with_floating = bond_leg();
  // A floating coupon passes the kind check and fails only when it is valued, with the fixing
  // message instead of the refusal message.
  with_floating.cashflows.emplace_back(instruments::FloatingRateCoupon<ad::Dual>(
      indices::MarketIndex::ESTR, 100.0, 0.0, d(2025, 3, 15), d(2025, 9, 15), d(2025, 9, 15)));
  auto floating = remaining_cashflows(with_floating, d(2025, 3, 15));
  EXPECT_ERR(floating, InvalidValueErr, "Fixing not set");
}

TEST(OutstandingPrincipal, RedemptionsAfterSettlement) {
  const auto leg = bond_leg();
  // The single redemption of 100 on 2026-03-15 is strictly after settlement, so it makes up the
  // whole principal.
  EXPECT_EQ(*outstanding_principal(leg, d(2025, 3, 15)), 100.0);
  // On the maturity date the redemption no longer counts, and the call returns an error, not zero.
  // An empty leg gives the same error.
  auto none = outstanding_principal(leg, d(2026, 3, 15));
  ASSERT_ERR(none, InvalidValueErr, "Bond has no outstanding principal after settlement");
  EXPECT_ERR(outstanding_principal(instruments::Leg<ad::Dual>{}, d(2025, 3, 15)), InvalidValueErr,
             "Bond has no outstanding principal after settlement");
}

struct DirtyRow {
  std::string name;
  BondPricingAnchor anchor;
  Date settlement;
  // Passed with 100.0 to quoted_dirty_price. With 1000 units, a clean 990 gives a dirty 1000, so
  // the accrual of 1 per 100 grows to 10.
  double units;
  // Empty for spread anchors, which resolve successfully but carry no price.
  std::optional<double> dirty;
};

class QuotedDirtyPriceTest : public ::testing::TestWithParam<DirtyRow> {};

TEST_P(QuotedDirtyPriceTest, FromTheAnchor) {
  const DirtyRow& row = GetParam();
  auto dirty = quoted_dirty_price(row.anchor.kind, bond_leg(), row.settlement, row.anchor.value,
                                  row.units, 100.0);
  ASSERT_OK(dirty);
  // The result must be present exactly when a price is expected. The z-spread and OAS rows expect
  // success with an empty value.
  ASSERT_EQ(dirty->has_value(), row.dirty.has_value());
  if (row.dirty) {
    EXPECT_NEAR(**dirty, *row.dirty, 1e-12);
  }
}

// On the 2025-03-15 coupon date nothing has accrued, and before the 2024-03-15 start nothing has
// begun to accrue, so in both rows dirty equals clean.
INSTANTIATE_TEST_SUITE_P(
    Rows, QuotedDirtyPriceTest,
    ::testing::Values(
        // Three months of 4% under Thirty360 accrue 1 per 100.
        DirtyRow{"CleanBetweenCoupons", BondPricingAnchor::clean_price(99.0), d(2025, 6, 15), 100.0,
                 100.0},
        DirtyRow{"CleanPerThousandUnits", BondPricingAnchor::clean_price(990.0), d(2025, 6, 15),
                 1000.0, 1000.0},
        DirtyRow{"CleanOnCouponDate", BondPricingAnchor::clean_price(99.0), d(2025, 3, 15), 100.0,
                 99.0},
        DirtyRow{"CleanBeforeAccrualStart", BondPricingAnchor::clean_price(99.0), d(2024, 1, 1),
                 100.0, 99.0},
        DirtyRow{"Dirty", BondPricingAnchor::dirty_price(101.5), d(2025, 6, 15), 100.0, 101.5},
        DirtyRow{"ZSpread", BondPricingAnchor::z_spread(0.01), d(2025, 6, 15), 100.0, std::nullopt},
        DirtyRow{"OAS", BondPricingAnchor::oas(0.01), d(2025, 6, 15), 100.0, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// ---- Market needs and fixings of index-linked coupons ----------------------------------------

const Date kEval = d(2025, 1, 15);

// Two quarterly SOFR coupons, the first accruing from before the evaluation date, the second
// from it; one ESTR coupon; the redemption.
instruments::Leg<ad::Dual> floating_leg() {
  using F = instruments::FloatingRateCoupon<ad::Dual>;
  // The first SOFR coupon ends on kEval and the second starts there, so only the first has a
  // fixing date before evaluation.
  instruments::Leg<ad::Dual> leg;
  leg.currency_ = currencies::Currency::USD;
  leg.cashflows.push_back(
      F(indices::MarketIndex::SOFR, 100.0, 0.001, d(2024, 10, 15), kEval, kEval));
  leg.cashflows.push_back(
      F(indices::MarketIndex::SOFR, 100.0, 0.001, kEval, d(2025, 4, 15), d(2025, 4, 15)));
  leg.cashflows.push_back(
      F(indices::MarketIndex::ESTR, 100.0, 0.0, d(2024, 12, 15), d(2025, 3, 15), d(2025, 3, 15)));
  leg.cashflows.push_back(instruments::Redemption{100.0, d(2025, 4, 15)});
  return leg;
}

// SOFR is also the discount index, so it appears once among the curves even though two coupons use
// it.
TEST(ContractualMarketRequest, CurvesOncePerIndexFixingsPerStartedCoupon) {
  const auto request =
      contractual_market_request(floating_leg(), indices::MarketIndex::SOFR, kEval);
  ASSERT_TRUE(request.constructed_elements_request && request.fixings_request &&
              request.fx_request);
  const auto& curves = *request.constructed_elements_request;
  ASSERT_EQ(curves.size(), 2U);  // the discount index counts as requested
  EXPECT_EQ(curves[0], core::ConstructedElementRequest::discount_curve(indices::MarketIndex::SOFR));
  EXPECT_EQ(curves[1], core::ConstructedElementRequest::discount_curve(indices::MarketIndex::ESTR));
  // Only coupons that started before kEval need stored fixings. The SOFR coupon starting on kEval
  // is projected instead, so it is not listed.
  const std::vector<core::FixingRequest> fixings{
      {indices::MarketIndex::SOFR, d(2024, 10, 15), false},
      {indices::MarketIndex::ESTR, d(2024, 12, 15), false}};
  EXPECT_EQ(*request.fixings_request, fixings);
  ASSERT_EQ(request.fx_request->size(), 1U);
  EXPECT_EQ(request.fx_request->front().currency, currencies::Currency::USD);
  // Only one currency is named, with no counter currency.
  EXPECT_FALSE(request.fx_request->front().counter_currency);
  // Contractual needs include no calibration and no pricer configuration.
  EXPECT_FALSE(request.calibration_request || request.pricer_configuration_request);
}

// A flat 4% continuous zero curve on Actual365 with one pillar a year out, stored under SOFR only,
// plus one stored SOFR fixing. ESTR has neither a curve nor a fixing.
core::MarketData floating_market() {
  auto zero = rates::ZeroRateTermStructure<double>::make(
      kEval, {kEval + 365}, {0.04},
      rates::RateDefinition{time::DayCounter::Actual365, rates::Compounding::Continuous,
                            time::Frequency::Annual},
      math::Interpolator::Linear, true);
  EXPECT_OK(zero);
  core::MarketData market;
  market.elements.discount_curves.emplace(
      indices::MarketIndex::SOFR,
      core::DiscountCurveElement(
          indices::MarketIndex::SOFR,
          std::make_unique<rates::ZeroRateTermStructure<ad::Dual>>(zero->to_dual())));
  market.fixings[indices::MarketIndex::SOFR][d(2024, 10, 15)] = 0.05;
  return market;
}

TEST(ResolveCouponFixing, HistoricalStoredProjectedFromTheCurve) {
  const core::MarketData market = floating_market();
  auto past =
      resolve_coupon_fixing(market, indices::MarketIndex::SOFR, d(2024, 10, 15), kEval, kEval);
  ASSERT_OK(past);
  EXPECT_EQ(past->value(), 0.05);
  // From the evaluation date on, the curve's simply compounded forward (SOFR's compounding) over
  // the curve's own year fraction: (exp(0.04 · 90/365) − 1) / (90/365).
  auto projected =
      resolve_coupon_fixing(market, indices::MarketIndex::SOFR, kEval, d(2025, 4, 15), kEval);
  ASSERT_OK(projected);
  EXPECT_NEAR(projected->value(), (std::exp(0.04 * 90.0 / 365.0) - 1.0) / (90.0 / 365.0), 1e-12);

  // A fixing one day before the stored date is not found. No nearby date is used.
  auto missing =
      resolve_coupon_fixing(market, indices::MarketIndex::SOFR, d(2024, 10, 14), kEval, kEval);
  ASSERT_ERR(missing, NotFoundErr, "Fixing for index SOFR on date 2024-10-14 not found");
  // A projected ESTR fixing needs an ESTR forward curve, which this market lacks.
  auto no_curve =
      resolve_coupon_fixing(market, indices::MarketIndex::ESTR, kEval, d(2025, 4, 15), kEval);
  ASSERT_ERR(no_curve, NotFoundErr, "Forward curve not found for ESTR");
}

TEST(ResolveLeg, EveryIndexLinkedCouponFixedOnACopy) {
  const auto leg = floating_leg();
  core::MarketData market = floating_market();
  // The ESTR coupon, paid long ago or not, needs its stored fixing.
  auto failed = resolve_leg(leg, market, kEval);
  ASSERT_ERR(failed, NotFoundErr, "Fixing for index ESTR on date 2024-12-15 not found");
  market.fixings[indices::MarketIndex::ESTR][d(2024, 12, 15)] = 0.03;
  auto resolved = resolve_leg(leg, market, kEval);
  ASSERT_OK(resolved);
  const auto& first = std::get<instruments::FloatingRateCoupon<ad::Dual>>(resolved->cashflows[0]);
  const auto& third = std::get<instruments::FloatingRateCoupon<ad::Dual>>(resolved->cashflows[2]);
  EXPECT_EQ(first.fixing()->value(), 0.05);
  EXPECT_EQ(third.fixing()->value(), 0.03);
  // The coupon starting on kEval gets a projected value from the SOFR curve.
  EXPECT_TRUE(std::get<instruments::FloatingRateCoupon<ad::Dual>>(resolved->cashflows[1]).fixing());
  EXPECT_FALSE(
      std::get<instruments::FloatingRateCoupon<ad::Dual>>(leg.cashflows[0]).fixing());  // untouched
}

}  // namespace
}  // namespace kestrix::pricers
