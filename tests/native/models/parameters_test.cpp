// Hull-White pricer parameters: fixed and calibrated sigmas, their vegas to the source pillars,
// and the exact step variances against their integral.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ad/scope.hpp"
#include "core/marketdatahandling/marketdata.hpp"
#include "hwmarket.hpp"
#include "models/hullwhite/hullwhitemodel.hpp"
#include "models/hullwhite/parameters.hpp"
#include "support/result.hpp"
#include "utils/record.hpp"

namespace kestrix::models {
namespace {

using namespace testing;  // NOLINT: the small market of this folder
using Schedule = std::vector<std::pair<double, double>>;

// Wraps a Gaussian parameter source into a Hull-White definition; `fixed` and `calibrated` both
// use mean reversion `0.03`.
ModelConfiguration hull_white(double alpha, GaussianParameterSource source) {
  return {HullWhiteConfiguration{alpha, std::move(source)}};
}
ModelConfiguration fixed(double sigma) {
  return hull_white(0.03, GaussianParameterSource::fixed({sigma}));
}
ModelConfiguration calibrated(volatility::ModelCalibrationConfiguration config) {
  return hull_white(0.03, GaussianParameterSource::calibrated(std::move(config)));
}

TEST(HullWhiteParameters, FixedSigma) {
  // A fixed sigma becomes a one-entry schedule starting at time 0, with no calibration,
  // calibration request or day counter.
  auto p = HullWhiteParameters<double>::make(fixed(0.01));
  ASSERT_OK(p);
  EXPECT_EQ(p->sigma_schedule, (Schedule{{0.0, 0.01}}));
  EXPECT_EQ(p->mean_reversion, 0.03);
  EXPECT_FALSE(p->calibration || p->calibration_request() || p->day_counter);
  const core::MarketData empty;
  // Resolving a fixed definition needs no market data and leaves the schedule unchanged.
  ASSERT_OK(p->resolve_calibration(empty, kIndex));
  EXPECT_EQ(p->sigma_schedule, (Schedule{{0.0, 0.01}}));
  // AD parameters of a fixed definition are built from empty market data and keep the same model.
  const auto ad = p->ad_parameters(empty);
  ASSERT_OK(ad);
  ASSERT_EQ(ad->sigma_schedule.size(), 1U);
  EXPECT_EQ(ad->sigma_schedule[0].second.value(), 0.01);
  EXPECT_EQ(ad->model, p->model);

  // `-0.0` passes, as it does in `GaussianRateModelParameters::validate`.
  EXPECT_OK(HullWhiteParameters<double>::make(fixed(-0.0)));
}

TEST(HullWhiteParameters, RefusedDefinitions) {
  struct Row {
    ModelConfiguration definition;
    std::string text;
  };
  // `make` applies the sigma check to fixed sources and refuses BrownianMotion and Lgm
  // definitions, each with its own message.
  const Row rows[] = {
      {fixed(-0.01), "Gaussian short-rate sigma must be finite and non-negative, got -0.01"},
      {fixed(std::numeric_limits<double>::quiet_NaN()),
       "Gaussian short-rate sigma must be finite and non-negative, got NaN"},
      {{BrownianMotionConfiguration{LognormalParameterSource::fixed({0.2}), std::nullopt}},
       "BrownianMotion is not a short-rate callable-bond model"},
      {{LgmConfiguration{0.03, GaussianParameterSource::fixed({0.01})}},
       "Callable-bond lattices currently support HullWhite; Lgm support is not yet implemented"},
  };
  for (const Row& row : rows) {
    const auto got = HullWhiteParameters<double>::make(row.definition);
    EXPECT_ERR(got, InvalidValueErr, row.text) << row.text;
  }
}

// The market a calibrated pricer gets back: curve, cube and the calibration quotes.
core::MarketData market_of(HwMarket& m) {
  // Adds the curve to `m` before copying its store, so the returned market holds the curve, the
  // cube and the quotes; this is why `m` is taken by non-const reference.
  m.add_curve_element();
  core::MarketData data;
  data.elements = m.store;
  data.calibration_quotes = m.quotes;
  return data;
}

// Rewinds and stops AD tape recording before and after each test, so tape state from one test does
// not carry into the next.
class CalibratedParameters : public ::testing::Test {
 protected:
  void SetUp() override {
    ad::Tape::rewind_to_init_fwd();
    ad::Tape::stop_recording_fwd();
  }
  void TearDown() override {
    ad::Tape::stop_recording_fwd();
    ad::Tape::rewind_to_init_fwd();
  }
};

// Calibrated sigmas keep their values and gain J[i][i] times the vega of their own quote's node.
TEST_F(CalibratedParameters, SigmasCarryVegasToThePillars) {
  HwMarket m;
  m.add_cube(atm_swaptions());
  const core::MarketData data = market_of(m);
  // A calibrated definition starts with an empty schedule, and `transition_variances` refuses it
  // until `resolve_calibration` fills it.
  auto p = *HullWhiteParameters<double>::make(calibrated(calibration_to(true)));
  EXPECT_EQ(p.calibration_request(), calibration_to(true));
  EXPECT_TRUE(p.sigma_schedule.empty());
  const auto variances = transition_variances<double>(p.sigma_schedule, 4, 0.03, 0.25);
  EXPECT_ERR(variances, ValueNotSetErr, "Resolved Hull-White sigma schedule");

  ASSERT_OK(p.resolve_calibration(data, kIndex));
  // Resolution takes the day counter from the curve and gives one sigma per ATM swaption;
  // `calibration->second` holds the Jacobian.
  EXPECT_EQ(p.day_counter, time::DayCounter::Actual365);
  ASSERT_EQ(p.sigma_schedule.size(), 3U);
  ASSERT_TRUE(p.calibration);
  const auto& jacobian = p.calibration->second;

  // One recording per sigma: adjoints left by one sweep would add to the next.
  auto* cube = &*m.store.volatility_cubes.at(kIndex).cube_mut();
  // Nodes are keyed by expiry, tenor and strike; the loop reads the 5Y-tenor ATM node at expiries
  // of 1 to 3 years.
  const auto& nodes = dynamic_cast<const volatility::InterpolatedVolatilityCube&>(*cube).nodes();
  // For each sigma: fresh tape, pillars marked, AD parameters built, then a sweep from sigma `i`.
  // Only node `i` receives an adjoint, equal to `J[i][i]`; the others stay zero within 1e-15.
  for (std::size_t i = 0; i < 3; ++i) {
    ad::Tape::rewind_to_init_fwd();
    ad::Tape::start_recording_fwd();
    cube->put_pillars_on_tape();
    const auto ad = p.ad_parameters(data);
    ASSERT_OK(ad);
    const ad::Dual& sigma = ad->sigma_schedule[i].second;
    EXPECT_EQ(sigma.value(), p.sigma_schedule[i].second);
    EXPECT_EQ(ad->sigma_schedule[i].first, p.sigma_schedule[i].first);
    ASSERT_OK(sigma.backward_to_mark());
    for (std::size_t j = 0; j < 3; ++j) {
      const ad::Dual& node =
          nodes.at(Y(static_cast<int>(j) + 1)).at(Y(5)).at(volatility::F64Key(0.0));
      EXPECT_NEAR(node.adjoint()->val.val, i == j ? jacobian[i][i] : 0.0, 1e-15) << i << "," << j;
    }
  }
}

TEST_F(CalibratedParameters, ResolutionFailures) {
  auto p = *HullWhiteParameters<double>::make(calibrated(calibration_to(true)));
  HwMarket m;
  m.add_cube(atm_swaptions());
  core::MarketData data = market_of(m);

  // Each copy of the valid market breaks one input. In turn: no quotes, an index without a curve,
  // quotes dated apart from the curve's reference date, and a curve with no day counter.
  core::MarketData no_quotes = data;
  no_quotes.calibration_quotes.reset();
  EXPECT_ERR(p.resolve_calibration(no_quotes, kIndex), NotFoundErr,
             "Hull-White calibration quote details were not supplied by the market-data provider");
  EXPECT_ERR(p.resolve_calibration(data, indices::MarketIndex(indices::MarketIndex::SOFR)),
             NotFoundErr, "Calibration curve not found for SOFR");
  core::MarketData other_date = data;
  other_date.calibration_quotes = quotes::QuoteStore(time::Date::from_ymd(2021, 1, 4));
  EXPECT_ERR(p.resolve_calibration(other_date, kIndex), InvalidValueErr,
             "Calibrated Hull-White model and quotes must share the curve reference date");
  core::MarketData undated = data;
  undated.elements.discount_curves.insert_or_assign(
      kIndex, core::DiscountCurveElement(
                  kIndex, std::make_unique<ContinuousFlatCurve>(kRef, 0.03, std::nullopt)));
  const auto undated_error = p.resolve_calibration(undated, kIndex);
  EXPECT_ERR(undated_error, ValueNotSetErr, "Calibration curve day counter");

  // Two tenors at one expiry give two nodes of one start time.
  HwMarket two;
  two.add_cube({{"swaption_USD_TermSOFR3m_1Y_5Y_ATM_Black", Y(1), Y(5), 0.0, 0.2},
                {"swaption_USD_TermSOFR3m_1Y_10Y_ATM_Black", Y(1), Y(10), 0.0, 0.21}});
  // Two sigmas with one start time break strict ordering, so resolution fails.
  const auto failed = p.resolve_calibration(market_of(two), kIndex);
  EXPECT_ERR(failed, InvalidValueErr,
             "Calibrated Hull-White sigma schedule must be nonempty and strictly ordered; select "
             "one tenor per expiry");

  // Parameters resolved on one market need its source when made into AD numbers.
  ASSERT_OK(p.resolve_calibration(data, kIndex));
  // After resolving, `ad_parameters` still needs the cube from the market it is given.
  core::MarketData no_cube = data;
  no_cube.elements.volatility_cubes.clear();
  EXPECT_ERR(p.ad_parameters(no_cube), NotFoundErr, "Calibration cube not found for TermSOFR3m");
  // Copies keep the resolved calibration, so each breaks one thing: a Jacobian row removed, or the
  // model replaced by a fixed one.
  auto broken = p;
  broken.calibration->second.pop_back();
  EXPECT_ERR(broken.ad_parameters(data), UnexpectedErr,
             "Invalid calibrated Hull-White volatility Jacobian dimensions");
  auto unconfigured = p;
  unconfigured.model = fixed(0.01);
  EXPECT_ERR(unconfigured.ad_parameters(data), UnexpectedErr,
             "Missing calibrated Hull-White configuration");
}

// The integral of sigma(u)^2 exp(-2a (t - u)) over [s, t] by Simpson's rule on each piece
// between the schedule's breaks.
double quadrature(const Schedule& schedule, double a, double s, double t) {
  // The pieces run from `s` to each schedule start strictly inside `(s, t)`, then to `t`. E.g.
  // `{{0,0.01},{1,0.02}}` over `[0.5, 1.5]` gives cuts 0.5, 1, 1.5.
  std::vector<double> cuts{s};
  for (const auto& [start, sigma] : schedule) {
    if (start > s && start < t) cuts.push_back(start);
  }
  cuts.push_back(t);
  double sum = 0.0;
  for (std::size_t p = 0; p + 1 < cuts.size(); ++p) {
    const double lo = cuts[p];
    const double hi = cuts[p + 1];
    // The sigma of a piece comes from the last entry starting at or before its lower end, falling
    // back to the first entry. Thus the first node also covers earlier times.
    double sigma = schedule.front().second;
    for (const auto& [start, value] : schedule) {
      if (start <= lo) sigma = value;
    }
    // An even number of intervals is needed for composite Simpson weights 1, 4, 2, ..., 4, 1.
    const int n = 1000;
    const double h = (hi - lo) / n;
    auto f = [&](double u) { return sigma * sigma * std::exp(-2 * a * (t - u)); };
    double piece = f(lo) + f(hi);
    for (int i = 1; i < n; ++i) piece += (i % 2 == 1 ? 4.0 : 2.0) * f(lo + i * h);
    sum += piece * h / 3;
  }
  return sum;
}

// An `expected` of NaN skips the closed-form value check, leaving only the comparison against
// quadrature.
struct VarianceRow {
  std::string name;
  Schedule schedule;
  double a, s, t, expected;
};

class PiecewiseVariance : public ::testing::TestWithParam<VarianceRow> {};

TEST_P(PiecewiseVariance, ClosedFormAndQuadrature) {
  const auto& row = GetParam();
  const double got = hull_white_piecewise_variance<double>(row.schedule, row.a, row.s, row.t);
  if (!std::isnan(row.expected)) {
    // The closed form must match the hand value within 1e-17 and the quadrature within 1e-12.
    EXPECT_NEAR(got, row.expected, 1e-17) << row.name;
  }
  EXPECT_NEAR(got, quadrature(row.schedule, row.a, row.s, row.t), 1e-12) << row.name;
}

// OneNode is sigma² (1 − e^(−2a(t−s))) / 2a, with 2a(t−s) = 0.1 × 0.5. A reversion of 1e-13 must
// give sigma² (t−s). With zero reversion, a break contributes 0.01² × 0.5 + 0.02² × 0.5. A
// schedule starting at 2 uses 0.01 over `[0, 1]`.
INSTANTIATE_TEST_SUITE_P(
    Table, PiecewiseVariance,
    ::testing::Values(
        VarianceRow{
            "OneNode", {{0.0, 0.01}}, 0.05, 2.0, 2.5, 1e-4 * (1 - std::exp(-0.1 * 0.5)) / 0.1},
        VarianceRow{"TinyReversionIsNone", {{0.0, 0.01}}, 1e-13, 2.0, 2.5, 1e-4 * 0.5},
        VarianceRow{"AcrossABreak",
                    {{0.0, 0.01}, {1.0, 0.02}},
                    0.0,
                    0.5,
                    1.5,
                    0.01 * 0.01 * 0.5 + 0.02 * 0.02 * 0.5},
        VarianceRow{"FirstNodeCoversEarlierTimes", {{2.0, 0.01}, {3.0, 0.02}}, 0.0, 0.0, 1.0, 1e-4},
        VarianceRow{"ThreeNodesWithReversion",
                    {{0.0, 0.01}, {0.7, 0.015}, {1.3, 0.008}},
                    0.1,
                    0.2,
                    2.0,
                    NAN},
        VarianceRow{"NegativeReversion", {{0.0, 0.01}, {1.0, 0.02}}, -0.05, 0.5, 3.0, NAN}),
    [](const auto& info) { return info.param.name; });

TEST(TransitionVariances, StepsOfAUniformGrid) {
  const Schedule schedule{{0.0, 0.01}, {1.0, 0.02}};
  // Eight steps of 0.25 each equal the piecewise variance over `[0.25 i, 0.25 i + 0.25]` exactly.
  const auto v = transition_variances<double>(schedule, 8, 0.03, 0.25);
  ASSERT_OK(v);
  ASSERT_EQ(v->size(), 8U);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ((*v)[i],
              hull_white_piecewise_variance<double>(schedule, 0.03, 0.25 * i, 0.25 * i + 0.25));
  }
  // Zero steps give an empty result, while 2^33 steps exceed the u32 time index and are refused.
  EXPECT_TRUE(transition_variances<double>(schedule, 0, 0.03, 0.25)->empty());
  EXPECT_ERR(transition_variances<double>(schedule, 1ULL << 33, 0.03, 1.0), InvalidValueErr,
             "Hull-White time index exceeds u32");
}

// The AD variances carry 2 sigma_k w_k per node, as bumped plain variances do.
TEST(TransitionVariances, DerivativesBySigma) {
  const Schedule plain{{0.0, 0.01}, {1.0, 0.02}};
  // Each derivative is checked against a central difference with bump 1e-7 over steps of 0.5, with
  // reversion 0.05.
  const double h = 1e-7;
  for (std::size_t i = 0; i < 3; ++i) {
    // One recording per step: adjoints left by one sweep would add to the next.
    ad::Tape::rewind_to_init_fwd();
    ad::Tape::start_recording_fwd();
    std::vector<std::pair<double, ad::Dual>> schedule;
    // The sigma leaves are made on each fresh tape, so their adjoints come from this step's sweep
    // alone.
    for (const auto& [start, sigma] : plain)
      schedule.emplace_back(start, ad::Dual::new_leaf(sigma));
    const auto v = transition_variances<ad::Dual>(schedule, 3, 0.05, 0.5);
    ASSERT_OK(v);
    ASSERT_OK((*v)[i].backward_to_mark());
    const double s = 0.5 * static_cast<double>(i);
    EXPECT_EQ((*v)[i].value(), hull_white_piecewise_variance<double>(plain, 0.05, s, s + 0.5));
    for (std::size_t k = 0; k < 2; ++k) {
      Schedule up = plain;
      Schedule down = plain;
      up[k].second += h;
      down[k].second -= h;
      const double fd = (hull_white_piecewise_variance<double>(up, 0.05, s, s + 0.5) -
                         hull_white_piecewise_variance<double>(down, 0.05, s, s + 0.5)) /
                        (2 * h);
      EXPECT_NEAR(schedule[k].second.adjoint()->val.val, fd, 1e-10) << i << "," << k;
    }
  }
  // With no fixture here, the test stops and rewinds the tape itself.
  ad::Tape::stop_recording_fwd();
  ad::Tape::rewind_to_init_fwd();
}

}  // namespace
}  // namespace kestrix::models
