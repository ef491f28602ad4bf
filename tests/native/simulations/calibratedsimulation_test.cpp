// Simulations whose models are calibrated to a swaption cube: the LGM schedule taken from the
// Hull-White calibration, the calibration report kept with the paths, a context that builds
// them eagerly and a view that builds the same paths lazily or anew when a quote is shocked.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "models/hullwhite/hullwhitemodel.hpp"
#include "models/hwmarket.hpp"
#include "models/lgm/lgmcomponents.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "simulations/simulationbuilder.hpp"
#include "support/result.hpp"
#include "volatility/volatilitycubeconfiguration.hpp"

namespace kestrix::simulations {
namespace {

using indices::MarketIndex;
using models::testing::HwMarket;
using models::testing::kIndex;
using models::testing::kRef;
using time::Date;

// An equity index: the market gives it a 3% curve and the definitions a lognormal model, whose
// paths also need a spot fixing, so the context test adds one of 100 at kRef.
const MarketIndex kAcme = MarketIndex::equity("ACME");

// Thirteen yearly nodes from kRef through year 12, each with factor exp(-rate * t) where t is the
// Actual365 fraction; a node with t = 1.0 at rate 0.03 gets exp(-0.03) ≈ 0.97045, and log-linear
// interpolation between nodes keeps the rate flat.
core::DiscountCurveElement nodes_curve(const MarketIndex& index, double rate) {
  std::vector<Date> dates;
  std::vector<ad::Dual> factors;
  for (int y = 0; y <= 12; ++y) {
    dates.push_back(kRef.add_period(time::Period(y, time::TimeUnit::Years)));
    factors.emplace_back(std::exp(
        -rate * time::DayCounter(time::DayCounter::Actual365).year_fraction(kRef, dates.back())));
  }
  return {index,
          std::make_unique<rates::DiscountTermStructure<ad::Dual>>(
              rates::DiscountTermStructure<ad::Dual>::make(
                  dates, factors, time::DayCounter::Actual365, math::Interpolator::LogLinear, true)
                  .value())};
}

// insert_or_assign replaces any curve the HwMarket already held for these indices, so all three
// simulations discount on the same 3% curve.
HwMarket market() {
  HwMarket m;
  m.add_cube(models::testing::atm_swaptions());
  for (const MarketIndex& index : {kIndex, MarketIndex(MarketIndex::SOFR), kAcme}) {
    m.store.discount_curves.insert_or_assign(index, nodes_curve(index, 0.03));
  }
  return m;
}

// Both the Hull-White and the LGM definitions take this source, so both calibrate to the same
// swaption cube with the same calibration.
models::GaussianParameterSource calibrated() {
  return models::GaussianParameterSource::calibrated(models::testing::calibration_to(true));
}

// Every definition has 32 paths, seed 11, a 3-year horizon on a quarterly grid and Actual365.
std::vector<models::SimulationConfiguration> definitions() {
  auto def = [](MarketIndex index, models::ModelConfiguration model) {
    return models::SimulationConfiguration{
        std::move(index),           std::move(model),           32, 11, {3, time::TimeUnit::Years},
        time::Frequency::Quarterly, time::DayCounter::Actual365};
  };
  // The order matters: the shock test drops the last entry (ACME) and replaces the model of the
  // second (SOFR).
  return {def(kIndex, {models::HullWhiteConfiguration{0.03, calibrated()}}),
          def(MarketIndex::SOFR, {models::LgmConfiguration{0.03, calibrated()}}),
          def(kAcme, {models::BrownianMotionConfiguration{
                         models::LognormalParameterSource::fixed({0.2}), 0.01}})};
}

// Keeps only the value part of each path's AD numbers, so two simulations compare with EXPECT_EQ
// on their values alone.
std::vector<std::vector<double>> values_of(const core::MonteCarloSimulationElement& element) {
  std::vector<std::vector<double>> out;
  auto simulation = element.handle.read();
  for (const auto& path : simulation->path()) {
    auto& row = out.emplace_back();
    for (const ad::Dual& v : path) row.push_back(v.value());
  }
  return out;
}

// The LGM built from a calibrated configuration must end with exactly the sigma schedule that
// Hull-White calibration yields on the same market, and with the configured lambda of 0.03.
TEST(CalibratedLgm, TakesTheHullWhiteSchedule) {
  const HwMarket m = market();
  models::HullWhite hull_white(*m.plain, 0.03);
  ASSERT_TRUE(hull_white.calibrate_with_configuration(
      models::testing::calibration_to(true), m.store, m.quotes, *m.plain, quotes::Level::Mid));
  const models::ModelConfiguration definition{models::LgmConfiguration{0.03, calibrated()}};
  const auto lgm = models::LgmRateModel<double>::from_configuration(definition, *m.plain, m.store,
                                                                    m.quotes, quotes::Level::Mid);
  ASSERT_OK(lgm);
  EXPECT_EQ(lgm->sigma_schedule(), hull_white.vol_func->schedule);
  EXPECT_EQ(lgm->lambda(), 0.03);
  // A calibration that cannot find its source passes its error on.
  const core::ConstructedElementStore empty;
  EXPECT_FALSE(models::LgmRateModel<double>::from_configuration(definition, *m.plain, empty,
                                                                m.quotes, quotes::Level::Mid));
}

TEST(CalibratedSimulations, ContextBuildsThemAndViewsRebuildThemLazily) {
  quotes::FixingStore fixings;
  ASSERT_OK(fixings.add_fixing(kAcme, kRef, 100.0));
  // Each call builds a fresh market, so the eager and lazy contexts share no stores.
  auto make_context = [&] {
    HwMarket m = market();
    return core::PricingContext()
        .with_quote_store(m.quotes)
        .with_fixing_store(fixings)
        .with_constructed_elements(m.store)
        .with_simulation_configurations(definitions());
  };
  core::PricingContext eager = make_context();
  const auto initialised = eager.initialize();
  ASSERT_OK(initialised);
  const auto& built = eager.constructed_elements().simulations;
  // Only the calibrated Hull-White simulation keeps calibration records; the LGM one, though
  // calibrated, and the lognormal one keep none.
  ASSERT_EQ(built.size(), 3u);
  ASSERT_TRUE(built.at(kIndex).calibration_records);
  EXPECT_EQ(built.at(kIndex).calibration_records->size(), 3u);
  EXPECT_FALSE(built.at(MarketIndex::SOFR).calibration_records);
  EXPECT_FALSE(built.at(kAcme).calibration_records);

  // This context is never initialised: the view builds each simulation on demand, and with the
  // same seeds and curves its paths must equal the eager ones value for value.
  const core::PricingContext lazy = make_context();
  const core::MarketView view = core::MarketView::base(lazy);
  for (const MarketIndex& index : {kIndex, MarketIndex(MarketIndex::SOFR), kAcme}) {
    const auto ensured = view.ensure_simulation(index);
    ASSERT_OK(ensured);
    EXPECT_EQ(values_of(view.cache().read()->elements.simulations.at(index)),
              values_of(built.at(index)));
  }
}

// A shocked calibration quote rebuilds the cube and the simulations calibrated to it; a fixed
// simulation on the same market is shared.
TEST(CalibratedSimulations, ShockedVolatilityQuoteRebuildsCalibratedPathsOnly) {
  HwMarket m = market();
  std::vector<std::string> ids;
  for (const auto& node : models::testing::atm_swaptions()) ids.push_back(node.id);
  // With no cube supplied, the context builds the cube from the configuration below over these
  // quote ids, so a scenario on one of the quotes reaches it.
  m.store.volatility_cubes.clear();
  const volatility::VolatilityCubeConfiguration cube{kIndex, volatility::VolatilityType::Black,
                                                     volatility::SmileType::Strike, ids,
                                                     math::ExtrapolationPolicy::Flat};
  auto simulations = definitions();
  // This context has no fixing store, and the lognormal ACME simulation needs a spot fixing, so
  // that definition is dropped.
  simulations.pop_back();
  // A fixed sigma keeps the SOFR simulation independent of the cube, so it should come out shared
  // with the context.
  simulations[1].model = {
      models::LgmConfiguration{0.03, models::GaussianParameterSource::fixed({0.01})}};
  core::PricingContext c = core::PricingContext()
                               .with_quote_store(m.quotes)
                               .with_constructed_elements(m.store)
                               .with_volatility_cube_configurations({cube})
                               .with_simulation_configurations(simulations);
  const auto initialised = c.initialize();
  ASSERT_OK(initialised);
  const auto& original = c.constructed_elements().simulations;

  // Shifts the second swaption quote by an absolute 0.01, which changes the second calibration
  // record's sigma.
  const core::MarketView view(c,
                              quotes::Scenario{{{ids[1], 0.01, quotes::ScenarioType::Absolute}}});
  ASSERT_OK(view.ensure_simulation(kIndex));
  ASSERT_OK(view.ensure_simulation(MarketIndex::SOFR));
  auto cached = view.cache().read();
  EXPECT_TRUE(cached->cube_shocked.at(kIndex));
  const auto& rebuilt = cached->elements.simulations.at(kIndex);
  EXPECT_FALSE(rebuilt.handle.shares_with(original.at(kIndex).handle));
  EXPECT_NE(rebuilt.calibration_records->at(1).calibrated_sigma,
            original.at(kIndex).calibration_records->at(1).calibrated_sigma);
  EXPECT_TRUE(cached->elements.simulations.at(MarketIndex::SOFR)
                  .handle.shares_with(original.at(MarketIndex::SOFR).handle));
}

}  // namespace
}  // namespace kestrix::simulations
