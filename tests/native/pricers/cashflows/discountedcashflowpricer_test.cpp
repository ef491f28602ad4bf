// The discounted-cashflow pricer: closed forms on curves of given discount factors, anchored and
// overnight fixings, currency conversion and curve search, fair rates and cashflow tables, par
// repricing on a bootstrapped OIS curve, and sensitivities against central differences.
#include "pricers/cashflows/discountedcashflowpricer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <cmath>
#include <string>
#include <vector>

#include "ad/tape.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "dcfmarket.hpp"
#include "instruments/cashflows/overnightrate.hpp"
#include "instruments/rates/makeovernightindexswap.hpp"
#include "pricers/cashflows/flowgather.hpp"
#include "quotes/fixingstore.hpp"
#include "quotes/scenario.hpp"
#include "support/result.hpp"

namespace kestrix::pricers {
namespace {

using namespace testing;
using core::Request;
using K = core::Request::Kind;
using SwapTrade = instruments::SwapTrade<ad::Dual>;
using SwapPricer = DiscountedCashflowPricer<SwapTrade>;

// TermSOFR3m is the projection index of the term-rate tests. It has its own given curve and a
// stored fixing for 2024-12-16.
const MarketIndex kTerm = MarketIndex::TermSOFR3m;

// The entries are factors at the curve_dates pillars, each vector starting at 1.0 on the reference
// date. The term factors lie below SOFR's, so a leg projected on the term curve but discounted on
// SOFR sees two different curves.
const std::vector<double> kSofrDfs{1.0, 0.96, 0.925, 0.80};
const std::vector<double> kTermDfs{1.0, 0.955, 0.915, 0.79};
const std::vector<double> kEstrDfs{1.0, 0.975, 0.95, 0.88};

// The swap's index is the second leg's market index, falling back to SOFR when that leg has none.
// The swap's currency is the first leg's. Every trade has notional 1e6, trade date kToday and side
// LongReceive.
SwapTrade swap_of(Leg first, Leg second, const std::string& id = "SWP") {
  const MarketIndex index = second.market_index.value_or(MarketIndex::SOFR);
  const Currency currency = first.currency();
  return SwapTrade{
      instruments::Swap<ad::Dual>(id, std::move(first), std::move(second), index, currency), 1e6,
      kToday, core::Side::LongReceive};
}

// Given curves for SOFR, TermSOFR3m and ESTR, FX EUR/USD and stored term and overnight fixings.
core::PricingContext given_context(double eur_usd = 1.1) {
  // The three curves get distinct label prefixes, so their sensitivity rows never share a key.
  // EqualLabelsOfTwoCurvesAreSummed compares against this context.
  core::ConstructedElementStore store;
  store.discount_curves.emplace(MarketIndex::SOFR,
                                given_curve(MarketIndex::SOFR, curve_dates(), kSofrDfs, "SOFR_"));
  store.discount_curves.emplace(kTerm, given_curve(kTerm, curve_dates(), kTermDfs, "TERM_"));
  store.discount_curves.emplace(MarketIndex::ESTR,
                                given_curve(MarketIndex::ESTR, curve_dates(), kEstrDfs, "ESTR_"));
  quotes::FxStore fx;
  // One EUR is worth eur_usd USD. NonBaseLegIsConvertedWithItsOwnFxRow expects the EUR leg's value
  // multiplied by this rate.
  EXPECT_OK(fx.add_fx_rate(Currency::EUR, Currency::USD, eur_usd));
  quotes::FixingStore fixings;
  // This is the fixing of the term coupon that started 2024-12-16. Without it,
  // StartedTermCouponIsAnchoredToItsFixing fails at resolution.
  EXPECT_OK(fixings.add_fixing(kTerm, Date::from_ymd(2024, 12, 16), 0.0433));
  // These are SOFR fixings for the business days from Monday 2025-01-06 to Tuesday 2025-01-14,
  // skipping the weekend of the 11th and 12th. No fixing is stored for the 15th.
  for (int day : {6, 7, 8, 9, 10, 13, 14}) {
    EXPECT_OK(fixings.add_fixing(MarketIndex::SOFR, Date::from_ymd(2025, 1, day), 0.0431));
  }
  // The quote store is empty and there are no curve configurations, so only the three constructed
  // curves are available for pricing.
  return core::PricingContext()
      .with_quote_store(quotes::QuoteStore(kToday))
      .with_fixing_store(std::move(fixings))
      .with_fx_store(std::move(fx))
      .with_constructed_elements(std::move(store));
}

// Each call uses a fresh pricer. With csa set, both the policy and its curve come from
// context.csa_policy(); otherwise the pricer keeps the policy it was built with. The base view
// applies no scenario shock.
template <class Trade>
utils::Result<core::EvaluationResults> run(const Trade& trade, std::vector<core::Request> requests,
                                           const core::PricingContext& context, bool csa = false) {
  DiscountedCashflowPricer<Trade> pricer;
  if (csa)
    pricer.set_discount_policy(
        std::make_unique<core::SingleCurveCSADiscountPolicy>(context.csa_policy()));
  return pricer.evaluate(trade, requests, core::MarketView::base(context));
}

// On failure this records a test failure and returns NAN, so any comparison the caller makes with
// the value also fails.
double value_of(const SwapTrade& trade, const core::PricingContext& context, bool csa = false) {
  auto got = run(trade, {K::Value}, context, csa);
  EXPECT_OK(got);
  return got ? got->price.value_or(NAN) : NAN;
}

// ---- Closed forms on given discount factors ----------------------------------------------------

TEST(DiscountedCashflowPricer, ClosedFormsOnGivenDiscountFactors) {
  const core::PricingContext context = given_context();
  const auto sofr = plain_curve(curve_dates(), kSofrDfs);
  const auto term = plain_curve(curve_dates(), kTermDfs);
  const double n = 1e6;
  const double c = 0.041;

  // Quarterly over two years, and monthly over 33 years: more factors read than the pricer keeps
  // in its evaluation's stack buffer.
  for (const auto& [months, count] : {std::pair{3, 8}, std::pair{1, 400}}) {
    SCOPED_TRACE(count);
    const std::vector<Date> dates = period_dates(Date::from_ymd(2025, 2, 17), months, count);
    // Fixed leg: sum of s * c * tau * N * DF (pay side), discounted on its market index's curve.
    Leg fixed = fixed_leg(c, dates, n, core::Side::PayShort);
    // Setting SOFR as the fixed leg's index makes it discount on the SOFR curve, as the expected
    // sum assumes.
    fixed.market_index = MarketIndex::SOFR;
    // Floating leg: simple forwards (DF(start)/DF(end) - 1)/tau of the projection curve.
    Leg floating = floating_leg(kTerm, 0.0015, dates, n, core::Side::LongReceive);
    SwapTrade trade = swap_of(std::move(fixed), std::move(floating));

    double expected_fixed = 0.0;
    double expected_floating = 0.0;
    // tau uses Actual/360, as fixed_leg's coupons do. The forward reads the term curve, while
    // every flow is discounted on SOFR.
    for (std::size_t i = 1; i < dates.size(); ++i) {
      const double tau =
          time::DayCounter(time::DayCounter::Actual360).year_fraction(dates[i - 1], dates[i]);
      const double df = *sofr.discount_factor(dates[i]);
      // The fixed leg is PayShort, so its flows enter the expected value with a minus sign.
      expected_fixed -= c * tau * n * df;
      const double forward =
          (*term.discount_factor(dates[i - 1]) / *term.discount_factor(dates[i]) - 1.0) / tau;
      expected_floating += (forward + 0.0015) * tau * n * df;
    }
    // Under the CSA policy both legs discount on SOFR.
    auto got = run(trade, {K::Value, K::Cashflows}, context, true);
    ASSERT_OK(got);
    EXPECT_NEAR(*got->price, expected_fixed + expected_floating, 1e-7);

    // The fixings written into the coupons are the simple forwards and the table reports them.
    const core::CashflowsTable& table = *got->cashflows;
    // There is one row per coupon, the fixed leg's count rows first. Row count is therefore the
    // first floating coupon.
    ASSERT_EQ(table.size(), 2u * count);
    const double tau0 =
        time::DayCounter(time::DayCounter::Actual360).year_fraction(dates[0], dates[1]);
    const double forward0 =
        (*term.discount_factor(dates[0]) / *term.discount_factor(dates[1]) - 1.0) / tau0;
    // The first floating period starts 2025-02-17, after today, so its fixing is the projected
    // simple forward rather than a stored fixing.
    EXPECT_NEAR(*table.fixing[count], forward0, 1e-14);
    const auto& coupon =
        std::get<instruments::FloatingRateCoupon<ad::Dual>>(trade.swap.legs[1].cashflows[0]);
    // The trade passed to run reports the same fixing on its first floating coupon after the
    // evaluation.
    EXPECT_NEAR(coupon.fixing()->value(), forward0, 1e-14);
  }
}

TEST(DiscountedCashflowPricer, EqualFlowsPaidAndReceivedCancel) {
  const core::PricingContext context = given_context();
  const std::vector<Date> dates = period_dates(Date::from_ymd(2025, 3, 17), 6, 6);
  // The two legs have the same index, spread, dates and notional, with opposite sides and ids 0
  // and 1. Each also repays 1e6 at the last date.
  Leg receive = floating_leg(kTerm, 0.001, dates, 1e6, core::Side::LongReceive, Currency::USD, 0);
  Leg pay = floating_leg(kTerm, 0.001, dates, 1e6, core::Side::PayShort, Currency::USD, 1);
  receive.cashflows.emplace_back(instruments::Redemption{1e6, dates.back()});
  pay.cashflows.emplace_back(instruments::Redemption{1e6, dates.back()});
  SwapTrade trade = swap_of(receive, pay);
  // Under the CSA policy both legs discount on SOFR, so identical flows of opposite sign sum to
  // zero up to rounding.
  EXPECT_NEAR(value_of(trade, context, true), 0.0, 1e-9);
  // Swapping the sides flips the value.
  SwapTrade one = swap_of(receive, fixed_leg(0.03, dates, 1e6, core::Side::PayShort));
  SwapTrade other = swap_of(pay, fixed_leg(0.03, dates, 1e6, core::Side::LongReceive));
  EXPECT_NEAR(value_of(one, context, true), -value_of(other, context, true), 1e-8);
}

// ---- Fixings ------------------------------------------------------------------------------

TEST(DiscountedCashflowPricer, StartedTermCouponIsAnchoredToItsFixing) {
  core::PricingContext context = given_context();
  const auto sofr = plain_curve(curve_dates(), kSofrDfs);
  // The coupon accrues from 2024-12-16 to 2025-03-17, which is 91 days and tau = 91/360. It
  // started before today, so it takes the stored fixing of its start date. The fixed leg's rate is
  // 0, so only this coupon carries value.
  const Date start = Date::from_ymd(2024, 12, 16);
  const Date end = Date::from_ymd(2025, 3, 17);
  Leg floating =
      floating_leg(kTerm, 0.0, {start, end}, 1e6, core::Side::LongReceive, Currency::USD, 0);
  SwapTrade trade =
      swap_of(fixed_leg(0.0, {kToday, end}, 1e6, core::Side::PayShort), std::move(floating));
  const double tau = time::DayCounter(time::DayCounter::Actual360).year_fraction(start, end);
  EXPECT_NEAR(value_of(trade, context, true), 0.0433 * tau * 1e6 * *sofr.discount_factor(end),
              1e-7);

  // Without the stored fixing the market request fails at resolution.
  core::PricingContext missing =
      core::PricingContext(context).with_fixing_store(quotes::FixingStore());
  auto failed = run(trade, {K::Value}, missing, true);
  ASSERT_ERR(failed, NotFoundErr, "Index TermSOFR3m not found in fixings data.");
}

TEST(DiscountedCashflowPricer, OvernightCouponCompoundsPastFixingsThenProjects) {
  const core::PricingContext context = given_context();
  const auto sofr = plain_curve(curve_dates(), kSofrDfs);
  const Date start = Date::from_ymd(2025, 1, 6);
  const Date end = Date::from_ymd(2025, 4, 7);
  // The coupon accrues from 2025-01-06 to 2025-04-07, which is 91 days, matching t = 91/360 below.
  // It starts before today, so part of it is already fixed.
  instruments::FloatingRateCoupon<ad::Dual> coupon(MarketIndex::SOFR, 1e6, 0.0, start, end, end);
  // The default conventions make this an overnight compounded coupon, so the stored daily fixings
  // apply.
  ASSERT_OK(coupon.set_overnight_conventions({}));
  Leg floating = leg_of(Currency::USD, core::Side::LongReceive, 1);
  floating.market_index = MarketIndex::SOFR;
  floating.cashflows.emplace_back(coupon);
  SwapTrade trade =
      swap_of(fixed_leg(0.0, {kToday, end}, 1e6, core::Side::PayShort), std::move(floating));

  // Six one-day and one three-day (Friday to Monday) periods at the stored 4.31%, then the curve
  // from today to the end, which telescopes to DF(today)/DF(end).
  const double f = 0.0431;
  // The compounding runs from 6 to 15 January. Periods from the 6th to the 10th, 13th and 14th
  // last one day each, and the 10th to the 13th lasts three days. That gives six one-day periods
  // and one three-day period, all at 4.31%.
  const double past = std::pow(1.0 + f / 360.0, 6) * (1.0 + 3.0 * f / 360.0);
  const double t = 91.0 / 360.0;
  // DF(today) is 1.0, so the projected part from today to the end is 1/DF(end). The rate
  // annualises the total growth, past times projected, over the full 91 days.
  const double rate = (past / *sofr.discount_factor(end) - 1.0) / t;
  EXPECT_NEAR(value_of(trade, context, true), rate * t * 1e6 * *sofr.discount_factor(end), 1e-6);

  // The store lacks the fixing for Friday 2025-01-10, the only date missing from the compounding
  // window, so the error names that date.
  quotes::FixingStore fewer;
  for (int day : {6, 7, 8, 9, 13, 14})
    ASSERT_OK(fewer.add_fixing(MarketIndex::SOFR, Date::from_ymd(2025, 1, day), f));
  auto failed = run(trade, {K::Value},
                    core::PricingContext(context).with_fixing_store(std::move(fewer)), true);
  EXPECT_ERR(failed, NotFoundErr, "Missing SOFR overnight fixing for 2025-01-10");
}

// Consecutive overnight coupons share their boundary days, some of them holidays (MLK Day, a
// Saturday, Memorial Day, Independence Day): each coupon still takes its own rate, the one it
// gives alone on the same curve.
TEST(DiscountedCashflowPricer, OvernightCouponsOnHolidayBoundariesTakeTheirOwnRates) {
  const core::PricingContext context = given_context();
  const auto sofr = plain_curve(curve_dates(), kSofrDfs);
  // Eight dates bound seven consecutive coupons, each ending where the next begins. All of them
  // start after today.
  const std::vector<Date> dates{
      Date::from_ymd(2025, 1, 17), Date::from_ymd(2025, 1, 20), Date::from_ymd(2025, 2, 15),
      Date::from_ymd(2025, 3, 17), Date::from_ymd(2025, 4, 17), Date::from_ymd(2025, 5, 26),
      Date::from_ymd(2025, 7, 4),  Date::from_ymd(2025, 8, 15)};
  Leg floating = floating_leg(MarketIndex::SOFR, 0.0, dates, 1e6, core::Side::LongReceive);
  std::vector<double> expected;
  // Each coupon is reproduced as a double coupon with the same dates and default conventions. It
  // is priced on the plain SOFR curve with a fixing lookup that never finds one. This works
  // because every coupon starts on or after 2025-01-17.
  for (auto& cashflow : floating.cashflows) {
    auto& coupon = std::get<instruments::FloatingRateCoupon<ad::Dual>>(cashflow);
    ASSERT_OK(coupon.set_overnight_conventions({}));
    instruments::FloatingRateCoupon<double> plain(MarketIndex::SOFR, 1e6, 0.0,
                                                  coupon.accrual_start_date,
                                                  coupon.accrual_end_date, coupon.payment_date);
    ASSERT_OK(plain.set_overnight_conventions({}));
    auto rate = plain.overnight_rate_with_fixing_policy(
        kToday, true, [&](Date d) { return sofr.discount_factor(d); },
        [](Date) { return std::optional<double>(); }, kToday);
    ASSERT_OK(rate);
    expected.push_back(*rate);
  }
  const SwapTrade trade = swap_of(
      fixed_leg(0.0, {kToday, dates.back()}, 1e6, core::Side::PayShort), std::move(floating));
  auto got = run(trade, {K::Value, K::Cashflows}, context, true);
  ASSERT_OK(got);
  // Row 0 is the fixed leg's single coupon, so floating coupon i sits in row i + 1.
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(*got->cashflows->fixing[i + 1], expected[i], 1e-14) << dates[i].to_string();
}

// The fixings asked for are those each overnight coupon lists, whatever the coupons' order: a
// coupon that lists none leaves out only later coupons of the same lookback, and a lookback that
// reaches back before today brings its own dates.
TEST(DiscountedCashflowPricer, AsksForTheFixingsEachOvernightCouponLists) {
  struct Row {
    int start_day;  // in January 2025
    std::int32_t lookback;
  };
  // The start days run out of date order. The coupons of the 16th and 20th without lookback, and
  // of the 17th with a five-day lookback, test what each coupon asks for, as the comment above the
  // test describes.
  const Row rows[] = {{16, 0}, {6, 0}, {17, 5}, {20, 0}, {9, 2}};
  Leg floating = leg_of(Currency::USD, core::Side::LongReceive, 1);
  floating.market_index = MarketIndex::SOFR;
  std::vector<core::FixingRequest> expected;
  for (const Row& row : rows) {
    const Date start = Date::from_ymd(2025, 1, row.start_day);
    // Adding 91 days gives every coupon an end date in April 2025.
    const Date end = start + 91;
    instruments::FloatingRateCoupon<ad::Dual> coupon(MarketIndex::SOFR, 1e6, 0.0, start, end, end);
    instruments::OvernightCouponConventions conventions;
    conventions.lookback_days = row.lookback;
    ASSERT_OK(coupon.set_overnight_conventions(conventions));
    // Each coupon's own fixing dates relative to today are appended in coupon order. The request
    // must list exactly these, in the same order.
    auto dates = coupon.overnight_fixing_dates(kToday);
    ASSERT_OK(dates);
    for (Date d : *dates) expected.push_back({MarketIndex::SOFR, d, true});
    floating.cashflows.emplace_back(std::move(coupon));
  }
  const SwapTrade trade =
      swap_of(fixed_leg(0.0, {kToday, Date::from_ymd(2025, 4, 17)}, 1e6, core::Side::PayShort),
              std::move(floating));
  // The explicit date and flag ask for the trade's fixing requirements as of today.
  const auto request = DiscountedCashflowPricer<SwapTrade>().market_data_request(trade, kToday, true);
  ASSERT_TRUE(request && request->fixings_request);
  // 7 days since the 6th, 3 of the 17th's lookback, 6 since the 9th less two days.
  EXPECT_EQ(expected.size(), 16U);
  EXPECT_EQ(*request->fixings_request, expected);
}

// Unanchored, a coupon that started before the curve's reference date takes the forward from that
// date to its end, paid over its whole accrual period; one that ended by then takes the curve's
// first daily rate.
TEST(DiscountedCashflowPricer, UnanchoredStartedCouponsProjectFromTheCurveStart) {
  core::PricingContext context = given_context();
  // With anchoring off, the pricer projects even coupons that have started or ended instead of
  // reading stored fixings.
  context.anchor_fixings = false;
  const auto sofr = plain_curve(curve_dates(), kSofrDfs);
  const auto term = plain_curve(curve_dates(), kTermDfs);
  const time::DayCounter act360(time::DayCounter::Actual360);
  // A coupon that ended on or before today projects over the single day from today to tomorrow,
  // the curve's first daily rate.
  const Date next = Date::from_ymd(2025, 1, 16);
  const Date december = Date::from_ymd(2024, 12, 16);
  const Date october = Date::from_ymd(2024, 10, 15);
  const Date march = Date::from_ymd(2025, 3, 17);
  const Date april = Date::from_ymd(2025, 4, 7);
  struct Row {
    const char* name;
    MarketIndex index;
    Date start, end;
    std::optional<instruments::OvernightCouponConventions> conventions;
    Date from, to;  // the projection window
  };
  const std::vector<Row> rows{
      {"TermStarted", kTerm, december, march, std::nullopt, kToday, march},
      {"TermEndedToday", kTerm, october, kToday, std::nullopt, kToday, next},
      {"OvernightStarted", MarketIndex::SOFR, december, april, instruments::OvernightCouponConventions{},
       kToday, april},
      {"OvernightStartedDaily", MarketIndex::SOFR, december, april,
       instruments::OvernightCouponConventions{.compound_spread_daily = true}, kToday, april},
      {"OvernightEndedToday", MarketIndex::SOFR, october, kToday,
       instruments::OvernightCouponConventions{}, kToday, next},
  };
  // Each row prices as its own trade against a zero-rate fixed leg, so the price is that one
  // floating coupon alone.
  for (const Row& row : rows) {
    instruments::FloatingRateCoupon<ad::Dual> coupon(row.index, 1e6, 0.0, row.start, row.end, row.end);
    if (row.conventions) {
      ASSERT_TRUE(coupon.set_overnight_conventions(*row.conventions));
    }
    Leg floating = leg_of(Currency::USD, core::Side::LongReceive, 1);
    floating.market_index = row.index;
    floating.cashflows.emplace_back(coupon);
    const SwapTrade trade = swap_of(fixed_leg(0.0, {kToday, march}, 1e6, core::Side::PayShort),
                                    std::move(floating));
    // Term coupons project on the term curve and SOFR coupons on SOFR. Under CSA every flow
    // discounts on SOFR.
    const auto& curve = row.index == kTerm ? term : sofr;
    const double forward =
        (*curve.discount_factor(row.from) / *curve.discount_factor(row.to) - 1.0) /
        act360.year_fraction(row.from, row.to);
    auto got = run(trade, {K::Value, K::Cashflows}, context, true);
    ASSERT_OK(got) << row.name;
    // The fixing is read from row 1, since row 0 holds the fixed coupon.
    EXPECT_NEAR(*got->cashflows->fixing[1], forward, 1e-14) << row.name;
    // The forward from the window is paid over the coupon's whole accrual. For TermStarted, the
    // rate projected from 2025-01-15 to 2025-03-17 accrues over the 91 days from 2024-12-16.
    EXPECT_NEAR(*got->price,
                forward * act360.year_fraction(row.start, row.end) * 1e6 *
                    *sofr.discount_factor(row.end),
                1e-7)
        << row.name;
  }
}

// Flows paid before the evaluation date have left the trade; flows paid on it still count.
TEST(DiscountedCashflowPricer, SeasonedTradesValueWithoutTheirPaidFlows) {
  const core::PricingContext context = given_context();
  // These are nine quarterly dates from 2024-07-15 to 2026-07-15, eight periods in all.
  const std::vector<Date> all = period_dates(Date::from_ymd(2024, 7, 15), 3, 8);
  // The coupon of 2024-10-15 to 2025-01-15 is paid today and needs its fixing of 2024-10-15.
  quotes::FixingStore fixings;
  // Only the fixing for 2024-10-15 is stored. The floating coupon paid today needs it, and a
  // coupon still in the trade would fail without it.
  ASSERT_OK(fixings.add_fixing(kTerm, Date::from_ymd(2024, 10, 15), 0.045));
  const core::PricingContext with_fixing =
      core::PricingContext(context).with_fixing_store(std::move(fixings));

  // The coupons paid on 2024-10-15 (whose fixing of 2024-07-15 is not stored) have left the trade.
  SwapTrade seasoned = swap_of(fixed_leg(0.04, all, 1e6, core::Side::PayShort),
                               floating_leg(kTerm, 0.0, all, 1e6, core::Side::LongReceive));
  // Dropping the first date leaves eight dates whose first coupon runs from 2024-10-15 to
  // 2025-01-15. The two trades should then hold the same unpaid flows.
  SwapTrade fresh = swap_of(
      fixed_leg(0.04, std::vector<Date>(all.begin() + 1, all.end()), 1e6, core::Side::PayShort),
      floating_leg(kTerm, 0.0, std::vector<Date>(all.begin() + 1, all.end()), 1e6,
                   core::Side::LongReceive));
  auto seasoned_got =
      run(seasoned, {K::Value, K::Cashflows, Request::fair_rate(0)}, with_fixing, true);
  auto fresh_got = run(fresh, {K::Value, K::Cashflows, Request::fair_rate(0)}, with_fixing, true);
  ASSERT_OK(seasoned_got);
  ASSERT_OK(fresh_got);
  // Value, fair rate and table size all agree. The first table row is paid today, so flows on the
  // evaluation date are kept.
  EXPECT_NEAR(*seasoned_got->price, *fresh_got->price, 1e-9);
  EXPECT_NEAR(*seasoned_got->fair_rate, *fresh_got->fair_rate, 1e-15);
  EXPECT_EQ(seasoned_got->cashflows->size(), fresh_got->cashflows->size());
  EXPECT_EQ(seasoned_got->cashflows->payment_date.front(), kToday);

  // A deposit whose disbursement was paid last month values as its repayment alone.
  using DepositTrade = instruments::FixedRateDepositTrade<ad::Dual>;
  const auto sofr = plain_curve(curve_dates(), kSofrDfs);
  const Date start = Date::from_ymd(2024, 12, 16);
  const Date maturity = Date::from_ymd(2025, 6, 16);
  // The deposit leg receives a 4% coupon from 2024-12-16 to 2025-06-16, which is 182 days. A
  // disbursement on the start date and a redemption at maturity are then added.
  Leg leg = fixed_leg(0.04, {start, maturity}, 1e6, core::Side::LongReceive);
  // The leg is discounted explicitly on SOFR, and the run below sets no CSA policy.
  leg.discount_index_ = MarketIndex::SOFR;
  leg.cashflows.emplace_back(instruments::Disbursement{1e6, start});
  leg.cashflows.emplace_back(instruments::Redemption{1e6, maturity});
  DepositTrade deposit{instruments::FixedRateDeposit<ad::Dual>(leg, "DEP", MarketIndex::SOFR, 100.0,
                                                               start, maturity, Currency::USD),
                       1e6, start, core::Side::LongReceive};
  auto got = run(deposit, {K::Value, K::Cashflows}, context);
  ASSERT_OK(got);
  const double tau = time::DayCounter(time::DayCounter::Actual360).year_fraction(start, maturity);
  // Only the coupon and the redemption remain, both paid at maturity: (1 + 0.04 * 182/360) * 1e6 *
  // DF(maturity).
  EXPECT_NEAR(*got->price, (1.0 + 0.04 * tau) * 1e6 * *sofr.discount_factor(maturity), 1e-7);
  // The table has two rows, the coupon and the redemption; the disbursement paid before today is
  // gone.
  EXPECT_EQ(got->cashflows->size(), 2u);
}

// ---- Currencies and curves ----------------------------------------------------------------

TEST(DiscountedCashflowPricer, NonBaseLegIsConvertedWithItsOwnFxRow) {
  const core::PricingContext context = given_context(1.1);
  const auto estr = plain_curve(curve_dates(), kEstrDfs);
  const Date end = Date::from_ymd(2026, 7, 15);
  // The EUR leg receives 2% plus its notional at the end and is discounted on ESTR. The USD leg's
  // rate is 0, so all value comes from the EUR leg.
  Leg eur = fixed_leg(0.02, {kToday, end}, 1e6, core::Side::LongReceive, Currency::EUR, 0);
  eur.cashflows.emplace_back(instruments::Redemption{1e6, end});
  eur.market_index = MarketIndex::ESTR;
  Leg usd = fixed_leg(0.0, {kToday, end}, 1e6, core::Side::PayShort, Currency::USD, 1);
  usd.market_index = MarketIndex::SOFR;
  SwapTrade trade = swap_of(eur, usd);
  const double tau = time::DayCounter(time::DayCounter::Actual360).year_fraction(kToday, end);
  // This is the EUR leg's value in euros, before conversion.
  const double in_eur = (1.0 + 0.02 * tau) * 1e6 * *estr.discount_factor(end);
  auto got = run(trade, {K::Value, K::Sensitivities}, context);
  ASSERT_OK(got);
  // The price is the EUR value converted at 1.1. Its derivative with respect to the EUR/USD rate
  // is therefore the EUR value itself, which the FX row must report.
  EXPECT_NEAR(*got->price, 1.1 * in_eur, 1e-7);
  const auto& keys = got->sensitivities->instrument_keys;
  auto fx_row = std::ranges::find(keys, std::string("EUR/USD"));
  ASSERT_NE(fx_row, keys.end());
  EXPECT_NEAR(got->sensitivities->exposure[static_cast<std::size_t>(fx_row - keys.begin())], in_eur,
              1e-6);

  // Without FX rates the conversion fails with the store's missing-path error.
  auto failed =
      run(trade, {K::Value}, core::PricingContext(context).with_fx_store(quotes::FxStore()));
  EXPECT_ERR(failed, NotFoundErr, "No exchange rate path between EUR and USD");
}

// The market request lists each curve once (legs' own indices, then the policy's) and each leg's
// currency, then a counter-currency check for each leg the policy discounts on a collateral curve;
// a leg the policy refuses adds neither.
TEST(DiscountedCashflowPricer, MarketRequestListsCurvesOnceThenCollateralFxChecks) {
  const Date end = Date::from_ymd(2026, 7, 15);
  Leg eur = fixed_leg(0.02, {kToday, end}, 1e6, core::Side::LongReceive, Currency::EUR, 0);
  eur.market_index = MarketIndex::ESTR;
  Leg usd = fixed_leg(0.0, {kToday, end}, 1e6, core::Side::PayShort, Currency::USD, 1);
  usd.market_index = MarketIndex::SOFR;
  const SwapTrade trade = swap_of(eur, usd);
  // This collects the requested curve indices in request order and checks that each request asks
  // for a discount curve.
  const auto curves_of = [](const core::MarketDataRequest& request) {
    std::vector<MarketIndex> out;
    for (const auto& wanted : *request.constructed_elements_request) {
      EXPECT_EQ(wanted.kind, core::ConstructedElementRequest::Kind::DiscountCurve);
      out.push_back(wanted.market_index);
    }
    return out;
  };
  // This is the collateral curve index for EUR flows collateralised in USD, which the CSA policy
  // requests for the EUR leg.
  const MarketIndex eur_collateral = MarketIndex::collateral(Currency::EUR, Currency::USD);

  SwapPricer csa;
  csa.set_discount_policy(
      std::make_unique<core::SingleCurveCSADiscountPolicy>(MarketIndex::SOFR, Currency::USD));
  const auto with_csa = csa.market_data_request(trade);
  // Both legs are fixed, so no fixings are requested.
  ASSERT_TRUE(with_csa && with_csa->fx_request && !with_csa->fixings_request);
  EXPECT_EQ(curves_of(*with_csa),
            (std::vector<MarketIndex>{MarketIndex::ESTR, MarketIndex::SOFR, eur_collateral}));
  // The FX list holds each leg's currency in leg order, then one counter-currency check for the
  // EUR leg discounted on the collateral curve.
  EXPECT_EQ(*with_csa->fx_request, (std::vector<core::FxRequest>{{Currency::EUR, {}, {}},
                                                                {Currency::USD, {}, {}},
                                                                {Currency::EUR, Currency::USD, {}}}));

  SwapPricer refusing;
  // Under this policy only the two legs' own indices and two currency entries remain, with no
  // collateral curve and no counter-currency check.
  refusing.set_discount_policy(std::make_unique<core::FixedIncomeDiscountPolicy>(false));
  const auto refused = refusing.market_data_request(trade);
  ASSERT_TRUE(refused && refused->fx_request);
  EXPECT_EQ(curves_of(*refused), (std::vector<MarketIndex>{MarketIndex::ESTR, MarketIndex::SOFR}));
  EXPECT_EQ(refused->fx_request->size(), 2U);
}

// Each case gives two legs and the error kind and message that pricing them without a CSA policy
// must produce. The name becomes the instantiated test's suffix.
struct SearchCase {
  const char* name;
  Leg first;
  Leg second;
  utils::ErrorKind kind;
  const char* message;
};

class CurrencySearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(CurrencySearch, Outcomes) {
  const SearchCase& c = GetParam();
  // No CSA policy is set, so each leg's discount curve comes from the pricer's own search in the
  // given context.
  auto got = run(swap_of(c.first, c.second), {K::Value}, given_context());
  EXPECT_ERR(got, c.kind, c.message);
}

// The dates define a single semiannual period from 2025-03-17 to 2025-09-15.
const std::vector<Date> kSearchDates{Date::from_ymd(2025, 3, 17), Date::from_ymd(2025, 9, 15)};

// This builds a paying 3% fixed leg with id 0 and no market index, so its discounting relies on
// the currency search.
Leg plain_leg(Currency currency = Currency::USD) {
  return fixed_leg(0.03, kSearchDates, 1e6, core::Side::PayShort, currency, 0);
}
// This builds a receiving floating leg with id 1 on index, whose discount index is set explicitly
// or left unset.
Leg floating_on(const MarketIndex& index, std::optional<MarketIndex> discount,
                Currency currency = Currency::USD) {
  Leg leg = floating_leg(index, 0.0, kSearchDates, 1e6, core::Side::LongReceive, currency, 1);
  leg.discount_index_ = std::move(discount);
  return leg;
}
// This is a floating leg whose market index is removed, which the pricer rejects for floating
// coupons.
Leg without_index() {
  Leg leg = floating_on(kTerm, std::nullopt);
  leg.market_index.reset();
  return leg;
}
// This is a fixed leg pointed at SOFR, so only the other leg can fail.
Leg plain_on_sofr() {
  Leg leg = plain_leg();
  leg.market_index = MarketIndex::SOFR;
  return leg;
}

INSTANTIATE_TEST_SUITE_P(
    DiscountedCashflowPricer, CurrencySearch,
    ::testing::Values(SearchCase{"DerivativeLegTwoCurves", floating_on(kTerm, MarketIndex::SOFR),
                                 plain_leg(), utils::ErrorKind::InvalidValueErr,
                                 "Multiple discount curves found for currency USD. Set a leg "
                                 "market index or a discount policy to "
                                 "disambiguate discounting."},
                      SearchCase{"PlainLegTwoCurves", plain_leg(),
                                 floating_on(kTerm, MarketIndex::SOFR),
                                 utils::ErrorKind::InvalidValueErr,
                                 "Multiple discount curves found for currency USD. Set leg market "
                                 "index to select discount curve "
                                 "explicitly."},
                      SearchCase{"DerivativeLegNoCurve",
                                 floating_on(kTerm, std::nullopt, Currency::EUR), plain_leg(),
                                 utils::ErrorKind::NotFoundErr,
                                 "No discount curve found for currency EUR. For derivative legs "
                                 "without CSA this curve is required "
                                 "as risk-free discounting curve."},
                      SearchCase{"PlainLegNoCurve", plain_leg(Currency::GBP),
                                 plain_leg(Currency::GBP), utils::ErrorKind::NotFoundErr,
                                 "No discount curve found for currency GBP. Provide a leg market "
                                 "index or load a risk-free curve "
                                 "for this currency."},
                      SearchCase{"FloatingLegWithoutMarketIndex", plain_on_sofr(), without_index(),
                                 utils::ErrorKind::NotFoundErr,
                                 "A market index must be set to price floating rate coupons."}),
    [](const auto& info) { return std::string(info.param.name); });

// Without CSA, the fixed leg has no index, and the floating leg's TermSOFR3m curve is the one USD
// curve that a leg names. Both legs therefore discount on the term curve.
TEST(DiscountedCashflowPricer, CurrencySearchPicksTheOneCurveOfTheLegCurrency) {
  const core::PricingContext context = given_context();
  const auto term = plain_curve(curve_dates(), kTermDfs);
  const Date end = Date::from_ymd(2025, 9, 15);
  // A floating leg on TermSOFR3m alone finds that curve for its discounting.
  Leg floating =
      floating_leg(kTerm, 0.0, {Date::from_ymd(2025, 3, 17), end}, 1e6, core::Side::LongReceive);
  Leg fixed = fixed_leg(0.0, {Date::from_ymd(2025, 3, 17), end}, 1e6, core::Side::PayShort,
                        Currency::USD, 0);
  auto got = run(swap_of(fixed, floating), {K::Value}, context);
  ASSERT_OK(got);
  // This is the growth DF(start)/DF(end) - 1, which already equals forward times tau. The
  // zero-rate fixed leg adds nothing to the expected value.
  const double forward =
      (*term.discount_factor(Date::from_ymd(2025, 3, 17)) / *term.discount_factor(end) - 1.0);
  EXPECT_NEAR(*got->price, forward * 1e6 * *term.discount_factor(end), 1e-7);
}

TEST(DiscountedCashflowPricer, RefusesNonLinearAndUnknownFlowsEvenForCashflowsAlone) {
  const core::PricingContext context = given_context();
  const std::vector<Date> dates{Date::from_ymd(2025, 3, 17), Date::from_ymd(2025, 9, 15)};
  Leg constant = fixed_leg(0.03, dates, 1e6, core::Side::LongReceive, Currency::USD, 3);
  constant.market_index = MarketIndex::SOFR;
  // The constant amount is not among the supported cashflow types. The pricer rejects it even when
  // only the cashflow table is asked for, and names leg 3.
  constant.cashflows.emplace_back(instruments::ConstantAmount{5.0, dates.back()});
  auto got = run(swap_of(constant, fixed_leg(0.0, dates, 1e6, core::Side::PayShort)),
                 {K::Cashflows}, context, true);
  ASSERT_ERR(
      got, InvalidValueErr,
      "Unsupported cashflow type in leg 3. DiscountedCashflowPricer only supports FixedRateCoupon, "
      "FloatingRateCoupon, Redemption and Disbursement cashflows.");

  // The coupon is built as a double CashflowType with 0.05 as its last argument. The pricer
  // reports it as option-embedded.
  auto capped =
      instruments::CashflowType<double>::floating(MarketIndex::SOFR, 0.0, std::nullopt, 0.05);
  auto coupon = instruments::CashflowType<double>::for_period(capped, dates[0], dates[1], dates[1],
                                                              std::nullopt, 1e6);
  ASSERT_OK(coupon);
  Leg option = leg_of(Currency::USD, core::Side::LongReceive, 4);
  option.market_index = MarketIndex::SOFR;
  // The double coupon is converted to a Dual cashflow before it joins the leg.
  option.cashflows.push_back(instruments::CashflowType<ad::Dual>::from(*coupon));
  got = run(swap_of(fixed_leg(0.0, dates, 1e6, core::Side::PayShort), option), {K::Cashflows},
            context, true);
  ASSERT_ERR(got, InvalidValueErr,
             "Option-embedded coupon found in leg 4. DiscountedCashflowPricer does not support "
             "non-linear payoffs");
}

// ---- Fair rate and cashflow table ----------------------------------------------------------

TEST(DiscountedCashflowPricer, FairRateFailures) {
  const core::PricingContext context = given_context();
  const std::vector<Date> dates = period_dates(Date::from_ymd(2025, 3, 17), 6, 2);
  const SwapTrade plain = swap_of(fixed_leg(0.03, dates, 1e6, core::Side::PayShort),
                                  floating_leg(kTerm, 0.0, dates, 1e6, core::Side::LongReceive));
  // Legs are counted from zero, so index 2 of a two-leg swap is rejected.
  auto failed = run(plain, {Request::fair_rate(2)}, context, true);
  ASSERT_ERR(failed, InvalidValueErr, "Fair-rate leg 2 is out of range for 2 legs (zero-based)");

  // A fixed leg with one extra floating coupon cannot be given a single fair rate.
  Leg mixed = fixed_leg(0.03, dates, 1e6, core::Side::PayShort);
  mixed.market_index = kTerm;
  mixed.cashflows.emplace_back(
      instruments::FloatingRateCoupon<ad::Dual>(kTerm, 1e6, 0.0, dates[1], dates[2], dates[2]));
  failed = run(swap_of(mixed, plain.swap.legs[1]), {Request::fair_rate(0)}, context, true);
  ASSERT_ERR(failed, InvalidValueErr, "Selected fair-rate leg mixes fixed and floating coupons");

  // A leg of notional flows alone has no coupon whose rate could be solved for.
  Leg notional_only = leg_of(Currency::USD, core::Side::LongReceive, 0);
  notional_only.cashflows = {instruments::Disbursement{1e6, dates[0]},
                             instruments::Redemption{1e6, dates[2]}};
  failed = run(swap_of(notional_only, plain.swap.legs[1]), {Request::fair_rate(0)}, context, true);
  ASSERT_ERR(failed, InvalidValueErr, "Selected fair-rate leg has no identifiable coupon exposure");

  // The spread of this overnight coupon compounds daily. Asking for fair_rate(1) on its leg, a
  // fair spread, is refused.
  instruments::FloatingRateCoupon<ad::Dual> daily(
      MarketIndex::SOFR, 1e6, 0.001, Date::from_ymd(2025, 3, 17), Date::from_ymd(2025, 6, 16),
      Date::from_ymd(2025, 6, 16));
  instruments::OvernightCouponConventions conventions;
  conventions.compound_spread_daily = true;
  ASSERT_OK(daily.set_overnight_conventions(conventions));
  Leg compounding = leg_of(Currency::USD, core::Side::LongReceive, 1);
  compounding.market_index = MarketIndex::SOFR;
  compounding.cashflows.emplace_back(daily);
  failed = run(swap_of(plain.swap.legs[0], compounding), {Request::fair_rate(1)}, context, true);
  EXPECT_ERR(failed, InvalidValueErr,
             "Fair spread does not support daily spread compounding on the selected leg");
}

TEST(DiscountedCashflowPricer, CashflowTableSignsAndCouponDetails) {
  const core::PricingContext context = given_context();
  const std::vector<Date> dates = period_dates(Date::from_ymd(2025, 3, 17), 6, 2);
  SwapTrade trade = swap_of(fixed_leg(0.03, dates, 1e6, core::Side::PayShort),
                            floating_leg(kTerm, 0.002, dates, 1e6, core::Side::LongReceive));
  // Asking for the table twice keeps only the last table. Without a Value request, the price stays
  // empty.
  auto got = run(trade, {K::Cashflows, K::Cashflows}, context, true);
  ASSERT_OK(got);
  EXPECT_FALSE(got->price);
  const core::CashflowsTable& table = *got->cashflows;
  ASSERT_EQ(table.size(), 4u);  // the second request's table replaced the first
  const double tau =
      time::DayCounter(time::DayCounter::Actual360).year_fraction(dates[0], dates[1]);
  EXPECT_EQ(table.cashflow_type[0], core::CashflowKind(core::CashflowKind::Named::FixedRateCoupon));
  // The paying side shows as a negative amount and a negative notional. The fixed coupon carries
  // its rate and rate definition, but no fixing and no spread.
  EXPECT_NEAR(table.amount[0], -0.03 * tau * 1e6, 1e-9);
  EXPECT_FALSE(table.fixing[0]);
  EXPECT_DOUBLE_EQ(table.accrual_period[0], tau);
  EXPECT_EQ(table.leg_index[0], 0u);
  const core::CouponDetails& fixed = *table.coupon_details[0];
  EXPECT_EQ(fixed.notional, -1e6);
  EXPECT_EQ(fixed.rate, 0.03);
  EXPECT_TRUE(fixed.rate_definition);
  EXPECT_FALSE(fixed.spread);

  EXPECT_EQ(table.cashflow_type[2],
            core::CashflowKind(core::CashflowKind::Named::FloatingRateCoupon));
  ASSERT_TRUE(table.fixing[2]);
  // The receiving floating coupon pays (fixing + spread) * tau * N with a positive sign. It
  // carries its spread and indices, but no fixed rate. Rows 2 and 3 belong to leg 1.
  EXPECT_NEAR(table.amount[2], (*table.fixing[2] + 0.002) * tau * 1e6, 1e-8);
  EXPECT_EQ(table.leg_index[2], 1u);
  const core::CouponDetails& floating = *table.coupon_details[2];
  EXPECT_EQ(floating.notional, 1e6);
  EXPECT_EQ(floating.spread, 0.002);
  EXPECT_EQ(floating.market_index, kTerm);
  EXPECT_EQ(floating.forward_index, kTerm);
  EXPECT_FALSE(floating.rate);
}

// ---- Par repricing on a bootstrapped OIS curve ------------------------------------------------

SwapTrade ois_trade(const std::string& tenor, double rate, double notional, double spread = 0.0) {
  // The swap starts today, runs for the tenor and has rate as its fixed rate. Leg 0 is the leg
  // whose fair rate the tests ask for, and leg 1 the one whose fair spread they ask for.
  instruments::MakeOvernightIndexSwap maker(MarketIndex::SOFR, kToday,
                                            *time::Period::from_str(tenor), rate);
  maker.with_notional(notional).with_spread(spread).with_identifier("OIS_" + tenor);
  auto swap = maker.build();
  EXPECT_OK(swap);
  // Building the swap must not leave the tape recording forward.
  const bool was = ad::Tape::is_recording_fwd();
  EXPECT_FALSE(was);
  // Both legs are converted to Dual legs with Leg::from. The trade keeps SOFR and USD and the
  // given notional.
  return SwapTrade{
      instruments::Swap<ad::Dual>(swap->identifier(), Leg::from(swap->legs[0]),
                                  Leg::from(swap->legs[1]), MarketIndex::SOFR, Currency::USD),
      notional, kToday, core::Side::LongReceive};
}

TEST(DiscountedCashflowPricer, OisQuotesRepriceAtPar) {
  const core::PricingContext context = sofr_context();
  const double notional = 1e7;
  std::size_t i = 0;
  for (const std::string& tenor : ois_tenors()) {
    // The counter advances in step with ois_tenors, so each tenor is compared with the level its
    // quote was stored at.
    const double quote = ois_level(i++, 0.039);
    auto got =
        run(ois_trade(tenor, quote, notional), {K::Value, Request::fair_rate(0)}, context, true);
    ASSERT_OK(got) << tenor;
    // The tolerance scales with notional: 1e-8 * 1e7 is 0.1.
    EXPECT_LT(std::fabs(*got->price), 1e-8 * notional) << tenor;
    EXPECT_NEAR(*got->fair_rate, quote, 1e-10) << tenor;
  }

  // An off-market swap repriced at its fair rate, or with its fair spread, is worth nothing.
  auto off = run(ois_trade("7Y", 0.05, notional), {K::Value, Request::fair_rate(0)}, context, true);
  ASSERT_OK(off);
  // A 5% rate against quotes of about 3.9% to 4.2% moves the value far from zero.
  EXPECT_GT(std::fabs(*off->price), 1e3);
  EXPECT_NEAR(value_of(ois_trade("7Y", *off->fair_rate, notional), context, true), 0.0,
              1e-8 * notional);
  auto spread = run(ois_trade("7Y", 0.05, notional), {Request::fair_rate(1)}, context, true);
  ASSERT_OK(spread);
  EXPECT_NEAR(value_of(ois_trade("7Y", 0.05, notional, *spread->fair_rate), context, true), 0.0,
              1e-8 * notional);
}

// ---- Sensitivities against central differences ------------------------------------------------

// A context with one non-quote input moved by `shift`, or none when the label is a quote (then a
// scenario view shocks it).
using Bump =
    std::function<std::optional<core::PricingContext>(const std::string& label, double shift)>;

template <class Trade>
void expect_central_differences(const Trade& trade, const core::PricingContext& context, bool csa,
                                const Bump& bump = {}) {
  // One pricer with one policy serves the base evaluation and every bumped one, so all of them
  // value the trade the same way.
  DiscountedCashflowPricer<Trade> pricer;
  if (csa)
    pricer.set_discount_policy(
        std::make_unique<core::SingleCurveCSADiscountPolicy>(context.csa_policy()));
  const std::vector<core::Request> requests{K::Value, K::Sensitivities};
  auto got = pricer.evaluate(trade, requests, core::MarketView::base(context));
  ASSERT_OK(got);
  const core::SensitivityMap& map = *got->sensitivities;
  // A sorted copy checks that no label repeats. The map's own order is kept for reading exposures
  // by row.
  std::vector<std::string> keys = map.instrument_keys;
  std::ranges::sort(keys);
  EXPECT_EQ(std::ranges::adjacent_find(keys), keys.end());
  double largest = 0.0;
  // The largest absolute exposure scales the tolerance to 1e-5 of it. At least one exposure must
  // be non-zero.
  for (double e : map.exposure) largest = std::max(largest, std::fabs(e));
  ASSERT_GT(largest, 0.0);
  // The shift is absolute: 1e-6 added to a quote level or a discount factor.
  const double h = 1e-6;
  const std::vector<core::Request> value_only{K::Value};
  for (std::size_t row = 0; row < map.instrument_keys.size(); ++row) {
    const std::string& label = map.instrument_keys[row];
    // The reference date's factor is 1 by construction: it cannot be moved.
    if (label.ends_with("_0")) continue;
    double moved[2] = {0.0, 0.0};
    for (int k = 0; k < 2; ++k) {
      const double shift = k == 0 ? h : -h;
      std::optional<core::PricingContext> bumped = bump ? bump(label, shift) : std::nullopt;
      // A bump context replaces the whole market for labels the bump knows. Other labels are
      // shocked through a scenario on the base context, which only works for stored quotes.
      auto v = bumped
                   ? pricer.evaluate(trade, value_only, core::MarketView::base(*bumped))
                   : pricer.evaluate(
                         trade, value_only,
                         core::MarketView(
                             context,
                             quotes::Scenario{{{label, shift, quotes::ScenarioType::Absolute}}}));
      ASSERT_OK(v) << label;
      moved[k] = *v->price;
    }
    // The central difference (V(+h) - V(-h)) / 2h must match the reported exposure.
    EXPECT_NEAR(map.exposure[row], (moved[0] - moved[1]) / (2.0 * h), 1e-5 * largest) << label;
  }
}

TEST(DiscountedCashflowPricer, SingleCurveOisSensitivitiesMatchCentralDifferences) {
  const core::PricingContext context = sofr_context();
  const SwapTrade trade = ois_trade("10Y", 0.041, 1e7);
  // Under the single-curve CSA policy, projection and discounting read the same bootstrapped SOFR
  // curve.
  expect_central_differences(trade, context, true);
  auto got = run(trade, {K::Sensitivities}, context, true);
  ASSERT_OK(got);
  // Projected and discounted on one curve, reported once: one row per quote.
  EXPECT_EQ(got->sensitivities->instrument_keys.size(), 20u);
  EXPECT_FALSE(got->price);
  // A second sweep of the same recording answers the same.
  auto twice = run(trade, {K::Sensitivities, K::Value, K::Sensitivities}, context, true);
  ASSERT_OK(twice);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_DOUBLE_EQ(twice->sensitivities->exposure[i], got->sensitivities->exposure[i]);
  }
}

// The trade valued as the pricer chooses, then with every flow recorded (RecordEveryFlow): both
// give the same value and sensitivities to the bit. `gathered`: whether the first valuation
// records one node rather than one per flow, else the same nodes as the second.
template <class Trade>
void expect_gathered_equals_recorded(const Trade& trade, const core::PricingContext& context,
                                     bool csa, bool gathered = true) {
  // The first run values the trade as the pricer chooses. The tape's length after it is recorded
  // for comparison.
  auto one = run(trade, {K::Value, K::Sensitivities}, context, csa);
  ASSERT_OK(one);
  const std::size_t first_nodes = ad::Tape::len_fwd();
  utils::Result<core::EvaluationResults> other = [&] {
    // RecordEveryFlow lives only inside the lambda, so only the second run records every flow.
    const detail::RecordEveryFlow recorded;
    return run(trade, {K::Value, K::Sensitivities}, context, csa);
  }();
  ASSERT_OK(other);
  if (gathered) {
    // When the first run gathered, the per-flow recording leaves the tape more than 20 nodes
    // longer. Otherwise both runs leave it equally long.
    EXPECT_LT(first_nodes + 20, ad::Tape::len_fwd());
  } else {
    EXPECT_EQ(first_nodes, ad::Tape::len_fwd());
  }
  // The bit patterns are compared exactly, without tolerance, so gathering must not change any
  // rounding.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*one->price), std::bit_cast<std::uint64_t>(*other->price));
  ASSERT_EQ(one->sensitivities->exposure.size(), other->sensitivities->exposure.size());
  for (std::size_t i = 0; i < one->sensitivities->exposure.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one->sensitivities->exposure[i]),
              std::bit_cast<std::uint64_t>(other->sensitivities->exposure[i]))
        << one->sensitivities->instrument_keys[i];
  }
}

// With notional exchanges, so that one factor serves several flows.
TEST(DiscountedCashflowPricer, GatheredOisValuationEqualsTheRecordedOneToTheBit) {
  SwapTrade trade = ois_trade("12Y", 0.041, 1e7);
  for (Leg& leg : trade.swap.legs) {
    // Each leg gets a disbursement on its first payment date, so one discount factor serves both a
    // coupon and this flow.
    const Date start = leg.cashflows.front().payment_date().value();
    leg.cashflows.emplace_back(instruments::Disbursement{1e7, start});
  }
  expect_gathered_equals_recorded(trade, sofr_context(), true);
}

// A read keeps the partials of at most kMaxUses flows in place: one flow more sends the whole
// trade back to the recorded valuation, with the same value and sensitivities.
TEST(DiscountedCashflowPricer, FlowsBeyondWhatAReadKeepsAreRecorded) {
  constexpr std::uint32_t kMaxUses = detail::FlowGather::kMaxUses;
  // The loop checks exactly kMaxUses extra flows, which stay gathered, and one more, which are
  // recorded.
  for (std::uint32_t flows : {kMaxUses, kMaxUses + 1}) {
    SCOPED_TRACE(flows);
    SwapTrade trade = ois_trade("3Y", 0.041, 1e7);
    // A date no coupon reads, so that its factor serves these flows alone.
    const Date paid = Date::from_ymd(2026, 8, 20);
    // The amounts 1e5, 2e5 and so on differ, so each flow's partial is distinct.
    for (std::uint32_t k = 1; k <= flows; ++k)
      trade.swap.legs[0].cashflows.emplace_back(instruments::Disbursement{1e5 * k, paid});
    // Gathering is expected only while the extra flows fit what one read keeps.
    expect_gathered_equals_recorded(trade, sofr_context(), true, flows <= kMaxUses);
  }
}

TEST(DiscountedCashflowPricer, ProjectionOnOneCurveDiscountingOnAnotherMatchesCentralDifferences) {
  // SOFR is bootstrapped on its twenty tenors at base 0.039 and TermSOFR3m on six tenors at base
  // 0.040, under different quote prefixes.
  const core::PricingContext context = quoted_context(
      {{MarketIndex::SOFR, "ois_USD_SOFR_", ois_tenors(), 0.039},
       {kTerm, "swap_USD_TermSOFR3m_", {"1Y", "2Y", "3Y", "5Y", "7Y", "10Y"}, 0.040}});
  // The fixed leg pays annually for six years and the floating leg quarterly for 24 periods, both
  // from 2025-01-17.
  const std::vector<Date> annual = period_dates(Date::from_ymd(2025, 1, 17), 12, 6);
  const std::vector<Date> quarterly = period_dates(Date::from_ymd(2025, 1, 17), 3, 24);
  const SwapTrade trade =
      swap_of(fixed_leg(0.042, annual, 1e7, core::Side::PayShort),
              floating_leg(kTerm, 0.0, quarterly, 1e7, core::Side::LongReceive));
  expect_central_differences(trade, context, true);
  auto got = run(trade, {K::Sensitivities}, context, true);
  ASSERT_OK(got);
  // There are twenty-six rows: twenty SOFR quotes plus six TermSOFR3m quotes.
  EXPECT_EQ(got->sensitivities->instrument_keys.size(), 26u);
}

// USD SOFR against EUR ESTR with notional exchanges; ESTR of given factors, FX in the store.
core::PricingContext xccy_context(double eur_usd, std::vector<double> estr = kEstrDfs) {
  // ESTR takes the given factors, which callers may move, while SOFR comes from sofr_context's
  // quotes.
  core::ConstructedElementStore store;
  store.discount_curves.emplace(MarketIndex::ESTR,
                                given_curve(MarketIndex::ESTR, curve_dates(), estr, "ESTR_"));
  quotes::FxStore fx;
  EXPECT_OK(fx.add_fx_rate(Currency::EUR, Currency::USD, eur_usd));
  // FX and the constructed ESTR curve are added on top of the SOFR quote context.
  return sofr_context().with_fx_store(std::move(fx)).with_constructed_elements(std::move(store));
}

TEST(DiscountedCashflowPricer, CrossCurrencySensitivitiesWithFxRowsMatchCentralDifferences) {
  using XccyTrade = instruments::FloatFloatCrossCurrencySwapTrade<ad::Dual>;
  // The dates are semiannual for ten periods, five years from 2025-01-17.
  const std::vector<Date> dates = period_dates(Date::from_ymd(2025, 1, 17), 6, 10);
  // The USD notional of 1.1e7 equals the EUR notional of 1e7 at the 1.1 rate. Each leg exchanges
  // its notional at the first and last dates.
  Leg usd =
      floating_leg(MarketIndex::SOFR, 0.0, dates, 1.1e7, core::Side::PayShort, Currency::USD, 0);
  usd.cashflows.emplace_back(instruments::Disbursement{1.1e7, dates.front()});
  usd.cashflows.emplace_back(instruments::Redemption{1.1e7, dates.back()});
  Leg eur =
      floating_leg(MarketIndex::ESTR, 0.001, dates, 1e7, core::Side::LongReceive, Currency::EUR, 1);
  eur.cashflows.emplace_back(instruments::Disbursement{1e7, dates.front()});
  eur.cashflows.emplace_back(instruments::Redemption{1e7, dates.back()});
  const XccyTrade trade{
      instruments::FloatFloatCrossCurrencySwap<ad::Dual>(
          "XCCY", usd, eur, Currency::USD, Currency::EUR, MarketIndex::SOFR, MarketIndex::ESTR),
      1.1e7, 1e7, kToday, core::Side::LongReceive};
  const double fx = 1.1;
  // The FX label and the ESTR labels are bumped by rebuilding the context. ESTR_i moves factor i,
  // with the index read after the five-character prefix. SOFR quote labels fall back to the
  // scenario shock.
  const Bump bump = [&](const std::string& label,
                        double shift) -> std::optional<core::PricingContext> {
    if (label == "EUR/USD") return xccy_context(fx + shift);
    if (label.starts_with("ESTR_")) {
      std::vector<double> moved = kEstrDfs;
      moved[std::stoul(label.substr(5))] += shift;
      return xccy_context(fx, moved);
    }
    return std::nullopt;
  };
  // No CSA policy is set, so each leg discounts on its own currency's curve.
  expect_central_differences(trade, xccy_context(fx), false, bump);
  auto got = run(trade, {K::Sensitivities}, xccy_context(fx));
  ASSERT_OK(got);
  const auto& keys = got->sensitivities->instrument_keys;
  EXPECT_NE(std::ranges::find(keys, std::string("EUR/USD")), keys.end());
  // There are twenty SOFR quotes, four ESTR pillars and one EUR/USD row. ESTR_0 is reported but
  // skipped in the differences.
  EXPECT_EQ(keys.size(), 20u + 4u + 1u);
}

// The FX factor of the foreign leg is a child of the gathered node.
TEST(DiscountedCashflowPricer, GatheredCrossCurrencyValuationEqualsTheRecordedOneToTheBit) {
  using XccyTrade = instruments::FloatFloatCrossCurrencySwapTrade<ad::Dual>;
  // Business days in New York and in the euro area.
  const std::vector<Date> dates{Date::from_ymd(2025, 1, 17), Date::from_ymd(2025, 7, 17),
                                Date::from_ymd(2026, 1, 20), Date::from_ymd(2026, 7, 17),
                                Date::from_ymd(2027, 1, 20)};
  // Each leg's coupons become overnight coupons under default conventions, and its notional is
  // exchanged at the first and last dates.
  const auto leg = [&](const MarketIndex& index, double spread, double notional, core::Side side,
                       Currency currency, std::uint64_t id) {
    Leg made = floating_leg(index, spread, dates, notional, side, currency, id);
    for (auto& cashflow : made.cashflows) {
      EXPECT_OK(std::get<instruments::FloatingRateCoupon<ad::Dual>>(cashflow)
                    .set_overnight_conventions({}));
    }
    made.cashflows.emplace_back(instruments::Disbursement{notional, dates.front()});
    made.cashflows.emplace_back(instruments::Redemption{notional, dates.back()});
    return made;
  };
  const XccyTrade trade{
      instruments::FloatFloatCrossCurrencySwap<ad::Dual>(
          "XCCY", leg(MarketIndex::SOFR, 0.0, 1.1e7, core::Side::PayShort, Currency::USD, 0),
          leg(MarketIndex::ESTR, 0.001, 1e7, core::Side::LongReceive, Currency::EUR, 1),
          Currency::USD, Currency::EUR, MarketIndex::SOFR, MarketIndex::ESTR),
      1.1e7, 1e7, kToday, core::Side::LongReceive};
  // No CSA policy is set. The EUR leg's conversion then enters the gathered valuation alongside
  // its flows.
  expect_gathered_equals_recorded(trade, xccy_context(1.1), false);
}

TEST(DiscountedCashflowPricer, EqualLabelsOfTwoCurvesAreSummed) {
  core::ConstructedElementStore store;
  // Both curves use the prefix "P", so their factors share the labels P0 to P3.
  store.discount_curves.emplace(MarketIndex::SOFR,
                                given_curve(MarketIndex::SOFR, curve_dates(), kSofrDfs, "P"));
  store.discount_curves.emplace(kTerm, given_curve(kTerm, curve_dates(), kTermDfs, "P"));
  // This context has no fixings and no FX: the trade's coupons all start after today and both legs
  // are in USD.
  const core::PricingContext same = core::PricingContext()
                                        .with_quote_store(quotes::QuoteStore(kToday))
                                        .with_constructed_elements(store);
  const core::PricingContext distinct = given_context();
  const std::vector<Date> dates = period_dates(Date::from_ymd(2025, 3, 17), 6, 6);
  const SwapTrade trade = swap_of(fixed_leg(0.03, dates, 1e6, core::Side::PayShort),
                                  floating_leg(kTerm, 0.0, dates, 1e6, core::Side::LongReceive));
  auto merged = run(trade, {K::Sensitivities}, same, true);
  auto apart = run(trade, {K::Sensitivities}, distinct, true);
  ASSERT_OK(merged);
  ASSERT_OK(apart);
  // Shared labels merge into exactly four rows, in label order.
  ASSERT_EQ(merged->sensitivities->instrument_keys,
            (std::vector<std::string>{"P0", "P1", "P2", "P3"}));
  const auto& a = apart->sensitivities->instrument_keys;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto at = [&](const std::string& label) {
      return apart->sensitivities
          ->exposure[static_cast<std::size_t>(std::ranges::find(a, label) - a.begin())];
    };
    // Each merged row must equal the sum of the matching TERM_ and SOFR_ rows from the context
    // with distinct labels.
    EXPECT_NEAR(merged->sensitivities->exposure[i],
                at("TERM_" + std::to_string(i)) + at("SOFR_" + std::to_string(i)), 1e-8);
  }
}

}  // namespace
}  // namespace kestrix::pricers
