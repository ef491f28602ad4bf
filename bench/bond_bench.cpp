// Bond analytics speed: a fixed-rate bond from a clean price with every request, one plain
// valuation of the 10-year callable benchmark bond on each engine with their difference, and the
// callable bond's risk from an OAS or a clean price with the tape it records.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_util.hpp"
#include "support/callablebond.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "instruments/fixedincome/makefixedratebond.hpp"
#include "instruments/fixedincome/makesteppedcouponbond.hpp"
#include "pricers/fixedincome/backwardfourierevolutionbondpricer.hpp"
#include "pricers/fixedincome/bondpricer.hpp"
#include "pricers/fixedincome/treebasedbondpricer.hpp"
#include "rates/yieldtermstructure/primalcurve.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"

namespace {

using namespace kestrix;
using time::Date;
using time::DayCounter;

// Valuation date shared by every curve, context, trade and quote store in this file; curve pillars
// are dated as whole-day offsets from it.
const Date kToday = Date::from_ymd(2025, 1, 15);

// Builds a continuously compounded Actual/365 zero curve with linear interpolation, one pillar at
// kToday plus each entry of `days` with the zero rate at the same position of `zeros`, then turns
// it into a curve on Dual whose pillars are labelled "USD_<days>"; a 3650-day pillar gets the
// label "USD_3650". The caller owns the returned curve.
std::unique_ptr<core::ADCurveElement> curve(std::vector<int> days, std::vector<double> zeros) {
  std::vector<Date> dates;
  std::vector<std::string> labels;
  for (int d : days) {
    dates.push_back(kToday + d);
    labels.push_back("USD_" + std::to_string(d));
  }
  // `make` returns a handle that is used through `->` without a check.
  auto zero = rates::ZeroRateTermStructure<double>::make(
      kToday, dates, std::move(zeros),
      rates::RateDefinition{DayCounter::Actual365, rates::Compounding::Continuous,
                            time::Frequency::Annual},
      math::Interpolator::Linear, true);
  // Converting to Dual lets valuations record derivatives with respect to the zero rates. The
  // labelled copy is dereferenced without a check.
  auto labelled = zero->to_dual().with_pillar_labels(labels);
  // The labelled curve is moved into a heap object, so the returned pointer owns the only copy.
  return std::make_unique<rates::ZeroRateTermStructure<ad::Dual>>(std::move(*labelled));
}

// Pricing context holding `c` as the SOFR discount curve and an empty quote store dated kToday;
// ownership of the curve passes into the context.
core::PricingContext context(std::unique_ptr<core::ADCurveElement> c) {
  core::ConstructedElementStore store;
  store.discount_curves.emplace(
      indices::MarketIndex::SOFR,
      core::DiscountCurveElement(indices::MarketIndex::SOFR, std::move(c)));
  // The empty record list still needs a store dated kToday; the result is dereferenced without a
  // check.
  auto quotes = quotes::QuoteStore::try_from(quotes::QuoteStoreRecords{kToday, {}});
  return core::PricingContext()
      .with_quote_store(std::move(*quotes))
      .with_constructed_elements(std::move(store));
}

// USD cashflows are discounted on SOFR, which is the index under which context() and
// callable_context() store the curve.
std::unique_ptr<core::DiscountPolicy> policy() {
  return std::make_unique<core::FixedIncomeDiscountPolicy>(
      core::FixedIncomeDiscountPolicy(false).with_discount_curve_index(currencies::Currency::USD,
                                                                       indices::MarketIndex::SOFR));
}

// Times one evaluate_bond call carrying all six request kinds on a 5-year 4.5% semiannual 30/360
// bond anchored at a clean price of 101.25.
void fixed_bond() {
  std::vector<int> days;
  std::vector<double> zeros;
  // Twenty pillars 183 days apart, from 183 to 3660 days, with zero rates rising 5bp per pillar:
  // 3.05% at the first and 4.00% at the twentieth.
  for (int i = 1; i <= 20; ++i) {
    days.push_back(i * 183);
    zeros.push_back(0.03 + 0.0005 * i);
  }
  const core::PricingContext c = context(curve(days, zeros));
  const core::MarketView view = core::MarketView::base(c);
  instruments::MakeFixedRateBond<ad::Dual> maker;
  maker.with_identifier("B5")
      .with_notional(100.0)
      .with_rate(0.045)
      .with_rate_definition(rates::RateDefinition{
          DayCounter::Thirty360, rates::Compounding::Compounded, time::Frequency::Semiannual})
      .with_start_date(kToday)
      .with_maturity_date(Date::from_ymd(2030, 1, 15))
      .with_currency(currencies::Currency::USD);
  // The built bond is dereferenced without a check.
  const instruments::FixedRateBondTrade<ad::Dual> trade(
      *maker.build(), instruments::BondPricingAnchor::clean_price(101.25), 100.0, kToday,
      Date::from_ymd(2025, 1, 17), core::Side::LongReceive, std::nullopt);
  pricers::BondPricer pricer;
  pricer.set_discount_policy(policy());
  // A single call serves every request, so the timing covers value, yield, duration, z-spread,
  // sensitivities and cashflows together.
  const std::vector<core::Request> all{core::Request::Kind::Value,
                                       core::Request::Kind::YieldToMaturity,
                                       core::Request::Kind::ModifiedDuration,
                                       core::Request::Kind::ZSpread,
                                       core::Request::Kind::Sensitivities,
                                       core::Request::Kind::Cashflows};
  (void)pricers::evaluate_bond(pricer, trade, all, view);  // warm the view
  // Median of 25 runs in microseconds. Each result, including any error, is discarded, so a
  // failing evaluation is timed just like a successful one.
  const double us = kestrix::bench_util::median_time<std::micro>(
      25, [&] { (void)pricers::evaluate_bond(pricer, trade, all, view); });
  std::printf("bond.fixed_5y_all_requests_us: %.2f\n", us);
}

// One plain valuation on each engine; returns their times in ms (tree, Fourier).
std::pair<double, double> callable_bond() {
  // One pillar at 3650 days with a 4% zero rate.
  const core::PricingContext c = context(curve({3650}, {0.04}));
  // Asks the view for the SOFR discount curve. Both the response and the curve read from it are
  // used without a check.
  auto market = core::MarketView::base(c).handle_request(
      core::MarketDataRequest{}.with_constructed_elements_request(
          {core::ConstructedElementRequest::discount_curve(indices::MarketIndex::SOFR)}));
  const auto read = market->elements.discount_curve(indices::MarketIndex::SOFR)->curve();
  // The plain-double engines below read the curve through this wrapper.
  const rates::PrimalCurve primal(*read);

  // A 10-year 4.5% par bond with the identifier "C10", callable at par.
  const instruments::SteppedCouponBond bond =
      test_support::callable_par_bond(kToday, 10, 0.045, "C10");
  auto payments = pricers::remaining_cashflows(bond.leg, kToday);
  // `in` keeps pointers to `primal` and `bond.leg`, so both must outlive the two timings below; as
  // locals of this function they do.
  pricers::BondValuationInputs<double> in;
  in.curve = &primal;
  in.cashflows = pricers::primal_cashflows(*payments);
  in.leg = &bond.leg;
  in.call_schedule = bond.call_schedule;
  in.settlement_date = kToday;
  // Hull-White with mean reversion 0.05 and a fixed sigma of 0.01, the same parameters that
  // callable_context() sets up for the evaluate_bond path.
  auto hw = models::HullWhiteParameters<double>::make(models::ModelConfiguration{
      models::HullWhiteConfiguration{0.05, models::GaussianParameterSource::fixed(
                                               models::GaussianRateModelParameters{0.01})}});
  const pricers::CallableBondModel<double> model{*hw, core::TimeGridConfiguration{}};
  const core::FourierGridConfiguration grid{};
  // Each timed lambda overwrites its value, so the difference printed below compares the last run
  // of each engine.
  double tree = 0.0, fourier = 0.0;
  // Median of 5 runs in milliseconds; the optional result is dereferenced without a check.
  const double tree_ms = kestrix::bench_util::median_time<std::milli>(
      5, [&] { tree = *pricers::hull_white_lattice_value_plain(model, in, 0.0); });
  const double fourier_ms = kestrix::bench_util::median_time<std::milli>(
      5, [&] { fourier = *pricers::backward_fourier_value_plain(model, grid, in, 0.0); });
  std::printf("bond.callable_tree_10y_value_ms: %.3f\n", tree_ms);
  std::printf("bond.callable_fourier_10y_value_ms: %.3f\n", fourier_ms);
  // The absolute difference is divided by the notional of 100. Values of 101.234 and 101.230 would
  // print 4e-05.
  std::printf("bond.callable_tree_vs_fourier_10y_diff_per_notional: %.3g\n",
              std::fabs(tree - fourier) / 100.0);
  // main() passes these times to callable_risk() as `value_ms` for the 10-year risk-to-value
  // ratios.
  return {tree_ms, fourier_ms};
}

// The benchmark bond's context with the pricer configuration of one engine: a = 5%, sigma = 1%,
// default grids.
core::PricingContext callable_context(bool fourier) {
  // The curve is built the same way as in callable_bond(), but the context also carries a pricer
  // configuration for stepped-coupon bonds that selects the engine.
  core::ConstructedElementStore store;
  store.discount_curves.emplace(
      indices::MarketIndex::SOFR,
      core::DiscountCurveElement(indices::MarketIndex::SOFR, curve({3650}, {0.04})));
  auto quotes = quotes::QuoteStore::try_from(quotes::QuoteStoreRecords{kToday, {}});
  models::ModelConfiguration model{models::HullWhiteConfiguration{
      0.05, models::GaussianParameterSource::fixed(models::GaussianRateModelParameters{0.01})}};
  // Default time and Fourier grids match the plain valuation in callable_bond(), so the
  // risk-to-value ratio compares runs on the same grids.
  core::PricerConfiguration configuration{
      core::InstrumentType::SteppedCouponBond,
      fourier ? core::PricerImplementation::backward_fourier_evolution(
                    core::TimeGridConfiguration{}, core::FourierGridConfiguration{})
              : core::PricerImplementation::tree_based(core::TimeGridConfiguration{}),
      {core::PricingModelConfiguration{indices::MarketIndex::SOFR, model}}};
  return core::PricingContext()
      .with_quote_store(std::move(*quotes))
      .with_pricer_configurations({configuration})
      .with_constructed_elements(std::move(store));
}

// A semiannual 4.5% bond on 100 over `years`, callable at par on each coupon date from year 2.
instruments::SteppedCouponBondTrade callable_trade(int years,
                                                   instruments::BondPricingAnchor anchor) {
  // The trade is anchored to `anchor`, which is either an OAS or a clean price in callable_risk().
  return test_support::callable_par_trade(kToday, years, 0.045, anchor);
}

// OAS-anchored value and sensitivities (one recorded valuation and one sweep), the tape it
// leaves, and the same from a clean price (the OAS search on doubles first), against one plain
// valuation of the engine.
template <class Engine>
void callable_risk(const char* name, bool fourier, int years, double value_ms) {
  // The context chooses the engine through `fourier`, while `Engine` is the pricer type that
  // evaluate_bond runs.
  const core::PricingContext c = callable_context(fourier);
  const core::MarketView view = core::MarketView::base(c);
  Engine engine;
  engine.set_discount_policy(policy());
  const std::vector<core::Request> risk{core::Request::Kind::Value,
                                        core::Request::Kind::Sensitivities};
  // The OAS anchor is 0.005, that is 50bp.
  const auto oas_trade = callable_trade(years, instruments::BondPricingAnchor::oas(0.005));
  std::size_t nodes = 0;
  // An error is printed and the run carries on. After every call `nodes` is set to the current
  // tape length, so the printed node count comes from the last run.
  auto run = [&](const auto& trade, const std::vector<core::Request>& requests) {
    auto r = pricers::evaluate_bond(engine, trade, requests, view);
    if (!r) std::printf("# %s failed: %s\n", name, r.error().to_string().c_str());
    nodes = ad::Tape::len_fwd();
  };
  run(oas_trade, risk);  // warm the view
  // A 30-year bond gets 3 runs and a 10-year bond gets 7.
  const int runs = years > 10 ? 3 : 7;
  const double risk_ms =
      kestrix::bench_util::median_time<std::milli>(runs, [&] { run(oas_trade, risk); });
  std::printf("bond.callable_%s_%dy_oas_risk_ms: %.3f\n", name, years, risk_ms);
  std::printf("bond.callable_%s_%dy_tape_nodes: %zu\n", name, years, nodes);
  // main() passes 0.0 for the 30-year bonds, so for them only the OAS risk timing and the tape
  // size are printed.
  if (value_ms <= 0.0) return;
  // Risk time over plain value time: 12 ms against 4 ms prints 3.000.
  std::printf("bond.callable_%s_%dy_oas_risk_vs_value_ratio: %.3f\n", name, years,
              risk_ms / value_ms);
  // OAS comes first in the request list; the clean-price anchor needs the spread to be solved
  // before value and sensitivities can be computed.
  const std::vector<core::Request> priced{core::Request::Kind::OAS, core::Request::Kind::Value,
                                          core::Request::Kind::Sensitivities};
  const auto price_trade = callable_trade(years, instruments::BondPricingAnchor::clean_price(97.5));
  // Always 3 runs; only 10-year bonds reach this point.
  const double price_ms =
      kestrix::bench_util::median_time<std::milli>(3, [&] { run(price_trade, priced); });
  std::printf("bond.callable_%s_%dy_price_anchor_ms: %.3f\n", name, years, price_ms);
}

}  // namespace

// callable_bond() has to run before the 10-year risk calls, because its times become their
// `value_ms`.
int main() {
  fixed_bond();
  const auto [tree_ms, fourier_ms] = callable_bond();
  callable_risk<pricers::TreeBasedBondPricer>("tree", false, 10, tree_ms);
  callable_risk<pricers::BackwardFourierEvolutionBondPricer>("fourier", true, 10, fourier_ms);
  // The 30-year calls pass 0.0, so they skip the ratio and the price-anchor timing.
  callable_risk<pricers::TreeBasedBondPricer>("tree", false, 30, 0.0);
  callable_risk<pricers::BackwardFourierEvolutionBondPricer>("fourier", true, 30, 0.0);
  return 0;
}
