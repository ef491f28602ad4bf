// Claim preprocessing: past fixings filled in from the store, compression of fixed payments,
// and the request list with each claim's response position.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "support/result.hpp"
#include "xva/makecontigentclaim.hpp"
#include "xva/nettingset.hpp"
#include "xva/visitors/claimcompressionpreprocessor.hpp"
#include "xva/visitors/fixingpreprocessor.hpp"
#include "xva/visitors/preprocessorexecutor.hpp"

namespace kestrix::xva {
namespace {

using indices::MarketIndex;
using time::Date;
using time::DayCounter;

const Date kEval = Date::from_ymd(2026, 3, 10);
const DayCounter kCouponBasis(DayCounter::Actual360);
const DayCounter kTimeBasis(DayCounter::Actual365);

ContingentClaim coupon(MarketIndex index, Date start, Date end, Date pay) {
  MakeContingentClaim m;
  m.trade_id = "T";
  m.leg_id = 1;
  m.payment_date = pay;
  m.currency = currencies::Currency::USD;
  m.notional = 1.0;
  m.side = core::Side::LongReceive;
  m.evaluation_strategy = FloatingCoupon{0.0, kCouponBasis};
  m.market_index = index;
  m.fixing_date = start;
  m.accrual_start = start;
  m.accrual_end = end;
  return *std::move(m).build();
}

ContingentClaim fixed(double notional, core::Side side, double amount, Date pay) {
  MakeContingentClaim m;
  m.trade_id = "F";
  m.leg_id = 0;
  m.payment_date = pay;
  m.currency = currencies::Currency::USD;
  m.notional = notional;
  m.side = side;
  m.evaluation_strategy = FixedAmount{amount};
  return *std::move(m).build();
}

quotes::FixingStore daily(MarketIndex index, Date from, Date to, double rate) {
  quotes::FixingStore s;
  for (Date d = from; d < to; d += 1) EXPECT_OK(s.add_fixing(index, d, rate));
  return s;
}

TEST(FixingPreprocessing, TermFixing) {
  quotes::FixingStore store;
  ASSERT_OK(store.add_fixing(MarketIndex::TermSOFR3m, kEval - 1, 0.043));
  FixingPreprocessor p(store, kEval, kTimeBasis);
  ContingentClaim c = coupon(MarketIndex::TermSOFR3m, kEval - 1, kEval + 90, kEval + 90);
  p.process(c);
  EXPECT_EQ(c.fixing, 0.043);
  EXPECT_FALSE(c.simulation_request().forward);
  EXPECT_OK(p.check_complete());

  // Missing from the store: unchanged, and the run is refused for a live claim.
  ContingentClaim missing = coupon(MarketIndex::TermSOFR3m, kEval - 2, kEval + 90, kEval + 90);
  p.process(missing);
  EXPECT_FALSE(missing.fixing);
  auto r = p.check_complete();
  EXPECT_ERR(r, NotFoundErr, "Missing fixing for TermSOFR3m on " + (kEval - 2).to_string());

  // Fixed today: nothing to do.
  FixingPreprocessor q(store, kEval, kTimeBasis);
  ContingentClaim today = coupon(MarketIndex::TermSOFR3m, kEval, kEval + 90, kEval + 90);
  q.process(today);
  EXPECT_FALSE(today.fixing);
  EXPECT_OK(q.check_complete());
}

TEST(FixingPreprocessing, OvernightPeriods) {
  const double r = 0.05;
  const Date start = kEval - 10;
  FixingPreprocessor p(daily(MarketIndex::SOFR, kEval - 40, kEval, r), kEval, kTimeBasis);

  // Finished: the compounded daily fixings on the index's own Actual360.
  ContingentClaim done = coupon(MarketIndex::SOFR, kEval - 40, kEval - 5, kEval + 2);
  p.process(done);
  ASSERT_TRUE(done.fixing.has_value());
  EXPECT_NEAR(*done.fixing, (std::pow(1.0 + r / 360.0, 35) - 1.0) / (35.0 / 360.0), 1e-12);

  // Begun: the known growth since the start, the rest asked from the model.
  ContingentClaim running = coupon(MarketIndex::SOFR, start, kEval + 80, kEval + 80);
  p.process(running);
  ASSERT_TRUE(running.accrued.has_value());
  EXPECT_NEAR(running.accrued->first, std::pow(1.0 + r / 360.0, 10), 1e-14);
  EXPECT_EQ(running.accrued->second, start);
  EXPECT_EQ(running.accrual_start, kEval);
  const auto request = running.simulation_request();
  ASSERT_TRUE(request.forward.has_value());
  EXPECT_EQ(request.forward->observation_start, kEval);
  EXPECT_EQ(request.forward->observation_end, kEval + 80);
  EXPECT_OK(p.check_complete());

  // A begun range without any stored fixing would accrue nothing: refused.
  FixingPreprocessor empty(daily(MarketIndex::SOFR, kEval - 90, kEval - 50, r), kEval, kTimeBasis);
  ContingentClaim blind = coupon(MarketIndex::SOFR, start, kEval + 80, kEval + 80);
  empty.process(blind);
  EXPECT_ERR(empty.check_complete(), NotFoundErr,
             "Missing fixing for SOFR on " + start.to_string());
}

TEST(FixingPreprocessing, CompoundDailyFixings) {
  FixingPreprocessor p(daily(MarketIndex::SOFR, kEval - 3, kEval, 0.036), kEval, kTimeBasis);
  EXPECT_EQ(p.compound_daily_fixings(MarketIndex::ESTR, kEval - 3, kEval), std::nullopt);
  EXPECT_EQ(p.compound_daily_fixings(MarketIndex::SOFR, kEval, kEval + 3), 1.0);
  // Days before the first fixing earn nothing; the last fixing runs to the end.
  EXPECT_NEAR(
      *p.compound_daily_fixings(MarketIndex::SOFR, kEval - 5, kEval + 2),
      std::fma(0.036, 1 / 360.0, 1) * std::fma(0.036, 1 / 360.0, 1) * std::fma(0.036, 3 / 360.0, 1),
      1e-15);
}

TEST(ClaimCompression, MergesFixedPaymentsOfOneDate) {
  const Date pay = kEval + 30;
  std::vector<ContingentClaim> claims{
      fixed(100, core::Side::LongReceive, 0.01, pay), coupon(MarketIndex::SOFR, kEval, pay, pay),
      fixed(50, core::Side::PayShort, 0.02, pay), fixed(1, core::Side::LongReceive, 3.0, pay),
      fixed(7, core::Side::LongReceive, 1.0, pay + 1)};
  ClaimCompressionPreprocessor::compress(claims);
  ASSERT_EQ(claims.size(), 3u);
  EXPECT_EQ(claims[0].trade_id, "compressed");
  EXPECT_EQ(claims[0].notional, 1.0);
  EXPECT_EQ(std::get<FixedAmount>(claims[0].evaluation_strategy).amount, 3.0);
  EXPECT_EQ(claims[1].trade_id, "F");
  EXPECT_EQ(claims[1].payment_date, pay + 1);
  EXPECT_TRUE(std::holds_alternative<FloatingCoupon>(claims[2].evaluation_strategy));
}

TEST(PreprocessorExecution, PositionsExpiriesAndDiscounts) {
  CsaTerms csa;
  csa.collateral_index = MarketIndex::SOFR;
  csa.collateral_currency = currencies::Currency::USD;
  std::map<std::string, NettingSet> sets;
  const Date pay = kEval + 60;
  sets.emplace("A", NettingSet::with_csa_terms({fixed(1, core::Side::LongReceive, 1, pay),
                                                fixed(1, core::Side::LongReceive, 1, pay + 1),
                                                fixed(1, core::Side::LongReceive, 1, pay + 2)},
                                               csa));
  sets.emplace("B", NettingSet::with_csa_terms({fixed(1, core::Side::LongReceive, 1, pay + 3),
                                                coupon(MarketIndex::SOFR, kEval, pay + 4, pay + 4)},
                                               csa));
  std::vector<std::unique_ptr<ClaimPreprocessor>> pre;
  pre.push_back(std::make_unique<FixingPreprocessor>(quotes::FixingStore{}, kEval, kTimeBasis));
  PreprocessorExecutor exec(std::move(pre), false);
  exec.visit(sets);
  ASSERT_EQ(exec.requests().size(), 5u);
  std::size_t expected = 0;
  for (const auto& [name, set] : sets) {
    for (const ContingentClaim& c : set.claims) {
      ASSERT_EQ(c.response_index, expected);
      const SimulationRequest& r = exec.requests()[expected];
      EXPECT_EQ(r.expiry, c.payment_date);
      ASSERT_TRUE(r.discount.has_value());
      EXPECT_EQ(r.discount->market_index, MarketIndex(MarketIndex::SOFR));
      EXPECT_EQ(r.discount->date, c.payment_date);
      ++expected;
    }
  }
  EXPECT_TRUE(exec.requests()[4].forward.has_value());
  // A second visit starts the list again.
  exec.visit(sets);
  EXPECT_EQ(exec.requests().size(), 5u);
}

}  // namespace
}  // namespace kestrix::xva
