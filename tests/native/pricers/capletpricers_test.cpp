// Black caplets and caps: the closed form, the strike rules, seasoned and fixed caplets, the side,
// foreign-currency trades and sensitivities against central differences.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ad/tape.hpp"
#include "core/collateral.hpp"
#include "core/marketfixtures.hpp"
#include "models/utils.hpp"
#include "pricermarket.hpp"
#include "pricers/rates/closedformblackcappricer.hpp"
#include "pricers/rates/closedformblackcapletpricer.hpp"
#include "support/result.hpp"

namespace kestrix::pricers {
namespace {

using namespace testing;
using instruments::CapletFloorlet;
using instruments::CapletFloorletType;
using K = core::Request::Kind;
using R = core::ConstructedElementRequest;
using volatility::Strike;

const Date kStart = kToday + 365;

// Fixing and accrual start on start, and the accrual ends 91 days later; payment defaults to that
// end. Every caplet here is named CPL-1, the name quoted by the refusals, and the day counter is
// left unset.
CapletFloorlet caplet(Strike strike, Date start = kStart,
                      CapletFloorletType type = CapletFloorletType::Caplet,
                      std::optional<Date> payment = std::nullopt) {
  const Date end = start + 91;
  return CapletFloorlet(strike, "CPL-1", MarketIndex::SONIA, start, start, end,
                        payment.value_or(end), type, std::nullopt, Currency::GBP);
}

// The notional is 1e6 and the trade date defaults to kToday.
instruments::CapletFloorletTrade caplet_trade(CapletFloorlet c,
                                              core::Side side = core::Side::LongReceive,
                                              Date trade_date = kToday) {
  return {std::move(c), 1e6, trade_date, side};
}

ClosedFormBlackCapletPricer caplet_pricer(const MarketIndex& collateral = kGbpColl,
                                          Currency currency = Currency::GBP) {
  ClosedFormBlackCapletPricer pricer;
  pricer.set_discount_policy(
      std::make_unique<core::SingleCurveCSADiscountPolicy>(collateral, currency));
  return pricer;
}

MarketBuilder caplet_market(const Bumps& bumps = {}) {
  MarketBuilder market(bumps);
  // The sensitivity keys seen below (SONIA_1Y, SONIA_5Y, SONIA_30Y, GBP_*, SONIA_VOL) come from
  // these curve and surface names. The Black volatility is a flat 20%.
  market.curve(MarketIndex::SONIA, "SONIA", {0.030, 0.032, 0.035})
      .curve(kGbpColl, "GBP", {0.028, 0.029, 0.031})
      .surface(MarketIndex::SONIA, 0.2, "SONIA_VOL")
      .base_currency(Currency::GBP);
  return market;
}

// The index curve below zero: every forward on it is negative.
MarketBuilder below_zero_market() {
  MarketBuilder market = caplet_market();
  // Re-registering SONIA replaces its curve, so every forward becomes negative.
  market.curve(MarketIndex::SONIA, "SONIA", {-0.005, -0.005, -0.005});
  return market;
}

// Only a value is requested; a failure is reported and NaN returned so that the caller's
// comparison fails too.
double value_of(const auto& pricer, const auto& trade, const core::PricingContext& context) {
  const auto view = core::MarketView::base(context);
  auto got = pricer.evaluate(trade, std::vector<core::Request>{K::Value}, view);
  EXPECT_OK(got);
  return got ? *got->price : std::nan("");
}

TEST(BlackCapletPricer, ClosedForm) {
  // F = K = 3%, sigma 20%, T = 1, tau = 0.25 (30/360 over three months), D = exp(-3%), N = 1e6.
  MarketBuilder market;
  market
      .curve(MarketIndex::SONIA,
             std::make_unique<core::testing::FlatCurve>(kToday, 0.03, "SONIA_FWD"))
      .curve(kGbpColl, "GBP", {0.03, 0.03, 0.03})
      .surface(MarketIndex::SONIA, 0.2, "SONIA_VOL")
      .base_currency(Currency::GBP);
  const Date start = Date::from_ymd(2026, 1, 15);
  // The at-the-money strike, an absolute 3% and a relative 0 all resolve to the 3% flat forward,
  // so each gives one price.
  for (Strike strike : {Strike::atm(), Strike::absolute(0.03), Strike::relative(0.0)}) {
    CapletFloorlet c(strike, "CPL-1", MarketIndex::SONIA, start, start, Date::from_ymd(2026, 4, 15),
                     start, CapletFloorletType::Caplet, time::DayCounter::Thirty360, Currency::GBP);
    // The payment is on the start date, one year out, so the price is 1e6 * e^-0.03 * 0.25 * 0.03
    // * (2N(0.1) - 1), about 579.76.
    EXPECT_NEAR(value_of(caplet_pricer(), caplet_trade(c), market.context()), 579.7612019, 1e-6)
        << strike.to_string();
  }
}

TEST(BlackCapletPricer, StrikeRulesAndFloorlets) {
  const auto context = caplet_market().context();
  const auto view = core::MarketView::base(context);
  // The forward and discount curves are read through the same view, so the expected price is built
  // without the pricer.
  auto forward_curve =
      view.handle_request(core::MarketDataRequest{}.with_constructed_elements_request(
          {R::discount_curve(MarketIndex::SONIA), R::discount_curve(kGbpColl)}));
  ASSERT_OK(forward_curve);
  const auto& curves = forward_curve->elements.discount_curves;
  // Simple-compounded forward over the 91-day accrual, which is the F of the Black formula.
  const double forward =
      curves.at(MarketIndex::SONIA)
          .curve()
          ->forward_rate(kStart, kStart + 91, rates::Compounding::Simple, time::Frequency::Annual)
          ->value();
  const double discount = curves.at(kGbpColl).curve()->discount_factor(kStart + 91)->value();
  // With no day counter on the caplet, the expected accrual is 91/365.
  const double tau = 91.0 / 365.0;
  const double time = 1.0;
  struct Case {
    Strike strike;
    CapletFloorletType type;
    double k;
  };
  // A relative strike scales the forward (0.1 gives forward * 1.1), and floorlets take the Black
  // put.
  for (const Case& c : {Case{Strike::relative(0.1), CapletFloorletType::Floorlet, forward * 1.1},
                        Case{Strike::absolute(0.025), CapletFloorletType::Caplet, 0.025},
                        Case{Strike::atm(), CapletFloorletType::Floorlet, forward}}) {
    const ad::Dual f(forward);
    const ad::Dual s(0.2);
    auto option = c.type == CapletFloorletType::Caplet ? models::black_call_ad(f, s, c.k, time)
                                                       : models::black_put_ad(f, s, c.k, time);
    // Expected value = notional * discount to payment * accrual * undiscounted option.
    const double expected = 1e6 * discount * tau * option->value();
    EXPECT_NEAR(value_of(caplet_pricer(), caplet_trade(caplet(c.strike, kStart, c.type)), context),
                expected, 1e-8)
        << c.strike.to_string();
    // The surface records the strike it was last queried at, which must be the resolved strike k.
    EXPECT_EQ(FlatVolSurface::last_key(), c.k);
  }
}

TEST(BlackCapletPricer, SensitivitiesMatchBumpsAndSideNegates) {
  const auto trade = caplet_trade(caplet(Strike::absolute(0.031)));
  auto price = [&](const Bumps& bumps) {
    return value_of(caplet_pricer(), trade, caplet_market(bumps).context());
  };
  const auto context = caplet_market().context();
  const auto view = core::MarketView::base(context);
  const std::vector<core::Request> requests{K::Sensitivities, K::Value, K::Cashflows,
                                            core::Request::fair_rate(0)};
  auto got = caplet_pricer().evaluate(trade, requests, view);
  ASSERT_OK(got);
  EXPECT_FALSE(got->fair_rate);
  // The discount curve first, then the forward curve, then the surface.
  EXPECT_EQ(got->sensitivities->instrument_keys,
            (std::vector<std::string>{"GBP_1Y", "GBP_5Y", "GBP_30Y", "SONIA_1Y", "SONIA_5Y",
                                      "SONIA_30Y", "SONIA_VOL"}));
  // Each reported exposure must agree with revaluations under bumped markets built by price.
  expect_matches_bumps(*got->sensitivities, price);

  auto sold = caplet_pricer().evaluate(
      caplet_trade(caplet(Strike::absolute(0.031)), core::Side::PayShort), requests, view);
  ASSERT_OK(sold);
  EXPECT_NEAR(*sold->price, -*got->price, 1e-9);
  // Selling negates every exposure as well as the price.
  for (std::size_t i = 0; i < got->sensitivities->exposure.size(); ++i) {
    EXPECT_NEAR(sold->sensitivities->exposure[i], -got->sensitivities->exposure[i], 1e-9);
  }
}

TEST(BlackCapletPricer, ForeignCurrencyCapletUsesThePolicysCurve) {
  // A GBP caplet under a USD collateral agreement discounts on GBP collateralised in USD.
  const MarketIndex gbp_in_usd = MarketIndex::collateral(Currency::GBP, Currency::USD);
  const MarketIndex usd = MarketIndex::collateral(Currency::USD, Currency::USD);
  auto market = [&](const Bumps& bumps) {
    MarketBuilder m = caplet_market(bumps);
    // USD becomes the base currency at GBP/USD 1.25, so the GBP value is converted with that rate.
    m.curve(gbp_in_usd, "GBPUSD", {0.027, 0.028, 0.03})
        .curve(usd, "USD", {0.04, 0.04, 0.04})
        .fx(Currency::GBP, Currency::USD, 1.25)
        .base_currency(Currency::USD);
    return m.context();
  };
  const auto trade = caplet_trade(caplet(Strike::absolute(0.03)));
  auto pricer = caplet_pricer(usd, Currency::USD);
  auto request = pricer.market_data_request(trade);
  // The policy's GBP-in-USD curve is the last constructed element requested.
  EXPECT_EQ(request->constructed_elements_request->back(), R::discount_curve(gbp_in_usd));
  const auto context = market({});
  const auto view = core::MarketView::base(context);
  auto got = pricer.evaluate(trade, std::vector<core::Request>{K::Value, K::Sensitivities}, view);
  ASSERT_OK(got);
  // The USD price is the GBP value times the rate, so its sensitivity to the rate times 1.25 gives
  // back the price.
  EXPECT_NEAR(row(*got->sensitivities, "GBP/USD") * 1.25, *got->price, 1e-8);
  expect_matches_bumps(*got->sensitivities,
                       [&](const Bumps& b) { return value_of(pricer, trade, market(b)); });
}

TEST(BlackCapletPricer, SeasonedFixedAndPaidCaplets) {
  const Date today = kToday + 150;
  const Date fixing = kToday + 100;
  auto market = caplet_market();
  // Today moves 150 days on, and a 4.5% fixing is stored for kToday + 100.
  market.today(today).fixing(MarketIndex::SONIA, fixing, 0.045);
  const auto context = market.context();

  // Time value runs from the evaluation date, not from the trade date.
  auto seasoned =
      caplet_trade(caplet(Strike::absolute(0.03)), core::Side::LongReceive, kToday - 400);
  auto fresh = caplet_trade(caplet(Strike::absolute(0.03)), core::Side::LongReceive, today);
  EXPECT_NEAR(value_of(caplet_pricer(), seasoned, context),
              value_of(caplet_pricer(), fresh, context), 1e-9);

  // Fixed before today and paid after it: the intrinsic value on the fixing.
  auto fixed =
      caplet_trade(caplet(Strike::absolute(0.03), fixing), core::Side::LongReceive, kToday);
  const auto view = core::MarketView::base(context);
  auto curve = view.handle_request(
      core::MarketDataRequest{}.with_constructed_elements_request({R::discount_curve(kGbpColl)}));
  const double discount =
      curve->elements.discount_curves.at(kGbpColl).curve()->discount_factor(fixing + 91)->value();
  EXPECT_NEAR(value_of(caplet_pricer(), fixed, context), discount * (91.0 / 365.0) * 1e6 * 0.015,
              1e-8);
  auto fixed_floor =
      caplet_trade(caplet(Strike::absolute(0.03), fixing, CapletFloorletType::Floorlet));
  // A 3% floorlet on a 4.5% fixing has zero intrinsic value.
  EXPECT_EQ(value_of(caplet_pricer(), fixed_floor, context), 0.0);

  // Paid before today: nothing.
  auto paid = caplet_trade(
      caplet(Strike::absolute(0.03), kToday + 20, CapletFloorletType::Caplet, kToday + 120));
  // The payment at kToday + 120 is before today at kToday + 150.
  EXPECT_EQ(value_of(caplet_pricer(), paid, context), 0.0);

  // Fixed before today without a stored fixing fails in the market.
  auto missing = caplet_trade(caplet(Strike::absolute(0.03), kToday + 120));
  auto got = caplet_pricer().evaluate(missing, std::vector<core::Request>{K::Value}, view);
  EXPECT_ERR(got, NotFoundErr,
             "Fixings of index SONIA for date 2025-05-15 not found in fixings data.");
}

TEST(BlackCapletPricer, Refusals) {
  const auto context = caplet_market().context();
  const auto view = core::MarketView::base(context);
  struct Case {
    const char* name;
    instruments::CapletFloorletTrade trade;
    const char* message;
  };
  const std::vector<Case> cases{
      {"zero strike", caplet_trade(caplet(Strike::absolute(0.0))), "strike must be positive"},
      {"started", caplet_trade(caplet(Strike::absolute(0.03), kToday)),
       "time to expiry must be positive"},
  };
  for (const Case& c : cases) {
    auto got = caplet_pricer().evaluate(c.trade, std::vector<core::Request>{K::Value}, view);
    ASSERT_ERR(got, InvalidValueErr, c.message) << c.name;
  }
  // A curve below zero gives a negative forward, on which the lognormal formula has no value: a
  // caplet or floorlet is refused on and off the tape, naming the caplet. At the money the strike
  // is that forward, and its check comes first.
  const auto negative_context = below_zero_market().context();
  const auto negative = core::MarketView::base(negative_context);
  const std::vector<Case> below_zero{
      {"caplet", caplet_trade(caplet(Strike::absolute(0.03))), "forward must be positive"},
      {"floorlet",
       caplet_trade(caplet(Strike::absolute(0.03), kStart, CapletFloorletType::Floorlet)),
       "forward must be positive"},
      {"at the money", caplet_trade(caplet(Strike::atm())), "strike must be positive"},
  };
  // Both the value-only path and the recorded path with sensitivities must refuse, with the
  // caplet's name in front of the message.
  for (const auto& requests : {std::vector<core::Request>{K::Value},
                               std::vector<core::Request>{K::Value, K::Sensitivities}}) {
    for (const Case& c : below_zero) {
      auto got = caplet_pricer().evaluate(c.trade, requests, negative);
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().to_string(),
                std::string("valuing caplet CPL-1: Invalid value error: ") + c.message)
          << c.name;
    }
  }
  // Unanchored, a caplet that started before the curves begin is refused before they are read.
  auto unanchored = caplet_market().context();
  // With anchor_fixings off, the started caplet is refused on its expiry instead of looking for a
  // fixing.
  unanchored.anchor_fixings = false;
  auto started = caplet_pricer().evaluate(caplet_trade(caplet(Strike::absolute(0.03), kToday - 30)),
                                          std::vector<core::Request>{K::Value},
                                          core::MarketView::base(unanchored));
  EXPECT_ERR(started, InvalidValueErr, "time to expiry must be positive");
  auto normal = caplet_market();
  // A normal surface with a 0.6% volatility is refused, because the Black pricer needs a Black
  // surface.
  normal.surface(MarketIndex::SONIA, 0.006, "SONIA_VOL", volatility::VolatilityType::Normal);
  const auto normal_context = normal.context();
  const auto normal_view = core::MarketView::base(normal_context);
  auto got = caplet_pricer().evaluate(caplet_trade(caplet(Strike::absolute(0.03))),
                                      std::vector<core::Request>{K::Value}, normal_view);
  ASSERT_ERR(got, InvalidValueErr,
             "Black pricing requires a Black volatility surface, got Normal for SONIA");
}

TEST(BlackCapletPricer, WithoutPolicyTheIndexCurveDiscounts) {
  const ClosedFormBlackCapletPricer pricer;
  const auto trade = caplet_trade(caplet(Strike::absolute(0.03)));
  auto request = pricer.market_data_request(trade);
  ASSERT_TRUE(request);
  // Without a policy only the index curve and its surface are requested, with no fixings and one
  // FX request for GBP.
  EXPECT_EQ(*request->constructed_elements_request,
            (std::vector<R>{R::discount_curve(MarketIndex::SONIA),
                            R::volatility_surface(MarketIndex::SONIA)}));
  EXPECT_TRUE(request->fixings_request->empty());
  ASSERT_EQ(request->fx_request->size(), 1u);
  EXPECT_EQ((*request->fx_request)[0].currency, Currency::GBP);
  const auto context = caplet_market().context();
  const auto view = core::MarketView::base(context);
  auto got = pricer.evaluate(trade, std::vector<core::Request>{K::Sensitivities}, view);
  ASSERT_OK(got);
  // All sensitivities then fall on the SONIA curve and surface, with no collateral keys.
  EXPECT_EQ(got->sensitivities->instrument_keys,
            (std::vector<std::string>{"SONIA_1Y", "SONIA_5Y", "SONIA_30Y", "SONIA_VOL"}));
}

// ---- Caps

instruments::CapFloorTrade cap_trade(CapletFloorletType type,
                                     core::Side side = core::Side::LongReceive) {
  // Four caplets start 91 days apart at 3.1%; the last ends at kStart + 364, which is the cap's
  // end.
  std::vector<CapletFloorlet> caplets;
  for (int i = 0; i < 4; ++i)
    caplets.push_back(caplet(Strike::absolute(0.031), kStart + 91 * i, type));
  const auto cap_type = type == CapletFloorletType::Caplet ? instruments::CapFloorType::Cap
                                                           : instruments::CapFloorType::Floor;
  return {instruments::CapFloor(Strike::absolute(0.031), "CAP-1", std::move(caplets),
                                MarketIndex::SONIA, kStart, kStart + 364, cap_type, Currency::GBP),
          1e6, kToday, side};
}

// Discounting on the collateral curve, or without a policy on the index curve, whose reads
// then serve the forwards and the payments alike.
ClosedFormBlackCapPricer cap_pricer(bool policy = true) {
  ClosedFormBlackCapPricer pricer;
  if (policy) {
    pricer.set_discount_policy(
        std::make_unique<core::SingleCurveCSADiscountPolicy>(kGbpColl, Currency::GBP));
  }
  return pricer;
}

// Adjoining caplets, so that each accrual starts where the one before ends.
TEST(BlackCapPricer, SumOfCapletsWithOneSweep) {
  for (const bool policy : {true, false}) {
    for (CapletFloorletType type : {CapletFloorletType::Caplet, CapletFloorletType::Floorlet}) {
      const auto trade = cap_trade(type);
      const auto context = caplet_market().context();
      double sum = 0.0;
      // The reference is the sum of caplets priced one at a time with the matching pricer: with
      // the policy or without it.
      for (const CapletFloorlet& c : trade.cap.caplets) {
        sum += policy ? value_of(caplet_pricer(), caplet_trade(c), context)
                      : value_of(ClosedFormBlackCapletPricer{}, caplet_trade(c), context);
      }
      const auto view = core::MarketView::base(context);
      auto got = cap_pricer(policy).evaluate(
          trade, std::vector<core::Request>{K::Value, K::Sensitivities}, view);
      ASSERT_OK(got);
      // An evaluation with sensitivities must not leave the tape recording.
      EXPECT_FALSE(ad::Tape::is_recording_fwd());
      EXPECT_NEAR(*got->price, sum, 1e-8);
      auto value_only =
          cap_pricer(policy).evaluate(trade, std::vector<core::Request>{K::Value}, view);
      // The value-only path must agree exactly with the recorded one.
      EXPECT_EQ(*value_only->price, *got->price);
      expect_matches_bumps(*got->sensitivities, [&](const Bumps& b) {
        return value_of(cap_pricer(policy), trade, caplet_market(b).context());
      });
      // Selling the cap negates the sum.
      auto sold = cap_pricer(policy).evaluate(cap_trade(type, core::Side::PayShort),
                                              std::vector<core::Request>{K::Value}, view);
      EXPECT_NEAR(*sold->price, -sum, 1e-8);
    }
  }
}

// A seasoned strip: a paid caplet, two fixed ones (the first paid late) and two open ones each
// add to the cap's total, on the recorded road as off it.
TEST(BlackCapPricer, SeasonedStripSumsPaidFixedAndOpenCaplets) {
  const Date today = kToday + 150;
  const Strike strike = Strike::absolute(0.031);
  const CapletFloorletType type = CapletFloorletType::Caplet;
  // The caplets are: one paid at kToday + 20 before today, one fixed at 4% and paid at kToday +
  // 200, one fixed at 4.5% ending at kToday + 202, and two open ones. The cap ends at kToday +
  // 384, the last caplet's end.
  const std::vector<CapletFloorlet> caplets{
      caplet(strike, kToday - 71), caplet(strike, kToday + 20, type, kToday + 200),
      caplet(strike, kToday + 111), caplet(strike, kToday + 202), caplet(strike, kToday + 293)};
  const auto trade = instruments::CapFloorTrade{
      instruments::CapFloor(strike, "CAP-S", caplets, MarketIndex::SONIA, kToday - 71, kToday + 384,
                            instruments::CapFloorType::Cap, Currency::GBP),
      1e6, kToday, core::Side::LongReceive};
  auto market = [&](const Bumps& b = {}) {
    auto m = caplet_market(b);
    m.today(today)
        .fixing(MarketIndex::SONIA, kToday + 20, 0.04)
        .fixing(MarketIndex::SONIA, kToday + 111, 0.045);
    return m.context();
  };
  const auto context = market();
  double sum = 0.0;
  for (const CapletFloorlet& c : caplets)
    sum += value_of(caplet_pricer(), caplet_trade(c), context);
  const auto view = core::MarketView::base(context);
  auto got =
      cap_pricer().evaluate(trade, std::vector<core::Request>{K::Value, K::Sensitivities}, view);
  ASSERT_OK(got);
  EXPECT_NEAR(*got->price, sum, 1e-8);
  // The value-only path must match the recorded one exactly.
  EXPECT_EQ(value_of(cap_pricer(), trade, context), *got->price);
  expect_matches_bumps(*got->sensitivities,
                       [&](const Bumps& b) { return value_of(cap_pricer(), trade, market(b)); });
}

// A caplet failing mid-strip fails the cap, on the recorded road as off it, and the strip gives
// back the market objects it borrowed: the same market then values the cap with its risk.
TEST(BlackCapPricer, OneFailingCapletFailsTheCap) {
  auto trade = cap_trade(CapletFloorletType::Caplet);
  // The negative strike on the third caplet trips the strike check partway through the strip.
  trade.cap.caplets[2].strike = Strike::absolute(-0.01);
  const auto context = caplet_market().context();
  const auto view = core::MarketView::base(context);
  for (const auto& requests : {std::vector<core::Request>{K::Value},
                               std::vector<core::Request>{K::Value, K::Sensitivities}}) {
    auto got = cap_pricer().evaluate(trade, requests, view);
    EXPECT_ERR(got, InvalidValueErr, "strike must be positive");
  }
  EXPECT_OK(cap_pricer().evaluate(cap_trade(CapletFloorletType::Caplet),
                                  std::vector<core::Request>{K::Value, K::Sensitivities}, view));
  // On a negative forward the first caplet fails the cap, and the refusal names it.
  const auto negative_context = below_zero_market().context();
  for (const auto& requests : {std::vector<core::Request>{K::Value},
                               std::vector<core::Request>{K::Value, K::Sensitivities}}) {
    auto got = cap_pricer().evaluate(cap_trade(CapletFloorletType::Floorlet), requests,
                                     core::MarketView::base(negative_context));
    ASSERT_FALSE(got);
    // Every caplet from cap_trade is named CPL-1, so the message is the same whichever caplet
    // fails.
    EXPECT_EQ(got.error().to_string(),
              "valuing caplet CPL-1: Invalid value error: forward must be positive");
  }
}

}  // namespace
}  // namespace kestrix::pricers
