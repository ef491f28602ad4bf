// Contingent claims: the builder's checks, the request each strategy states, and the value each
// strategy takes from its response.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "support/result.hpp"
#include "xva/makecontigentclaim.hpp"

namespace kestrix::xva {
namespace {

using time::Date;
using time::DayCounter;

const Date kPay = Date::from_ymd(2026, 7, 1);

// Every field the builder requires is filled in, so a test can reset one field and see that
// field's error.
MakeContingentClaim maker(ClaimEvaluationStrategy strategy, double notional = 1.0,
                          core::Side side = core::Side::LongReceive) {
  MakeContingentClaim m;
  m.trade_id = "T1";
  m.leg_id = 0;
  m.payment_date = kPay;
  m.currency = currencies::Currency::USD;
  m.notional = notional;
  m.side = side;
  m.evaluation_strategy = std::move(strategy);
  return m;
}

ContingentClaim build(MakeContingentClaim m) {
  // build() is called on an rvalue, so the builder is moved in and spent by the call.
  auto c = std::move(m).build();
  EXPECT_OK(c);
  return std::move(*c);
}

SimulationResponse<double> response(double discount, double fx, double forward) {
  SimulationResponse<double> r;
  r.discount = discount;
  r.fx = fx;
  r.forward = forward;
  return r;
}

// A failed evaluation gives NaN, so the numeric expectation that follows fails as well.
double value(const ContingentClaim& c, const SimulationResponse<double>& r) {
  auto v = c.evaluate(r);
  EXPECT_OK(v);
  return v ? *v : std::nan("");
}

TEST(ContingentClaimBuild, RequiredFieldsInOrder) {
  MakeContingentClaim m = maker(FixedAmount{1.0});
  // The builder checks fields in order and reports the first one missing. With both leg_id and
  // side unset, leg_id is named, and an empty builder names trade_id.
  m.leg_id.reset();
  m.side.reset();
  auto c = std::move(m).build();
  EXPECT_ERR(c, InvalidValueErr, "leg_id is required");
  MakeContingentClaim none;
  EXPECT_ERR(std::move(none).build(), InvalidValueErr, "trade_id is required");
}

TEST(ContingentClaimValue, FixedAmountSignsAndFactors) {
  const ContingentClaim pay = build(maker(FixedAmount{0.01}, 100.0, core::Side::PayShort));
  // The value is side sign × notional × amount × discount × FX: −1 × 100 × 0.01 × 0.9 × 1.1 =
  // −0.99.
  EXPECT_NEAR(value(pay, response(0.9, 1.1, 0.0)), -0.99, 1e-15);
  // Absent discount and FX count as 1.
  EXPECT_NEAR(value(pay, SimulationResponse<double>{}), -1.0, 1e-15);
  EXPECT_EQ(pay.asset_class(), core::AssetClass::InterestRate);
  EXPECT_FALSE(pay.discount_index());
  // A fixed amount asks only for FX in the claim's currency. It has no discount index and requests
  // no forward, discount, expiry, spot or path data.
  const SimulationRequest r = pay.simulation_request();
  ASSERT_TRUE(r.fx.has_value());
  EXPECT_EQ(r.fx->currency, currencies::Currency::USD);
  EXPECT_FALSE(r.forward || r.discount || r.expiry || r.spot || r.path_dependent);
}

TEST(ContingentClaimValue, FloatingCoupon) {
  const DayCounter a360(DayCounter::Actual360);
  const Date start = kPay - 90;
  MakeContingentClaim m = maker(FloatingCoupon{0.001, a360}, 1000.0);
  m.market_index = indices::MarketIndex::TermSOFR3m;
  m.fixing_date = start;
  m.accrual_start = start;
  m.accrual_end = kPay;
  ContingentClaim c = build(m);
  // The forward is requested over the accrual dates, and the claim's market index becomes its
  // discount index.
  const SimulationRequest r = c.simulation_request();
  ASSERT_TRUE(r.forward.has_value());
  EXPECT_EQ(r.forward->observation_start, start);
  EXPECT_EQ(r.forward->observation_end, kPay);
  EXPECT_EQ(c.discount_index(), indices::MarketIndex(indices::MarketIndex::TermSOFR3m));
  // The model's forward is simple over days / 365: its growth F·90/365 is re-expressed on the
  // coupon's Actual360 accrual.
  const double f = 0.04;
  // 90 days on Actual360 give an accrual of 0.25, so the spread adds 0.001 × 0.25 on top of the
  // model growth 0.04 × 90/365.
  EXPECT_NEAR(value(c, response(1, 1, f)), 1000.0 * (f * 90.0 / 365.0 + 0.001 * 0.25), 1e-12);
  // A known fixing is used whatever the response, and no forward is requested.
  c.fixing = 0.05;
  EXPECT_FALSE(c.simulation_request().forward);
  // The fixed rate is 0.05 + 0.001 = 0.051 over an accrual of 0.25, scaled by the notional 1000.
  // The response's forward of 0.9 is ignored.
  EXPECT_NEAR(value(c, response(1, 1, 0.9)), 1000.0 * 0.051 * 0.25, 1e-12);

  // Without index or fixing: the spread alone; without accrual dates: nothing.
  MakeContingentClaim bare = maker(FloatingCoupon{0.001, a360}, 1000.0);
  bare.accrual_start = start;
  bare.accrual_end = kPay;
  const ContingentClaim spread_only = build(bare);
  EXPECT_FALSE(spread_only.simulation_request().forward);
  EXPECT_NEAR(value(spread_only, SimulationResponse<double>{}), 1000.0 * 0.001 * 0.25, 1e-12);
  // With neither accrual date set the coupon is worth 0, even with a forward in the response.
  EXPECT_EQ(value(build(maker(FloatingCoupon{0.001, a360})), response(1, 1, 0.04)), 0.0);
}

// A begun overnight period: the known growth c compounds with the model's growth over the rest.
TEST(ContingentClaimValue, AccruedOvernightPeriod) {
  const DayCounter a360(DayCounter::Actual360);
  // τall runs from the fixing date to payment: 180/360 = 0.5 on Actual360.
  const Date since = kPay - 180;  // τall = 0.5
  const Date now = kPay - 73;     // model growth over 73 / 365 = 0.2 years
  MakeContingentClaim m = maker(FloatingCoupon{0.0, a360});
  m.market_index = indices::MarketIndex::SOFR;
  m.fixing_date = since;
  m.accrual_start = now;
  m.accrual_end = kPay;
  ContingentClaim c = build(m);
  c.accrued = std::pair{1.02, since};
  // G = 0.05 × 0.2 = 0.01, R = (1.02 × 1.01 − 1) / 0.5 = 0.0604.
  EXPECT_NEAR(value(c, response(1, 1, 0.05)), 0.0604 * 0.5, 1e-12);
}

TEST(ContingentClaimValue, NestedAppliesFactorsOnce) {
  auto inner = std::make_shared<ContingentClaim>(
      build(maker(FixedAmount{0.02}, 50.0, core::Side::PayShort)));
  MakeContingentClaim m = maker(Nested{inner}, 100.0);
  m.currency = currencies::Currency::EUR;
  const ContingentClaim outer = build(m);
  // The inner claim's own notional 50 and pay side do not enter; only its rate 0.02 does. The
  // outer claim applies its discount 0.9 and notional 100 once, giving 1.8.
  EXPECT_NEAR(value(outer, response(0.9, 1.0, 0.0)), 0.02 * 0.9 * 100.0, 1e-12);
  // The request takes FX in the outer claim's currency and asks for neither discount nor expiry.
  const SimulationRequest r = outer.simulation_request();
  EXPECT_EQ(r.fx->currency, currencies::Currency::EUR);
  EXPECT_FALSE(r.discount || r.expiry);
}

TEST(ContingentClaimValue, SpotPayoffAndPayoffCoupon) {
  using instruments::PayoffOps;
  // A call on the spot: max(index − 1, 0). At spot 1.5 with notional 10 this is 10 × 0.5 = 5.
  const PayoffOps call = PayoffOps::max(
      PayoffOps::minus(PayoffOps::index(), PayoffOps::constant(1.0)), PayoffOps::constant(0.0));
  MakeContingentClaim m = maker(SpotPayoff{call, kPay}, 10.0);
  m.market_index = indices::MarketIndex::VIX;
  const ContingentClaim spot = build(m);
  ASSERT_TRUE(spot.simulation_request().spot.has_value());
  SimulationResponse<double> r;
  r.spot = 1.5;
  EXPECT_NEAR(value(spot, r), 5.0, 1e-12);
  // An absent spot is 0.
  EXPECT_EQ(value(spot, SimulationResponse<double>{}), 0.0);
}

TEST(ContingentClaimValue, DualForwardErrors) {
  ContingentClaim c = build(maker(FixedAmount{1.0}));
  // The dual-number path needs response_index set and inside the list. Index 2 is out of range for
  // a list of two. At index 1, a discount of 0.5 times amount 1 and notional 1, with FX absent and
  // counted as 1, gives 0.5.
  std::vector<SimulationResponse<ad::Dual>> list(2);
  auto unindexed = c.evaluate_dualfwd(kPay, list);
  EXPECT_ERR(unindexed, EvaluationErr, "contingent claim 'T1' has not been indexed");
  c.response_index = 2;
  EXPECT_ERR(c.evaluate_dualfwd(kPay, list), EvaluationErr,
             "missing response 2 for contingent claim 'T1'");
  c.response_index = 1;
  list[1].discount = ad::Dual(0.5);
  EXPECT_EQ(c.evaluate_dualfwd(kPay, list)->value(), 0.5);
}

}  // namespace
}  // namespace kestrix::xva
