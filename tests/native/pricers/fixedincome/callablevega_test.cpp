// A callable bond whose Hull-White sigma is calibrated to an ATM swaption cube: the one-node
// recording of either engine carries the value's vegas to the cube's quotes through the
// calibrated sigmas, as bumping the quotes and calibrating again shows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/collateral.hpp"
#include "instruments/fixedincome/makesteppedcouponbond.hpp"
#include "models/hwmarket.hpp"
#include "pricers/pricermarket.hpp"
#include "pricers/fixedincome/backwardfourierevolutionbondpricer.hpp"
#include "pricers/fixedincome/treebasedbondpricer.hpp"
#include "support/result.hpp"
#include "volatility/interpolatedvolatilitycube.hpp"
#include "support/callablebond.hpp"

namespace kestrix::pricers {
namespace {

namespace hw = models::testing;
using core::Request;
using testing::bumped;
using testing::Bumps;
using testing::expect_matches_bumps;
using testing::row;
using time::Date;

using hw::FixedMarket;

// The flat 3% curve labelled "rate", the cube of three ATM swaptions (bumped), and the bond's
// pricer configuration with a sigma calibrated to the cube.
core::MarketData calibration_market(const Bumps& bumps, bool fourier) {
  hw::HwMarket m;
  volatility::InterpolatedVolatilityCube::Nodes grid;
  std::vector<std::string> ids;
  for (const hw::VolNode& n : hw::atm_swaptions()) {
    const double vol = bumped(bumps, n.id, n.vol);
    grid[n.expiry][n.tenor][volatility::F64Key(n.key)] = vol;
    ids.push_back(n.id);
    m.quotes.add_quote(hw::quote(n.id, vol));
  }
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
  const core::TimeGridConfiguration time_grid{24, 2048, time::DayCounter::Actual365};
  core::PricerConfiguration configuration{
      core::InstrumentType::SteppedCouponBond,
      fourier ? core::PricerImplementation::backward_fourier_evolution(
                    time_grid, core::FourierGridConfiguration{256, 10.0})
              : core::PricerImplementation::tree_based(time_grid),
      {core::PricingModelConfiguration{
          hw::kIndex,
          models::ModelConfiguration{models::HullWhiteConfiguration{
              0.03, models::GaussianParameterSource::calibrated(hw::calibration_to(true))}}}}};
  core::MarketData data;
  data.elements = m.store;
  data.calibration_quotes = m.quotes;
  data.pricer_configurations.emplace(core::InstrumentType::SteppedCouponBond, configuration);
  return data;
}

// A 5-year semiannual 4% bond on 100, callable at par on the coupon dates from year 2.
instruments::SteppedCouponBondTrade callable_bond() {
  return test_support::callable_par_trade(hw::kRef, 5, 0.04,
                                          instruments::BondPricingAnchor::oas(0.001), "CB");
}

template <class Engine>
utils::Result<core::EvaluationResults> evaluate(const std::vector<Request>& requests,
                                                const core::MarketDataProvider& market) {
  Engine engine;
  engine.set_discount_policy(std::make_unique<core::FixedIncomeDiscountPolicy>(
      core::FixedIncomeDiscountPolicy(false).with_discount_curve_index(currencies::Currency::USD,
                                                                       hw::kIndex)));
  return evaluate_bond(engine, callable_bond(), requests, market);
}

template <class Engine>
void expect_vegas_match_bumps(bool fourier) {
  const FixedMarket market(calibration_market({}, fourier));
  auto got = evaluate<Engine>({Request::Kind::Value, Request::Kind::Sensitivities}, market);
  ASSERT_OK(got);
  core::SensitivityMap vegas;
  for (const hw::VolNode& n : hw::atm_swaptions()) {
    vegas.instrument_keys.push_back(n.id);
    vegas.exposure.push_back(row(*got->sensitivities, n.id));
  }
  // The issuer's calls leave the holder short volatility: material negative vegas.
  EXPECT_LT(vegas.exposure[0] + vegas.exposure[1], -0.1);
  expect_matches_bumps(
      vegas,
      [&](const Bumps& bumps) {
        const FixedMarket bumped_market(calibration_market(bumps, fourier));
        auto v = evaluate<Engine>({Request::Kind::Value}, bumped_market);
        EXPECT_OK(v);
        return v ? *v->price : std::nan("");
      },
      1e-4, 1e-6);
}

TEST(CallableBondVega, LatticeCarriesVegasToTheCalibrationQuotes) {
  expect_vegas_match_bumps<TreeBasedBondPricer>(false);
}

TEST(CallableBondVega, FourierCarriesVegasToTheCalibrationQuotes) {
  expect_vegas_match_bumps<BackwardFourierEvolutionBondPricer>(true);
}

}  // namespace
}  // namespace kestrix::pricers
