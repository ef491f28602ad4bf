// FX and equity options with the Black formula: the closed forms, strike rules, either surface
// orientation, seasoned trades, the side, parity and sensitivities against central differences.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/collateral.hpp"
#include "pricermarket.hpp"
#include "pricers/equity/blackeuropeanoptionpricer.hpp"
#include "pricers/fx/fxeuropeanoptionpricer.hpp"
#include "models/brownianmotion/brownianmotionmodel.hpp"
#include "support/result.hpp"

namespace kestrix::pricers {
namespace {

using namespace testing;
using instruments::OptionType;
using K = core::Request::Kind;
using volatility::Strike;

// Generic over pricer and trade types. It requests only Value on a fresh base view and gives NaN
// when the evaluation fails.
double value_of(const auto& pricer, const auto& trade, const core::PricingContext& context) {
  const auto view = core::MarketView::base(context);
  auto got = pricer.evaluate(trade, std::vector<core::Request>{K::Value}, view);
  EXPECT_OK(got);
  return got ? *got->price : std::nan("");
}

// ---- FX options: S = 1.10 EUR/USD, EUR 2%, USD 5% continuous, sigma 10%, one year.

const MarketIndex kEurUsd = MarketIndex::fx_pair({Currency::EUR, Currency::USD});
// The reversed pair is used to hold the surface in the opposite orientation.
const MarketIndex kUsdEur = MarketIndex::fx_pair({Currency::USD, Currency::EUR});

// The market has flat EUR 2% and USD 5% curves, spot 1.10, and a flat 10% surface labelled
// EURUSD_VOL on the chosen pair with the chosen vol type.
MarketBuilder fx_market(const Bumps& bumps = {}, const MarketIndex& surface = kEurUsd,
                        volatility::VolatilityType type = volatility::VolatilityType::Black) {
  MarketBuilder market(bumps);
  market.curve(kEurColl, "EUR", {0.02, 0.02, 0.02})
      .curve(kUsdColl, "USD", {0.05, 0.05, 0.05})
      .fx(Currency::EUR, Currency::USD, 1.10)
      .surface(surface, 0.10, "EURUSD_VOL", type);
  return market;
}

// A one-year EUR/USD option with Actual365 time, quantity 1.0, and a trade date that can be moved
// to make it seasoned.
instruments::FxEuropeanOptionTrade fx_option(Strike strike, OptionType type = OptionType::Call,
                                             core::Side side = core::Side::LongReceive,
                                             Date trade_date = kToday) {
  return {instruments::FxEuropeanOption(strike, "FXO-1", kEurUsd, kToday + 365, type,
                                        time::DayCounter::Actual365, Currency::EUR, Currency::USD),
          1.0, trade_date, side};
}

// Discounts on the USD collateral curve. A pricer without this policy is refused for lacking a
// market-data request.
FxEuropeanOptionPricer fx_pricer() {
  FxEuropeanOptionPricer pricer;
  pricer.set_discount_policy(
      std::make_unique<core::SingleCurveCSADiscountPolicy>(kUsdColl, Currency::USD));
  return pricer;
}

TEST(FxEuropeanOptionPricer, ClosedFormAndParity) {
  const auto context = fx_market().context();
  const double call = value_of(fx_pricer(), fx_option(Strike::absolute(1.10)), context);
  EXPECT_NEAR(call, 0.0601848344, 1e-10);
  const double put =
      value_of(fx_pricer(), fx_option(Strike::absolute(1.10), OptionType::Put), context);
  // Parity gives C - P = (F - K)·e^{-0.05} with F = 1.10·e^{0.05-0.02}, using the flat rates as
  // continuous.
  EXPECT_NEAR(call - put, (1.10 * std::exp(0.03) - 1.10) * std::exp(-0.05), 1e-12);
  // A short position returns exactly the negated long value.
  EXPECT_NEAR(
      value_of(fx_pricer(),
               fx_option(Strike::absolute(1.10), OptionType::Call, core::Side::PayShort), context),
      -call, 1e-12);
  // A seasoned option's time runs from the evaluation date.
  EXPECT_NEAR(value_of(fx_pricer(),
                       fx_option(Strike::absolute(1.10), OptionType::Call, core::Side::LongReceive,
                                 kToday - 300),
                       context),
              call, 1e-12);
}

TEST(FxEuropeanOptionPricer, StrikeRulesAndReversePairSurface) {
  // The forward is 1.10·e^{0.03}, about 1.1335.
  const double forward = 1.10 * std::exp(0.03);
  struct Case {
    Strike strike;
    double k;
  };
  // ATM is looked up at the forward, and relative(0.05) at forward + 0.05.
  for (const Case& c :
       {Case{Strike::atm(), forward}, Case{Strike::relative(0.05), forward + 0.05}}) {
    value_of(fx_pricer(), fx_option(c.strike), fx_market().context());
    // FlatVolSurface::last_key holds the strike of the pricer's most recent surface lookup.
    EXPECT_NEAR(FlatVolSurface::last_key(), c.k, 1e-12);
    // Held for USD/EUR only: read at 1/K, same value.
    const double inverted =
        value_of(fx_pricer(), fx_option(c.strike), fx_market({}, kUsdEur).context());
    // On the USD/EUR surface the lookup is at 1/K, for example about 0.8822 for the ATM forward
    // 1.1335.
    EXPECT_NEAR(FlatVolSurface::last_key(), 1.0 / c.k, 1e-12);
    // The vol is flat, so both orientations give the same price.
    EXPECT_NEAR(inverted, value_of(fx_pricer(), fx_option(c.strike), fx_market().context()), 1e-14);
  }
  const auto context = fx_market().context();
  const auto view = core::MarketView::base(context);
  // relative(-2.0) gives K ≈ 1.1335 - 2 < 0, which is refused.
  auto negative = fx_pricer().evaluate(fx_option(Strike::relative(-2.0)),
                                       std::vector<core::Request>{K::Value}, view);
  EXPECT_ERR(negative, InvalidValueErr, "strike must be positive");
}

TEST(FxEuropeanOptionPricer, SensitivitiesAndRefusals) {
  const auto trade = fx_option(Strike::absolute(1.12));
  const auto context = fx_market().context();
  const auto view = core::MarketView::base(context);
  // Price is not requested, so it stays empty, and fair rates are not produced for options.
  const std::vector<core::Request> requests{K::Sensitivities, core::Request::fair_rate(0),
                                            core::Request::fair_rate(1)};
  auto got = fx_pricer().evaluate(trade, requests, view);
  ASSERT_OK(got);
  EXPECT_FALSE(got->price);
  EXPECT_FALSE(got->fair_rate);
  // Keys come in this order: EUR pillars, USD pillars, the vol label, then the spot pair.
  EXPECT_EQ(got->sensitivities->instrument_keys,
            (std::vector<std::string>{"EUR_1Y", "EUR_5Y", "EUR_30Y", "USD_1Y", "USD_5Y", "USD_30Y",
                                      "EURUSD_VOL", "EUR/USD"}));
  expect_matches_bumps(*got->sensitivities, [&](const Bumps& b) {
    return value_of(fx_pricer(), trade, fx_market(b).context());
  });

  // A Normal-type surface is rejected by this Black pricer.
  const auto normal_context = fx_market({}, kEurUsd, volatility::VolatilityType::Normal).context();
  const auto normal_view = core::MarketView::base(normal_context);
  auto normal = fx_pricer().evaluate(trade, std::vector<core::Request>{K::Value}, normal_view);
  EXPECT_ERR(
      normal, InvalidValueErr,
      "Black pricing requires a Black volatility surface, got Normal for " + kEurUsd.to_string());

  // Expired today or before the curves begin: refused before any curve is read.
  for (Date expiry : {kToday, kToday - 30}) {
    // Both today and a past expiry are refused.
    auto expired = fx_option(Strike::absolute(1.1));
    expired.option.expiry_date = expiry;
    auto late = fx_pricer().evaluate(expired, std::vector<core::Request>{K::Value}, view);
    EXPECT_ERR(late, InvalidValueErr, "time to expiry must be positive");
  }

  // A default-constructed pricer has no discount policy.
  auto missing =
      FxEuropeanOptionPricer{}.evaluate(trade, std::vector<core::Request>{K::Value}, view);
  EXPECT_ERR(missing, InvalidValueErr, "Missing market-data request for FX option");
}

// ---- Equity options: S = 100, r = 5%, q = 2%, sigma 25%, K = 100, one year.

const MarketIndex kSpx = MarketIndex::equity("SPX");

// The market has a 5% SPXR rate curve, a spot fixing of 100 on the evaluation date, a flat 25%
// surface and an optional 2% SPXQ dividend curve. today moves the evaluation date.
MarketBuilder equity_market(const Bumps& bumps = {}, bool dividends = true, Date today = kToday) {
  MarketBuilder market(bumps);
  market.curve(kSpx, "SPXR", {0.05, 0.05, 0.05})
      .fixing(kSpx, today, 100.0)
      .surface(kSpx, 0.25, "SPX_VOL")
      .today(today);
  if (dividends) market.dividend(kSpx, "SPXQ", {0.02, 0.02, 0.02});
  return market;
}

// A one-year SPX option in USD with Actual365 time, quantity 1.0 and a movable trade date.
instruments::EquityEuropeanOptionTrade equity_option(Strike strike,
                                                     OptionType type = OptionType::Call,
                                                     core::Side side = core::Side::LongReceive,
                                                     Date trade_date = kToday) {
  return {instruments::EquityEuropeanOption(strike, "EQO-1", kSpx, kToday + 365, type,
                                            time::DayCounter::Actual365, Currency::USD),
          1.0, trade_date, side};
}

TEST(BlackEuropeanOptionPricer, ClosedFormsSideAndSeasoning) {
  const auto context = equity_market().context();
  const BlackEuropeanOptionPricer pricer;
  // The reference values are for S = 100, K = 100, r = 5%, q = 2%, sigma 25% and T = 1.
  EXPECT_NEAR(value_of(pricer, equity_option(Strike::absolute(100.0)), context), 11.1237619281,
              1e-9);
  EXPECT_NEAR(value_of(pricer, equity_option(Strike::absolute(100.0), OptionType::Put), context),
              8.2268370475, 1e-9);
  EXPECT_NEAR(
      value_of(pricer,
               equity_option(Strike::absolute(100.0), OptionType::Call, core::Side::PayShort),
               context),
      -11.1237619281, 1e-9);

  // Seasoned: the spot fixing and the time of the evaluation date; the trade date's fixing is not
  // needed.
  const Date later = kToday + 100;
  // The evaluation is 100 days later, with the spot fixing placed on that later date.
  auto market = equity_market({}, true, later);
  const double seasoned = value_of(pricer,
                                   equity_option(Strike::absolute(100.0), OptionType::Call,
                                                 core::Side::LongReceive, kToday - 30),
                                   market.context());
  // The curves still start on their own reference date; only the option time shrinks.
  const double t = 265.0 / 365.0;
  // The forward and discount still span the curves' full year: e^{0.05-0.02} and e^{-0.05}.
  const double forward = 100.0 * std::exp(0.03);
  auto black =
      models::BrownianMotion::closed_form_price(ad::Dual(forward), ad::Dual(0.25), true, 100.0, t);
  EXPECT_NEAR(seasoned, black->value() * std::exp(-0.05), 1e-8);
}

TEST(BlackEuropeanOptionPricer, StrikeRulesWithoutDividendCurve) {
  const auto context = equity_market({}, false).context();
  const BlackEuropeanOptionPricer pricer;
  // Without a dividend curve the forward is 100·e^{0.05}, about 105.13.
  const double forward = 100.0 / std::exp(-0.05);
  struct Case {
    Strike strike;
    double key;
    double k;
  };
  // Equity lookups are keyed by offset from the forward: ATM uses key 0 and strike at the forward,
  // and relative(-5) uses key -5 and strike forward - 5, about 100.13.
  for (const Case& c :
       {Case{Strike::atm(), 0.0, forward}, Case{Strike::relative(-5.0), -5.0, forward - 5.0}}) {
    const double value = value_of(pricer, equity_option(c.strike), context);
    EXPECT_EQ(FlatVolSurface::last_key(), c.key);
    auto black = models::BrownianMotion::closed_form_price(ad::Dual(forward), ad::Dual(0.25), true,
                                                           c.k, 1.0);
    EXPECT_NEAR(value, black->value() * std::exp(-0.05), 1e-9) << c.strike.to_string();
  }
}

TEST(BlackEuropeanOptionPricer, SensitivitiesAndRefusals) {
  const auto trade = equity_option(Strike::absolute(95.0));
  const BlackEuropeanOptionPricer pricer;
  const auto context = equity_market().context();
  const auto view = core::MarketView::base(context);
  // Cashflows are requested alongside sensitivities. The keys run spot, vol, rate pillars, then
  // dividend pillars.
  auto got =
      pricer.evaluate(trade, std::vector<core::Request>{K::Sensitivities, K::Cashflows}, view);
  ASSERT_OK(got);
  EXPECT_EQ(got->sensitivities->instrument_keys,
            (std::vector<std::string>{kSpx.to_string(), "SPX_VOL", "SPXR_1Y", "SPXR_5Y", "SPXR_30Y",
                                      "SPXQ_1Y", "SPXQ_5Y", "SPXQ_30Y"}));
  expect_matches_bumps(*got->sensitivities, [&](const Bumps& b) {
    return value_of(pricer, trade, equity_market(b).context());
  });

  // The surface is replaced by a 5.0 Normal-type vol, which the Black pricer refuses.
  const auto normal_context =
      equity_market().surface(kSpx, 5.0, "SPX_VOL", volatility::VolatilityType::Normal).context();
  const auto normal_view = core::MarketView::base(normal_context);
  auto normal = pricer.evaluate(trade, std::vector<core::Request>{K::Value}, normal_view);
  EXPECT_ERR(
      normal, InvalidValueErr,
      "Black pricing requires a Black volatility surface, got Normal for " + kSpx.to_string());

  // An expiry today or 30 days past gives no positive time and is refused.
  for (Date expiry : {kToday, kToday - 30}) {
    auto expired = trade;
    expired.option.expiry_date = expiry;
    auto late = pricer.evaluate(expired, std::vector<core::Request>{K::Value}, view);
    EXPECT_ERR(late, InvalidValueErr, "time to expiry must be positive");
  }
}

}  // namespace
}  // namespace kestrix::pricers
