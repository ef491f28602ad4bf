// The Hull-White swaption pricer: configuration checks, parity against the coupon bond, the
// zero-volatility intrinsic value, the side, a separate discount curve, the calibrated request
// and sensitivities against central differences.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ad/scope.hpp"
#include "core/collateral.hpp"
#include "core/marketdatahandling/calibrationcache.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "instruments/rates/makeeuropeanswaption.hpp"
#include "pricermarket.hpp"
#include "support/result.hpp"
#include "pricers/rates/closedformhullwhiteswaptionpricer.hpp"
#include "models/hwmarket.hpp"
#include "volatility/interpolatedvolatilitycube.hpp"
#include "volatility/volatilitycubeconfiguration.hpp"

namespace kestrix::pricers {
namespace {

using namespace testing;
using instruments::SwaptionType;
using K = core::Request::Kind;
using R = core::ConstructedElementRequest;
using Pricer = ClosedFormHullWhiteSwaptionPricer;

// Builds a EuropeanSwaption configuration with a single model entry, a Hull-White model keyed on
// SONIA with mean reversion alpha and the given sigma source. The implementation kind defaults to
// the Hull-White closed form so the configuration checks can substitute another kind and provoke
// its rejection.
core::PricerConfiguration configuration(
    double alpha, models::GaussianParameterSource source,
    core::PricerImplementation::Kind kind = core::PricerImplementation::Kind::HullWhiteClosedForm) {
  core::PricerConfiguration c;
  c.instrument_type = core::InstrumentType::EuropeanSwaption;
  c.pricer = core::PricerImplementation(kind);
  // The model is registered for SONIA only, so a pricer asked for any other index (SOFR in the
  // checks) finds no Hull-White model.
  c.models.push_back({MarketIndex::SONIA, models::ModelConfiguration{models::HullWhiteConfiguration{
                                              alpha, std::move(source)}}});
  return c;
}

// Alpha is fixed at 0.05 and sigma is fixed at the given value. With policy set, the pricer
// discounts on the GBP collateral curve instead of the SONIA curve, and that is what makes the GBP
// pillars appear among the sensitivities.
Pricer pricer(double sigma, bool policy = false) {
  auto made = Pricer::from_configuration(
      configuration(0.05, models::GaussianParameterSource::fixed({sigma})), MarketIndex::SONIA);
  EXPECT_OK(made);
  if (policy)
    made->set_discount_policy(
        std::make_unique<core::SingleCurveCSADiscountPolicy>(kGbpColl, Currency::GBP));
  return std::move(*made);
}

// Builds a 2y-into-7y-maturity swaption (expiry kToday + 730 days, maturity kToday + 2555 days) on
// SONIA with 1e6 notional. The trade holds it with 1e6, the trade date kToday and the chosen side.
Pricer::Trade swaption(SwaptionType type, double strike = 0.03,
                       core::Side side = core::Side::LongReceive) {
  instruments::MakeSwaption<ad::Dual> maker;
  maker.with_identifier("SWPN")
      .with_expiry_date(kToday + 2 * 365)
      .with_maturity_date(kToday + 7 * 365)
      .with_strike(strike)
      .with_notional(1e6)
      .with_currency(Currency::GBP)
      .with_market_index(MarketIndex::SONIA)
      .with_swaption_type(type);
  auto built = maker.build();
  EXPECT_OK(built);
  return {std::move(*built), 1e6, kToday, side};
}

// Two three-pillar curves, SONIA and the GBP collateral curve, are built through MarketBuilder
// with the given bumps. Rebuilding with a bump set gives the shifted markets that
// expect_matches_bumps reprices against.
MarketBuilder market(const Bumps& bumps = {}) {
  MarketBuilder m(bumps);
  m.curve(MarketIndex::SONIA, "SONIA", {0.030, 0.032, 0.036})
      .curve(kGbpColl, "GBP", {0.028, 0.030, 0.033})
      .base_currency(Currency::GBP);
  return m;
}

// Prices one trade with only a Value request on a fresh base view. A failed evaluation records the
// error and yields NaN, so the caller's comparison fails instead of dereferencing an empty result.
double value_of(const Pricer& p, const Pricer::Trade& trade, const core::PricingContext& context) {
  const auto view = core::MarketView::base(context);
  auto got = p.evaluate(trade, std::vector<core::Request>{K::Value}, view);
  EXPECT_OK(got);
  return got ? *got->price : std::nan("");
}

// P(0, T) - sum c_i P(0, t_i) per unit notional on the SONIA curve.
double forward_premium(const Pricer::Trade& trade, const core::PricingContext& context) {
  const auto view = core::MarketView::base(context);
  auto data = view.handle_request(core::MarketDataRequest{}.with_constructed_elements_request(
      {R::discount_curve(MarketIndex::SONIA)}));
  // This is the SONIA discount curve the pricer itself discounts on when no policy is set, so the
  // premium is comparable with the pricer's values.
  auto curve = data->elements.discount_curves.at(MarketIndex::SONIA).curve();
  double bond = 0.0;
  std::vector<const instruments::FixedRateCoupon<ad::Dual>*> coupons;
  // Only fixed-rate coupons of the first leg make up the coupon bond; any other cashflow variant
  // is skipped.
  for (const auto& cashflow : trade.swaption.swap.first_leg().cashflows) {
    if (const auto* c = std::get_if<instruments::FixedRateCoupon<ad::Dual>>(&cashflow))
      coupons.push_back(c);
  }
  for (std::size_t i = 0; i < coupons.size(); ++i) {
    const double tau = coupons[i]->rate.rate_definition.day_counter().year_fraction(
        coupons[i]->accrual_start_date, coupons[i]->accrual_end_date);
    // Each coupon pays tau times the strike, and the last one also returns the unit principal. For
    // example, with five annual coupons at 3% and tau near 1, the amounts are about 0.03 four
    // times and then 1.03.
    const double amount = tau * trade.swaption.strike + (i + 1 == coupons.size() ? 1.0 : 0.0);
    bond += amount * curve->discount_factor(coupons[i]->payment_date)->value();
  }
  // This is the zero-volatility payer value: 1 received at expiry against the coupon bond paid. It
  // is positive when the strike is below the forward swap rate.
  return curve->discount_factor(trade.swaption.expiry_date)->value() - bond;
}

TEST(HullWhiteSwaptionPricer, ParityAndIntrinsicValue) {
  const auto context = market().context();
  for (double strike : {0.02, 0.03, 0.045}) {
    // The premium is per unit notional, so it is scaled by the 1e6 notional to match pricer
    // values.
    const double premium = 1e6 * forward_premium(swaption(SwaptionType::Payer, strike), context);
    const double payer = value_of(pricer(0.01), swaption(SwaptionType::Payer, strike), context);
    const double receiver =
        value_of(pricer(0.01), swaption(SwaptionType::Receiver, strike), context);
    // Payer minus receiver equals the forward premium whatever sigma is, checked for strikes on
    // both sides of the forward.
    EXPECT_NEAR(payer - receiver, premium, 1e-6) << strike;
    // With sigma 0.01 the payer carries time value strictly above its intrinsic value max(premium,
    // 0).
    EXPECT_GT(payer, std::max(premium, 0.0));
    // No volatility: the intrinsic value of the decomposition.
    EXPECT_NEAR(value_of(pricer(0.0), swaption(SwaptionType::Payer, strike), context),
                std::max(premium, 0.0), 1e-6);
    // The receiver's intrinsic value is max(-premium, 0), the mirror of the payer's.
    EXPECT_NEAR(value_of(pricer(0.0), swaption(SwaptionType::Receiver, strike), context),
                std::max(-premium, 0.0), 1e-6);
  }
}

TEST(HullWhiteSwaptionPricer, SensitivitiesSideAndSeparateDiscountCurve) {
  // The same checks run once with SONIA discounting and once with the GBP collateral policy.
  for (bool policy : {false, true}) {
    const auto trade = swaption(SwaptionType::Receiver, 0.031);
    const auto context = market().context();
    const auto view = core::MarketView::base(context);
    // Value appears twice and a fair rate is also asked for. The evaluation must still succeed,
    // and it leaves the fair rate empty for a swaption.
    const std::vector<core::Request> requests{K::Sensitivities, K::Value, K::Value,
                                              core::Request::fair_rate(0)};
    auto got = pricer(0.01, policy).evaluate(trade, requests, view);
    ASSERT_OK(got);
    EXPECT_FALSE(got->fair_rate);
    // Only the requested curves appear: the policy's curve joins when it differs.
    EXPECT_EQ(std::isnan(row(*got->sensitivities, "GBP_5Y")), !policy);
    // Each reported exposure is compared with repricing under a bumped market, to a tolerance of
    // 1e-5.
    expect_matches_bumps(
        *got->sensitivities,
        [&](const Bumps& b) { return value_of(pricer(0.01, policy), trade, market(b).context()); },
        1e-5);
    // The same trade taken PayShort must negate the price and every exposure entry.
    auto sold = pricer(0.01, policy)
                    .evaluate(swaption(SwaptionType::Receiver, 0.031, core::Side::PayShort),
                              requests, view);
    ASSERT_OK(sold);
    EXPECT_NEAR(*sold->price, -*got->price, 1e-8);
    for (std::size_t i = 0; i < got->sensitivities->exposure.size(); ++i) {
      EXPECT_NEAR(sold->sensitivities->exposure[i], -got->sensitivities->exposure[i], 1e-6);
    }
  }
}

TEST(HullWhiteSwaptionPricer, ConfigurationChecks) {
  using Kind = core::PricerImplementation::Kind;
  const auto fixed = models::GaussianParameterSource::fixed({0.01});
  // Each case pairs a configuration and the index requested with the error kind and exact message
  // expected.
  struct Case {
    const char* name;
    core::PricerConfiguration config;
    MarketIndex index;
    utils::ErrorKind kind;
    std::string message;
  };
  // The four rejections are: a Black closed form for a swaption, SOFR requested where only SONIA
  // has a model, alpha of zero, and a negative fixed sigma whose value appears in the message.
  const std::vector<Case> cases{
      {"black", configuration(0.05, fixed, Kind::BlackClosedForm), MarketIndex::SONIA,
       utils::ErrorKind::InvalidValueErr, "EuropeanSwaption requires HullWhiteClosedForm"},
      {"no model", configuration(0.05, fixed), MarketIndex::SOFR,
       utils::ErrorKind::InvalidValueErr, "EuropeanSwaption requires a HullWhite model for SOFR"},
      {"alpha", configuration(0.0, fixed), MarketIndex::SONIA,
       utils::ErrorKind::InvalidValueErr, "Hull-White alpha must be finite and positive"},
      {"sigma", configuration(0.05, models::GaussianParameterSource::fixed({-0.01})),
       MarketIndex::SONIA, utils::ErrorKind::InvalidValueErr,
       "Gaussian short-rate sigma must be finite and non-negative, got -0.01"},
  };
  for (const Case& c : cases) {
    auto got = Pricer::from_configuration(c.config, c.index);
    EXPECT_ERR(got, c.kind, c.message) << c.name;
  }
}

// A calibrated sigma source makes the market-data request carry a calibration request with the
// configured source.
TEST(HullWhiteSwaptionPricer, CalibratedRequest) {
  volatility::ModelCalibrationConfiguration calibration;
  calibration.source = volatility::CalibrationSource::surface(MarketIndex::SOFR);
  auto made = Pricer::from_configuration(
      configuration(0.05, models::GaussianParameterSource::calibrated(calibration)),
      MarketIndex::SONIA);
  ASSERT_OK(made);
  auto request = made->market_data_request(swaption(SwaptionType::Payer));
  ASSERT_TRUE(request && request->calibration_request);
  EXPECT_EQ(request->calibration_request->source, calibration.source);
  // The request lists the trade's SONIA discount curve first, then the SOFR surface and SOFR
  // discount curve that the calibration source needs, in that order.
  EXPECT_EQ(*request->constructed_elements_request,
            (std::vector<R>{R::discount_curve(MarketIndex::SONIA),
                            R::volatility_surface(MarketIndex::SOFR),
                            R::discount_curve(MarketIndex::SOFR)}));
}

TEST(HullWhiteSwaptionPricer, ExpiredOrLegless) {
  const auto context = market().context();
  const auto view = core::MarketView::base(context);
  auto late = swaption(SwaptionType::Payer);
  // An expiry one day before the curve reference date is refused.
  late.swaption.expiry_date = kToday - 1;
  auto got = pricer(0.01).evaluate(late, std::vector<core::Request>{K::Value}, view);
  EXPECT_ERR(got, InvalidValueErr,
             "Swaption expiry 2025-01-14 is before curve reference date 2025-01-15");
  auto legless = swaption(SwaptionType::Payer);
  // Emptying the first leg's cashflows leaves no fixed coupons, which the pricer rejects.
  legless.swaption.swap.legs[0].cashflows.clear();
  got = pricer(0.01).evaluate(legless, std::vector<core::Request>{K::Value}, view);
  EXPECT_ERR(got, InvalidValueErr, "Swaption underlying fixed leg has no coupons");
}

// ---- A sigma calibrated to an ATM swaption cube: vegas to the cube's pillars.

namespace hw = models::testing;

using hw::FixedMarket;

// Builds market data holding an ATM Black swaption cube from the test nodes, each vol optionally
// bumped under its node id. The same vols are stored as calibration quotes, so the cube and the
// quotes move together under a bump.
core::MarketData calibration_market(const Bumps& bumps) {
  hw::HwMarket m;
  volatility::InterpolatedVolatilityCube::Nodes grid;
  std::vector<std::string> ids;
  for (const hw::VolNode& n : hw::atm_swaptions()) {
    const double vol = bumped(bumps, n.id, n.vol);
    // The grid is nested by expiry, then tenor, then strike key.
    grid[n.expiry][n.tenor][volatility::F64Key(n.key)] = vol;
    ids.push_back(n.id);
    m.quotes.add_quote(hw::quote(n.id, vol));
  }
  // Extrapolation is Reject here, unlike the Flat policy in calibration_context.
  auto cube = volatility::InterpolatedVolatilityCube(
                  hw::kIndex, grid, hw::kRef, volatility::VolatilityType::Black,
                  volatility::SmileType::Strike, math::ExtrapolationPolicy::Reject)
                  .with_calibration_instrument_ids(ids)
                  .with_labels(ids);
  m.store.volatility_cubes.insert_or_assign(
      hw::kIndex,
      core::VolatilityCubeElement(
          hw::kIndex, std::make_unique<volatility::InterpolatedVolatilityCube>(std::move(cube))));
  m.add_curve_element();
  core::MarketData data;
  // Elements and quotes are copied into MarketData, which FixedMarket then serves unchanged.
  data.elements = m.store;
  data.calibration_quotes = m.quotes;
  return data;
}

// The pricer with a sigma calibrated to the ATM cube, and a 3y into 5y payer.
Pricer calibrated_pricer() {
  // Alpha is 0.03, which must match the alpha in the calibration cache key used further down.
  core::PricerConfiguration config;
  config.instrument_type = core::InstrumentType::EuropeanSwaption;
  config.pricer = core::PricerImplementation(core::PricerImplementation::Kind::HullWhiteClosedForm);
  config.models.push_back(
      {hw::kIndex,
       models::ModelConfiguration{models::HullWhiteConfiguration{
           0.03, models::GaussianParameterSource::calibrated(hw::calibration_to(true))}}});
  auto p = Pricer::from_configuration(config, hw::kIndex);
  EXPECT_OK(p);
  return std::move(*p);
}

// A 3y-into-8y-maturity USD payer on the calibration index, struck at 3%, traded on the
// calibration reference date.
Pricer::Trade calibrated_trade() {
  instruments::MakeSwaption<ad::Dual> maker;
  maker.with_identifier("SWPN")
      .with_expiry_date(hw::kRef + 3 * 365)
      .with_maturity_date(hw::kRef + 8 * 365)
      .with_strike(0.03)
      .with_notional(1e6)
      .with_currency(Currency::USD)
      .with_market_index(hw::kIndex)
      .with_swaption_type(SwaptionType::Payer);
  return {*maker.build(), 1e6, hw::kRef, core::Side::LongReceive};
}

TEST(HullWhiteSwaptionPricer, CalibratedSigmaCarriesVegas) {
  const Pricer p = calibrated_pricer();
  const Pricer::Trade trade = calibrated_trade();
  // Reprices under bumped cube vols and quotes; this is the finite-difference reference for the
  // vegas.
  auto price = [&](const Bumps& bumps) {
    const FixedMarket market(calibration_market(bumps));
    return *p.evaluate(trade, std::vector<core::Request>{K::Value}, market)->price;
  };
  const FixedMarket market(calibration_market({}));
  auto got = p.evaluate(trade, std::vector<core::Request>{K::Value, K::Sensitivities}, market);
  ASSERT_OK(got);
  EXPECT_GT(*got->price, 0.0);
  // Sigma steps start at the calibrated expiries: a 3y expiry sees the 1y and 2y quotes only.
  const auto nodes = hw::atm_swaptions();
  // An exposure above 1.0 in magnitude shows that each of these quotes feeds the calibrated sigma.
  EXPECT_GT(std::abs(row(*got->sensitivities, nodes[0].id)), 1.0);
  EXPECT_GT(std::abs(row(*got->sensitivities, nodes[1].id)), 1.0);
  // The third node's row must be exactly zero, not merely small.
  EXPECT_EQ(row(*got->sensitivities, nodes[2].id), 0.0);
  // The curve's rate row is reported alongside the vegas.
  EXPECT_FALSE(std::isnan(row(*got->sensitivities, "rate")));
  // Only the vega rows are copied into a separate map, so the bump check covers the cube quotes
  // alone, with tolerances 1e-4 and 1e-6.
  core::SensitivityMap vegas;
  for (const auto& n : nodes) {
    vegas.instrument_keys.push_back(n.id);
    vegas.exposure.push_back(row(*got->sensitivities, n.id));
  }
  expect_matches_bumps(vegas, price, 1e-4, 1e-6);
}

// The calibration market in a context whose cube is built from the quotes.
core::PricingContext calibration_context() {
  // Only quotes and the curve element are stored here. The context builds the cube from the
  // configuration below, with Flat extrapolation.
  hw::HwMarket m;
  m.add_curve_element();
  std::vector<std::string> ids;
  for (const hw::VolNode& n : hw::atm_swaptions()) {
    ids.push_back(n.id);
    m.quotes.add_quote(hw::quote(n.id, n.vol));
  }
  const volatility::VolatilityCubeConfiguration cube{hw::kIndex, volatility::VolatilityType::Black,
                                                     volatility::SmileType::Strike, ids,
                                                     math::ExtrapolationPolicy::Flat};
  return core::PricingContext()
      .with_quote_store(m.quotes)
      .with_constructed_elements(m.store)
      .with_volatility_cube_configurations({cube})
      .with_base_currency(Currency::USD);
}

// A calibration is kept in the cache of the view that made it, so that a second evaluation
// takes it; a scenario that shocks a calibration quote rebuilds the cube in a cache of its own
// and calibrates anew there.
TEST(HullWhiteSwaptionPricer, CalibrationIsKeptInTheViewsCache) {
  const core::PricingContext context = calibration_context();
  std::vector<std::string> ids;
  for (const hw::VolNode& n : hw::atm_swaptions()) ids.push_back(n.id);
  const Pricer p = calibrated_pricer();
  const Pricer::Trade trade = calibrated_trade();
  const std::vector<core::Request> both{K::Value, K::Sensitivities};
  // The cache key holds the calibration configuration, alpha 0.03, the index and the Mid quote
  // level.
  const core::CalibrationCache::Key key{hw::calibration_to(true), 0.03, hw::kIndex,
                                        quotes::Level::Mid};
  // Reads the cache owned by the given view, so the base and shocked views can be inspected
  // separately.
  auto kept_in = [&](const core::MarketView& view) {
    return view.cache().read()->calibrations->find(key);
  };

  const core::MarketView base = core::MarketView::base(context);
  const auto first = p.evaluate(trade, both, base);
  ASSERT_OK(first);
  const auto kept = kept_in(base);
  ASSERT_TRUE(kept);
  // The kept sigma schedule has three steps.
  EXPECT_EQ(kept->sigma_schedule.size(), 3u);
  const auto second = p.evaluate(trade, both, base);
  ASSERT_OK(second);
  // The second evaluation reuses the cached calibration, so price and exposures are equal to the
  // bit.
  EXPECT_EQ(*second->price, *first->price);
  EXPECT_EQ(second->sensitivities->exposure, first->sensitivities->exposure);

  // Shifts the second node's quote by an absolute 0.01 in a scenario view.
  const core::MarketView shocked(context,
                                 quotes::Scenario{{{ids[1], 0.01, quotes::ScenarioType::Absolute}}});
  const auto moved = p.evaluate(trade, both, shocked);
  ASSERT_OK(moved);
  EXPECT_NE(*moved->price, *first->price);
  const auto recalibrated = kept_in(shocked);
  ASSERT_TRUE(recalibrated);
  // The shocked view's schedule differs at step 1, while the base view's cached schedule stays as
  // it was.
  EXPECT_NE(recalibrated->sigma_schedule[1], kept->sigma_schedule[1]);
  EXPECT_EQ(kept_in(base)->sigma_schedule, kept->sigma_schedule);
}

// The whole valuation, curve reads, calibration vegas and normal distribution included, gives
// the same value and sensitivities to the bit on the first-order path and with forward
// directions carried; each on a thread of its own, so that neither path leaks into the other.
TEST(HullWhiteSwaptionPricer, FirstOrderAndFourComponentPathsAgree) {
  const core::PricingContext context = calibration_context();
  const Pricer p = calibrated_pricer();
  const Pricer::Trade trade = calibrated_trade();
  // Runs one evaluation on its own thread and joins it before returning. With forward set, an
  // ad::ForwardScope lives for the whole evaluation on that thread. The result is moved out
  // through the captured optional.
  auto evaluate = [&](bool forward) {
    std::optional<core::EvaluationResults> out;
    std::thread([&] {
      std::optional<ad::ForwardScope> directions;
      if (forward) directions.emplace();
      const core::MarketView view = core::MarketView::base(context);
      auto got = p.evaluate(trade, std::vector<core::Request>{K::Value, K::Sensitivities}, view);
      if (got) out = std::move(*got);
    }).join();
    return out;
  };
  const auto first = evaluate(false);
  const auto four = evaluate(true);
  ASSERT_TRUE(first && four);
  // EXPECT_EQ rather than a tolerance: the two paths must agree exactly.
  EXPECT_EQ(*first->price, *four->price);
  ASSERT_TRUE(first->sensitivities && four->sensitivities);
  EXPECT_EQ(first->sensitivities->instrument_keys, four->sensitivities->instrument_keys);
  EXPECT_EQ(first->sensitivities->exposure, four->sensitivities->exposure);
}

}  // namespace
}  // namespace kestrix::pricers
