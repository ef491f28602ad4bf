// CVA and FVA contributions of single paths: the closed forms, the curve interpolations, the
// labels, and the adjoints of the labelled inputs against bumped factories.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "ad/scope.hpp"
#include "support/result.hpp"
#include "xva/aggregator.hpp"

namespace kestrix::xva {
namespace {

using time::Date;

const Date kT0 = Date::from_ymd(2025, 1, 2);
// Exactly 365 days after kT0, so one year under Actual365.
const Date kT1 = kT0 + 365;

// Forward recording is stopped first, so the aggregation runs on plain values and leaves no tape
// behind. The first date serves as the valuation date, and value() unwraps the contribution as a
// double.
double contribution(const XvaAggregatorFactory& f, const std::vector<Date>& dates,
                    const std::vector<double>& v) {
  ad::Tape::stop_recording_fwd();
  AggregatorBundle b = f.create_aggregator(dates.front(), dates);
  std::vector<ad::Dual> e(v.begin(), v.end());
  return b.aggregator->aggregate_path(e, dates).value();
}

// The adjoints of the factory's labelled inputs after one path's sweep, by label.
std::vector<std::pair<std::string, double>> adjoints(const XvaAggregatorFactory& f,
                                                     const std::vector<Date>& dates,
                                                     const std::vector<double>& v) {
  // The tape is rewound and recording started before the factory builds its aggregator, so the
  // labelled inputs are on the tape before the mark is set. backward_to_mark sweeps the path's
  // operations, and propagate_mark_to_start_fwd carries the adjoints back past the mark to those
  // inputs. Recording is stopped and the tape rewound at the end, so each call starts from a clean
  // tape.
  ad::Tape::rewind_to_init_fwd();
  ad::Tape::start_recording_fwd();
  AggregatorBundle b = f.create_aggregator(dates.front(), dates);
  std::vector<std::pair<std::string, double>> out;
  {
    ad::MarkScope mark;
    std::vector<ad::Dual> e(v.begin(), v.end());
    const ad::Dual c = b.aggregator->aggregate_path(e, dates);
    EXPECT_OK(c.backward_to_mark());
    ad::Tape::propagate_mark_to_start_fwd();
  }
  for (const auto& [label, x] : b.inputs) out.emplace_back(label, x.adjoint()->val.val);
  ad::Tape::stop_recording_fwd();
  ad::Tape::rewind_to_init_fwd();
  return out;
}

TEST(CvaAggregation, FlatHazardWorkedExample) {
  // The flat hazard is spread / (1 − recovery) = 0.02 / 0.6. Over one year the default probability
  // is 1 − exp(−0.0333…), times loss 0.6 and the period-end exposure 100, which is about
  // 1.9670340. The start exposure of 0 does not enter.
  const CvaFactory f(std::nullopt, 0.02, 0.4, 1);
  EXPECT_NEAR(contribution(f, {kT0, kT1}, {0.0, 100.0}),
              0.6 * 100.0 * (1.0 - std::exp(-0.02 / 0.6)), 1e-12);
  EXPECT_NEAR(contribution(f, {kT0, kT1}, {0.0, 100.0}), 1.9670340, 5e-8);
  // Negative exposures carry no credit risk; one date has no period at all.
  EXPECT_EQ(contribution(f, {kT0, kT1}, {50.0, -100.0}), 0.0);
  EXPECT_EQ(contribution(f, {kT0}, {100.0}), 0.0);
  // Two paths halve each contribution.
  EXPECT_NEAR(contribution(CvaFactory(std::nullopt, 0.02, 0.4, 2), {kT0, kT1}, {0.0, 100.0}),
              1.9670340 / 2, 5e-8);
}

TEST(FvaAggregation, SignedExposureAndFactors) {
  const FvaFactory f(std::nullopt, 0.01, 1);
  // FVA keeps the sign of the end exposure: −50 × 0.01 × 1 year = −0.5. With the date factor 0.9
  // on the end date the result is −0.45.
  EXPECT_NEAR(contribution(f, {kT0, kT1}, {0.0, -50.0}), -0.5, 1e-15);
  const FvaFactory discounted(std::vector<double>{1.0, 0.9}, 0.01, 1);
  EXPECT_NEAR(contribution(discounted, {kT0, kT1}, {0.0, -50.0}), -0.45, 1e-15);
  EXPECT_EQ(contribution(f, {kT0}, {100.0}), 0.0);
}

TEST(CvaAggregation, PathWeightSaturates) {
  // The weight is 1 / n, with n capped at 2³² − 1. At 2³² and above, the weight therefore stays at
  // 1 / 4294967295.
  EXPECT_EQ(path_weight(4), 0.25);
  EXPECT_EQ(path_weight(std::size_t{1} << 32), 1.0 / 4294967295.0);
  EXPECT_EQ(path_weight((std::size_t{1} << 32) + 5), 1.0 / 4294967295.0);
}

TEST(CvaAggregation, CreditCurveSurvival) {
  // One pillar: the flat hazard of (0, 1) to the pillar continues beyond it.
  CreditCurveCvaFactory one;
  one.pillar_dates = {kT1};
  one.pillar_values = {0.95};
  one.pillar_labels = {"1Y"};
  one.recovery = 0.4;
  one.n_paths = 1;
  one.day_counter = time::DayCounter(time::DayCounter::Actual365);
  // 73 / 365 = 0.2 years under Actual365.
  const Date half = kT0 + 73;  // 0.2 years
  const Date two = kT0 + 730;
  const double s_half = std::exp(std::log(0.95) * 0.2);
  const double s_two = std::exp(std::log(0.95) * 2.0);
  EXPECT_NEAR(contribution(one, {kT0, half, two}, {0.0, 10.0, 20.0}),
              0.6 * (10.0 * (1.0 - s_half) + 20.0 * (s_half - s_two)), 1e-12);

  // Two pillars: log-linear between them, the last segment's hazard beyond.
  CreditCurveCvaFactory two_pillars = one;
  two_pillars.pillar_dates = {kT1, kT0 + 730};
  two_pillars.pillar_values = {0.95, 0.88};
  two_pillars.pillar_labels = {"1Y", "2Y"};
  const Date mid = kT0 + 547;
  const Date three = kT0 + 1095;
  // The fraction of the way from the 1Y pillar to the 2Y pillar at day 547 is 547/365 − 1 ≈
  // 0.4986.
  const double w = (547.0 / 365.0 - 1.0) / 1.0;
  const double s_mid = std::exp(std::log(0.95) + (std::log(0.88) - std::log(0.95)) * w);
  // Past the last pillar, the log-survival keeps the slope of the last segment: ln S(3) = ln 0.88
  // − (ln 0.95 − ln 0.88).
  const double s_three = std::exp(std::log(0.88) - (std::log(0.95) - std::log(0.88)) * 1.0);
  EXPECT_NEAR(contribution(two_pillars, {kT0, mid, three}, {0.0, 10.0, 20.0}),
              0.6 * (10.0 * (1.0 - s_mid) + 20.0 * (s_mid - s_three)), 1e-12);
}

TEST(FvaAggregation, FundingCurveInterpolation) {
  FundingCurveFvaFactory f;
  f.n_paths = 1;
  f.day_counter = time::DayCounter(time::DayCounter::Actual365);
  // Without pillars and curve every spread is 0.
  EXPECT_EQ(contribution(f, {kT0, kT1}, {0.0, 100.0}), 0.0);
  // Each period uses the spread at its end date times its year fraction times its end exposure.
  // The spread is flat at 0.01 before the 1Y pillar, linear between the pillars, and flat at 0.03
  // after the last one. The periods here are 73, 474 and 548 days.
  f.pillar_dates = {kT1, kT0 + 730};
  f.pillar_values = {0.01, 0.03};
  f.pillar_labels = {"1Y", "2Y"};
  const Date half = kT0 + 73, mid = kT0 + 547, three = kT0 + 1095;
  const double s_mid = 0.01 + 0.02 * (547.0 / 365.0 - 1.0);
  const double expected =
      100.0 * 0.01 * 0.2 + 100.0 * s_mid * (474.0 / 365.0) + 100.0 * 0.03 * (548.0 / 365.0);
  EXPECT_NEAR(contribution(f, {kT0, half, mid, three}, {0.0, 100.0, 100.0, 100.0}), expected,
              1e-12);
}

TEST(XvaAggregation, LabelsAndZeroExposureDerivative) {
  CreditCurveCvaFactory curve;
  curve.pillar_dates = {kT1, kT0 + 730};
  curve.pillar_values = {0.95, 0.9};
  // Only labelled pillars are reported, so there are two entries: CVA.1Y and then the recovery.
  // The unlabelled second pillar still shapes the curve.
  curve.pillar_labels = {"1Y"};  // the second pillar is used but not reported
  curve.recovery = 0.4;
  curve.n_paths = 1;
  curve.day_counter = time::DayCounter(time::DayCounter::Actual365);
  auto a = adjoints(curve, {kT0, kT1}, {0.0, 10.0});
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].first, "CVA.1Y");
  EXPECT_EQ(a[1].first, "CVA.recovery");

  auto flat = adjoints(CvaFactory(std::nullopt, 0.02, 0.4, 1), {kT0, kT1}, {0.0, 10.0});
  EXPECT_EQ(flat[0].first, "CVA.credit_spread");
  auto fva = adjoints(FvaFactory(std::nullopt, 0.01, 1), {kT0, kT1}, {0.0, 10.0});
  EXPECT_EQ(fva[0].first, "FVA.funding_spread");
  // The funding-spread adjoint is the exposure times the year fraction: 10 × 1 = 10.
  EXPECT_NEAR(fva[0].second, 10.0, 1e-12);

  // An exposure of exactly 0 takes the exposure branch: its adjoint is the default probability.
  ad::Tape::rewind_to_init_fwd();
  ad::Tape::start_recording_fwd();
  AggregatorBundle b =
      CvaFactory(std::nullopt, 0.02, 0.4, 1).create_aggregator(kT0, std::vector<Date>{kT0, kT1});
  const std::vector<Date> dates{kT0, kT1};
  std::vector<ad::Dual> e{ad::Dual::new_leaf(0.0), ad::Dual::new_leaf(0.0)};
  ad::Tape::set_mark_fwd();
  const ad::Dual c = b.aggregator->aggregate_path(e, dates);
  ASSERT_OK(c.backward_to_mark());
  EXPECT_NEAR(e[1].adjoint()->val.val, 0.6 * (1.0 - std::exp(-0.02 / 0.6)), 1e-12);
  // Recording is stopped, the mark reset and the tape rewound, so later tests start from an empty
  // tape.
  ad::Tape::stop_recording_fwd();
  ad::Tape::reset_mark_fwd();
  ad::Tape::rewind_to_init_fwd();
}

// Each labelled input's adjoint against central differences of bumped factories.
TEST(XvaAggregation, AdjointsMatchBumps) {
  const std::vector<Date> dates{kT0, kT0 + 120, kT1, kT0 + 800};
  const std::vector<double> v{5.0, 40.0, -10.0, 70.0};
  const double h = 1e-6;
  // Each labelled adjoint, taken in label order, is compared with the central difference (f(+h) −
  // f(−h)) / 2h. The tolerance is relative, 1e-6 × (1 + |fd|), and the bump lambda reads k in that
  // same label order.
  auto check = [&](const std::function<double(std::size_t, double)>& bumped,
                   const XvaAggregatorFactory& f) {
    const auto a = adjoints(f, dates, v);
    for (std::size_t k = 0; k < a.size(); ++k) {
      const double fd = (bumped(k, h) - bumped(k, -h)) / (2 * h);
      EXPECT_NEAR(a[k].second, fd, 1e-6 * (1 + std::abs(fd))) << a[k].first;
    }
  };
  check(
      [&](std::size_t k, double d) {
        // For the flat factory, k = 0 bumps the credit spread and k = 1 the recovery, matching its
        // label order. Three paths scale both sides alike.
        return contribution(
            CvaFactory(std::nullopt, 0.02 + (k == 0 ? d : 0), 0.4 + (k == 1 ? d : 0), 3), dates, v);
      },
      CvaFactory(std::nullopt, 0.02, 0.4, 3));
  CreditCurveCvaFactory curve;
  curve.pillar_dates = {kT1, kT0 + 730};
  curve.pillar_values = {0.95, 0.9};
  curve.pillar_labels = {"1Y", "2Y"};
  curve.recovery = 0.4;
  curve.n_paths = 1;
  // One factor per date, so the factors scale the period contributions and their adjoints.
  curve.factors = std::vector<double>{1.0, 0.99, 0.97, 0.95};
  curve.day_counter = time::DayCounter(time::DayCounter::Actual365);
  check(
      [&](std::size_t k, double d) {
        CreditCurveCvaFactory c = curve;
        // The two labelled pillar values come first, then the recovery, matching the order in
        // which adjoints() returns the labels.
        if (k < 2)
          c.pillar_values[k] += d;
        else
          c.recovery += d;
        return contribution(c, dates, v);
      },
      curve);
  FundingCurveFvaFactory funding;
  funding.pillar_dates = {kT1, kT0 + 730};
  funding.pillar_values = {0.01, 0.03};
  funding.pillar_labels = {"1Y", "2Y"};
  funding.n_paths = 2;
  funding.day_counter = time::DayCounter(time::DayCounter::Actual365);
  check(
      [&](std::size_t k, double d) {
        FundingCurveFvaFactory c = funding;
        // The funding factory reports only its pillar labels, so k indexes the pillar values
        // directly.
        c.pillar_values[k] += d;
        return contribution(c, dates, v);
      },
      funding);
}

}  // namespace
}  // namespace kestrix::xva
