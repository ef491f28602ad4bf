// Claim preprocessing: past fixings filled in from the store, compression of fixed payments,
// and the request list with each claim's response position.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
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

// A fixing for every calendar day from `from` to `to`.
template <class Rate>
quotes::FixingStore daily(MarketIndex index, Date from, Date to, Rate rate) {
  quotes::FixingStore s;
  for (Date d = from; d < to; d += 1) EXPECT_OK(s.add_fixing(index, d, rate(d)));
  return s;
}

TEST(FixingPreprocessing, TermFixing) {
  quotes::FixingStore store;
  ASSERT_OK(store.add_fixing(MarketIndex::TermSOFR3m, kEval - 1, 0.043));
  FixingPreprocessor p(store, kEval);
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
  FixingPreprocessor q(store, kEval);
  ContingentClaim today = coupon(MarketIndex::TermSOFR3m, kEval, kEval + 90, kEval + 90);
  q.process(today);
  EXPECT_FALSE(today.fixing);
  EXPECT_OK(q.check_complete());
}

// The daily fixings of a SOFR period compound over the index's fixing days, each rate held to
// the next fixing day: rows on weekends and holidays are never read (here they hold 0.9).
TEST(FixingPreprocessing, OvernightPeriods) {
  const double r = 0.05;
  const Date presidents_day = Date::from_ymd(2026, 2, 16);
  auto weekdays = [&](Date d) {
    return d.weekday() == time::Weekday::Saturday || d.weekday() == time::Weekday::Sunday ||
                   d == presidents_day
               ? 0.9
               : r;
  };
  const auto growth = [&](int days) { return 1.0 + r * (days / 360.0); };
  FixingPreprocessor p(daily(MarketIndex::SOFR, kEval - 40, kEval, weekdays), kEval);

  // Finished, Thursday 2026-01-29 to Thursday 2026-03-05: 24 fixing days, of which 19 run one
  // day, four Fridays three and Friday 2026-02-13 four, over the holiday.
  ContingentClaim done = coupon(MarketIndex::SOFR, kEval - 40, kEval - 5, kEval + 2);
  p.process(done);
  ASSERT_TRUE(done.fixing.has_value());
  EXPECT_NEAR(*done.fixing,
              (std::pow(growth(1), 19) * std::pow(growth(3), 4) * growth(4) - 1.0) / (35.0 / 360.0),
              1e-12);

  // Begun on Saturday 2026-02-28: Friday's fixing serves from the start to Monday, then five
  // one-day and one three-day fixing up to the evaluation date; the model projects the rest.
  const Date start = kEval - 10;
  ContingentClaim running = coupon(MarketIndex::SOFR, start, kEval + 80, kEval + 80);
  p.process(running);
  ASSERT_TRUE(running.accrued.has_value());
  EXPECT_NEAR(running.accrued->first, growth(2) * std::pow(growth(1), 5) * growth(3), 1e-14);
  EXPECT_EQ(running.accrued->second, start);
  EXPECT_EQ(running.accrual_start, kEval);
  const auto request = running.simulation_request();
  ASSERT_TRUE(request.forward.has_value());
  EXPECT_EQ(request.forward->observation_start, kEval);
  EXPECT_EQ(request.forward->observation_end, kEval + 80);
  EXPECT_OK(p.check_complete());

  // Valued on Saturday 2026-03-14: Friday's fixing runs to Monday, where the projection starts.
  const Date saturday = kEval + 4;
  FixingPreprocessor weekend(daily(MarketIndex::SOFR, kEval - 40, saturday, weekdays), saturday);
  ContingentClaim later = coupon(MarketIndex::SOFR, start, kEval + 80, kEval + 80);
  weekend.process(later);
  ASSERT_TRUE(later.accrued.has_value());
  EXPECT_NEAR(later.accrued->first,
              growth(2) * std::pow(growth(1), 5) * growth(3) * std::pow(growth(1), 3) * growth(3),
              1e-14);
  EXPECT_EQ(later.accrual_start, saturday + 2);
  EXPECT_OK(weekend.check_complete());
}

// A fixing day the store lacks refuses the run with the coupon pricer's message, the first one
// of a range without any fixing included; a missing weekend row is no gap.
TEST(FixingPreprocessing, MissingOvernightFixingDays) {
  const Date start = kEval - 10;
  struct Row {
    const char* name;
    Date from, to;
    std::optional<Date> removed;
    std::optional<Date> missing;
  };
  const Row rows[] = {
      {"NoneInRange", kEval - 90, kEval - 50, std::nullopt, Date::from_ymd(2026, 2, 27)},
      {"Wednesday", kEval - 40, kEval, Date::from_ymd(2026, 3, 4), Date::from_ymd(2026, 3, 4)},
      {"LastDay", kEval - 40, kEval - 1, std::nullopt, Date::from_ymd(2026, 3, 9)},
      {"Saturday", kEval - 40, kEval, Date::from_ymd(2026, 3, 7), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    quotes::FixingStore store;
    for (Date d = row.from; d < row.to; d += 1) {
      if (d != row.removed) {
        ASSERT_OK(store.add_fixing(MarketIndex::SOFR, d, 0.05));
      }
    }
    FixingPreprocessor p(store, kEval);
    ContingentClaim running = coupon(MarketIndex::SOFR, start, kEval + 80, kEval + 80);
    p.process(running);
    if (row.missing) {
      EXPECT_ERR(p.check_complete(), NotFoundErr,
                 "Missing SOFR overnight fixing for " + row.missing->to_string());
      EXPECT_FALSE(running.accrued);
    } else {
      EXPECT_OK(p.check_complete());
      EXPECT_TRUE(running.accrued);
    }
  }
  // A claim paid by the evaluation date needs no fixing.
  FixingPreprocessor paid(quotes::FixingStore{}, kEval);
  ContingentClaim gone = coupon(MarketIndex::SOFR, kEval - 40, kEval - 5, kEval);
  paid.process(gone);
  EXPECT_OK(paid.check_complete());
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
  pre.push_back(std::make_unique<FixingPreprocessor>(quotes::FixingStore{}, kEval));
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
