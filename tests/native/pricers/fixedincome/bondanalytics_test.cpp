// Bond analytics solvers: discounting at a spread (plain, AD and by differences), the bracketed
// search's growth, return and failure paths, yield prices under every compounding, and yields
// checked against an independent Newton iteration.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ad/scalar.hpp"
#include "pricers/fixedincome/bondanalytics.hpp"
#include "pricers/fixedincome/bondpricer.hpp"
#include "pricers/valuationdate.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"
#include "support/interrupt.hpp"
#include "support/result.hpp"
#include "utils/interrupt.hpp"

namespace kestrix::pricers {
namespace {

// A failure as "Kind: text".
using test_support::kind_text;

using ad::Dual;
using rates::Compounding;
using rates::RateDefinition;
using time::Date;
using time::DayCounter;
using time::Frequency;

using testing::kToday;

// A curve whose discount factors come from a function of the date; the other questions are
// never asked by the solvers.
class FunctionCurve final : public rates::InterestRatesTermStructure<double> {
 public:
  explicit FunctionCurve(std::function<utils::Result<double>(Date)> df) : df_(std::move(df)) {}
  Date reference_date() const override { return kToday; }
  utils::Result<double> discount_factor(Date date) const override { return df_(date); }
  utils::Result<double> forward_rate(Date, Date, Compounding, Frequency) const override {
    return 0.0;
  }
  std::optional<rates::CurveNodes<double>> nodes() const override { return std::nullopt; }
  std::optional<DayCounter> day_counter() const override { return DayCounter::Actual365; }
  utils::Result<double> discount_factor_from_time(double) const override { return 1.0; }
  utils::Result<double> forward_rate_from_time(double, double) const override { return 0.0; }

 private:
  std::function<utils::Result<double>(Date)> df_;
};

rates::ZeroRateTermStructure<double> zero_curve(double r1, double r10) {
  auto c = rates::ZeroRateTermStructure<double>::make(
      kToday, {kToday + 365, kToday + 3650}, {r1, r10},
      RateDefinition{DayCounter::Actual365, Compounding::Continuous, Frequency::Annual},
      math::Interpolator::Linear, true);
  EXPECT_OK(c);
  return std::move(*c);
}

// A 3-year 5% semiannual bond on 100, paid every 182 or 183 days from the reference date.
std::vector<ResolvedCashflow<double>> bond_payments(Date from = kToday) {
  std::vector<ResolvedCashflow<double>> out;
  for (int i = 1; i <= 6; ++i) out.push_back({2.5 + (i == 6 ? 100.0 : 0.0), from + (i * 365) / 2});
  return out;
}

template <class Num>
BondValuationInputs<Num> inputs_on(const rates::InterestRatesTermStructure<Num>& curve,
                                   std::vector<ResolvedCashflow<Num>> payments, Date settlement,
                                   DayCounter spread_dc = DayCounter::Actual365) {
  BondValuationInputs<Num> in;
  in.curve = &curve;
  in.cashflows = std::move(payments);
  in.settlement_date = settlement;
  in.spread_day_counter = spread_dc;
  return in;
}

// ---- Discounting at a spread ---------------------------------------------------------------

TEST(DiscountedValue, ForwardFromTheReferenceDateAtASpread) {
  const auto curve = zero_curve(0.03, 0.04);
  const Date t0 = kToday + 40;  // after the curve's reference date: values are forward to t0
  const auto payments = bond_payments(t0);
  // Zero spread: Σ c·P(d)/P(t0).
  double expected0 = 0.0;
  for (const auto& p : payments)
    expected0 += p.amount * (*curve.discount_factor(p.payment_date) / *curve.discount_factor(t0));
  auto v0 = discounted_value(inputs_on<double>(curve, payments, t0), 0.0);
  ASSERT_OK(v0);
  EXPECT_NEAR(*v0, expected0, 1e-12);
  // The spread accrues over the spread day counter, independently of the curve's.
  const double s = 0.0125;
  double expected = 0.0;
  for (const auto& p : payments) {
    const double tau = DayCounter(DayCounter::Actual360).year_fraction(t0, p.payment_date);
    expected += std::exp(-s * tau) * p.amount *
                (*curve.discount_factor(p.payment_date) / *curve.discount_factor(t0));
  }
  auto v = discounted_value(inputs_on<double>(curve, payments, t0, DayCounter::Actual360), s);
  ASSERT_OK(v);
  EXPECT_NEAR(*v, expected, 1e-12);
  // No payments: zero.
  EXPECT_EQ(*discounted_value(inputs_on<double>(curve, {}, t0), s), 0.0);
}

TEST(DiscountedValue, FailuresOfTheCurve) {
  const FunctionCurve zero_at_start(
      [](Date d) -> utils::Result<double> { return d == kToday ? 0.0 : 0.9; });
  auto bad = discounted_value(inputs_on<double>(zero_at_start, bond_payments(), kToday), 0.0);
  ASSERT_ERR(bad, InvalidValueErr, "Discount factor at valuation date must be positive");

  const FunctionCurve failing([](Date d) -> utils::Result<double> {
    if (d > kToday + 400)
      return std::unexpected(utils::KXError::interpolation("beyond the last pillar"));
    return 0.99;
  });
  auto passed = discounted_value(inputs_on<double>(failing, bond_payments(), kToday), 0.0);
  ASSERT_ERR(passed, InterpolationErr, "beyond the last pillar");
}

TEST(DiscountedValue, SensitivitiesBySweepMatchDifferences) {
  const double s = 0.02;
  const std::vector<double> rates{0.03, 0.04};
  const auto payments = bond_payments();
  auto plain = [&](const std::vector<double>& r, double spread) {
    const auto curve = zero_curve(r[0], r[1]);
    return *discounted_value(inputs_on<double>(curve, payments, kToday), spread);
  };

  ad::Tape::start_recording_fwd();
  const auto ad_curve = zero_curve(rates[0], rates[1]).to_dual();
  const Dual spread = Dual::new_leaf(s);
  std::vector<ResolvedCashflow<Dual>> ad_payments;
  for (const auto& p : payments) ad_payments.push_back({Dual::new_leaf(p.amount), p.payment_date});
  auto v = discounted_value(inputs_on<Dual>(ad_curve, ad_payments, kToday), spread);
  ad::Tape::stop_recording_fwd();
  ASSERT_OK(v);
  EXPECT_NEAR(v->value(), plain(rates, s), 1e-12);
  ASSERT_OK(v->backward_to_mark());

  const double h = 1e-6;
  const double d_spread = (plain(rates, s + h) - plain(rates, s - h)) / (2 * h);
  EXPECT_NEAR(spread.adjoint()->val.val, d_spread, 1e-6 * std::fabs(d_spread));
  for (std::size_t i = 0; i < rates.size(); ++i) {
    auto up = rates, down = rates;
    up[i] += h;
    down[i] -= h;
    const double fd = (plain(up, s) - plain(down, s)) / (2 * h);
    EXPECT_NEAR(ad_curve.rates()[i].adjoint()->val.val, fd, 1e-6 * std::fabs(fd)) << "rate " << i;
  }
  // d value / d amount = exp(−s·τ)·P(d)/P(t0) of that payment alone.
  const auto& last = payments.back();
  const double tau = DayCounter(DayCounter::Actual365).year_fraction(kToday, last.payment_date);
  const auto curve = zero_curve(rates[0], rates[1]);
  EXPECT_NEAR(ad_payments.back().amount.adjoint()->val.val,
              std::exp(-s * tau) * *curve.discount_factor(last.payment_date), 1e-12);
}

// ---- The bracketed search ------------------------------------------------------------------

// An engine whose value is a given function of the spread; it records every spread it is asked.
struct ScriptedEngine {
  template <class Num>
  using Model = std::function<utils::Result<double>(double)>;

  template <class Num>
  utils::Result<Num> value(const Model<Num>& model, const BondValuationInputs<Num>&,
                           const Num& spread) const {
    asked.push_back(ad::value(spread));
    KX_TRY(v, model(ad::value(spread)));
    return Num(v);
  }
  mutable std::vector<double> asked;
};
static_assert(BondPricingEngine<ScriptedEngine>);

struct RootRow {
  std::string name;
  std::function<utils::Result<double>(double)> value;
  double target;
  double root;                 // expected root when `error` is empty
  double tolerance;            // on the root
  std::string error;           // the failure text, empty when a root is expected
  std::vector<double> prefix;  // the first spreads asked, in order
};

class BracketedRootTest : public ::testing::TestWithParam<RootRow> {};

TEST_P(BracketedRootTest, Searches) {
  const RootRow& row = GetParam();
  ScriptedEngine engine;
  const BondValuationInputs<double> inputs;
  auto root = bracketed_root(engine, row.value, inputs, row.target);
  if (row.error.empty()) {
    ASSERT_OK(root);
    if (row.tolerance == 0.0) {
      EXPECT_EQ(*root, row.root);
    } else {
      EXPECT_NEAR(*root, row.root, row.tolerance);
    }
  } else {
    ASSERT_FALSE(root) << *root;
    EXPECT_EQ(kind_text(root.error()), row.error);
  }
  ASSERT_GE(engine.asked.size(), row.prefix.size());
  for (std::size_t i = 0; i < row.prefix.size(); ++i)
    EXPECT_NEAR(engine.asked[i], row.prefix[i], 1e-15) << i;
  EXPECT_LE(engine.asked.size(), 2u + 2u * 64u + 256u);
}

utils::Result<double> linear(double s) { return 100.0 - 1000.0 * s; }

INSTANTIATE_TEST_SUITE_P(
    Rows, BracketedRootTest,
    ::testing::Values(
        // f(−0.05) = 0 exactly and f(0.05) < 0: the lower end itself, without bisection.
        RootRow{"LowerEndIsTheRoot", linear, 150.0, -0.05, 0.0, "", {-0.05, 0.05}},
        RootRow{"UpperEndIsTheRoot", linear, 50.0, 0.05, 0.0, "", {-0.05, 0.05}},
        RootRow{"Bisection",
                [](double s) -> utils::Result<double> { return 100.0 * std::exp(-5.0 * s); },
                100.0 * std::exp(-5.0 * 0.0123),
                0.0123,
                1e-13,
                "",
                {-0.05, 0.05, 0.0}},
        // The lower end doubles through the fused step to the floor −10 and stays there.
        RootRow{"LowerEndPinnedAtTheFloor",
                [](double s) -> utils::Result<double> { return 100.0 - s; },
                1000.0,
                0,
                0,
                "SolverErr: Could not bracket bond root: f(-10)=-890, f(0.05)=-900.05",
                {-0.05, 0.05, -0.11, -0.23, -0.47, -0.95, -1.91, -3.83, -7.67, -10.0}},
        // The upper end grows without limit: 0.05, 0.11, 0.23, 0.47, 0.95, 1.91.
        RootRow{"UpperEndGrows",
                linear,
                -1500.0,
                1.6,
                1e-12,
                "",
                {-0.05, 0.05, 0.11, 0.23, 0.47, 0.95, 1.91}},
        RootRow{"NotANumber",
                [](double) -> utils::Result<double> { return std::nan(""); },
                0.0,
                0,
                0,
                "SolverErr: Could not bracket bond root: f(-0.05)=NaN, f(0.05)=NaN",
                {-0.05, 0.05}},
        // A jump near 1000.3, where doubles are 1.1e-13 apart: the bracket cannot shrink below
        // the width tolerance and |f| never falls under the value tolerance.
        RootRow{"NoConvergence",
                [](double s) -> utils::Result<double> { return s < 1000.3 ? 1.0 : -1.0; },
                0.0,
                0,
                0,
                "SolverErr: Bond root solve did not converge after 256 iterations",
                {}},
        RootRow{"ValueFailurePasses",
                [](double s) -> utils::Result<double> {
                  if (s > 0.06)
                    return std::unexpected(utils::KXError::invalid_value("lattice failed"));
                  return linear(s);
                },
                -1000.0,
                0,
                0,
                "InvalidValueErr: lattice failed",
                {-0.05, 0.05, 0.11}}),
    [](const auto& info) { return info.param.name; });

// ---- Yields --------------------------------------------------------------------------------

struct YieldPriceRow {
  std::string name;
  RateDefinition definition;
  std::vector<int> days;  // payment dates after settlement, amount 10 each
  double yield;
  std::function<double(double tau, double y)> discount;  // the closed form of one payment
  std::string error;
};

class YieldPriceTest : public ::testing::TestWithParam<YieldPriceRow> {};

TEST_P(YieldPriceTest, PriceAndSlope) {
  const YieldPriceRow& row = GetParam();
  std::vector<ResolvedCashflow<double>> payments;
  for (int d : row.days) payments.push_back({10.0, kToday + d});
  auto priced = yield_price_and_derivative(payments, kToday, row.definition, row.yield);
  if (!row.error.empty()) {
    ASSERT_FALSE(priced);
    EXPECT_EQ(kind_text(priced.error()), row.error);
    return;
  }
  ASSERT_OK(priced);
  auto closed = [&](double y) {
    double p = 0.0;
    for (int d : row.days)
      p += 10.0 * row.discount(row.definition.day_counter().year_fraction(kToday, kToday + d), y);
    return p;
  };
  EXPECT_NEAR(priced->first, closed(row.yield), 1e-12);
  const double h = 1e-6;
  const double fd = (closed(row.yield + h) - closed(row.yield - h)) / (2 * h);
  EXPECT_NEAR(priced->second, fd, 1e-7 * std::max(1.0, std::fabs(fd)));
}

consteval RateDefinition def(Compounding c, Frequency f) {
  return RateDefinition{DayCounter::Actual365, c, f};
}
double simple(double tau, double y) { return 1.0 / (1.0 + y * tau); }
double semiannual(double tau, double y) { return std::pow(1.0 + y / 2.0, -2.0 * tau); }

INSTANTIATE_TEST_SUITE_P(
    Rows, YieldPriceTest,
    ::testing::Values(
        YieldPriceRow{"Simple",
                      def(Compounding::Simple, Frequency::Annual),
                      {100, 400, 900},
                      0.04,
                      simple,
                      ""},
        YieldPriceRow{"CompoundedSemiannual",
                      def(Compounding::Compounded, Frequency::Semiannual),
                      {100, 400, 900},
                      0.04,
                      semiannual,
                      ""},
        YieldPriceRow{"Continuous",
                      def(Compounding::Continuous, Frequency::Annual),
                      {100, 400, 900},
                      -0.01,
                      [](double tau, double y) { return std::exp(-y * tau); },
                      ""},
        // 146 days = 0.4 years: simple; 219 days = 0.6 years: compounded (1/f = 0.5).
        YieldPriceRow{
            "SimpleThenCompounded",
            def(Compounding::SimpleThenCompounded, Frequency::Semiannual),
            {146, 219},
            0.05,
            [](double tau, double y) { return tau <= 0.5 ? simple(tau, y) : semiannual(tau, y); },
            ""},
        YieldPriceRow{
            "CompoundedThenSimple",
            def(Compounding::CompoundedThenSimple, Frequency::Semiannual),
            {146, 219},
            0.05,
            [](double tau, double y) { return tau <= 0.5 ? semiannual(tau, y) : simple(tau, y); },
            ""},
        YieldPriceRow{
            "NoPayments", def(Compounding::Compounded, Frequency::Annual), {}, 0.04, simple, ""},
        YieldPriceRow{"SimpleFactorNotPositive",
                      def(Compounding::Simple, Frequency::Annual),
                      {100, 730},
                      -0.5,
                      simple,
                      "InvalidValueErr: Yield produces a non-positive compound factor"},
        YieldPriceRow{"CompoundedBaseNotPositive",
                      def(Compounding::Compounded, Frequency::Semiannual),
                      {100},
                      -2.0,
                      semiannual,
                      "InvalidValueErr: Yield is outside the compounded-rate domain"}),
    [](const auto& info) { return info.param.name; });

TEST(YieldPrice, NoPaymentsIsZeroPriceAndSlope) {
  auto priced =
      yield_price_and_derivative({}, kToday, def(Compounding::Simple, Frequency::Annual), 0.03);
  ASSERT_OK(priced);
  EXPECT_EQ(priced->first, 0.0);
  EXPECT_EQ(priced->second, 0.0);
}

// A single payment τ years out: modified duration τ under continuous compounding and
// τ / (1 + y/f) under compounding with f periods a year.
TEST(ModifiedDuration, ZeroCouponClosedForms) {
  const std::vector<ResolvedCashflow<double>> zero{
      {100.0, kToday + 1095}};  // 3 years under Actual365
  EXPECT_NEAR(*modified_duration(zero, kToday, def(Compounding::Continuous, Frequency::Annual), 0.04),
              3.0, 1e-12);
  EXPECT_NEAR(
      *modified_duration(zero, kToday, def(Compounding::Compounded, Frequency::Quarterly), 0.04),
      3.0 / 1.01, 1e-12);
  auto none = modified_duration({}, kToday, def(Compounding::Continuous, Frequency::Annual), 0.04);
  ASSERT_ERR(none, InvalidValueErr, "Cannot compute duration for a zero bond price");
}

// The yield by Newton's method on the test's own price formula, to compare the solver with.
double newton_yield(const std::vector<ResolvedCashflow<double>>& payments,
                    const RateDefinition& definition, double target) {
  const double f = definition.periods_per_year();
  auto price = [&](double y, double& slope) {
    double p = 0.0;
    slope = 0.0;
    for (const auto& c : payments) {
      const double tau = definition.day_counter().year_fraction(kToday, c.payment_date);
      double d = 0.0, dd = 0.0;
      if (definition.compounding() == Compounding::Continuous) {
        d = std::exp(-y * tau);
        dd = -tau * d;
      } else {
        d = std::pow(1.0 + y / f, -f * tau);
        dd = -tau * d / (1.0 + y / f);
      }
      p += c.amount * d;
      slope += c.amount * dd;
    }
    return p;
  };
  double y = 0.05;
  for (int i = 0; i < 100; ++i) {
    double slope = 0.0;
    const double step = (price(y, slope) - target) / slope;
    y -= step;
    if (std::fabs(step) < 1e-16) break;
  }
  return y;
}

struct YieldRow {
  std::string name;
  RateDefinition definition;
  double target;
};

class SolveYieldTest : public ::testing::TestWithParam<YieldRow> {};

TEST_P(SolveYieldTest, MatchesNewton) {
  const YieldRow& row = GetParam();
  const auto payments = bond_payments();
  auto y = solve_yield(payments, kToday, row.definition, row.target);
  ASSERT_OK(y);
  EXPECT_NEAR(*y, newton_yield(payments, row.definition, row.target), 1e-10);
  EXPECT_NEAR(yield_price_and_derivative(payments, kToday, row.definition, *y)->first, row.target,
              1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SolveYieldTest,
    ::testing::Values(YieldRow{"AtPar", def(Compounding::Compounded, Frequency::Semiannual), 100.0},
                      YieldRow{"Discount", def(Compounding::Compounded, Frequency::Annual), 93.7},
                      YieldRow{"Premium", def(Compounding::Continuous, Frequency::Annual), 104.2},
                      // Above the undiscounted sum: a negative yield.
                      YieldRow{"NegativeYield", def(Compounding::Compounded, Frequency::Monthly),
                               118.0}),
    [](const auto& info) { return info.param.name; });

// Whole half-years under Thirty360 and a yield equal to the coupon under semiannual compounding
// discount a bullet bond to par exactly, on a coupon date and in between.
TEST(SolveYield, ParBondYieldsItsCoupon) {
  constexpr RateDefinition kSemi{DayCounter::Thirty360, Compounding::Compounded,
                                 Frequency::Semiannual};
  std::vector<ResolvedCashflow<double>> payments;
  for (int i = 1; i <= 10; ++i) {
    payments.push_back(
        {3.0 + (i == 10 ? 100.0 : 0.0), Date::from_ymd(2025 + i / 2, i % 2 == 1 ? 7 : 1, 15)});
  }
  auto y = solve_yield(payments, kToday, kSemi, 100.0);
  ASSERT_OK(y);
  EXPECT_NEAR(*y, 0.06, 1e-12);
  // Two months later the dirty value grows by (1 + y/2)^(1/3) at the same yield.
  const Date later = Date::from_ymd(2025, 3, 15);
  auto y_later = solve_yield(payments, later, kSemi, 100.0 * std::pow(1.03, 1.0 / 3.0));
  ASSERT_OK(y_later);
  EXPECT_NEAR(*y_later, 0.06, 1e-12);
}

TEST(SolveYield, LowerEndStopsAtTheFloorOfEachCompounding) {
  const auto payments = bond_payments();
  struct Case {
    RateDefinition definition;
    std::string lo;
  };
  // −0.999999·f for compounded rules; a target far above any price cannot be bracketed.
  for (const Case& c : {Case{def(Compounding::Compounded, Frequency::Annual), "-0.999999"},
                        Case{def(Compounding::Compounded, Frequency::Monthly), "-11.999988"},
                        Case{def(Compounding::Continuous, Frequency::Annual), "-10"}}) {
    auto y = solve_yield(payments, kToday, c.definition, 1e300);
    ASSERT_FALSE(y);
    EXPECT_EQ(
        kind_text(y.error()).rfind("SolverErr: Could not bracket bond root: f(" + c.lo + ")=", 0),
        0u)
        << y.error().to_string();
  }
  // A simple yield reaches a non-positive factor before its floor.
  auto simple_fail =
      solve_yield(payments, kToday, def(Compounding::Simple, Frequency::Annual), 1e300);
  ASSERT_ERR(simple_fail, InvalidValueErr, "Yield produces a non-positive compound factor");
}

// The searches settle their easy steps on a cheaper price; they must end on the very root the
// search on the exact price alone finds, bit for bit: regular and irregular schedules, a long
// monthly one, one too long to screen, targets near and far from par.
TEST(ScreenedSearch, EndsOnTheRootOfTheExactSearch) {
  std::vector<std::vector<ResolvedCashflow<double>>> schedules{bond_payments()};
  std::vector<ResolvedCashflow<double>> monthly, endless;
  for (int i = 1; i <= 360; ++i)
    monthly.push_back({0.4 + (i == 360 ? 100.0 : 0.0), kToday + i * 30});
  for (int i = 1; i <= 1'200; ++i)
    endless.push_back({0.3 + (i == 1'200 ? 100.0 : 0.0), kToday + i * 7});
  schedules.push_back(monthly);
  schedules.push_back(endless);
  const rates::ZeroRateTermStructure<double> curve = zero_curve(0.031, 0.045);
  for (const auto& payments : schedules) {
    for (const RateDefinition& definition :
         {RateDefinition{DayCounter::Actual365, Compounding::Compounded, Frequency::Annual},
          RateDefinition{DayCounter::Actual365, Compounding::Compounded, Frequency::Semiannual},
          RateDefinition{DayCounter::Thirty360, Compounding::Compounded, Frequency::Monthly}}) {
      const double floor = -0.999999 * definition.periods_per_year();
      for (double target : {60.0, 93.7, 100.0, 104.2, 131.0}) {
        auto g = [&](double y) -> utils::Result<double> {
          KX_TRY(priced, yield_price_and_derivative(payments, kToday, definition, y));
          return priced.first - target;
        };
        auto exact = detail::falling_root(g, std::max(floor, -0.05), 0.1, floor);
        auto screened = solve_yield(payments, kToday, definition, target);
        ASSERT_EQ(exact.has_value(), screened.has_value()) << target;
        if (exact) {
          EXPECT_EQ(*screened, *exact) << target;
        }
      }
    }
    BondValuationInputs<double> inputs = inputs_on<double>(curve, payments, kToday);
    prepare_spread_terms(inputs);
    const BondPricer engine;
    for (double target : {60.0, 93.7, 100.0, 104.2, 131.0}) {
      auto f = [&](double s) -> utils::Result<double> {
        KX_TRY(v, discounted_value(inputs, s));
        return v - target;
      };
      auto exact = detail::falling_root(f, -0.05, 0.05, detail::kSpreadFloor);
      auto screened = bracketed_root(engine, BondPricer::Model<double>{}, inputs, target);
      ASSERT_EQ(exact.has_value(), screened.has_value()) << target;
      if (exact) {
        EXPECT_EQ(*screened, *exact) << target;
      }
    }
  }
}

// A stopped run ends the search with the interruption, in the widening passes and in the halving
// steps alike, after at most a poll's worth of values of f.
TEST(FallingRoot, AStoppedRunEndsTheSearch) {
  for (const double root : {0.3, 0.01}) {  // widening first, halving at once
    SCOPED_TRACE(root);
    test_support::StoppingHost host{1};
    const utils::InterruptScope scope(&test_support::StoppingHost::check, &host);
    int asked = 0;
    auto f = [&](double x) -> utils::Result<double> {
      ++asked;
      return root - x;
    };
    EXPECT_ERR(detail::falling_root(f, -0.05, 0.05, detail::kSpreadFloor), InterruptedErr,
               "run stopped at the caller's request");
    EXPECT_LE(asked, 2 + static_cast<int>(detail::kEvaluationsPerPoll));
  }
}

}  // namespace
}  // namespace kestrix::pricers
