// Issuer-callable stepped-coupon bonds on the Hull-White lattice and by backward Fourier
// evolution: plain discounting without calls, curve fitting on a deterministic or random grid,
// the day counter the grid reads its times in, the configuration and model failures, a reference
// value of a 10-year bond, agreement between the engines, and sensitivities by differences.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "instruments/fixedincome/makesteppedcouponbond.hpp"
#include "pricers/fixedincome/backwardfourierevolutionbondpricer.hpp"
#include "pricers/fixedincome/treebasedbondpricer.hpp"
#include "pricers/valuationdate.hpp"
#include "rates/yieldtermstructure/primalcurve.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"
#include "support/result.hpp"

namespace kestrix::pricers {
namespace {

using core::Request;
using currencies::Currency;
using indices::MarketIndex;
using instruments::BondPricingAnchor;
using instruments::CallScheduleEntry;
using time::Date;
using time::DayCounter;
using Trade = instruments::SteppedCouponBondTrade;

using testing::d;
using utils::ErrorKind;

using testing::kToday;

struct Market {
  double rate = 0.04;
  DayCounter curve_day_counter = DayCounter::Actual365;
  double sigma = 0.01;
  double alpha = 0.05;
  bool fourier = false;
  core::TimeGridConfiguration time_grid{};
  core::FourierGridConfiguration fourier_grid{};
  MarketIndex model_index = MarketIndex::SOFR;
};

// A flat continuously compounded curve on SOFR, labelled "USD_FLAT", and the stepped-coupon
// bond's pricer configuration with a fixed-sigma Hull-White model.
core::PricingContext context(const Market& s) {
  auto zero = rates::ZeroRateTermStructure<double>::make(
      kToday, {kToday + 3650}, {s.rate},
      *rates::RateDefinition::make(s.curve_day_counter, rates::Compounding::Continuous,
                                   time::Frequency::Annual),
      math::Interpolator::Linear, true);
  EXPECT_OK(zero);
  auto labelled = zero->to_dual().with_pillar_labels({"USD_FLAT"});
  core::ConstructedElementStore store;
  store.discount_curves.emplace(
      MarketIndex::SOFR,
      core::DiscountCurveElement(
          MarketIndex::SOFR,
          std::make_unique<rates::ZeroRateTermStructure<ad::Dual>>(std::move(*labelled))));
  auto quotes = quotes::QuoteStore::try_from(quotes::QuoteStoreRecords{kToday, {}});
  EXPECT_OK(quotes);
  models::ModelConfiguration model{models::HullWhiteConfiguration{
      s.alpha,
      models::GaussianParameterSource::fixed(models::GaussianRateModelParameters{s.sigma})}};
  core::PricerConfiguration configuration{
      core::InstrumentType::SteppedCouponBond,
      s.fourier
          ? core::PricerImplementation::backward_fourier_evolution(s.time_grid, s.fourier_grid)
          : core::PricerImplementation::tree_based(s.time_grid),
      {core::PricingModelConfiguration{s.model_index, model}}};
  return core::PricingContext()
      .with_quote_store(std::move(*quotes))
      .with_pricer_configurations({configuration})
      .with_constructed_elements(std::move(store));
}

instruments::CashflowType<ad::Dual> fixed_template(double rate, DayCounter day_counter) {
  const time::Date p = instruments::template_date();
  return *instruments::fixed_cashflow<ad::Dual>(
      rates::InterestRate<ad::Dual>{
          ad::Dual(rate), *rates::RateDefinition::make(day_counter, rates::Compounding::Simple,
                                                       time::Frequency::Annual)},
      p, p, p, 1.0);
}

// A 4.5% Thirty360 bond on 100 from today, `years` long, paying with the frequency.
Trade bond(int years, std::vector<CallScheduleEntry> calls, BondPricingAnchor anchor,
           time::Frequency frequency = time::Frequency::Semiannual) {
  instruments::MakeSteppedCouponBond m;
  m.with_identifier("CALL")
      .with_start_date(kToday)
      .with_maturity_date(d(2025 + years, 1, 15))
      .with_notional(100.0)
      .with_currency(Currency::USD)
      .with_coupons({fixed_template(0.045, DayCounter::Thirty360)})
      .with_notional_percentages({1.0})
      .with_coupon_day_counter(DayCounter::Thirty360)
      .with_payment_frequency(frequency)
      .with_call_schedule(std::move(calls));
  auto built = m.build();
  EXPECT_OK(built);
  return Trade(std::move(*built), anchor, 100.0, kToday, std::nullopt, core::Side::LongReceive,
               std::nullopt);
}

// Calls at `strike` on every coupon date from the second year.
std::vector<CallScheduleEntry> calls_from_year_two(const Trade& plain, double strike) {
  std::vector<CallScheduleEntry> out;
  for (const auto& cf : plain.bond.leg.cashflows) {
    if (const auto* c = std::get_if<instruments::FixedRateCoupon<ad::Dual>>(&cf);
        c && c->payment_date >= d(2027, 1, 15) && c->payment_date < plain.bond.leg.last_date) {
      out.push_back({c->payment_date, std::nullopt, strike});
    }
  }
  return out;
}

std::unique_ptr<core::DiscountPolicy> policy() {
  return std::make_unique<core::FixedIncomeDiscountPolicy>(
      core::FixedIncomeDiscountPolicy(false).with_discount_curve_index(Currency::USD,
                                                                       MarketIndex::SOFR));
}

utils::Result<core::EvaluationResults> evaluate(const Trade& trade, std::vector<Request> requests,
                                                const Market& s) {
  const core::PricingContext c = context(s);
  const core::MarketView view = core::MarketView::base(c);
  if (s.fourier) {
    BackwardFourierEvolutionBondPricer p;
    p.set_discount_policy(policy());
    return evaluate_bond(p, trade, requests, view);
  }
  TreeBasedBondPricer p;
  p.set_discount_policy(policy());
  return evaluate_bond(p, trade, requests, view);
}

// Σ c · exp(−(r + s) · t), t the curve's year fraction of each payment after today.
double discounted(const Trade& trade, double rate, DayCounter dc, double spread = 0.0) {
  double sum = 0.0;
  for (const auto& cf : trade.bond.leg.cashflows) {
    double amount = 0.0;
    Date date;
    if (const auto* c = std::get_if<instruments::FixedRateCoupon<ad::Dual>>(&cf)) {
      amount = c->amount().value();
      date = c->payment_date;
    } else if (const auto* r = std::get_if<instruments::Redemption>(&cf)) {
      amount = r->amount;
      date = r->payment_date;
    }
    if (date > kToday) sum += amount * std::exp(-(rate + spread) * dc.year_fraction(kToday, date));
  }
  return sum;
}

Market fourier(Market s) {
  s.fourier = true;
  return s;
}

// The engine's plain value at the spread on the market's curve, the grid reading the curve's
// day counter: what the spread search calls, without the recorded valuation.
double engine_value(const Trade& trade, const Market& s, double spread = 0.0) {
  const core::PricingContext c = context(s);
  auto market = core::MarketView::base(c).handle_request(
      contractual_market_request(trade.bond.leg, MarketIndex::SOFR, kToday));
  EXPECT_OK(market);
  const core::DiscountCurveElement* element = market->elements.discount_curve(MarketIndex::SOFR);
  const auto curve = element->curve();
  const rates::PrimalCurve primal(*curve);
  auto payments = remaining_cashflows(trade.bond.leg, kToday);
  EXPECT_OK(payments);
  BondValuationInputs<double> in;
  in.curve = &primal;
  in.cashflows = primal_cashflows(*payments);
  in.leg = &trade.bond.leg;
  in.call_schedule = trade.bond.call_schedule;
  in.settlement_date = kToday;
  auto parameters = models::HullWhiteParameters<double>::make(models::ModelConfiguration{
      models::HullWhiteConfiguration{s.alpha, models::GaussianParameterSource::fixed(
                                                  models::GaussianRateModelParameters{s.sigma})}});
  EXPECT_OK(parameters);
  core::TimeGridConfiguration grid = s.time_grid;
  grid.day_counter = s.curve_day_counter;
  const CallableBondModel<double> model{*parameters, grid};
  auto v = s.fourier ? backward_fourier_value(model, s.fourier_grid, in, spread)
                     : hull_white_lattice_value(model, in, spread);
  EXPECT_OK(v);
  return v ? *v : std::nan("");
}

// Without calls both engines discount as a plain bond, under a Z-spread, with no configuration.
TEST(CallableBond, WithoutCallsIsPlainDiscounting) {
  const Trade trade = bond(5, {}, BondPricingAnchor::z_spread(0.003));
  for (const Market& s : {Market{}, fourier(Market{})}) {
    auto r = evaluate(trade, {Request::Kind::Value, Request::Kind::Sensitivities}, s);
    ASSERT_OK(r);
    // The bond's own spread day counter is the curve's: Actual365 here.
    EXPECT_NEAR(*r->price, discounted(trade, 0.04, DayCounter::Actual365, 0.003), 1e-10);
    EXPECT_TRUE(r->sensitivities);
    EXPECT_EQ(r->sensitivities->instrument_keys.back(), "CALL.ZSpread");
  }
}

// With calls that never bind, the lattice fits the curve exactly: a single payment is worth its
// amount times the curve's discount factor, also on an Actual360 curve whose times the grid
// must read in the curve's own day counter.
TEST(CallableBond, NonBindingCallLeavesTheFittedDiscountFactor) {
  const Trade trade = bond(1, {{d(2025, 7, 15), std::nullopt, 1000.0}}, BondPricingAnchor::oas(0.0),
                           time::Frequency::Annual);
  for (DayCounter dc : {DayCounter::Actual365, DayCounter::Actual360}) {
    Market s;
    s.curve_day_counter = dc;
    s.fourier_grid.points = 64;
    const double expected = 104.5 * std::exp(-0.04 * dc.year_fraction(kToday, d(2026, 1, 15)));
    auto tree = evaluate(trade, {Request::Kind::Value}, s);
    ASSERT_OK(tree);
    EXPECT_NEAR(*tree->price, expected, 1e-12);
    // 64 states carry an interpolation error of about 1e-4; the default 1024 far less.
    auto fft = evaluate(trade, {Request::Kind::Value}, fourier(s));
    ASSERT_OK(fft);
    EXPECT_NEAR(*fft->price, expected, 2e-4);
    Market fine = fourier(s);
    fine.fourier_grid.points = 1024;
    EXPECT_NEAR(engine_value(trade, fine), expected, 1e-6);
  }
}

// A 10-year bond whose calls never bind is worth its discounted payments on both engines, also
// on an Actual360 curve.
TEST(CallableBond, TenYearsOfNonBindingCallsOnAnActual360Curve) {
  const Trade plain = bond(10, {}, BondPricingAnchor::oas(0.0));
  const Trade trade = bond(10, calls_from_year_two(plain, 1000.0), BondPricingAnchor::oas(0.0));
  Market s;
  s.curve_day_counter = DayCounter::Actual360;
  s.time_grid.steps_per_year = 12;  // the recorded valuation stays small
  const double expected = discounted(plain, 0.04, DayCounter::Actual360);
  auto r = evaluate(trade, {Request::Kind::Value}, s);
  ASSERT_OK(r);
  EXPECT_NEAR(*r->price, expected, 0.005);
  // The Fourier grid needs its default 1024 states for this accuracy: its plain value.
  s.time_grid.steps_per_year = 48;
  EXPECT_NEAR(engine_value(trade, s), expected, 0.005);
  EXPECT_NEAR(engine_value(trade, fourier(s)), expected, 0.005);
}

// Sigma 0: the lattice is deterministic and the issuer calls wherever the discounted remainder
// exceeds the strike: a 4.5% bond on a 3% curve is called at the first chance.
TEST(CallableBond, ZeroSigmaCallsWhereTheRemainderIsDearer) {
  Market s;
  s.sigma = 0.0;
  s.rate = 0.03;
  s.curve_day_counter = DayCounter::Actual360;  // the grid reads the curve's day counter
  s.time_grid.steps_per_year = 360;  // steps of one day: payments and calls on their dates
  s.time_grid.max_steps = 4000;
  const Trade trade = bond(3, {{d(2026, 1, 15), std::nullopt, 100.0}}, BondPricingAnchor::oas(0.0));
  // Called at 100 on 2026-01-15 after its coupon: two coupons and 100 discounted from then.
  const double t_half = DayCounter(DayCounter::Actual360).year_fraction(kToday, d(2025, 7, 15));
  const double t_one = DayCounter(DayCounter::Actual360).year_fraction(kToday, d(2026, 1, 15));
  double coupon1 = 0.0, coupon2 = 0.0;
  int seen = 0;
  for (const auto& cf : trade.bond.leg.cashflows) {
    if (const auto* c = std::get_if<instruments::FixedRateCoupon<ad::Dual>>(&cf)) {
      (seen++ == 0 ? coupon1 : coupon2) = c->amount().value();
      if (seen == 2) break;
    }
  }
  const double expected =
      coupon1 * std::exp(-0.03 * t_half) + (coupon2 + 100.0) * std::exp(-0.03 * t_one);
  EXPECT_NEAR(engine_value(trade, s), expected, 1e-9);
  EXPECT_NEAR(engine_value(trade, fourier(s)), expected, 1e-6);
}

// The benchmark bond: 10Y semiannual 4.5% callable at par on each coupon date from year 2,
// a = 5%, sigma = 1%, flat 4% continuous Actual365. The engines agree to 1e-4 of notional and
// lie near the 960-step reference value 98.0953.
TEST(CallableBond, BenchmarkBondOnBothEngines) {
  const Trade plain = bond(10, {}, BondPricingAnchor::oas(0.0));
  const Trade trade = bond(10, calls_from_year_two(plain, 100.0), BondPricingAnchor::oas(0.0));
  Market s;
  s.time_grid.steps_per_year = 96;
  const double tree = engine_value(trade, s);
  const double fft = engine_value(trade, fourier(s));
  EXPECT_NEAR(tree, 98.0953, 0.01);
  EXPECT_NEAR(tree, fft, 1e-4 * 100.0);
}

// The same bond with a single call at par in year 5, on a 1000-step grid: a European call on the
// remainder, whose closed form by Jamshidian's decomposition is 100.1712, on both engines. The
// step cap makes the grid exactly 1000 steps, so the call, halfway to maturity, sits on a step.
TEST(CallableBond, SingleYearFiveCallOnAThousandSteps) {
  const Trade trade =
      bond(10, {{d(2030, 1, 15), std::nullopt, 100.0}}, BondPricingAnchor::oas(0.0));
  Market s;
  s.time_grid.steps_per_year = 100;
  s.time_grid.max_steps = 1000;
  EXPECT_NEAR(engine_value(trade, s), 100.1712, 0.01);
  EXPECT_NEAR(engine_value(trade, fourier(s)), 100.1712, 0.01);
}

// A price anchor is turned into the OAS that reprices it; the OAS row is the value's derivative
// in the spread and the curve row matches a central difference of the curve at fixed OAS.
TEST(CallableBond, OasAndSensitivitiesOnASmallGrid) {
  Market s;
  s.time_grid.steps_per_year = 12;
  s.fourier_grid.points = 64;
  const Trade plain = bond(4, {}, BondPricingAnchor::oas(0.0));
  const auto calls = calls_from_year_two(plain, 100.0);
  for (const Market& e : {s, fourier(s)}) {
    auto priced = evaluate(bond(4, calls, BondPricingAnchor::dirty_price(99.0)),
                           {Request::Kind::OAS, Request::Kind::Value}, e);
    ASSERT_OK(priced);
    EXPECT_NEAR(*priced->price, 99.0, 1e-9);
    const double oas = *priced->oas;
    auto r =
        evaluate(bond(4, calls, BondPricingAnchor::oas(oas)), {Request::Kind::Sensitivities}, e);
    ASSERT_OK(r);
    std::map<std::string, double> rows;
    for (std::size_t i = 0; i < r->sensitivities->instrument_keys.size(); ++i) {
      rows[r->sensitivities->instrument_keys[i]] = r->sensitivities->exposure[i];
    }
    const double h = 1e-6;
    auto at = [&](double rate, double spread) {
      Market b = e;
      b.rate = rate;
      auto v = evaluate(bond(4, calls, BondPricingAnchor::oas(spread)), {Request::Kind::Value}, b);
      EXPECT_OK(v);
      return *v->price;
    };
    EXPECT_NEAR(rows.at("USD_FLAT"), (at(0.04 + h, oas) - at(0.04 - h, oas)) / (2 * h), 1e-4);
    EXPECT_NEAR(rows.at("CALL.OAS"), (at(0.04, oas + h) - at(0.04, oas - h)) / (2 * h), 1e-4);
  }
}

// The benchmark bond anchored by its OAS at the default grids: one recorded valuation of at
// most a few thousand nodes per engine, whose curve and OAS rows match central differences of
// the value at fixed OAS.
TEST(CallableBond, OasAnchoredRiskAtTheDefaultGrids) {
  const Trade plain = bond(10, {}, BondPricingAnchor::oas(0.0));
  const auto calls = calls_from_year_two(plain, 100.0);
  const double oas = 0.005;
  for (const Market& e : {Market{}, fourier(Market{})}) {
    auto r = evaluate(bond(10, calls, BondPricingAnchor::oas(oas)),
                      {Request::Kind::Value, Request::Kind::Sensitivities}, e);
    ASSERT_OK(r);
    EXPECT_LT(ad::Tape::len_fwd(), 20000u);
    std::map<std::string, double> rows;
    for (std::size_t i = 0; i < r->sensitivities->instrument_keys.size(); ++i) {
      rows[r->sensitivities->instrument_keys[i]] = r->sensitivities->exposure[i];
    }
    const double h = 1e-7;  // wider bumps cross the kinks where calls start to bind
    auto at = [&](double rate, double spread) {
      Market b = e;
      b.rate = rate;
      auto v = evaluate(bond(10, calls, BondPricingAnchor::oas(spread)), {Request::Kind::Value}, b);
      EXPECT_OK(v);
      return *v->price;
    };
    EXPECT_NEAR(rows.at("USD_FLAT"), (at(0.04 + h, oas) - at(0.04 - h, oas)) / (2 * h), 1e-3);
    EXPECT_NEAR(rows.at("CALL.OAS"), (at(0.04, oas + h) - at(0.04, oas - h)) / (2 * h), 1e-3);
    EXPECT_LT(rows.at("CALL.OAS"), -100.0);  // a duration of several years on about 98
  }
}

struct CallableFailure {
  const char* name;
  BondPricingAnchor anchor;
  std::vector<Request> requests;
  std::optional<Date> settlement;
  bool fourier_configuration;  // the configuration names the other engine
  MarketIndex model_index;
  ErrorKind kind;
  const char* text;
};

class CallableFrame : public ::testing::TestWithParam<CallableFailure> {};

TEST_P(CallableFrame, Fails) {
  const CallableFailure& row = GetParam();
  const Trade plain = bond(5, {}, row.anchor);
  Trade trade = bond(5, calls_from_year_two(plain, 100.0), row.anchor);
  trade.settlement_date = row.settlement;
  Market s;
  s.model_index = row.model_index;
  const core::PricingContext c = context(fourier(s));
  const core::PricingContext tree_context = context(s);
  TreeBasedBondPricer p;
  p.set_discount_policy(policy());
  auto r = evaluate_bond(p, trade, row.requests,
                         core::MarketView::base(row.fourier_configuration ? c : tree_context));
  EXPECT_ERR(r, row.kind, row.text);
}

const CallableFailure kCallableFailures[] = {
    {"ZSpreadAnchor",
     BondPricingAnchor::z_spread(0.01),
     {},
     std::nullopt,
     false,
     MarketIndex::SOFR,
     ErrorKind::InvalidValueErr,
     "An issuer-call bond must be anchored by clean price, dirty price, or OAS"},
    {"ZSpreadRequest",
     BondPricingAnchor::oas(0.01),
     {Request::Kind::ZSpread},
     std::nullopt,
     false,
     MarketIndex::SOFR,
     ErrorKind::InvalidValueErr,
     "Use OAS rather than ZSpread for an issuer-call bond"},
    {"LaterSettlement",
     BondPricingAnchor::oas(0.01),
     {},
     d(2025, 1, 17),
     false,
     MarketIndex::SOFR,
     ErrorKind::InvalidValueErr,
     "Callable-bond lattice settlement must equal the context evaluation date"},
    {"Yield",
     BondPricingAnchor::oas(0.01),
     {Request::Kind::YieldToMaturity},
     std::nullopt,
     false,
     MarketIndex::SOFR,
     ErrorKind::InvalidValueErr,
     "Yield-to-maturity and modified duration are not defined for "
     "SteppedCouponBond; use price, "
     "OAS, and sensitivities"},
    {"OtherEngine",
     BondPricingAnchor::oas(0.01),
     {},
     std::nullopt,
     true,
     MarketIndex::SOFR,
     ErrorKind::InvalidValueErr,
     "TreeBasedBondPricer requires a TreeBased context configuration, got "
     "BackwardFourierEvolution { "
     "time_grid: TimeGridConfiguration { steps_per_year: 48, max_steps: 2048, day_counter: "
     "Actual365 }, fourier_grid: "
     "FourierGridConfiguration { points: 1024, standard_deviations: 10.0 } }"},
    {"NoModel",
     BondPricingAnchor::oas(0.01),
     {},
     std::nullopt,
     false,
     MarketIndex::ESTR,
     ErrorKind::NotFoundErr,
     "Bond pricing model not found for index SOFR"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CallableFrame, ::testing::ValuesIn(kCallableFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CallableBond, MissingConfigurationAndBadFourierGrid) {
  const Trade plain = bond(5, {}, BondPricingAnchor::oas(0.0));
  const Trade trade = bond(5, calls_from_year_two(plain, 100.0), BondPricingAnchor::oas(0.0));
  auto quotes = quotes::QuoteStore::try_from(quotes::QuoteStoreRecords{kToday, {}});
  const core::PricingContext bare = core::PricingContext().with_quote_store(std::move(*quotes));
  TreeBasedBondPricer p;
  p.set_discount_policy(policy());
  auto missing = evaluate_bond(p, trade, std::vector<Request>{}, core::MarketView::base(bare));
  ASSERT_ERR(missing, NotFoundErr,
             "Pricer configuration not found for instrument type SteppedCouponBond");

  Market s = fourier(Market{});
  s.fourier_grid.points = 1000;
  auto bad = evaluate(trade, {Request::Kind::Value}, s);
  EXPECT_ERR(bad, InvalidValueErr, "Fourier grid points must be a power of two and at least 8");
}

// A sigma that is zero on one interval and positive on the next has no lattice.
TEST(CallableBond, ZeroThenPositiveSigmaFails) {
  const Trade plain = bond(3, {}, BondPricingAnchor::oas(0.0));
  const Trade trade = bond(3, calls_from_year_two(plain, 100.0), BondPricingAnchor::oas(0.0));
  auto zero = rates::ZeroRateTermStructure<double>::make(
      kToday, {kToday + 3650}, {0.04},
      rates::RateDefinition{DayCounter::Actual365, rates::Compounding::Continuous,
                            time::Frequency::Annual},
      math::Interpolator::Linear, true);
  ASSERT_OK(zero);
  auto payments = remaining_cashflows(trade.bond.leg, kToday);
  ASSERT_OK(payments);
  BondValuationInputs<double> in;
  in.curve = &*zero;
  in.cashflows = primal_cashflows(*payments);
  in.leg = &trade.bond.leg;
  in.call_schedule = trade.bond.call_schedule;
  in.settlement_date = kToday;
  auto parameters = models::HullWhiteParameters<double>::make(models::ModelConfiguration{
      models::HullWhiteConfiguration{0.05, models::GaussianParameterSource::fixed(
                                               models::GaussianRateModelParameters{0.01})}});
  ASSERT_OK(parameters);
  parameters->sigma_schedule = {{0.0, 0.0}, {1.0, 0.01}};
  const CallableBondModel<double> model{*parameters, core::TimeGridConfiguration{}};
  auto r = hull_white_lattice_value(model, in, 0.0);
  ASSERT_ERR(r, InvalidValueErr,
             "Hull-White tree requires positive variance on each stochastic interval");
}

TEST(InterpolateUniform, LinearInsideFlatOutside) {
  const std::vector<double> v{1.0, 3.0, 7.0};
  auto at = [&](double x) { return interpolate_uniform<double>(v, -1.0, 1.0, x); };
  EXPECT_EQ(at(-5.0), 1.0);
  EXPECT_EQ(at(5.0), 7.0);
  EXPECT_DOUBLE_EQ(at(-0.5), 2.0);
  EXPECT_DOUBLE_EQ(at(0.25), 4.0);
}

}  // namespace
}  // namespace kestrix::pricers
