/*
 * Checks the one-dimensional interpolators against values worked by hand and against independent
 * references. A table of InterpCase rows drives interpolate<double> through the linear, log-linear
 * and cubic-spline methods; each row expects either a number or an InterpolationErr with an exact
 * text. Separate tests check that the spline passes through its points with matching slopes, and
 * compare it with a natural spline solved densely with Eigen. Linear interpolation is compared
 * with a direct segment scan. TimeBuckets is checked against segment_index, and the variant names
 * are checked for parsing and printing.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "math/interpolation/extrapolation.hpp"
#include "math/interpolation/interpolator.hpp"
#include "math/interpolation/interpolatorformat.hpp"
#include "math/interpolation/segment.hpp"
#include "support/result.hpp"

namespace kestrix::math {
namespace {

// NaN serves as both a query and an expected result; MatchesClosedForm tests it with isnan because
// NaN never compares equal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// EXPECT_ERR compares the whole text, so every out-of-range row must carry these exact words.
constexpr const char* kOutside =
    "Extrapolation is not enabled, and the provided value is outside the "
    "range.";

// One table row: a method, its pillars and values, a query point and whether extrapolation is
// allowed.
struct InterpCase {
  const char* name;
  Interpolator method;
  std::vector<double> xs;
  std::vector<double> ys;
  double x;
  bool extrapolate;
  double expected;    // ignored when `error` is set
  const char* error;  // text of the expected interpolation error, or nullptr
};

// gtest prints a parameter with this on failure, so a failing row shows its name rather than raw
// bytes.
std::ostream& operator<<(std::ostream& os, const InterpCase& c) { return os << c.name; }

class InterpolateTable : public ::testing::TestWithParam<InterpCase> {};

// An error row stops after the text check; a value row must succeed first, so dereferencing got
// below is only reached on success.
TEST_P(InterpolateTable, MatchesClosedForm) {
  const InterpCase& c = GetParam();
  const utils::Result<double> got = interpolate<double>(c.method, c.xs, c.ys, c.x, c.extrapolate);
  if (c.error != nullptr) {
    EXPECT_ERR(got, InterpolationErr, c.error);
    return;
  }
  ASSERT_OK(got);
  // EXPECT_NEAR would fail on NaN against NaN, so an expected NaN is checked as a NaN result.
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(std::isnan(*got));
  } else {
    // The tolerance is 1e-13 absolute for values up to 1 in size and relative above that, e.g.
    // 1e-13 * 30 for the 30 of linear_inside.
    EXPECT_NEAR(*got, c.expected, 1e-13 * std::max(1.0, std::fabs(c.expected)));
  }
}

// Slopes are 10 then 20, so linear gives 30 at 2.5, 60 at 4 and 0 at 0. Each step doubles the
// value, so log-linear gives 20·√2 at 2.5, 80 at 4 and 5 at 0.
const std::vector<double> kXs{1, 2, 3};
const std::vector<double> kYs{10, 20, 40};
const std::vector<double> kSplineXs{0, 1, 2, 3};
const std::vector<double> kSplineYs{0, 1, 0, 1};  // natural moments M1 = -4, M2 = 4 by hand

// For {0,1,2} → {0,1,0}, the natural moment solves 4·M1 = 6·(−1 − 1), so M1 = −3. At 0.5 this
// gives 0.5 + (1/6)(−0.375)(−3) = 0.6875. At 2.5, continuing the last piece with t = 1.5 gives
// −0.6875. spline_collinear lies on y = 2x + 1, where all moments are zero, so 5.2 maps to 11.4.
// The one_point_mismatched row expects the point-count message rather than the length-mismatch
// one.
const InterpCase kCases[] = {
    {"linear_inside", Interpolator::Linear, kXs, kYs, 2.5, false, 30, nullptr},
    {"linear_hit_middle_uses_first_segment", Interpolator::Linear, kXs, kYs, 2, false, 20, nullptr},
    {"linear_hit_first", Interpolator::Linear, kXs, kYs, 1, false, 10, nullptr},
    {"linear_hit_last", Interpolator::Linear, kXs, kYs, 3, false, 40, nullptr},
    {"linear_below_extends_first", Interpolator::Linear, kXs, kYs, 0, true, 0, nullptr},
    {"linear_above_extends_last", Interpolator::Linear, kXs, kYs, 4, true, 60, nullptr},
    {"linear_above_rejected", Interpolator::Linear, kXs, kYs, 4, false, 0, kOutside},
    {"linear_below_rejected", Interpolator::Linear, kXs, kYs, 0.5, false, 0, kOutside},
    {"linear_nan_query_passes", Interpolator::Linear, kXs, kYs, kNaN, false, kNaN, nullptr},
    {"linear_empty",
     Interpolator::Linear,
     {},
     {},
     1,
     true,
     0,
     "Interpolation data must contain at least one x value."},
    {"linear_single_point", Interpolator::Linear, {2}, {7}, 5, true, 7, nullptr},
    {"linear_short_ordinates",
     Interpolator::Linear,
     kXs,
     {1, 2},
     1.5,
     false,
     0,
     "Interpolation data must contain a y value for every x value."},
    {"loglinear_inside", Interpolator::LogLinear, kXs, kYs, 2.5, false, 20 * std::sqrt(2.0),
     nullptr},
    {"loglinear_above_extends_last", Interpolator::LogLinear, kXs, kYs, 4, true, 80, nullptr},
    {"loglinear_below_extends_first", Interpolator::LogLinear, kXs, kYs, 0, true, 5, nullptr},
    {"loglinear_hit_middle", Interpolator::LogLinear, kXs, kYs, 2, false, 20, nullptr},
    {"loglinear_nan_query_rejected", Interpolator::LogLinear, kXs, kYs, kNaN, false, 0, kOutside},
    {"loglinear_above_rejected", Interpolator::LogLinear, kXs, kYs, 3.5, false, 0, kOutside},
    {"loglinear_empty",
     Interpolator::LogLinear,
     {},
     {},
     1,
     true,
     0,
     "Interpolation data must contain at least one x value."},
    {"spline_three_points_mid",
     Interpolator::CubicSpline,
     {0, 1, 2},
     {0, 1, 0},
     0.5,
     false,
     0.6875,
     nullptr},
    {"spline_three_points_hit",
     Interpolator::CubicSpline,
     {0, 1, 2},
     {0, 1, 0},
     1,
     false,
     1,
     nullptr},
    {"spline_three_points_extrapolated",
     Interpolator::CubicSpline,
     {0, 1, 2},
     {0, 1, 0},
     2.5,
     true,
     -0.6875,
     nullptr},
    {"spline_three_points_rejected",
     Interpolator::CubicSpline,
     {0, 1, 2},
     {0, 1, 0},
     2.5,
     false,
     0,
     kOutside},
    {"spline_four_points_first", Interpolator::CubicSpline, kSplineXs, kSplineYs, 0.5, false, 0.75,
     nullptr},
    {"spline_four_points_middle", Interpolator::CubicSpline, kSplineXs, kSplineYs, 1.5, false, 0.5,
     nullptr},
    {"spline_four_points_last", Interpolator::CubicSpline, kSplineXs, kSplineYs, 2.5, false, 0.25,
     nullptr},
    {"spline_four_points_hit_last", Interpolator::CubicSpline, kSplineXs, kSplineYs, 3, false, 1,
     nullptr},
    {"spline_two_points_line",
     Interpolator::CubicSpline,
     {1, 2},
     {3, 5},
     1.25,
     false,
     3.5,
     nullptr},
    {"spline_two_points_extrapolated",
     Interpolator::CubicSpline,
     {1, 2},
     {3, 5},
     3,
     true,
     7,
     nullptr},
    {"spline_collinear",
     Interpolator::CubicSpline,
     {0, 1, 3, 4.5, 7},
     {1, 3, 7, 10, 15},
     5.2,
     false,
     11.4,
     nullptr},
    {"spline_one_point",
     Interpolator::CubicSpline,
     {1},
     {1},
     1,
     true,
     0,
     "Cubic spline requires at least 2 data points."},
    {"spline_one_point_mismatched_reports_count",
     Interpolator::CubicSpline,
     {1},
     {1, 2},
     1,
     true,
     0,
     "Cubic spline requires at least 2 data points."},
    {"spline_mismatched",
     Interpolator::CubicSpline,
     {0, 1, 2},
     {0, 1},
     1,
     true,
     0,
     "x and y arrays must have the same length."},
    {"spline_nan_query_passes_check",
     Interpolator::CubicSpline,
     {0, 1, 2},
     {0, 1, 0},
     kNaN,
     false,
     kNaN,
     nullptr},
};

// The lambda turns each row's name into its test name, so names must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Methods, InterpolateTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The spline passes through every point and its pieces join with equal slopes.
TEST(CubicSpline, InterpolatesPointsWithContinuousSlope) {
  // The spacing between pillars is irregular, so that the check does not rest on even spacing.
  const std::vector<double> xs{0.1, 0.5, 1, 2, 3.5, 5, 7, 10};
  std::vector<double> ys;
  for (double x : xs) ys.push_back(std::exp(-0.03 * x) + 0.1 * std::sin(x));
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // Querying at every pillar, the first and last included, with extrapolation off must return
    // that pillar's own value.
    EXPECT_NEAR(*CubicSplineInterpolator::interpolate<double>(xs, ys, xs[i], false), ys[i], 1e-14);
  }
  // One-sided difference quotients with h = 1e-6 carry an error of order h times the second
  // derivative, hence the loose 1e-4 tolerance.
  const double h = 1e-6;
  // Only interior pillars have a piece on each side to compare.
  for (std::size_t i = 1; i + 1 < xs.size(); ++i) {
    const double y0 = *CubicSplineInterpolator::interpolate<double>(xs, ys, xs[i], false);
    const double left =
        (y0 - *CubicSplineInterpolator::interpolate<double>(xs, ys, xs[i] - h, false)) / h;
    const double right =
        (*CubicSplineInterpolator::interpolate<double>(xs, ys, xs[i] + h, false) - y0) / h;
    EXPECT_NEAR(left, right, 1e-4) << "at x = " << xs[i];
  }
}

// Against a natural spline whose moments come from a dense solve of the full system
// (M0 = M(n-1) = 0 as equations of their own), on irregular pillars of a fixed pseudo-random curve.
TEST(CubicSpline, MatchesDenseSolveOfNaturalSpline) {
  const std::size_t n = 40;
  std::vector<double> xs;
  std::vector<double> ys;
  double x = 0.05;
  for (std::size_t i = 0; i < n; ++i) {
    // Each gap lies between 0.1 and 1.0, so the pillars strictly increase.
    x += 0.1 + 0.9 * std::fabs(std::sin(12.9898 * static_cast<double>(i)));
    xs.push_back(x);
    ys.push_back(std::cos(0.37 * x) + 0.05 * std::sin(3.1 * static_cast<double>(i)));
  }
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
  Eigen::VectorXd b = Eigen::VectorXd::Zero(n);
  a(0, 0) = 1;
  a(n - 1, n - 1) = 1;
  // Each interior row is hl·M(i−1) + 2(hl + hr)·M(i) + hr·M(i+1) = 6 times the change in slope
  // across pillar i.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double hl = xs[i] - xs[i - 1];
    const double hr = xs[i + 1] - xs[i];
    a(i, i - 1) = hl;
    a(i, i) = 2 * (hl + hr);
    a(i, i + 1) = hr;
    b(i) = 6 * ((ys[i + 1] - ys[i]) / hr - (ys[i] - ys[i - 1]) / hl);
  }
  // Solving by partial-pivot LU gives moments independent of however the interpolator solves its
  // system.
  const Eigen::VectorXd m = a.partialPivLu().solve(b);
  // Queries run from 0.5 below the first pillar to 0.5 above the last, so extrapolation must be
  // enabled.
  for (double q = xs.front() - 0.5; q < xs.back() + 0.5; q += 0.173) {
    std::size_t i = 0;
    while (i + 2 < n && xs[i + 1] < q) ++i;
    const double w = xs[i + 1] - xs[i];
    // s and t always sum to 1; outside the pillars one of them leaves [0, 1], which extends the
    // end cubic.
    const double s = (xs[i + 1] - q) / w;
    const double t = (q - xs[i]) / w;
    const double expected = s * ys[i] + t * ys[i + 1] +
                            w * w / 6 * ((s * s * s - s) * m(i) + (t * t * t - t) * m(i + 1));
    EXPECT_NEAR(*CubicSplineInterpolator::interpolate<double>(xs, ys, q, true), expected, 1e-12)
        << q;
  }
}

// Linear interpolation on many pillars agrees with a direct scan for the segment.
TEST(Linear, AgreesWithScanOnManyPillars) {
  std::vector<double> xs;
  std::vector<double> ys;
  for (int i = 0; i < 40; ++i) {
    // The gaps 1.25, 1.75, 2.25 and so on widen with i, so segments differ in length.
    xs.push_back(0.25 * i * i + i);
    ys.push_back(std::cos(0.3 * i));
  }
  for (double x = -3; x < xs.back() + 5; x += 0.37) {
    // k starts at 1 and stops at size−1. A query equal to xs[k] keeps that k, so a pillar hit uses
    // the segment ending there, and queries outside the range use the end segments.
    std::size_t k = 1;
    while (k + 1 < xs.size() && xs[k] < x) ++k;
    const double expected = ys[k - 1] + (ys[k] - ys[k - 1]) * (x - xs[k - 1]) / (xs[k] - xs[k - 1]);
    EXPECT_NEAR(*LinearInterpolator::interpolate<double>(xs, ys, x, true), expected, 1e-12) << x;
  }
}

// The bucket table counts as the binary search does: on the pillars, between them, in crowded
// and empty buckets, before a first pillar away from zero and beyond the last.
TEST(TimeBuckets, CountsAsTheSearch) {
  // The second table crowds 0.5, 0.51 and 0.52 together and leaves a wide gap to 30. The third
  // starts away from zero and holds the double just above 0.3.
  const std::vector<std::vector<double>> tables{
      {0.0, 1.0}, {0.25, 0.5, 0.51, 0.52, 10.0, 30.0}, {0.1, 0.2, 0.30000000000000004, 7.0}};
  for (const auto& times : tables) {
    detail::TimeBuckets buckets;
    // index must run on the same times later passed to pillars_below.
    buckets.index(times);
    // The queries include zero, a point past the last pillar, and NaN.
    std::vector<double> ts{0.0, times.back() + 1.0, kNaN};
    // Each pillar is queried with the double just below it and the one just above it; every pillar
    // is below 99.
    for (double t : times) ts.insert(ts.end(), {t, std::nextafter(t, 0.0), std::nextafter(t, 99.0)});
    // A sweep of about a thousand evenly spaced queries runs up to 1.1 times the last pillar.
    for (double t = 0.0; t < times.back() * 1.1; t += times.back() / 997.0) ts.push_back(t);
    for (double t : ts) {
      EXPECT_EQ(buckets.pillars_below(times, t),
                detail::segment_index<double>(std::span<const double>(times), t, true))
          << t;
    }
  }
}

}  // namespace
}  // namespace kestrix::math

namespace kestrix::math {
namespace {

// Names must match exactly, including case, with no spaces around them. "Flat" is a policy name
// and is not an interpolator name.
TEST(InterpolationNames, ExactVariantNames) {
  EXPECT_EQ(name(Interpolator::CubicSpline), "CubicSpline");
  EXPECT_EQ(fmt::format("{}", Interpolator::LogLinear), "LogLinear");
  EXPECT_EQ(interpolator_from_name("LogLinear"), Interpolator::LogLinear);
  for (const char* bad : {"loglinear", "Log Linear", " LogLinear", "Flat"}) {
    EXPECT_FALSE(interpolator_from_name(bad).has_value()) << bad;
  }
  EXPECT_EQ(name(ExtrapolationPolicy::Reject), "Reject");
  EXPECT_EQ(extrapolation_policy_from_name("Flat"), ExtrapolationPolicy::Flat);
  EXPECT_FALSE(extrapolation_policy_from_name("flat").has_value());
  EXPECT_TRUE(extrapolates(ExtrapolationPolicy::Flat));
  EXPECT_FALSE(extrapolates(ExtrapolationPolicy::Reject));
}

}  // namespace
}  // namespace kestrix::math
