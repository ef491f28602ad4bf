// The callable-bond engines' recorded valuation as one node: the same value and sensitivities
// as the operation-by-operation recording, on small grids, with a piecewise, a constant and a
// zero sigma, calls that bind and calls that do not; the sensitivities against central
// differences; the node as a formula of its inputs on both recording paths; and the risk of an
// OAS-anchored callable bond through the evaluation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ad/scalar.hpp"
#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "instruments/fixedincome/makesteppedcouponbond.hpp"
#include "pricers/fixedincome/backwardfourierevolutionbondpricer.hpp"
#include "pricers/fixedincome/treebasedbondpricer.hpp"
#include "pricers/valuationdate.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"
#include "support/gradient.hpp"
#include "support/result.hpp"

namespace kestrix::pricers {
namespace {

using instruments::CallScheduleEntry;
using time::Date;
using time::DayCounter;

using testing::kToday;

// Every input of one valuation as plain numbers: the curve's zero rates, the sigma schedule's
// values, the payment amounts and the spread. Their order is the order of the gradient.
struct Point {
  std::vector<double> zeros;
  std::vector<double> sigmas;
  std::vector<double> amounts;
  double spread = 0.0;

  [[nodiscard]] std::vector<double> flat() const {
    std::vector<double> out = zeros;
    out.insert(out.end(), sigmas.begin(), sigmas.end());
    out.insert(out.end(), amounts.begin(), amounts.end());
    out.push_back(spread);
    return out;
  }
  [[nodiscard]] Point bumped(std::size_t k, double h) const {
    Point p = *this;
    std::vector<double*> all;
    for (double& z : p.zeros) all.push_back(&z);
    for (double& s : p.sigmas) all.push_back(&s);
    for (double& a : p.amounts) all.push_back(&a);
    all.push_back(&p.spread);
    *all[k] += h;
    return p;
  }
};

struct Case {
  const char* name;
  bool fourier;
  std::vector<double> sigma_starts;  // the schedule's start times, one per sigma
  std::vector<double> sigmas;
  double strike;  // every call's price; far above par: never binds
  double spread;
  std::uint64_t steps_per_year;
  std::uint64_t points;  // Fourier states
};

const std::vector<int> kCallablePillarDays{180, 540, 900, 1460};
const std::vector<double> kZeros{0.031, 0.034, 0.036, 0.039};

// A three-year semiannual bond: 2.25 of coupon every half year and 100 at the end, callable on
// the four coupon dates from the first year.
const std::vector<Date> kPayDates{Date::from_ymd(2025, 7, 15), Date::from_ymd(2026, 1, 15),
                                  Date::from_ymd(2026, 7, 15), Date::from_ymd(2027, 1, 15),
                                  Date::from_ymd(2027, 7, 15), Date::from_ymd(2028, 1, 15),
                                  Date::from_ymd(2028, 1, 15)};
const std::vector<double> kAmounts{2.25, 2.25, 2.25, 2.25, 2.25, 2.25, 100.0};

instruments::Leg<ad::Dual> redemption_leg() {
  instruments::Leg<ad::Dual> leg;
  leg.cashflows.emplace_back(instruments::Redemption{100.0, kPayDates.back()});
  return leg;
}

std::vector<CallScheduleEntry> calls(double strike) {
  std::vector<CallScheduleEntry> out;
  for (std::size_t i = 1; i + 2 < kPayDates.size(); ++i)
    out.push_back({kPayDates[i], std::nullopt, strike});
  return out;
}

rates::ZeroRateTermStructure<double> zero_curve(const std::vector<double>& zeros) {
  std::vector<Date> dates;
  for (int days : kCallablePillarDays) dates.push_back(kToday + days);
  auto curve = rates::ZeroRateTermStructure<double>::make(
      kToday, dates, zeros,
      rates::RateDefinition{DayCounter::Actual365, rates::Compounding::Continuous,
                            time::Frequency::Annual},
      math::Interpolator::Linear, true);
  EXPECT_OK(curve);
  return *curve;
}

template <class Num>
models::HullWhiteParameters<Num> parameters(const Case& c, const std::vector<Num>& sigmas) {
  auto base = models::HullWhiteParameters<double>::make(models::ModelConfiguration{
      models::HullWhiteConfiguration{0.05, models::GaussianParameterSource::fixed(
                                               models::GaussianRateModelParameters{0.01})}});
  EXPECT_OK(base);
  models::HullWhiteParameters<Num> p;
  p.model = base->model;
  p.mean_reversion = base->mean_reversion;
  for (std::size_t i = 0; i < sigmas.size(); ++i)
    p.sigma_schedule.emplace_back(c.sigma_starts[i], sigmas[i]);
  return p;
}

core::TimeGridConfiguration time_grid(const Case& c) {
  return core::TimeGridConfiguration{c.steps_per_year, 2048, DayCounter::Actual365};
}
core::FourierGridConfiguration fourier_grid(const Case& c) {
  return core::FourierGridConfiguration{c.points, 10.0};
}

// The value on doubles.
double plain_value(const Case& c, const Point& x) {
  const auto curve = zero_curve(x.zeros);
  const auto leg = redemption_leg();
  BondValuationInputs<double> in;
  in.curve = &curve;
  for (std::size_t i = 0; i < kPayDates.size(); ++i)
    in.cashflows.push_back({x.amounts[i], kPayDates[i]});
  in.leg = &leg;
  in.call_schedule = calls(c.strike);
  in.settlement_date = kToday;
  const CallableBondModel<double> model{parameters<double>(c, x.sigmas), time_grid(c)};
  auto v = c.fourier ? backward_fourier_value(model, fourier_grid(c), in, x.spread)
                     : hull_white_lattice_value(model, in, x.spread);
  EXPECT_OK(v);
  return *v;
}

struct Recorded {
  double value = 0.0;
  std::vector<double> gradient;
  std::size_t nodes = 0;
};

// The valuation recorded on a fresh tape, compactly or operation by operation, swept once.
Recorded recorded(const Case& c, const Point& x, bool compact) {
  ad::Tape::start_recording_fwd();
  ad::Tape::set_mark_fwd();
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < x.zeros.size(); ++i) labels.push_back("Z" + std::to_string(i));
  auto curve = zero_curve(x.zeros).to_dual().with_pillar_labels(labels);
  EXPECT_OK(curve);
  std::vector<const ad::Dual*> leaves;
  const auto pillars = curve->pillars();
  EXPECT_TRUE(pillars);
  for (const auto& [label, pillar] : *pillars) leaves.push_back(pillar);
  std::vector<ad::Dual> sigmas, amounts;
  for (double s : x.sigmas) sigmas.push_back(ad::Dual::new_leaf(s));
  for (double a : x.amounts) amounts.push_back(ad::Dual::new_leaf(a));
  const ad::Dual spread = ad::Dual::new_leaf(x.spread);
  const auto leg = redemption_leg();
  BondValuationInputs<ad::Dual> in;
  in.curve = &*curve;
  for (std::size_t i = 0; i < kPayDates.size(); ++i)
    in.cashflows.push_back({amounts[i], kPayDates[i]});
  in.leg = &leg;
  in.call_schedule = calls(c.strike);
  in.settlement_date = kToday;
  const CallableBondModel<ad::Dual> model{parameters<ad::Dual>(c, sigmas), time_grid(c)};
  utils::Result<ad::Dual> v =
      c.fourier ? (compact ? backward_fourier_value_compact(model, fourier_grid(c), in, spread)
                           : backward_fourier_value(model, fourier_grid(c), in, spread))
                : (compact ? hull_white_lattice_value_compact(model, in, spread)
                           : hull_white_lattice_value(model, in, spread));
  Recorded out;
  EXPECT_OK(v);
  if (!v) return out;
  out.value = v->value();
  out.nodes = ad::Tape::len_fwd();
  EXPECT_OK(v->backward_to_mark());
  for (const ad::Dual& s : sigmas) leaves.push_back(&s);
  for (const ad::Dual& a : amounts) leaves.push_back(&a);
  leaves.push_back(&spread);
  for (const ad::Dual* leaf : leaves) {
    auto adjoint = leaf->adjoint();
    out.gradient.push_back(adjoint ? adjoint->val.val : 0.0);
  }
  ad::Tape::stop_recording_fwd();
  return out;
}

Point point(const Case& c) { return Point{kZeros, c.sigmas, kAmounts, c.spread}; }

class CompactRecording : public ::testing::TestWithParam<Case> {};

TEST_P(CompactRecording, EqualsTheStraightRecording) {
  const Case& c = GetParam();
  const Recorded straight = recorded(c, point(c), false);
  const Recorded compact = recorded(c, point(c), true);
  ASSERT_EQ(straight.gradient.size(), compact.gradient.size());
  EXPECT_NEAR(compact.value, straight.value, 1e-12 * std::fabs(straight.value));
  EXPECT_NEAR(compact.value, plain_value(c, point(c)), 1e-12 * std::fabs(straight.value));
  for (std::size_t k = 0; k < straight.gradient.size(); ++k) {
    // Relative to the row, or to the value for a row far below it: the sigma row of calls that
    // never bind is the small remainder of large cancelling terms.
    EXPECT_NEAR(compact.gradient[k], straight.gradient[k],
                1e-10 * std::max(std::fabs(straight.value), std::fabs(straight.gradient[k])))
        << "input " << k;
  }
  // The deterministic lattice has one node per level, the random one thousands.
  if (c.sigmas.front() > 0.0) {
    EXPECT_LT(compact.nodes * 10, straight.nodes);
  } else {
    EXPECT_LT(compact.nodes, straight.nodes);
  }
}

// Central differences of the plain value; a zero sigma sits on the edge of the deterministic
// lattice, where a bump makes the lattice random, so its sigma is not bumped.
TEST_P(CompactRecording, MatchesCentralDifferences) {
  const Case& c = GetParam();
  const Point x = point(c);
  const Recorded compact = recorded(c, x, true);
  const double h = 1e-6;
  const std::size_t sigma_from = x.zeros.size(), sigma_to = sigma_from + x.sigmas.size();
  const double largest =
      std::ranges::max(compact.gradient, {}, [](double g) { return std::fabs(g); });
  for (std::size_t k = 0; k < compact.gradient.size(); ++k) {
    if (k >= sigma_from && k < sigma_to && x.sigmas[k - sigma_from] == 0.0) continue;
    const double fd = (plain_value(c, x.bumped(k, h)) - plain_value(c, x.bumped(k, -h))) / (2 * h);
    EXPECT_NEAR(compact.gradient[k], fd, 1e-6 * std::fabs(largest)) << "input " << k;
  }
}

// A spread that carries a forward direction cannot pass its second order through one node of
// first partials: the valuation is recorded operation by operation and the direction reaches
// the value as its derivative in the spread.
TEST(CompactRecordingDirections, FallBackToTheStraightRecording) {
  const Case c{"Directions", false, {0.0}, {0.01}, 100.0, 0.002, 12, 0};
  const Recorded plain = recorded(c, point(c), true);
  ad::Tape::start_recording_fwd();
  auto curve = zero_curve(kZeros).to_dual();
  ad::Dual spread = ad::Dual::new_leaf(c.spread);
  spread.set_fwd(ad::make_fwd(c.spread, 1.0));
  const auto leg = redemption_leg();
  BondValuationInputs<ad::Dual> in;
  in.curve = &curve;
  for (std::size_t i = 0; i < kPayDates.size(); ++i)
    in.cashflows.push_back({kAmounts[i], kPayDates[i]});
  in.leg = &leg;
  in.call_schedule = calls(c.strike);
  in.settlement_date = kToday;
  const CallableBondModel<ad::Dual> model{parameters<ad::Dual>(c, std::vector<ad::Dual>{0.01}),
                                          time_grid(c)};
  auto v = hull_white_lattice_value_compact(model, in, spread);
  ad::Tape::stop_recording_fwd();
  ASSERT_OK(v);
  EXPECT_NEAR(v->value(), plain.value, 1e-12 * plain.value);
  EXPECT_NEAR(v->fwd().val.der, plain.gradient.back(), 1e-10 * plain.value);
}

// The compact valuation as a formula of a log-linear discount curve's factors (the first, at the
// reference date, fixed at 1), the sigmas, the amounts and the spread, on both recording paths;
// seeded inputs take the straight recording, whose value the induction on doubles meets within
// rounding. Calls that never bind keep the value smooth for the third differences of the
// adjoints' mixed components, whose step balances truncation against rounding.
TEST(CompactRecordingGradient, MatchesFiniteDifferencesOnBothPaths) {
  for (const Case& c : {Case{"Lattice", false, {0.0, 1.2}, {0.012, 0.008}, 1000.0, 0.001, 8, 0},
                        Case{"Fourier", true, {0.0}, {0.01}, 1000.0, -0.001, 8, 64}}) {
    SCOPED_TRACE(c.name);
    std::vector<Date> dates{kToday};
    std::vector<double> x;
    for (std::size_t i = 0; i < kZeros.size(); ++i) {
      dates.push_back(kToday + kCallablePillarDays[i]);
      x.push_back(std::exp(-kZeros[i] * kCallablePillarDays[i] / 365.0));
    }
    x.insert(x.end(), c.sigmas.begin(), c.sigmas.end());
    x.insert(x.end(), kAmounts.begin(), kAmounts.end());
    x.push_back(c.spread);
    const auto value = [&](const auto& v) {
      using Num = std::decay_t<decltype(v[0])>;
      std::vector<Num> factors{Num(1.0)};
      factors.insert(factors.end(), v.begin(), v.begin() + kZeros.size());
      const std::vector<Num> sigmas(v.begin() + kZeros.size(),
                                    v.begin() + kZeros.size() + c.sigmas.size());
      const std::size_t amounts = kZeros.size() + c.sigmas.size();
      auto curve = rates::DiscountTermStructure<Num>::make(
          dates, factors, DayCounter::Actual365, math::Interpolator::LogLinear, true);
      EXPECT_OK(curve);
      const auto leg = redemption_leg();
      BondValuationInputs<Num> in;
      in.curve = &*curve;
      for (std::size_t i = 0; i < kPayDates.size(); ++i)
        in.cashflows.push_back({v[amounts + i], kPayDates[i]});
      in.leg = &leg;
      in.call_schedule = calls(c.strike);
      in.settlement_date = kToday;
      const CallableBondModel<Num> model{parameters<Num>(c, sigmas), time_grid(c)};
      const Num& spread = v.back();
      utils::Result<Num> got;
      if constexpr (ad::is_dual_v<Num>) {
        got = c.fourier ? backward_fourier_value_compact(model, fourier_grid(c), in, spread)
                        : hull_white_lattice_value_compact(model, in, spread);
      } else {
        got = c.fourier ? backward_fourier_value(model, fourier_grid(c), in, spread)
                        : hull_white_lattice_value(model, in, spread);
      }
      EXPECT_OK(got);
      return got ? *got : Num(0.0);
    };
    test_support::expect_gradient(value, x,
                                  {.step = 3e-5,
                                   .first = 1e-5,
                                   .hand_partials = true,
                                   .hand_value = true,
                                   .max_nodes = 64});
  }
}

const Case kCases[] = {
    {"LatticeBindingCalls", false, {0.0}, {0.01}, 100.0, 0.002, 12, 0},
    {"LatticePiecewiseSigma", false, {0.0, 1.2}, {0.012, 0.008}, 100.5, 0.0, 16, 0},
    {"LatticeCallsNeverBind", false, {0.0}, {0.01}, 1000.0, -0.001, 12, 0},
    {"LatticeZeroSigma", false, {0.0}, {0.0}, 100.0, 0.001, 12, 0},
    {"FourierBindingCalls", true, {0.0}, {0.01}, 100.0, 0.002, 12, 64},
    {"FourierPiecewiseSigma", true, {0.0, 1.2}, {0.012, 0.008}, 100.5, 0.0, 16, 64},
    {"FourierCallsNeverBind", true, {0.0}, {0.01}, 1000.0, -0.001, 8, 128},
    {"FourierZeroSigma", true, {0.0}, {0.0}, 100.0, 0.001, 12, 32},
};

INSTANTIATE_TEST_SUITE_P(Rows, CompactRecording, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrix::pricers
