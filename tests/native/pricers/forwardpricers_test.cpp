// Rate futures quotes, FX forwards and equity forwards: closed forms, requests, sides, currency
// conversion and sensitivities against central differences.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/collateral.hpp"
#include "pricermarket.hpp"
#include "pricers/equity/equityforwardpricer.hpp"
#include "pricers/fx/fxforwardpricer.hpp"
#include "pricers/rates/ratefuturespricer.hpp"
#include "support/result.hpp"

namespace kestrix::pricers {
namespace {

using namespace testing;
using K = core::Request::Kind;
using R = core::ConstructedElementRequest;

// ---- Rate futures

instruments::RateFuturesTrade futures_trade(double futures_price = 96.5,
                                            core::Side side = core::Side::LongReceive) {
  // Actual/365 with simple compounding, so the quote is built from the simple forward rate over
  // the contract period.
  auto definition = rates::RateDefinition::make(
      time::DayCounter::Actual365, rates::Compounding::Simple, time::Frequency::Annual);
  // The contract runs from kToday + 365 to kToday + 456, a 91-day period, with contract size 2500;
  // 5.0 is the trade's notional and kToday its trade date.
  return {instruments::RateFutures("FUT-1", MarketIndex::SONIA, futures_price, 2500.0, *definition,
                                   kToday + 365, kToday + 456),
          5.0, kToday, side};
}

// The flat continuous rate whose simple forward over the contract period is 3%.
double rate_for_simple_forward(double forward, double days) {
  // For days = 91, tau is about 0.2493.
  const double tau = days / 365.0;
  // Choosing r = ln(1 + F·tau)/tau makes exp(r·tau) equal 1 + F·tau, so a flat curve at r yields
  // exactly the simple forward F over the period; for F = 0.03 the growth factor is about 1.00748.
  return std::log1p(forward * tau) / tau;
}

TEST(RateFuturesPricer, QuoteIsHundredMinusSimpleForward) {
  // A flat curve at this rate gives a 3% simple forward over the 91-day contract period, so the
  // expected quote is 100 − 3 = 97.
  const double r = rate_for_simple_forward(0.03, 91);
  // The market is rebuilt from the bumps and repriced on each call; expect_matches_bumps uses this
  // to compare reported sensitivities with central differences.
  auto price = [&](const Bumps& bumps) {
    const auto context =
        MarketBuilder(bumps).curve(MarketIndex::SONIA, "SONIA", {r, r, r}).context();
    const auto view = core::MarketView::base(context);
    return *RateFuturesPricer{}
                .evaluate(futures_trade(), std::vector<core::Request>{K::Value}, view)
                ->price;
  };
  EXPECT_NEAR(price({}), 97.0, 1e-10);

  // Here the base currency is set to EUR on the SONIA curve. The sensitivities computed in this
  // market are still checked against the lambda's market, which sets no base currency.
  const auto context = MarketBuilder()
                           .curve(MarketIndex::SONIA, "SONIA", {r, r, r})
                           .base_currency(Currency::EUR)
                           .context();
  const auto view = core::MarketView::base(context);
  // FairRate and Cashflows are accepted without error, but the checks below show they produce no
  // output for this product.
  const std::vector<core::Request> requests{K::Value, K::Sensitivities, K::Cashflows,
                                            core::Request::fair_rate(0)};
  auto got = RateFuturesPricer{}.evaluate(futures_trade(), requests, view);
  ASSERT_OK(got);
  EXPECT_FALSE(got->fair_rate);
  EXPECT_FALSE(got->cashflows);
  ASSERT_TRUE(got->sensitivities);
  // Each key is the curve name plus one pillar tenor, one per rate in the three-point curve.
  EXPECT_EQ(got->sensitivities->instrument_keys,
            (std::vector<std::string>{"SONIA_1Y", "SONIA_5Y", "SONIA_30Y"}));
  expect_matches_bumps(*got->sensitivities, price);

  // Price, contract size, notional and side do not enter the quote.
  auto other =
      RateFuturesPricer{}.evaluate(futures_trade(90.0, core::Side::PayShort), requests, view);
  ASSERT_OK(other);
  EXPECT_EQ(*other->price, *got->price);
  EXPECT_EQ(other->sensitivities->exposure, got->sensitivities->exposure);
}

// Only a SOFR curve exists, so the SONIA lookup fails inside the market with NotFound, not inside
// the pricer.
TEST(RateFuturesPricer, MissingCurveFailsInTheMarket) {
  const auto context =
      MarketBuilder().curve(MarketIndex::SOFR, "SOFR", {0.03, 0.03, 0.03}).context();
  const auto view = core::MarketView::base(context);
  auto got =
      RateFuturesPricer{}.evaluate(futures_trade(), std::vector<core::Request>{K::Value}, view);
  ASSERT_ERR(got, NotFoundErr, "No discount curve or construction configuration for SONIA");
  // The request asks only for the SONIA discount curve and nothing for FX.
  auto request = RateFuturesPricer{}.market_data_request(futures_trade());
  ASSERT_TRUE(request);
  EXPECT_EQ(*request->constructed_elements_request,
            std::vector<R>{R::discount_curve(MarketIndex::SONIA)});
  EXPECT_FALSE(request->fx_request);
}

// ---- FX forwards: S = 1.10 EUR/USD, EUR 2%, USD 5% continuous, one year.

std::unique_ptr<core::DiscountPolicy> usd_csa() {
  // Cash flows are discounted on the USD collateral curve.
  return std::make_unique<core::SingleCurveCSADiscountPolicy>(kUsdColl, Currency::USD);
}

// The spot is 1.10 USD per EUR, with flat continuous rates of 2% for EUR and 5% for USD on the
// three pillars.
MarketBuilder fx_market(const Bumps& bumps = {}) {
  MarketBuilder market(bumps);
  market.curve(kEurColl, "EUR", {0.02, 0.02, 0.02})
      .curve(kUsdColl, "USD", {0.05, 0.05, 0.05})
      .fx(Currency::EUR, Currency::USD, 1.10);
  return market;
}

instruments::FxForwardTrade fx_forward(std::optional<double> price,
                                       std::optional<double> points = std::nullopt,
                                       core::Side side = core::Side::LongReceive) {
  // Either a contract price or forward points are given. Delivery is one year out on a notional of
  // 1e6. The exact match to 1.10·exp(0.03) below shows that the Actual360 day counter does not
  // scale the curve discounting.
  return {instruments::FxForward(price, points, "FXF-1", instruments::Deliverable{}, kToday + 365,
                                 time::DayCounter::Actual360, Currency::EUR, Currency::USD),
          1e6, kToday, side};
}

// Every flow on the USD collateral curve.
struct OneCurvePolicy final : core::DiscountPolicy {
  // Every discountable is mapped to the USD collateral index, whatever its currency.
  [[nodiscard]] utils::Result<MarketIndex> accept(const core::Discountable&) const override {
    return kUsdColl;
  }
  [[nodiscard]] std::vector<MarketIndex> discount_indices() const override { return {kUsdColl}; }
};

// Without a discount policy the pricer builds no market-data request and fails to value, as
// RequestsAndPolicies shows.
FxForwardPricer fx_pricer() {
  FxForwardPricer pricer;
  pricer.set_discount_policy(usd_csa());
  return pricer;
}

// Covered interest parity: F = S·exp((r_USD − r_EUR)·T) = 1.10·exp(0.05 − 0.02).
const double kFxForward = 1.10 * std::exp(0.03);

TEST(FxForwardPricer, CoveredInterestParity) {
  EXPECT_NEAR(kFxForward, 1.1334999873, 1e-10);
  const auto context = fx_market().context();
  const auto view = core::MarketView::base(context);
  const std::vector<core::Request> requests{K::Value, core::Request::fair_rate(0), K::Cashflows};
  // The contract rate 1.12 is below the forward, so the long side has positive value.
  auto got = fx_pricer().evaluate(fx_forward(1.12), requests, view);
  ASSERT_OK(got);
  EXPECT_NEAR(*got->fair_rate, kFxForward, 1e-12);
  // The value is the notional times (F − K), discounted on the USD curve: 1e6 × 0.0135 × 0.9512 ≈
  // 12,842.
  EXPECT_NEAR(*got->price, 1e6 * (kFxForward - 1.12) * std::exp(-0.05), 1e-6);
  EXPECT_FALSE(got->cashflows);

  auto short_side =
      fx_pricer().evaluate(fx_forward(1.12, std::nullopt, core::Side::PayShort), requests, view);
  // PayShort negates the long value.
  EXPECT_NEAR(*short_side->price, -*got->price, 1e-9);

  // Points are added to the plain spot: the contract rate 1.10 + 0.02.
  auto points = fx_pricer().evaluate(fx_forward(std::nullopt, 0.02), requests, view);
  EXPECT_NEAR(*points->price, *got->price, 1e-9);

  // A fair-rate request with a nonzero target is refused even though the trade itself can be
  // valued.
  auto bad_target = fx_pricer().evaluate(
      fx_forward(1.12), std::vector<core::Request>{core::Request::fair_rate(1)}, view);
  EXPECT_ERR(bad_target, InvalidValueErr, "Fair-rate target must be zero for this product");
}

TEST(FxForwardPricer, ConvertsIntoBaseAndMatchesBumps) {
  // A EUR/GBP forward reported in USD.
  auto trade = fx_forward(0.85);
  // The currency pair is changed in place on the trade so that the quote currency is GBP.
  trade.forward.base_currency = Currency::EUR;
  trade.forward.quote_currency = Currency::GBP;
  // This is the GBP flows' collateral index in USD; the USD CSA policy is expected to resolve GBP
  // flows to it.
  const MarketIndex gbp = MarketIndex::collateral(Currency::GBP, Currency::USD);
  auto price = [&](const Bumps& bumps) {
    auto market = fx_market(bumps);
    market.curve(gbp, "GBP", {0.04, 0.04, 0.04}).fx(Currency::GBP, Currency::USD, 1.27);
    const auto context = market.context();
    const auto view = core::MarketView::base(context);
    return *fx_pricer().evaluate(trade, std::vector<core::Request>{K::Value}, view)->price;
  };
  auto market = fx_market();
  market.curve(gbp, "GBP", {0.04, 0.04, 0.04}).fx(Currency::GBP, Currency::USD, 1.27);
  const auto context = market.context();
  const auto view = core::MarketView::base(context);
  // Only Sensitivities is requested, so no price is returned; the price used in the check comes
  // from the lambda instead.
  auto got = fx_pricer().evaluate(trade, std::vector<core::Request>{K::Sensitivities}, view);
  ASSERT_OK(got);
  EXPECT_FALSE(got->price);
  // The EUR/GBP cross goes through USD: 1.10 / 1.27 ≈ 0.8661 GBP per EUR.
  const double spot = 1.10 / 1.27;
  // The forward grows at the EUR 2% and GBP 4% rates, giving spot·exp(0.02) ≈ 0.8836.
  const double forward = spot * std::exp(-0.02) / std::exp(-0.04);
  // The value is computed in GBP, discounted at 4%, then converted into USD at 1.27: 1e6 × 0.0336
  // × 0.9608 × 1.27 ≈ 41,000.
  EXPECT_NEAR(price({}), 1e6 * (forward - 0.85) * std::exp(-0.04) * 1.27, 1e-6);
  expect_matches_bumps(*got->sensitivities, price);
  // The GBP/USD rate and the EUR curve must both appear as real rows, not as NaN.
  EXPECT_FALSE(std::isnan(row(*got->sensitivities, "GBP/USD")));
  EXPECT_FALSE(std::isnan(row(*got->sensitivities, "EUR_1Y")));
}

TEST(FxForwardPricer, RequestsAndPolicies) {
  FxForwardPricer without;
  // With no discount policy there is no request at all.
  EXPECT_FALSE(without.market_data_request(fx_forward(1.1)));
  const auto context = fx_market().context();
  const auto view = core::MarketView::base(context);
  auto missing = without.evaluate(fx_forward(1.1), std::vector<core::Request>{K::Value}, view);
  EXPECT_ERR(missing, InvalidValueErr, "Missing market-data request for FX forward");

  auto request = fx_pricer().market_data_request(fx_forward(1.1));
  ASSERT_TRUE(request);
  // One discount curve per currency: EUR first, then USD.
  EXPECT_EQ(*request->constructed_elements_request,
            (std::vector<R>{R::discount_curve(kEurColl), R::discount_curve(kUsdColl)}));
  // Two FX requests are made; only the first carries a counter currency, USD.
  ASSERT_EQ(request->fx_request->size(), 2u);
  EXPECT_EQ((*request->fx_request)[0].counter_currency, Currency::USD);
  EXPECT_FALSE((*request->fx_request)[1].counter_currency);

  // One index for both currencies: one curve, listed once.
  FxForwardPricer same;
  // This policy resolves both currencies to the USD index, so only one curve is requested and the
  // EUR/USD spot becomes the last sensitivity key.
  same.set_discount_policy(std::make_unique<OneCurvePolicy>());
  auto one = same.market_data_request(fx_forward(1.1));
  ASSERT_TRUE(one && one->constructed_elements_request);
  EXPECT_EQ(one->constructed_elements_request->size(), 1u);
  auto got = same.evaluate(fx_forward(1.1), std::vector<core::Request>{K::Sensitivities}, view);
  ASSERT_OK(got);
  EXPECT_EQ(got->sensitivities->instrument_keys,
            (std::vector<std::string>{"USD_1Y", "USD_5Y", "USD_30Y", "EUR/USD"}));
}

TEST(FxForwardPricer, PolicyRefusingACurrency) {
  // Only USD flows have a curve: the EUR curve is not asked for and valuing fails with the policy.
  FxForwardPricer pricer;
  // This policy maps only USD and refuses the Fx asset class. The request therefore lists no
  // constructed curves, and valuing fails with the policy's own error instead of a missing-curve
  // error.
  pricer.set_discount_policy(std::make_unique<core::FixedIncomeDiscountPolicy>(
      core::FixedIncomeDiscountPolicy(false).with_discount_curve_index(Currency::USD, kUsdColl)));
  auto request = pricer.market_data_request(fx_forward(1.1));
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->constructed_elements_request);
  const auto context = fx_market().context();
  const auto view = core::MarketView::base(context);
  auto got = pricer.evaluate(fx_forward(1.1), std::vector<core::Request>{K::Value}, view);
  ASSERT_ERR(got, InvalidValueErr, "Unsupported asset class for FixedIncomeDiscountPolicy: Fx");
}

// ---- Equity forwards: S = 100, r = 5%, q = 2%, one year.

const MarketIndex kSpx = MarketIndex::equity("SPX");

// The SPX index curve at 5% serves as the discount curve, the fixing of 100 on kToday is the spot,
// and a 2% dividend curve is added unless dividends is false.
MarketBuilder equity_market(const Bumps& bumps = {}, bool dividends = true) {
  MarketBuilder market(bumps);
  market.curve(kSpx, "SPXR", {0.05, 0.05, 0.05})
      .fixing(kSpx, kToday, 100.0)
      .base_currency(Currency::USD);
  if (dividends) market.dividend(kSpx, "SPXQ", {0.02, 0.02, 0.02});
  return market;
}

instruments::EquityForwardTrade equity_forward(double strike,
                                               core::Side side = core::Side::LongReceive) {
  // Delivery is one year out under Actual365, the notional is 10, and the trade date lies 30 days
  // before kToday.
  return {instruments::EquityForward("EQF-1", kSpx, strike, kToday + 365,
                                     time::DayCounter::Actual365, Currency::USD),
          10.0, kToday - 30, side};
}

TEST(EquityForwardPricer, ForwardValueAndSpotSensitivity) {
  // The forward is S·exp((r − q)·T) = 100·exp(0.05 − 0.02).
  const double forward = 100.0 * std::exp(0.03);
  EXPECT_NEAR(forward, 103.0454533954, 1e-10);
  auto price = [&](const Bumps& bumps) {
    const auto context = equity_market(bumps).context();
    const auto view = core::MarketView::base(context);
    return *EquityForwardPricer{}
                .evaluate(equity_forward(101.0), std::vector<core::Request>{K::Value}, view)
                ->price;
  };
  const auto context = equity_market().context();
  const auto view = core::MarketView::base(context);
  const std::vector<core::Request> requests{K::Value, core::Request::fair_rate(0),
                                            K::Sensitivities};
  auto got = EquityForwardPricer{}.evaluate(equity_forward(101.0), requests, view);
  ASSERT_OK(got);
  EXPECT_NEAR(*got->fair_rate, forward, 1e-9);
  // The value is 10 × (103.0455 − 101) × exp(−0.05) ≈ 19.46.
  EXPECT_NEAR(*got->price, 10.0 * (forward - 101.0) * std::exp(-0.05), 1e-9);
  ASSERT_TRUE(got->sensitivities);
  EXPECT_EQ(got->sensitivities->instrument_keys.front(), kSpx.to_string());
  // The first key is the equity spot. Its exposure is the notional times exp(−q·T), because
  // exp(−rT)·exp((r − q)T) leaves only the dividend factor.
  EXPECT_NEAR(got->sensitivities->exposure.front(), 10.0 * std::exp(-0.02), 1e-9);
  expect_matches_bumps(*got->sensitivities, price);

  auto short_side =
      EquityForwardPricer{}.evaluate(equity_forward(101.0, core::Side::PayShort), requests, view);
  EXPECT_NEAR(*short_side->price, -*got->price, 1e-9);
}

TEST(EquityForwardPricer, WithoutDividendsOrPolicy) {
  const auto context = equity_market({}, false).context();
  const auto view = core::MarketView::base(context);
  auto got = EquityForwardPricer{}.evaluate(
      equity_forward(101.0), std::vector<core::Request>{core::Request::fair_rate(0), K::Value},
      view);
  ASSERT_OK(got);
  // With no dividend curve, q is 0, so F = S·exp(rT) and the value is 10 × (100 − 101·e^−0.05) ≈
  // 39.26.
  EXPECT_NEAR(*got->fair_rate, 100.0 / std::exp(-0.05), 1e-9);
  EXPECT_NEAR(*got->price, 10.0 * (100.0 - 101.0 * std::exp(-0.05)), 1e-9);
  auto request = EquityForwardPricer{}.market_data_request(equity_forward(101.0));
  // The dividend curve is requested as optional, which is why valuing succeeds when it is absent.
  EXPECT_EQ(*request->constructed_elements_request,
            (std::vector<R>{R::discount_curve(kSpx), R::optional_dividend_curve(kSpx)}));
}

TEST(EquityForwardPricer, PolicyCurves) {
  // This USD-collateral index differs from the equity index, so the policy adds a discount curve
  // of its own.
  const MarketIndex usd = MarketIndex::collateral(Currency::USD, Currency::USD);
  auto pricer = [](const MarketIndex& collateral) {
    EquityForwardPricer p;
    p.set_discount_policy(
        std::make_unique<core::SingleCurveCSADiscountPolicy>(collateral, Currency::USD));
    return p;
  };
  // Another discount index: a third curve, listed after the equity index's among the sensitivities.
  auto other = pricer(usd).market_data_request(equity_forward(101.0));
  EXPECT_EQ(other->constructed_elements_request->back(), R::discount_curve(usd));
  auto market = equity_market();
  market.curve(usd, "USD", {0.04, 0.04, 0.04});
  const auto context = market.context();
  const auto view = core::MarketView::base(context);
  auto got = pricer(usd).evaluate(equity_forward(101.0),
                                  std::vector<core::Request>{K::Value, K::Sensitivities}, view);
  ASSERT_OK(got);
  // The forward still comes from SPXR and SPXQ; only the discounting moves to the USD curve at 4%.
  EXPECT_NEAR(*got->price, 10.0 * (100.0 * std::exp(0.03) - 101.0) * std::exp(-0.04), 1e-9);
  // The keys are ordered spot, the equity curve, the policy curve, then the dividend curve.
  EXPECT_EQ(got->sensitivities->instrument_keys,
            (std::vector<std::string>{kSpx.to_string(), "SPXR_1Y", "SPXR_5Y", "SPXR_30Y", "USD_1Y",
                                      "USD_5Y", "USD_30Y", "SPXQ_1Y", "SPXQ_5Y", "SPXQ_30Y"}));
  // The equity index itself: no third request, its curve listed once.
  auto same = pricer(kSpx).market_data_request(equity_forward(101.0));
  // When the policy's index is SPX itself, its curve is not requested twice.
  EXPECT_EQ(same->constructed_elements_request->size(), 2u);
}

TEST(EquityForwardPricer, RefusesWhatItCannotValue) {
  const auto context = equity_market().context();
  const auto view = core::MarketView::base(context);
  struct Case {
    const char* name;
    instruments::EquityForwardTrade trade;
    std::vector<core::Request> requests;
    const char* message;
  };
  // A NaN strike fails the finiteness check that the expected message describes.
  auto nan_strike = equity_forward(std::numeric_limits<double>::quiet_NaN());
  auto negative = equity_forward(100.0);
  negative.notional = -1.0;
  auto early = equity_forward(100.0);
  // Delivery one day before the evaluation date is refused, while delivery on it is accepted
  // below.
  early.forward.delivery_date = kToday - 1;
  const std::vector<Case> cases{
      {"nan strike",
       nan_strike,
       {K::Value},
       "Equity forward requires a finite strike and finite non-negative notional"},
      {"negative notional",
       negative,
       {K::Value},
       "Equity forward requires a finite strike and finite non-negative notional"},
      {"delivered", early, {K::Value}, "Equity forward delivery precedes the evaluation date"},
      {"cashflows",
       equity_forward(100.0),
       {K::Value, K::Cashflows},
       "Equity forward supports only Value, FairRate and Sensitivities"},
      {"target",
       equity_forward(100.0),
       {core::Request::fair_rate(1)},
       "Equity-forward fair-rate target must be zero"},
  };
  // Each case must fail with InvalidValue and its own message; the case name is attached to any
  // failure.
  for (const Case& c : cases) {
    auto got = EquityForwardPricer{}.evaluate(c.trade, c.requests, view);
    EXPECT_ERR(got, InvalidValueErr, c.message) << c.name;
  }
  auto zero = equity_forward(100.0);
  // Negative zero passes the non-negative notional check because −0.0 is not less than zero;
  // combined with delivery today, this is the boundary that must still succeed.
  zero.notional = -0.0;
  zero.forward.delivery_date = kToday;
  EXPECT_OK(EquityForwardPricer{}.evaluate(zero, std::vector<core::Request>{K::Value}, view));
}

}  // namespace
}  // namespace kestrix::pricers
