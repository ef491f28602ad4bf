// The script engine on the LGM market model: a zero-bond call and a caplet against Black on the
// forward bond price, a 5Y swap against its closed form and the discounted-cashflow pricer, a
// zero bond against the curve, and the swept sensitivities against re-runs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ad/scope.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "models/lgm/lgmmarketmodel.hpp"
#include "models/lgmfixtures.hpp"
#include "pricers/cashflows/dcfmarket.hpp"
#include "pricers/cashflows/discountedcashflowpricer.hpp"
#include "script_engine_util.hpp"
#include "support/result.hpp"

namespace kestrix::scripting {
namespace {

using indices::MarketIndex;
using testing_util::compile;
using testing_util::kReference;
using time::Date;
using Curve = models::testing::FlatContinuousCurve<ad::Dual>;

constexpr double kRate = 0.03;
constexpr double kLambda = 0.03;
constexpr double kSigma = 0.01;
constexpr std::size_t kPaths = 1u << 16;

// A flat 3% continuous Actual365 curve under one LGM factor, seed 42. The curve and the sigma
// may be tape leaves.
struct LgmSetup {
  Curve curve;
  std::unique_ptr<models::LgmMarketModel> model;

  LgmSetup(ad::Dual rate, ad::Dual sigma, std::size_t paths) : curve(rate) {
    model = std::make_unique<models::LgmMarketModel>(currencies::Currency::USD, MarketIndex::SOFR,
                                                     kReference, time::DayCounter::Actual365);
    model->add_curve_model(MarketIndex::SOFR, *models::LgmRateModel<ad::Dual>::new_piecewise(
                                                  ad::Dual(kLambda), {{0.0, sigma}}, curve));
    model->set_n_paths(paths);
    model->set_seed(42);
  }
};

double years(Date from, Date to) { return static_cast<double>(to - from) / 365.0; }

// The per-path values the engine averages for `result` after `engine.evaluate(model, result)`:
// betas from the pilot paths n .. n + 63, then Y - (C1 - E1) beta1 - (C2 - E2) beta2 per path.
std::vector<double> adjusted_path_values(const ScriptEngine& engine,
                                         xva::MarketModel<ad::Dual>& model,
                                         const std::string& result) {
  const std::size_t n = model.n_paths();
  const bool compact = model.uses_compact_dated_requests();
  const auto numeraires = engine.event_numeraires(model, engine.event_dates()).value();
  const auto [e1, e2] = engine.control_expectations(model).value();
  auto path_value = [&](std::size_t p) {
    const auto path = model.generate_path(p).value();
    const auto values =
        engine.evaluate_scenario(engine.scenario_from_path(path, numeraires, compact).value())
            .value();
    const auto [c1, c2] = engine.path_controls(path, numeraires, compact).value();
    return PilotSample{values.at(result).as_number()->value(), c1.value(), c2.value()};
  };
  std::vector<PilotSample> pilot;
  for (std::size_t i = 0; i < 64; ++i) pilot.push_back(path_value(n + i));
  const auto [beta1, beta2] = estimate_control_betas(pilot);
  std::vector<double> out;
  for (std::size_t p = 0; p < n; ++p) {
    const PilotSample s = path_value(p);
    out.push_back(s.result - (s.first - e1.value()) * beta1 - (s.second - e2.value()) * beta2);
  }
  return out;
}

// Paths 2k and 2k + 1 are antithetic: the standard error of the mean from the pair averages.
double standard_error(const std::vector<double>& values) {
  const std::size_t pairs = values.size() / 2;
  std::vector<double> means;
  double total = 0.0;
  for (std::size_t k = 0; k < pairs; ++k) {
    means.push_back(0.5 * (values[2 * k] + values[2 * k + 1]));
    total += means.back();
  }
  const double mean = total / static_cast<double>(pairs);
  double squares = 0.0;
  for (double m : means) squares += (m - mean) * (m - mean);
  return std::sqrt(squares / static_cast<double>(pairs - 1) / static_cast<double>(pairs));
}

TEST(LgmEndToEnd, ZeroBondCallMatchesBlack) {
  const Date expiry = Date::from_ymd(2026, 1, 15);
  const Date maturity = Date::from_ymd(2030, 1, 15);
  const double forward = std::exp(-kRate * years(expiry, maturity));
  // The model steps its factor by Euler from one event date to the next with alpha at the step's
  // start; one annual step would miss 3% of the variance, so monthly events refine the grid.
  std::vector<CodedEvent> coded;
  for (int m = 1; m < 12; ++m) {
    coded.push_back({"grid = 0;", kReference.add_period(time::Period(m, time::TimeUnit::Months))});
  }
  coded.push_back(
      {fmt::format("c = 0;\nc pays max(Df(\"2030-01-15\") - {:.17g}, 0);", forward), expiry});
  ScriptEngine engine = compile(coded);
  LgmSetup setup(ad::Dual(kRate), ad::Dual(kSigma), kPaths);
  auto means = engine.evaluate(*setup.model, "c");
  ASSERT_OK(means);
  const double black = 0.0127575155;
  // The same figure from the closed form: the log bond price has sd (H(T) - H(t)) sqrt(zeta(t)).
  auto h = [](double t) { return (1.0 - std::exp(-kLambda * t)) / kLambda; };
  const double t = years(kReference, expiry), big_t = years(kReference, maturity);
  const double sd =
      (h(big_t) - h(t)) * kSigma * std::sqrt(std::expm1(2 * kLambda * t) / (2 * kLambda));
  EXPECT_NEAR(std::exp(-kRate * big_t) * std::erf(sd / 2 / std::sqrt(2.0)), black, 1e-10);

  const std::vector<double> values = adjusted_path_values(engine, *setup.model, "c");
  double mean = 0.0;
  for (double v : values) mean += v / static_cast<double>(values.size());
  EXPECT_NEAR(mean, means->at("c"), 1e-12);
  const double se = standard_error(values);
  EXPECT_GT(se, 0.0);
  EXPECT_LT(se, 0.02 * black);
  EXPECT_NEAR(means->at("c"), black, 3 * se);
}

// Monthly events before `until` refine the model's Euler grid (see ZeroBondCallMatchesBlack).
std::vector<CodedEvent> monthly_grid(Date until) {
  std::vector<CodedEvent> coded;
  for (int m = 1;; ++m) {
    const Date d = kReference.add_period(time::Period(m, time::TimeUnit::Months));
    if (d >= until) return coded;
    coded.push_back({"grid = 0;", d});
  }
}

// An at-the-money 3M caplet fixed in 1Y is (1 + tau K) puts on the bond P(T1, T2) struck at
// 1 / (1 + tau K); at the money that is P(0, T1) erf(s / (2 sqrt 2)), s the bond's log sd.
TEST(LgmEndToEnd, CapletMatchesBlackOnTheForwardBondPrice) {
  const Date fixing = Date::from_ymd(2026, 1, 15);
  const Date payment = Date::from_ymd(2026, 4, 15);
  const double t1 = years(kReference, fixing), t2 = years(kReference, payment);
  const double tau = t2 - t1;
  const double strike = std::expm1(kRate * tau) / tau;
  std::vector<CodedEvent> coded = monthly_grid(fixing);
  coded.push_back(
      {fmt::format("c = 0;\nc pays 1000000 * max(RateIndex(\"SOFR\", \"{0}\", \"{1}\") - {2:.17g}, "
                   "0) * cvg(\"{0}\", \"{1}\", \"actual365\") on \"{1}\";",
                   fixing.to_string(), payment.to_string(), strike),
       fixing});
  ScriptEngine engine = compile(coded);
  LgmSetup setup(ad::Dual(kRate), ad::Dual(kSigma), kPaths);
  auto means = engine.evaluate(*setup.model, "c");
  ASSERT_OK(means);
  auto h = [](double t) { return (1.0 - std::exp(-kLambda * t)) / kLambda; };
  const double sd =
      (h(t2) - h(t1)) * kSigma * std::sqrt(std::expm1(2 * kLambda * t1) / (2 * kLambda));
  const double closed_form = 1e6 * std::exp(-kRate * t1) * std::erf(sd / 2 / std::sqrt(2.0));
  // The same price from the zero-bond put formula with its general strike.
  const double p1 = std::exp(-kRate * t1), p2 = std::exp(-kRate * t2);
  const double x = 1.0 / (1.0 + tau * strike);
  const double d1 = std::log(p2 / (x * p1)) / sd + sd / 2;
  auto cdf = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
  EXPECT_NEAR(1e6 * (1.0 + tau * strike) * (x * p1 * cdf(-(d1 - sd)) - p2 * cdf(-d1)), closed_form,
              1e-9);

  const double se = standard_error(adjusted_path_values(engine, *setup.model, "c"));
  EXPECT_GT(se, 0.0);
  EXPECT_LT(se, 0.02 * closed_form);
  EXPECT_NEAR(means->at("c"), closed_form, 3 * se);
}

// A 5Y quarterly payer swap starting in 3M: SOFR compounded over each period (Actual365 accrual,
// so the coupon is N (P(s)/P(e) - 1)) against 3.1% Actual360, against the discounted-cashflow
// pricer on the same flat curve and against the closed form on the curve.
TEST(LgmEndToEnd, SwapMatchesItsClosedFormAndTheCashflowPricer) {
  using pricers::testing::fixed_leg;
  using pricers::testing::floating_leg;
  using pricers::testing::period_dates;
  constexpr double kNotional = 1e6;
  constexpr double kFixed = 0.031;
  const std::vector<Date> dates = period_dates(Date::from_ymd(2025, 4, 15), 3, 20);
  std::vector<CodedEvent> coded;
  double closed_form = 0.0;
  const time::DayCounter act360(time::DayCounter::Actual360);
  for (std::size_t i = 1; i < dates.size(); ++i) {
    const std::string s = dates[i - 1].to_string(), e = dates[i].to_string();
    coded.push_back(
        {fmt::format(
             "{2}swap pays {3:.17g} * (RateIndex(\"SOFR\", \"{0}\", \"{1}\") * cvg(\"{0}\", "
             "\"{1}\", \"actual365\") - {4:.17g} * cvg(\"{0}\", \"{1}\", \"actual360\")) "
             "on \"{1}\";",
             s, e, i == 1 ? "swap = 0;\n" : "", kNotional, kFixed),
         dates[i - 1]});
    const double ps = std::exp(-kRate * years(kReference, dates[i - 1]));
    const double pe = std::exp(-kRate * years(kReference, dates[i]));
    closed_form +=
        kNotional * (ps - pe - kFixed * act360.year_fraction(dates[i - 1], dates[i]) * pe);
  }
  ScriptEngine engine = compile(coded);
  LgmSetup setup(ad::Dual(kRate), ad::Dual(kSigma), kPaths);
  auto means = engine.evaluate(*setup.model, "swap");
  ASSERT_OK(means);

  // The cashflow pricer on log-linear discount factors of the same curve, yearly to 2036.
  std::vector<Date> pillars;
  std::vector<double> factors;
  for (int y = 0; y <= 11; ++y) {
    pillars.push_back(kReference.add_period(time::Period(y, time::TimeUnit::Years)));
    factors.push_back(std::exp(-kRate * years(kReference, pillars.back())));
  }
  core::ConstructedElementStore store;
  store.discount_curves.emplace(
      MarketIndex::SOFR, pricers::testing::given_curve(MarketIndex::SOFR, pillars, factors, "S"));
  const core::PricingContext context = core::PricingContext()
                                           .with_quote_store(quotes::QuoteStore(kReference))
                                           .with_constructed_elements(std::move(store));
  const instruments::SwapTrade<ad::Dual> trade{
      instruments::Swap<ad::Dual>(
          "SWP", fixed_leg(kFixed, dates, kNotional, core::Side::PayShort),
          floating_leg(MarketIndex::SOFR, 0.0, dates, kNotional, core::Side::LongReceive),
          MarketIndex::SOFR, currencies::Currency::USD),
      kNotional, kReference, core::Side::LongReceive};
  pricers::DiscountedCashflowPricer<instruments::SwapTrade<ad::Dual>> pricer;
  pricer.set_discount_policy(
      std::make_unique<core::SingleCurveCSADiscountPolicy>(context.csa_policy()));
  const std::vector<core::Request> requests{core::Request::Kind::Value};
  auto dcf = pricer.evaluate(trade, requests, core::MarketView::base(context));
  ASSERT_OK(dcf);
  EXPECT_NEAR(*dcf->price, closed_form, 1e-6);

  const double se = standard_error(adjusted_path_values(engine, *setup.model, "swap"));
  EXPECT_GT(se, 0.0);
  EXPECT_NEAR(means->at("swap"), closed_form, 3 * se);
  EXPECT_NEAR(means->at("swap"), *dcf->price, 3 * se);
}

const std::vector<CodedEvent> kZeroBond = {
    {"r = 0;\nr pays 1 on \"2030-01-15\";", Date::from_ymd(2025, 6, 30)}};

// The result is its own bond control on every path, so the corrected mean is the curve's bond.
TEST(LgmEndToEnd, ZeroBondGivesTheDiscountFactor) {
  ScriptEngine engine = compile(kZeroBond);
  const double bond = std::exp(-kRate * years(kReference, Date::from_ymd(2030, 1, 15)));
  for (std::size_t n : {16u, 1000u}) {
    LgmSetup setup(ad::Dual(kRate), ad::Dual(kSigma), n);
    auto means = engine.evaluate(*setup.model, "r");
    ASSERT_OK(means);
    EXPECT_NEAR(means->at("r"), bond, 1e-12) << n;
  }
}

// Without a pilot (15 paths) the sensitivities to the rate and sigma match same-seed re-runs.
TEST(LgmEndToEnd, SensitivitiesMatchCentralDifferences) {
  ScriptEngine engine =
      compile({{"c = 0;\nc pays max(Df(\"2030-01-15\") - 0.88, 0);", Date::from_ymd(2026, 1, 15)}});
  auto value_at = [&](double rate, double sigma) {
    LgmSetup setup(ad::Dual(rate), ad::Dual(sigma), 15);
    return engine.evaluate(*setup.model, "c").value().at("c");
  };
  double d_rate = 0.0, d_sigma = 0.0, value = 0.0;
  {
    ad::RecordingScope recording;
    const ad::Dual rate = ad::Dual::new_leaf(kRate);
    const ad::Dual sigma = ad::Dual::new_leaf(kSigma);
    LgmSetup setup(rate, sigma, 15);
    auto means = engine.evaluate(*setup.model, "c");
    ASSERT_OK(means);
    value = means->at("c");
    d_rate = rate.adjoint()->val.val;
    d_sigma = sigma.adjoint()->val.val;
  }
  EXPECT_NEAR(value, value_at(kRate, kSigma), 1e-15);
  const double h = 1e-6;
  const double fd_rate = (value_at(kRate + h, kSigma) - value_at(kRate - h, kSigma)) / (2 * h);
  const double fd_sigma = (value_at(kRate, kSigma + h) - value_at(kRate, kSigma - h)) / (2 * h);
  ASSERT_GT(std::fabs(d_rate), 1e-3);
  ASSERT_GT(std::fabs(d_sigma), 1e-3);
  EXPECT_NEAR(d_rate, fd_rate, 1e-6 * std::fabs(fd_rate));
  EXPECT_NEAR(d_sigma, fd_sigma, 1e-6 * std::fabs(fd_sigma));
}

}  // namespace
}  // namespace kestrix::scripting
