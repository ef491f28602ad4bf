// The CDS pricer: par spread against the credit triangle, value from the legs, seasoned and
// matured contracts, the side, foreign-currency trades and sensitivities against bumps.
#include "pricers/credit/cdspricer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/collateral.hpp"
#include "pricermarket.hpp"
#include "support/result.hpp"

namespace kestrix::pricers {
namespace {

using namespace testing;
using K = core::Request::Kind;
using R = core::ConstructedElementRequest;

const MarketIndex kAcme = MarketIndex::credit("ACME");

instruments::CdsTrade cds(Date start, Date maturity, double spread = 0.01,
                          core::Side side = core::Side::LongReceive,
                          Currency currency = Currency::USD) {
  auto made = instruments::CreditDefaultSwap::make(
      "CDS-1", kAcme, kUsdColl, currency, start, spread, 0.4, maturity, time::Frequency::Quarterly,
      time::DayCounter::Actual360);
  EXPECT_OK(made);
  return {std::move(*made), 1e7, kToday, side};
}

// Discount rates rise by 0.002 per node from `rate`, while credit hazards go hazard, hazard +
// 0.003, hazard. The bumps are handed to the builder, so each bump rebuilds these same shapes for
// bump-and-revalue checks.
MarketBuilder cds_market(const Bumps& bumps = {}, double rate = 0.03, double hazard = 0.02) {
  MarketBuilder market(bumps);
  market.curve(kUsdColl, "USD", {rate, rate + 0.002, rate + 0.004})
      .credit(kAcme, "ACME", {hazard, hazard + 0.003, hazard}, 0.4);
  return market;
}

// Every pricer discounts on the USD collateral curve through a single-curve CSA policy. That is
// why a EUR trade still requests kUsdColl.
CdsPricer pricer() {
  CdsPricer p;
  p.set_discount_policy(
      std::make_unique<core::SingleCurveCSADiscountPolicy>(kUsdColl, Currency::USD));
  return p;
}

// A failed evaluation is recorded with EXPECT_OK and gives empty results. The caller's optional
// fields are then unset instead of ending the whole test.
core::EvaluationResults evaluate(const CdsPricer& p, const instruments::CdsTrade& trade,
                                 const core::PricingContext& context,
                                 std::vector<core::Request> requests) {
  const auto view = core::MarketView::base(context);
  auto got = p.evaluate(trade, requests, view);
  EXPECT_OK(got);
  return got ? std::move(*got) : core::EvaluationResults{};
}

TEST(CdsPricer, ParSpreadNearTheCreditTriangleAtZeroRates) {
  MarketBuilder market;
  market.curve(kUsdColl, "USD", {0.0, 0.0, 0.0}).credit(kAcme, "ACME", {0.02, 0.02, 0.02}, 0.4);
  auto got = evaluate(pricer(), cds(kToday, kToday + 5 * 365), market.context(),
                      {core::Request::fair_rate(0)});
  ASSERT_TRUE(got.fair_rate);
  // Premiums accrue on Actual360.
  const double triangle = 0.6 * 0.02 * 360.0 / 365.0;
  // The relative tolerance of 0.2% is about 2.4e-5 against 0.6 · 0.02 · 360 / 365 ≈ 0.011836.
  EXPECT_NEAR(*got.fair_rate, triangle, triangle * 2e-3);
}

TEST(CdsPricer, ValueIsProtectionLessPremiumAndParSpreadZeroesIt) {
  const auto context = cds_market().context();
  const auto trade = cds(kToday - 100, kToday + 5 * 365);
  // The sold trade below asks for the same three requests in another order.
  auto got =
      evaluate(pricer(), trade, context, {K::Value, core::Request::fair_rate(0), K::Sensitivities});
  ASSERT_TRUE(got.price && got.fair_rate && got.sensitivities);
  // Repricing at the computed par spread must give zero value, within 1e-6 on a 1e7 trade.
  const auto at_par = cds(kToday - 100, kToday + 5 * 365, *got.fair_rate);
  EXPECT_NEAR(*evaluate(pricer(), at_par, context, {K::Value}).price, 0.0, 1e-6);
  // Premium per unit spread: value moves linearly in the spread.
  const auto wider = cds(kToday - 100, kToday + 5 * 365, 0.02);
  // Value is linear in the spread, so the value gap between spreads 0.01 and 0.02, divided by 0.01
  // · 1e7, is the annuity per unit amount. The next check rebuilds the price as 1e7 · annuity ·
  // (par − 0.01).
  const double annuity =
      (*got.price - *evaluate(pricer(), wider, context, {K::Value}).price) / (0.01 * 1e7);
  EXPECT_NEAR(*got.price, 1e7 * annuity * (*got.fair_rate - 0.01), 1e-6);
  // There is one key per curve node: the three discount nodes first, then the three credit nodes.
  EXPECT_EQ(
      got.sensitivities->instrument_keys,
      (std::vector<std::string>{"USD_1Y", "USD_5Y", "USD_30Y", "ACME_1Y", "ACME_5Y", "ACME_30Y"}));
  // Each exposure must match a revaluation of the same trade on a market rebuilt with that single
  // bump.
  expect_matches_bumps(*got.sensitivities, [&](const Bumps& b) {
    return *evaluate(pricer(), trade, cds_market(b).context(), {K::Value}).price;
  });

  // PayShort flips the sign of the value and of each exposure. The par spread is compared with
  // EXPECT_EQ, so it must not change at all.
  auto sold = evaluate(pricer(), cds(kToday - 100, kToday + 5 * 365, 0.01, core::Side::PayShort),
                       context, {core::Request::fair_rate(0), K::Sensitivities, K::Value});
  EXPECT_NEAR(*sold.price, -*got.price, 1e-8);
  EXPECT_EQ(*sold.fair_rate, *got.fair_rate);
  for (std::size_t i = 0; i < got.sensitivities->exposure.size(); ++i) {
    EXPECT_NEAR(sold.sensitivities->exposure[i], -got.sensitivities->exposure[i], 1e-6);
  }
}

TEST(CdsPricer, SeasonedContractCountsOnlyRunningPeriods) {
  // Started long ago: the same as a contract whose schedule starts at the last date before today.
  const auto context = cds_market().context();
  const Date maturity = Date::from_ymd(2027, 3, 20);
  // Both start dates lie on the same quarterly dates counted from 2022-03-20. Only the periods
  // still running on the valuation date should count, so the two values agree to 1e-8.
  const double old_value =
      *evaluate(pricer(), cds(Date::from_ymd(2022, 3, 20), maturity), context, {K::Value}).price;
  const double recent =
      *evaluate(pricer(), cds(Date::from_ymd(2024, 12, 20), maturity), context, {K::Value}).price;
  EXPECT_NEAR(old_value, recent, 1e-8);
}

TEST(CdsPricer, MaturedContractAndErrors) {
  const auto context = cds_market().context();
  const auto view = core::MarketView::base(context);
  // This contract matured ten days ago. Value and sensitivities still succeed with a zero price,
  // but the par spread divides by a zero risky annuity and fails.
  const auto matured = cds(kToday - 400, kToday - 10);
  auto value =
      pricer().evaluate(matured, std::vector<core::Request>{K::Value, K::Sensitivities}, view);
  ASSERT_OK(value);
  EXPECT_EQ(*value->price, 0.0);
  auto par =
      pricer().evaluate(matured, std::vector<core::Request>{core::Request::fair_rate(0)}, view);
  EXPECT_ERR(par, InvalidValueErr, "CDS risky annuity is zero; cannot compute par spread");
  // fair_rate(1) asks for a nonzero target, which this product rejects.
  auto target = pricer().evaluate(cds(kToday, kToday + 365),
                                  std::vector<core::Request>{core::Request::fair_rate(1)}, view);
  EXPECT_ERR(target, InvalidValueErr, "Fair-rate target must be zero for this product");
}

// The premium schedule is made with the swap: one that cannot be made still fails every
// valuation, of the swap and of its copies, with the schedule's own error.
TEST(CdsPricer, ScheduleThatCannotBeMadeFailsEachValuation) {
  // OtherFrequency passes make; only the premium schedule built from it fails.
  auto made = instruments::CreditDefaultSwap::make(
      "CDS-1", kAcme, kUsdColl, Currency::USD, kToday, 0.01, 0.4, kToday + 365,
      time::Frequency::OtherFrequency, time::DayCounter::Actual360);
  ASSERT_OK(made);
  const instruments::CdsTrade trade{*made, 1e7, kToday, core::Side::LongReceive};
  const auto context = cds_market().context();
  const auto view = core::MarketView::base(context);
  const instruments::CdsTrade copy = trade;
  // The same trade appears twice, so a repeated valuation of one object must fail again with the
  // schedule's error, as must a copy.
  for (const instruments::CdsTrade& t : {trade, trade, copy}) {
    EXPECT_ERR(pricer().evaluate(t, std::vector<core::Request>{K::Value}, view), MakeScheduleErr,
               "Invalid frequency");
  }
}

TEST(CdsPricer, ForeignCurrencyCdsUsesThePolicysCurveAndConverts) {
  const MarketIndex eur_in_usd = MarketIndex::collateral(Currency::EUR, Currency::USD);
  const auto trade = cds(kToday, kToday + 3 * 365, 0.01, core::Side::LongReceive, Currency::EUR);
  // The request lists the collateral curve from the policy, then the credit curve, then the
  // EUR-in-USD collateral curve, in that order.
  auto request = pricer().market_data_request(trade);
  EXPECT_EQ(*request->constructed_elements_request,
            (std::vector<R>{R::discount_curve(kUsdColl), R::credit_curve(kAcme),
                            R::discount_curve(eur_in_usd)}));
  auto market = [&](const Bumps& b) {
    MarketBuilder m = cds_market(b);
    m.curve(eur_in_usd, "EURUSD", {0.02, 0.02, 0.02}).fx(Currency::EUR, Currency::USD, 1.1);
    return m.context();
  };
  auto got = evaluate(pricer(), trade, market({}), {K::Value, K::Sensitivities});
  ASSERT_TRUE(got.price);
  // If the price is the EUR value times the rate 1.1, then its derivative in that rate is the EUR
  // value. So the row times 1.1 gives back the price.
  EXPECT_NEAR(row(*got.sensitivities, "EUR/USD") * 1.1, *got.price, 1e-6);
  expect_matches_bumps(*got.sensitivities, [&](const Bumps& b) {
    return *evaluate(pricer(), trade, market(b), {K::Value}).price;
  });

  // Without FX rates the conversion fails.
  const auto no_fx = cds_market().curve(eur_in_usd, "EURUSD", {0.02, 0.02, 0.02}).context();
  const auto view = core::MarketView::base(no_fx);
  EXPECT_FALSE(pricer().evaluate(trade, std::vector<core::Request>{K::Value}, view));
}

}  // namespace
}  // namespace kestrix::pricers
