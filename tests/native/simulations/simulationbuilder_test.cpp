// The simulation builder on a store of plain curves, and the pricing context and market views
// that build simulations eagerly, lazily, shared with the context or anew under a scenario.
#include "simulations/simulationbuilder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "quotes/quotestore.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "support/result.hpp"
#include "utils/format.hpp"

namespace kestrix::simulations {
namespace {

using indices::MarketIndex;
using models::ModelConfiguration;
using models::SimulationConfiguration;
using time::Date;
using utils::ErrorKind;

const Date kRef = Date::from_ymd(2024, 1, 15);
const MarketIndex kAcme = MarketIndex::equity("ACME");

// A continuously compounded curve at `rate` with yearly nodes, as an AD curve element.
core::DiscountCurveElement flat_element(const MarketIndex& index, double rate,
                                        Date reference = kRef) {
  // Same nodes as the calibrated tests, but from any reference date; twelve years of nodes cover
  // every horizon used here.
  std::vector<Date> dates;
  std::vector<ad::Dual> factors;
  for (int y = 0; y <= 12; ++y) {
    const Date d = reference.add_period(time::Period(y, time::TimeUnit::Years));
    dates.push_back(d);
    factors.emplace_back(std::exp(
        -rate * time::DayCounter(time::DayCounter::Actual365).year_fraction(reference, d)));
  }
  auto curve = rates::DiscountTermStructure<ad::Dual>::make(
      dates, factors, time::DayCounter::Actual365, math::Interpolator::LogLinear, true);
  // A failed build is reported here instead of aborting the helper.
  EXPECT_OK(curve);
  return {index, std::make_unique<rates::DiscountTermStructure<ad::Dual>>(std::move(*curve))};
}

// Only SOFR at 4% and ACME at 3% have curves; ESTR and TermSOFR3m have none, which the NoCurve row
// and the context tests rely on.
core::ConstructedElementStore store() {
  core::ConstructedElementStore s;
  s.discount_curves.emplace(MarketIndex::SOFR, flat_element(MarketIndex::SOFR, 0.04));
  s.discount_curves.emplace(kAcme, flat_element(kAcme, 0.03));
  return s;
}

// An empty quote store at kRef: the builder sees only the plain curves in the store.
quotes::QuoteStore no_quotes() { return quotes::QuoteStore(kRef); }

// The failure rows pass 2024-01-12, so no fixing exists at kRef and the lognormal build fails.
quotes::FixingStore acme_fixings(Date date = kRef) {
  quotes::FixingStore fixings;
  EXPECT_OK(fixings.add_fixing(kAcme, date, 100.0));
  return fixings;
}

// Each model helper gives a one-entry fixed parameter; the Gaussian ones fix the mean reversion at
// 0.03.
ModelConfiguration hull_white(double sigma) {
  return {models::HullWhiteConfiguration{0.03, models::GaussianParameterSource::fixed({sigma})}};
}
ModelConfiguration lgm(double sigma) {
  return {models::LgmConfiguration{0.03, models::GaussianParameterSource::fixed({sigma})}};
}
ModelConfiguration lognormal(double volatility) {
  return {models::BrownianMotionConfiguration{models::LognormalParameterSource::fixed({volatility}),
                                              0.01}};
}

// The defaults give 64 paths, seed 7 and a one-year monthly grid.
SimulationConfiguration definition(MarketIndex index, ModelConfiguration model,
                                   std::uint64_t n_paths = 64, std::uint64_t seed = 7,
                                   time::Period horizon = {1, time::TimeUnit::Years}) {
  return {std::move(index),         std::move(model),           n_paths, seed, horizon,
          time::Frequency::Monthly, time::DayCounter::Actual365};
}

// The later of several definitions for one index replaces the earlier, and the first failing
// definition ends the build with its error.
utils::Result<SimulationMap> build(std::vector<SimulationConfiguration> definitions,
                                   const quotes::FixingStore& fixings = acme_fixings()) {
  return SimulationBuilder::build(definitions, store(), no_quotes(), fixings, quotes::Level::Mid);
}

std::vector<std::vector<double>> values_of(const core::MonteCarloSimulationElement& element) {
  std::vector<std::vector<double>> out;
  auto simulation = element.handle.read();
  for (const auto& path : simulation->path()) {
    auto& row = out.emplace_back();
    for (const ad::Dual& v : path) row.push_back(v.value());
  }
  return out;
}

// The grid starts one period after kRef, so 2024-01-15 gives twelve dates from 2024-02-15 to
// 2025-01-15.
TEST(SimulationBuilder, MonthlyGridOverOneYear) {
  const auto built = build({definition(MarketIndex::SOFR, hull_white(0.01))});
  ASSERT_OK(built);
  auto simulation = built->at(MarketIndex::SOFR).handle.read();
  ASSERT_EQ(simulation->dates().size(), 12u);
  EXPECT_EQ(simulation->dates().front(), Date::from_ymd(2024, 2, 15));
  EXPECT_EQ(simulation->dates().back(), Date::from_ymd(2025, 1, 15));
  // The year holds 29 February 2024, so 366 days over Actual365 give 1.0027397, and a twelfth of
  // that is dt ≈ 0.0835616.
  EXPECT_NEAR(simulation->dt(), (366.0 / 365.0) / 12.0, 1e-15);
  EXPECT_EQ(simulation->n_paths(), 64u);
  EXPECT_EQ(simulation->market_index(), MarketIndex::SOFR);
  EXPECT_FALSE(simulation->pillars());
  EXPECT_FALSE(simulation->pillar_labels());
  // A horizon shorter than one period still holds the end date.
  const auto short_one =
      build({definition(MarketIndex::SOFR, hull_white(0.01), 4, 7, {10, time::TimeUnit::Days})});
  ASSERT_OK(short_one);
  EXPECT_EQ(short_one->at(MarketIndex::SOFR).handle.read()->dates(),
            std::vector<Date>{Date::from_ymd(2024, 1, 25)});
}

TEST(SimulationBuilder, SeedsReproduceAndEveryModelBuilds) {
  for (const auto& model : {hull_white(0.01), lgm(0.01)}) {
    const auto a = build({definition(MarketIndex::SOFR, model)});
    const auto b = build({definition(MarketIndex::SOFR, model)});
    // The same seed reproduces the paths value for value; seed 8 must give different paths.
    const auto c = build({definition(MarketIndex::SOFR, model, 64, 8)});
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(values_of(a->at(MarketIndex::SOFR)), values_of(b->at(MarketIndex::SOFR)));
    EXPECT_NE(values_of(a->at(MarketIndex::SOFR)), values_of(c->at(MarketIndex::SOFR)));
  }
  const auto spot = build({definition(kAcme, lognormal(0.2))});
  ASSERT_OK(spot);
  const auto paths = values_of(spot->at(kAcme));
  double mean = 0.0;
  // Averages the first-date values over the paths; with spot 100 and volatility 0.2 over one
  // month, the mean should stay within 5 of spot.
  for (const auto& p : paths) mean += p.front() / static_cast<double>(paths.size());
  EXPECT_NEAR(mean, 100.0, 5.0);
  // No paths: an empty simulation.
  const auto none = build({definition(MarketIndex::SOFR, lgm(0.01), 0)});
  ASSERT_OK(none);
  EXPECT_EQ(none->at(MarketIndex::SOFR).handle.read()->n_paths(), 0u);
}

TEST(SimulationBuilder, LaterDefinitionsReplaceEarlierOnes) {
  const auto built = build({definition(MarketIndex::SOFR, hull_white(0.01), 4),
                            definition(MarketIndex::SOFR, lgm(0.01), 9)});
  ASSERT_OK(built);
  EXPECT_EQ(built->size(), 1u);
  EXPECT_EQ(built->at(MarketIndex::SOFR).handle.read()->n_paths(), 9u);
}

// `name` becomes the instantiated test's name; `kind` and `message` are the expected error.
struct FailureRow {
  const char* name;
  std::vector<SimulationConfiguration> definitions;
  ErrorKind kind;
  std::string message;
};

class SimulationFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(SimulationFailure, ReturnsTheFirstErrorAndNoMap) {
  const auto got = build(GetParam().definitions, acme_fixings(Date::from_ymd(2024, 1, 12)));
  EXPECT_ERR(got, GetParam().kind, GetParam().message);
}

// Each row must fail with the error of its first failing definition and give no map.
const FailureRow kFailures[] = {
    {"NoCurve",
     {definition(MarketIndex::ESTR, hull_white(0.01))},
     ErrorKind::NotFoundErr,
     "Discount curve not found for index ESTR"},
    {"NegativeSigma",
     {definition(MarketIndex::SOFR, hull_white(-1e-300))},
     ErrorKind::InvalidValueErr,
     "Gaussian short-rate sigma must be finite and non-negative, got " + utils::display(-1e-300)},
    {"MissingFixing",
     {definition(kAcme, lognormal(0.1))},
     ErrorKind::NotFoundErr,
     "Fixings of index EQ:ACME for date 2024-01-15 not found in fixings data."},
    {"SecondFails",
     {definition(MarketIndex::SOFR, hull_white(-0.0)), definition(MarketIndex::SOFR, lgm(NAN))},
     ErrorKind::InvalidValueErr,
     "Gaussian short-rate sigma must be finite and non-negative, got NaN"},
    {"EmptyGrid",
     {definition(MarketIndex::SOFR, lgm(0.01), 4, 7, {0, time::TimeUnit::Days})},
     ErrorKind::InvalidValueErr,
     "Simulation for SOFR has an empty date grid"},
    {"BeyondTheDateRange",
     {definition(MarketIndex::SOFR, lgm(0.01), 4, 7, {300000, time::TimeUnit::Years})},
     ErrorKind::InvalidValueErr,
     "Date advancement is outside the supported date range"},
};

INSTANTIATE_TEST_SUITE_P(Rows, SimulationFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimulationBuilder, LognormalVolatilityIsChecked) {
  // The check is on the sign of the value, not its bits: -0.0 counts as zero and builds.
  EXPECT_ERR(build({definition(kAcme, lognormal(-0.1))}), InvalidValueErr,
             "Lognormal volatility must be finite and non-negative, got -0.1");
  EXPECT_OK(build({definition(kAcme, lognormal(-0.0))}));
}

// ---- the pricing context and its views ----

core::PricingContext context() {
  // Five SOFR OIS quotes from 1Y to 5Y at 0.04 + 0.0002y, so 1Y is 0.0402 and 5Y is 0.041.
  quotes::QuoteStoreRecords records{kRef, {}};
  core::ConstructedElementStore supplied;
  // ACME gets a supplied curve and SOFR one built from the quotes; TermSOFR3m has neither.
  supplied.discount_curves.emplace(kAcme, flat_element(kAcme, 0.03));
  rates::CurveConfiguration sofr;
  sofr.market_index = MarketIndex::SOFR;
  for (int y = 1; y <= 5; ++y) {
    sofr.quotes.push_back("ois_USD_SOFR_" + std::to_string(y) + "Y");
    records.quotes.push_back({sofr.quotes.back(), 0.04 + 0.0002 * y, std::nullopt, std::nullopt});
  }
  // No configuration uses this ESTR quote, so shocking it must leave every simulation shared.
  records.quotes.push_back({"ois_EUR_ESTR_1Y", 0.03, std::nullopt, std::nullopt});
  return core::PricingContext()
      .with_quote_store(quotes::QuoteStore::try_from(std::move(records)).value())
      .with_fixing_store(acme_fixings())
      .with_curve_configurations({sofr})
      .with_constructed_elements(std::move(supplied))
      .with_simulation_configurations({definition(MarketIndex::SOFR, hull_white(0.01)),
                                       definition(MarketIndex::TermSOFR3m, lgm(0.01)),
                                       definition(kAcme, lognormal(0.2))});
}

core::MarketDataRequest simulation_request(const MarketIndex& index) {
  return core::MarketDataRequest{}.with_constructed_elements_request(
      {core::ConstructedElementRequest::simulation(index)});
}

TEST(SimulationsInContext, EagerAndLazyBuildsAgree) {
  core::PricingContext eager = context();
  // The LGM simulation on TermSOFR3m has no curve: initialisation reports it in context.
  const auto failed = eager.initialize();
  // The missing TermSOFR3m curve fails initialisation, and the error carries this context text.
  EXPECT_ERR(failed, Context, "building Monte Carlo simulations");

  // Without the TermSOFR3m definition, initialisation builds the other two.
  eager = context().with_simulation_configurations(
      {definition(MarketIndex::SOFR, hull_white(0.01)), definition(kAcme, lognormal(0.2))});
  ASSERT_OK(eager.initialize());
  ASSERT_EQ(eager.constructed_elements().simulations.size(), 2u);

  // The lazy context keeps all three definitions; the view builds only what is asked, so the
  // TermSOFR3m one fails only when requested.
  const core::PricingContext lazy = context();
  const core::MarketView view = core::MarketView::base(lazy);
  for (const MarketIndex& index : {MarketIndex(MarketIndex::SOFR), kAcme}) {
    ASSERT_OK(view.ensure_simulation(index));
    auto cached = view.cache().read();
    EXPECT_EQ(values_of(cached->elements.simulations.at(index)),
              values_of(eager.constructed_elements().simulations.at(index)));
  }
  EXPECT_ERR(view.ensure_simulation(MarketIndex::TermSOFR3m), NotFoundErr,
             "No discount curve or construction configuration for TermSOFR3m");
  // No definition for ESTR gives a different error from one without a curve.
  EXPECT_ERR(view.ensure_simulation(MarketIndex::ESTR), NotFoundErr,
             "No simulation configuration for ESTR");
}

TEST(SimulationsInContext, ScenariosShareUnlessTheCurveWasShocked) {
  core::PricingContext c =
      context().with_simulation_configurations({definition(MarketIndex::SOFR, lgm(0.01))});
  ASSERT_OK(c.initialize());
  const auto& original = c.constructed_elements().simulations.at(MarketIndex::SOFR);

  const core::MarketView unshocked(
      c, quotes::Scenario{{{"ois_EUR_ESTR_1Y", 0.5, quotes::ScenarioType::Absolute}}});
  // The shocked ESTR quote does not feed the SOFR curve, so the view reuses the context's
  // simulation handle.
  ASSERT_OK(unshocked.handle_request(simulation_request(MarketIndex::SOFR)));
  EXPECT_TRUE(unshocked.cache()
                  .read()
                  ->elements.simulations.at(MarketIndex::SOFR)
                  .handle.shares_with(original.handle));

  // A shock to a quote of the SOFR curve rebuilds the curve, and so the simulation, with new path
  // values.
  const core::MarketView shocked(
      c, quotes::Scenario{{{"ois_USD_SOFR_1Y", 0.001, quotes::ScenarioType::Absolute}}});
  ASSERT_OK(shocked.handle_request(simulation_request(MarketIndex::SOFR)));
  const auto& rebuilt = shocked.cache().read()->elements.simulations.at(MarketIndex::SOFR);
  EXPECT_FALSE(rebuilt.handle.shares_with(original.handle));
  EXPECT_NE(values_of(rebuilt), values_of(original));

  // A simulation supplied without a definition is shared as it is.
  core::ConstructedElementStore supplied;
  // A simulation supplied in the store with no definition behind it is taken as it is, even under
  // a scenario.
  supplied.simulations.emplace(MarketIndex::ESTR, original);
  core::PricingContext with_supplied =
      context().with_simulation_configurations({}).with_constructed_elements(std::move(supplied));
  const core::MarketView view(with_supplied, quotes::Scenario{});
  ASSERT_OK(view.ensure_simulation(MarketIndex::ESTR));
  EXPECT_TRUE(view.cache()
                  .read()
                  ->elements.simulations.at(MarketIndex::ESTR)
                  .handle.shares_with(original.handle));
}

}  // namespace
}  // namespace kestrix::simulations
