// The rate models and discount index of a script valuation: which source wins for an index, what
// is skipped, the order of the list, and the discount index rules.
#include "scripting/scriptvaluation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace kestrix::scripting {
namespace {

using core::InstrumentType;
using core::PricerConfiguration;
using core::PricingContext;
using core::PricingModelConfiguration;
using core::SingleCurveCSADiscountPolicy;
using indices::MarketIndex;
using models::ModelConfiguration;
using Assignments = std::vector<std::pair<MarketIndex, double>>;

// An LGM model whose sigma tells the source apart; a negative tag is a Brownian motion.
ModelConfiguration tagged(double tag) {
  if (tag < 0) return {models::BrownianMotionConfiguration{}};
  return {models::LgmConfiguration{
      0.03, models::GaussianParameterSource::fixed(models::GaussianRateModelParameters{tag})}};
}

std::vector<PricingModelConfiguration> entries(const Assignments& list) {
  std::vector<PricingModelConfiguration> out;
  for (const auto& [index, tag] : list) out.push_back({index, tagged(tag)});
  return out;
}

struct ModelsCase {
  std::string name;
  std::vector<MarketIndex> curves;
  std::vector<Assignments> pricers;
  Assignments simulations;
  Assignments script;
  // (index text, tag), in the order of the result.
  std::vector<std::pair<std::string, double>> expected;
};

class ScriptRateModels : public ::testing::TestWithParam<ModelsCase> {};

TEST_P(ScriptRateModels, SourcesAndOrder) {
  const ModelsCase& c = GetParam();
  std::vector<rates::CurveConfiguration> curves;
  for (const MarketIndex& index : c.curves) {
    rates::CurveConfiguration curve;
    curve.market_index = index;
    curves.push_back(std::move(curve));
  }
  std::vector<PricerConfiguration> pricers;
  for (const Assignments& models : c.pricers)
    pricers.push_back({InstrumentType::EuropeanSwaption, {}, entries(models)});
  std::vector<models::SimulationConfiguration> simulations;
  for (const auto& [index, tag] : c.simulations) {
    models::SimulationConfiguration simulation;
    simulation.market_index = index;
    simulation.model = tagged(tag);
    simulations.push_back(std::move(simulation));
  }
  const PricingContext context = PricingContext()
                                     .with_curve_configurations(std::move(curves))
                                     .with_pricer_configurations(std::move(pricers))
                                     .with_simulation_configurations(std::move(simulations));
  const auto script = entries(c.script);
  std::vector<std::pair<std::string, double>> got;
  for (const PricingModelConfiguration& m : script_rate_models(context, script)) {
    const auto* lgm = m.model.lgm();
    got.emplace_back(m.market_index.to_string(),
                     lgm ? lgm->parameter_source.fixed_parameters()->sigma : -1.0);
  }
  EXPECT_EQ(got, c.expected);
}

const MarketIndex kColl =
    MarketIndex::collateral(currencies::Currency::EUR, currencies::Currency::USD);

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptRateModels,
    ::testing::Values(
        ModelsCase{"Nothing", {MarketIndex::SOFR}, {}, {}, {}, {}},
        // A pricer's model counts only for an index with a curve definition, and a Brownian
        // motion there is skipped; a later pricer configuration replaces an earlier one.
        ModelsCase{
            "PricersOverDefinedCurves",
            {MarketIndex::SOFR, MarketIndex::ESTR},
            {{{MarketIndex::SOFR, 0.01}, {MarketIndex::TONAR, 0.02}, {MarketIndex::ESTR, -1}},
             {{MarketIndex::SOFR, 0.03}}},
            {},
            {},
            {{"SOFR", 0.03}}},
        ModelsCase{"SimulationOverPricerScriptOverSimulation",
                   {MarketIndex::SOFR, MarketIndex::ESTR},
                   {{{MarketIndex::SOFR, 0.01}, {MarketIndex::ESTR, 0.01}}},
                   {{MarketIndex::SOFR, 0.02}, {MarketIndex::ESTR, 0.02}, {MarketIndex::TONAR, -1}},
                   {{MarketIndex::ESTR, 0.03}},
                   {{"ESTR", 0.03}, {"SOFR", 0.02}}},
        // The script's own Brownian motion stays, to be refused when the model is built.
        ModelsCase{"ScriptKeepsAnyKindAndTheListIsSortedByText",
                   {},
                   {},
                   {{MarketIndex::TONAR, 0.02}},
                   {{MarketIndex::SOFR, -1}, {kColl, 0.01}, {MarketIndex::ESTR, 0.03}},
                   {{kColl.to_string(), 0.01}, {"ESTR", 0.03}, {"SOFR", -1.0}, {"TONAR", 0.02}}}),
    [](const auto& info) { return info.param.name; });

TEST(ScriptDiscountIndex, ExplicitBaseOrRefused) {
  const PricingContext context = PricingContext().with_csa_policy(
      SingleCurveCSADiscountPolicy(MarketIndex::ESTR, currencies::Currency::EUR));
  EXPECT_EQ(script_discount_index(context, MarketIndex::TONAR, currencies::Currency::USD),
            MarketIndex::TONAR);
  EXPECT_EQ(script_discount_index(context, std::nullopt, currencies::Currency::EUR),
            MarketIndex::ESTR);
  auto refused = script_discount_index(context, std::nullopt, currencies::Currency::USD);
  ASSERT_ERR(refused, InvalidValueErr,
             "scripts outside the context base currency require an explicit discount_index");
}

}  // namespace
}  // namespace kestrix::scripting
