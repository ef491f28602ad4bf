// Legs and trades into XVA claims: one claim per cashflow with the leg's identifiers, each
// cashflow kind's strategy, and the refusal of nonstandard overnight conventions.
#include <gtest/gtest.h>

#include <string>

#include "support/result.hpp"
#include "xva/makecontigentclaim.hpp"

namespace kestrix::instruments {
namespace {

using indices::MarketIndex;
using time::Date;
using time::DayCounter;

const Date kStart = Date::from_ymd(2026, 1, 15);
const Date kMid = Date::from_ymd(2026, 7, 15);
const Date kEnd = Date::from_ymd(2027, 1, 15);

// Every test leg is USD with leg id 3 and spans kStart to kEnd; option cashflows take their dates
// from that end.
Leg<double> leg(std::vector<CashflowType<double>> cashflows,
                core::Side side = core::Side::LongReceive) {
  Leg<double> l;
  l.cashflows = std::move(cashflows);
  l.leg_id = 3;
  l.side = side;
  l.currency_ = currencies::Currency::USD;
  l.first_date = kStart;
  l.last_date = kEnd;
  return l;
}

FloatingRateCoupon<double> floating(MarketIndex index) {
  // Notional 1e6 and spread 0.002, accruing from kStart to kMid and paid at kMid; the claim's
  // fixing is expected on kStart.
  FloatingRateCoupon<double> c(index, 1e6, 0.002, kStart, kMid, kMid);
  c.day_counter = DayCounter(DayCounter::Actual360);
  return c;
}

// EXPECT_OK records a failure without stopping the test, and the empty fallback lets later size
// checks fail rather than dereference an error.
std::vector<xva::ContingentClaim> convert(const Leg<double>& l) {
  auto claims = l.into_contingent_claims("SWAP1");
  EXPECT_OK(claims);
  return claims ? std::move(*claims) : std::vector<xva::ContingentClaim>{};
}

TEST(LegConversion, FixedCouponsAndAmounts) {
  EXPECT_TRUE(convert(leg({})).empty());
  const rates::RateDefinition thirty(DayCounter::Thirty360, rates::Compounding::Simple,
                                     time::Frequency::Annual);
  // kStart to kMid is 180 days under 30/360, i.e. 0.5 years, so the claim's fixed amount per unit
  // notional is 0.04 × 0.5 = 0.02.
  FixedRateCoupon<double> fixed{rates::InterestRate<double>{0.04, thirty}, 1e6, kStart, kMid, kMid};
  const auto claims = convert(
      leg({fixed, Redemption{1e6, kEnd}, Disbursement{5e5, kStart}, ConstantAmount{10, kMid}},
          core::Side::PayShort));
  ASSERT_EQ(claims.size(), 4u);
  EXPECT_EQ(claims[0].trade_id, "SWAP1");
  EXPECT_EQ(claims[0].leg_id, 3u);
  EXPECT_EQ(claims[0].side, core::Side::PayShort);
  EXPECT_EQ(claims[0].currency(), currencies::Currency::USD);
  EXPECT_EQ(claims[0].notional, 1e6);
  EXPECT_NEAR(std::get<xva::FixedAmount>(claims[0].evaluation_strategy).amount, 0.02, 1e-15);
  EXPECT_EQ(claims[0].accrual_start, kStart);
  EXPECT_FALSE(claims[0].counter_currency || claims[0].fixing || claims[0].market_index);
  EXPECT_EQ(claims[1].notional, 1e6);
  EXPECT_EQ(claims[1].payment_date, kEnd);
  // A redemption pays its whole notional, amount 1.0 per unit.
  EXPECT_EQ(std::get<xva::FixedAmount>(claims[1].evaluation_strategy).amount, 1.0);
  // Principal advanced flows against the leg's redemptions.
  EXPECT_EQ(claims[2].side, core::Side::LongReceive);
  EXPECT_EQ(claims[2].notional, 5e5);
  // A constant amount keeps the leg's side, unlike the disbursement.
  EXPECT_EQ(claims[3].side, core::Side::PayShort);
}

TEST(LegConversion, FloatingCouponsTakeTheLegIndex) {
  Leg<double> l = leg({floating(MarketIndex::TermSOFR3m)});
  auto own = convert(l);
  ASSERT_EQ(own.size(), 1u);
  // With no leg index set the coupon's own index is used; setting the leg's index below overrides
  // it.
  EXPECT_EQ(own[0].market_index, MarketIndex(MarketIndex::TermSOFR3m));
  EXPECT_EQ(own[0].fixing_date, kStart);
  EXPECT_EQ(own[0].accrual_end, kMid);
  const auto& s = std::get<xva::FloatingCoupon>(own[0].evaluation_strategy);
  EXPECT_EQ(s.spread, 0.002);
  EXPECT_EQ(s.day_counter, DayCounter(DayCounter::Actual360));
  l.market_index = MarketIndex::TermSOFR6m;
  EXPECT_EQ(convert(l)[0].market_index, MarketIndex(MarketIndex::TermSOFR6m));
}

TEST(LegConversion, OvernightConventions) {
  FloatingRateCoupon<double> standard = floating(MarketIndex::SOFR);
  // Default conventions count as standard and convert; a two-day lookback is refused.
  ASSERT_OK(standard.set_overnight_conventions(OvernightCouponConventions{}));
  FloatingRateCoupon<double> lookback = floating(MarketIndex::SOFR);
  OvernightCouponConventions two;
  two.lookback_days = 2;
  ASSERT_OK(lookback.set_overnight_conventions(two));
  EXPECT_EQ(convert(leg({standard})).size(), 1u);
  // One nonstandard coupon refuses the whole leg, even after a standard one.
  auto refused = leg({standard, lookback}).into_contingent_claims("T");
  EXPECT_ERR(refused, NotImplementedErr,
             "Nonstandard overnight observation conventions are not supported by XVA claim "
             "conversion");
  // The first failing leg ends a list conversion.
  auto list = xva::into_contingent_claims({leg({standard}), leg({lookback})}, "T");
  EXPECT_ERR(list, NotImplementedErr,
             "Nonstandard overnight observation conventions are not supported by XVA claim "
             "conversion");
}

TEST(LegConversion, OptionCashflowAndCopies) {
  OptionEmbeddedCashflow<double> option{
      PayoffOps::max(PayoffOps::index(), PayoffOps::constant(0.0)), MarketIndex::VIX, 100.0};
  OptionEmbeddedCoupon<double> capped;
  capped.payoff = PayoffOps::min(PayoffOps::index(), PayoffOps::constant(0.05));
  capped.index = MarketIndex::TermSOFR3m;
  capped.notional = 1e6;
  capped.spread = 0.001;
  capped.accrual_start_date = kStart;
  capped.accrual_end_date = kMid;
  capped.payment_date = kMid;
  Leg<double> l = leg({option, capped, Redemption{1.0, kMid}});
  const auto claims = convert(l);
  ASSERT_EQ(claims.size(), 3u);
  // Paid and observed on the leg's end date whatever its position.
  EXPECT_EQ(claims[0].payment_date, kEnd);
  // The option sits first in the leg yet is paid and observed on kEnd, the leg's last date.
  EXPECT_EQ(std::get<xva::SpotPayoff>(claims[0].evaluation_strategy).observation_date, kEnd);
  EXPECT_EQ(claims[0].notional, 100.0);
  const auto& coupon = std::get<xva::PayoffCoupon>(claims[1].evaluation_strategy);
  // capped sets no day counter here, yet the strategy carries Actual/360.
  EXPECT_EQ(coupon.day_counter, DayCounter(DayCounter::Actual360));
  EXPECT_EQ(claims[1].fixing_date, kStart);
  // The claims keep their own payoff copies.
  std::get<OptionEmbeddedCoupon<double>>(l.cashflows[1]).payoff = PayoffOps::index();
  EXPECT_EQ(coupon.payoff, PayoffOps::min(PayoffOps::index(), PayoffOps::constant(0.05)));

  // No discount index until discount_index_ is set.
  EXPECT_FALSE(l.discount_index());
  l.discount_index_ = MarketIndex::collateral(currencies::Currency::EUR, currencies::Currency::USD);
  EXPECT_EQ(l.discount_index(),
            MarketIndex::collateral(currencies::Currency::EUR, currencies::Currency::USD));
}

}  // namespace
}  // namespace kestrix::instruments
