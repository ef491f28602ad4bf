// A probe of `kestrix._testing` that evaluates the callable benchmark bond natively, for the
// benchmark against a peer library: a semiannual 4.5% bond on 100 from 2025-01-15 over `years`,
// callable at par on each coupon date from year 2, under Hull-White a = 5%, sigma = 1% on a flat
// 4% continuous Actual365 curve, default grids, on the lattice or by Fourier evolution. The call
// dates and the time grid's density may be replaced, for the agreement checks.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include "common/errors.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "instruments/fixedincome/makesteppedcouponbond.hpp"
#include "pricers/fixedincome/backwardfourierevolutionbondpricer.hpp"
#include "pricers/fixedincome/treebasedbondpricer.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"
#include "support/callablebond.hpp"

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;

namespace {

using time::Date;
using time::DayCounter;

core::PricingContext callable_context(bool fourier, const core::TimeGridConfiguration& grid) {
  const Date today = Date::from_ymd(2025, 1, 15);
  auto zero = errors::unwrap(rates::ZeroRateTermStructure<double>::make(
      today, {today + 3650}, {0.04},
      rates::RateDefinition{DayCounter::Actual365, rates::Compounding::Continuous,
                            time::Frequency::Annual},
      math::Interpolator::Linear, true));
  auto labelled = errors::unwrap(zero.to_dual().with_pillar_labels({"USD_FLAT"}));
  core::ConstructedElementStore store;
  store.discount_curves.emplace(
      indices::MarketIndex::SOFR,
      core::DiscountCurveElement(
          indices::MarketIndex::SOFR,
          std::make_unique<rates::ZeroRateTermStructure<ad::Dual>>(std::move(labelled))));
  auto quotes = errors::unwrap(quotes::QuoteStore::try_from(quotes::QuoteStoreRecords{today, {}}));
  models::ModelConfiguration model{models::HullWhiteConfiguration{
      0.05, models::GaussianParameterSource::fixed(models::GaussianRateModelParameters{0.01})}};
  core::PricerConfiguration configuration{
      core::InstrumentType::SteppedCouponBond,
      fourier ? core::PricerImplementation::backward_fourier_evolution(
                    grid, core::FourierGridConfiguration{})
              : core::PricerImplementation::tree_based(grid),
      {core::PricingModelConfiguration{indices::MarketIndex::SOFR, model}}};
  return core::PricingContext()
      .with_quote_store(std::move(quotes))
      .with_pricer_configurations({configuration})
      .with_constructed_elements(std::move(store));
}

// The benchmark trade; a non-empty `call_dates` ("YYYY-MM-DD", ascending) replaces its calls by
// calls at par on those dates.
instruments::SteppedCouponBondTrade callable_trade(int years, instruments::BondPricingAnchor anchor,
                                                   const std::vector<std::string>& call_dates) {
  auto trade = test_support::callable_par_trade(Date::from_ymd(2025, 1, 15), years, 0.045, anchor);
  if (!call_dates.empty()) {
    trade.bond.call_schedule.clear();
    for (const auto& text : call_dates) {
      trade.bond.call_schedule.push_back(
          {errors::unwrap(Date::from_str(text, "%Y-%m-%d")), std::nullopt, 100.0});
    }
  }
  return trade;
}

// Evaluates once to warm the view, then `repeats` times; returns (price, OAS, seconds of the
// last evaluation).
template <class Engine>
std::tuple<double, double, double> evaluate(bool fourier, int years, const std::string& anchor,
                                            double anchor_value, std::int64_t repeats,
                                            const std::vector<std::string>& call_dates,
                                            std::uint64_t steps_per_year, std::uint64_t max_steps) {
  core::TimeGridConfiguration grid{};
  grid.steps_per_year = steps_per_year;
  grid.max_steps = max_steps;
  const core::PricingContext context = callable_context(fourier, grid);
  const core::MarketView view = core::MarketView::base(context);
  Engine engine;
  engine.set_discount_policy(std::make_unique<core::FixedIncomeDiscountPolicy>(
      core::FixedIncomeDiscountPolicy(false).with_discount_curve_index(
          currencies::Currency::USD, indices::MarketIndex::SOFR)));
  const bool oas = anchor == "oas";
  const auto trade = callable_trade(years,
                                    oas ? instruments::BondPricingAnchor::oas(anchor_value)
                                        : instruments::BondPricingAnchor::clean_price(anchor_value),
                                    call_dates);
  std::vector<core::Request> requests{core::Request::Kind::Value,
                                      core::Request::Kind::Sensitivities};
  if (!oas) requests.insert(requests.begin(), core::Request::Kind::OAS);
  std::tuple<double, double, double> out{0.0, anchor_value, 0.0};
  for (std::int64_t i = 0; i <= repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = errors::unwrap(pricers::evaluate_bond(engine, trade, requests, view));
    std::get<2>(out) =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::get<0>(out) = r.price.value_or(0.0);
    if (r.oas) std::get<1>(out) = *r.oas;
  }
  return out;
}

}  // namespace

void add_callable_bond_probes(nb::module_& testing) {
  // engine "tree" or "fourier"; anchor "oas" (Value, Sensitivities) or "clean" (OAS, Value,
  // Sensitivities). The seconds are those of one evaluation on a warm view, context and trade
  // built beforehand. `call_dates` replaces the calls when not empty; the grid has
  // `steps_per_year` steps a year, at most `max_steps` in all.
  testing.def(
      "evaluate_callable_bond",
      [](const std::string& engine, int years, const std::string& anchor, double anchor_value,
         std::int64_t repeats, const std::vector<std::string>& call_dates,
         std::uint64_t steps_per_year, std::uint64_t max_steps) {
        if (engine == "fourier") {
          return evaluate<pricers::BackwardFourierEvolutionBondPricer>(
              true, years, anchor, anchor_value, repeats, call_dates, steps_per_year, max_steps);
        }
        return evaluate<pricers::TreeBasedBondPricer>(false, years, anchor, anchor_value, repeats,
                                                      call_dates, steps_per_year, max_steps);
      },
      nb::arg("engine"), nb::arg("years"), nb::arg("anchor"), nb::arg("anchor_value"),
      nb::arg("repeats") = 1, nb::arg("call_dates") = std::vector<std::string>{},
      nb::arg("steps_per_year") = 48, nb::arg("max_steps") = 2048);
}

}  // namespace kestrix::bindings::common::testing
