// The AD versions of the numerical routines: values against the plain versions, sensitivities
// from one reverse sweep against central finite differences, and the nodes each one records.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "ad/scalar.hpp"
#include "math/fft.hpp"
#include "math/ifft.hpp"
#include "math/interpolation/bilinear.hpp"
#include "math/interpolation/interpolator.hpp"
#include "math/interpolation/multilinear.hpp"
#include "math/probability/norm_cdf.hpp"
#include "support/gradient.hpp"
#include "support/result.hpp"

namespace kestrix::math {
namespace {

using ad::Dual;
using ad::Tape;
using test_support::expect_gradient;

// n abscissae, then n ordinates, then the query.
auto curve_interpolation(Interpolator method, bool extrapolate) {
  // The element type picks Num, so the same lambda runs on doubles for the finite differences and
  // on Dual for the sweep. For example, 13 entries give n = 6 pillars.
  return [method, extrapolate](const auto& v) {
    using Num = std::decay_t<decltype(v[0])>;
    const std::size_t n = (v.size() - 1) / 2;
    const std::span<const Num> all(v);
    auto got = interpolate<Num>(method, all.first(n), all.subspan(n, n), v.back(), extrapolate);
    EXPECT_OK(got);
    // On an error, EXPECT_OK records the failure and zero is returned, so the gradient check still
    // gets a value.
    return got ? *got : Num(0.0);
  };
}

TEST(InterpolationAd, GradientsMatchFiniteDifferences) {
  // Six discount-factor pillars. The queries include 6.5, past the last pillar at 5.0, which is
  // why extrapolation is switched on.
  const std::vector<double> xs{0.25, 0.5, 1.0, 2.0, 3.0, 5.0};
  const std::vector<double> dfs{0.99, 0.98, 0.955, 0.91, 0.87, 0.79};
  for (Interpolator method :
       {Interpolator::Linear, Interpolator::LogLinear, Interpolator::CubicSpline}) {
    for (double x : {0.3, 1.1, 2.7, 4.2, 6.5}) {  // off the pillars, where the slope jumps
      SCOPED_TRACE(::testing::Message() << "method " << static_cast<int>(method) << " x " << x);
      std::vector<double> at = xs;
      at.insert(at.end(), dfs.begin(), dfs.end());
      at.push_back(x);
      expect_gradient(curve_interpolation(method, true), at, {.first = 1e-7});
    }
  }
  // Two points: the spline is the line through them.
  expect_gradient(curve_interpolation(Interpolator::CubicSpline, true), {1, 2, 3, 5, 2.5},
                  {.first = 1e-7});
}

// On abscissae and a query without nodes (a curve's time axis) the line is written as one node
// by hand: the expression's value and sensitivities to the bit, the query before, on, between and
// after the pillars.
TEST(InterpolationAd, LinearOnConstantAbscissaeWritesTheExpressionsNode) {
  const std::vector<double> xs{0.5, 1.0, 2.0, 5.0};
  for (double at : {0.2, 0.5, 1.4, 2.0, 3.1, 7.0}) {
    SCOPED_TRACE(at);
    const auto line = [&](const auto& ys) {
      using Num = std::decay_t<decltype(ys[0])>;
      // Abscissae and query are built from doubles inside the lambda, so only the ordinates are
      // differentiated inputs.
      const std::vector<Num> abscissae(xs.begin(), xs.end());
      auto got = LinearInterpolator::interpolate<Num>(abscissae, ys, Num(at), true);
      EXPECT_OK(got);
      return got ? *got : Num(0.0);
    };
    expect_gradient(line, {0.99, 0.97, 0.93, 0.84}, {.max_nodes = 1});
  }
}

TEST(InterpolationAd, LinearRecordsOneNodeWithSegmentWeights) {
  const ad::RecordingScope recording;
  std::vector<Dual> xs{Dual::new_leaf(1), Dual::new_leaf(2), Dual::new_leaf(3)};
  std::vector<Dual> ys{Dual::new_leaf(10), Dual::new_leaf(20), Dual::new_leaf(40)};
  const Dual x = Dual::new_leaf(2.25);
  const std::size_t before = Tape::len_fwd();
  // The query 2.25 lies in [2, 3] with w = 0.25, so y = 0.75 · 20 + 0.25 · 40 = 25.
  const auto y = LinearInterpolator::interpolate<Dual>(xs, ys, x, false);
  ASSERT_OK(y);
  // One node is recorded for the whole interpolation, however many leaves it reads.
  EXPECT_EQ(Tape::len_fwd(), before + 1);
  EXPECT_EQ(y->value(), 25.0);
  ASSERT_OK(y->backward_to_mark());
  EXPECT_DOUBLE_EQ(ys[1].adjoint()->val.val, 0.75);  // 1 - w
  EXPECT_DOUBLE_EQ(ys[2].adjoint()->val.val, 0.25);  // w
  // The ordinate outside the segment gets no sensitivity.
  EXPECT_DOUBLE_EQ(ys[0].adjoint()->val.val, 0.0);

  const std::size_t loglinear_before = Tape::len_fwd();
  ASSERT_OK(LogLinearInterpolator::interpolate<Dual>(xs, ys, x, false));
  // Log-linear likewise records a single node.
  EXPECT_EQ(Tape::len_fwd(), loglinear_before + 1);
}

TEST(InterpolationAd, SplineWithoutRecordingAppendsNothing) {
  // There is no RecordingScope here and the Duals come from plain numbers, so nothing is recorded.
  // The spline through 0, 1, 0, 1 gives 0.75 at 0.5.
  std::vector<Dual> xs{0, 1, 2, 3};
  std::vector<Dual> ys{0, 1, 0, 1};
  const std::size_t before = Tape::len_fwd();
  const auto y = CubicSplineInterpolator::interpolate<Dual>(xs, ys, Dual(0.5), false);
  ASSERT_OK(y);
  EXPECT_DOUBLE_EQ(y->value(), 0.75);
  EXPECT_EQ(Tape::len_fwd(), before);
}

TEST(GridAd, BlendsRecordOneNodePerLerp) {
  const ad::RecordingScope recording;
  std::vector<Dual> values{Dual::new_leaf(1), Dual::new_leaf(2), Dual::new_leaf(3),
                           Dual::new_leaf(4)};
  std::vector<multilinear::Node<2, Dual>> nodes{
      {{0, 0}, values[0]}, {{0, 1}, values[1]}, {{1, 0}, values[2]}, {{1, 1}, values[3]}};
  const std::size_t before = Tape::len_fwd();
  // At (0.25, 0.5) the grid values fit the plane 1 + 2a + b, which gives 2. A 2-by-2 grid needs
  // three lerps, hence three nodes.
  const auto y = multilinear::interpolate<2, Dual>({0.25, 0.5}, nodes, false);
  ASSERT_TRUE(y.has_value());
  EXPECT_EQ(Tape::len_fwd(), before + 3);
  EXPECT_DOUBLE_EQ(y->value(), 2.0);
  ASSERT_OK(y->backward_to_mark());
  // Bilinear weights (1 - 0.25)(1 - 0.5), (1 - 0.25) 0.5, 0.25 (1 - 0.5), 0.25 0.5.
  const double weights[] = {0.375, 0.375, 0.125, 0.125};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(values[i].adjoint()->val.val, weights[i]);

  std::vector<multilinear::Node<3, Dual>> cube;
  for (double a : {0.0, 1.0})
    for (double b : {0.0, 1.0})
      for (double c : {0.0, 1.0}) cube.push_back({{a, b, c}, Dual::new_leaf(a + 2 * b + 4 * c)});
  const std::size_t cube_before = Tape::len_fwd();
  const auto z = multilinear::interpolate<3, Dual>({0.5, 0.5, 0.5}, cube, false);
  ASSERT_TRUE(z.has_value());
  // The cube needs 4 + 2 + 1 = 7 lerps. Its values a + 2b + 4c are linear, so the centre gives 0.5
  // + 1 + 2 = 3.5.
  EXPECT_EQ(Tape::len_fwd(), cube_before + 7);
  EXPECT_DOUBLE_EQ(z->value(), 3.5);
}

TEST(NormCdfAd, GradientsMatchFiniteDifferences) {
  // The points reach from -12 to 7.3, so the check runs across the lower tail, the centre and the
  // upper tail.
  for (double x : {-12.0, -7.5, -2.0, -0.4, 0.0, 0.3, 1.7, 6.9, 7.3}) {
    SCOPED_TRACE(x);
    expect_gradient([](const auto& v) { return norm_cdf(v[0]); }, {x});
  }
}

TEST(NormCdfAd, DirectionalDerivativesAtZeroAndBeyondTails) {
  // With both first-order seeds set to one, the value is 0.5 and both first-order parts equal the
  // density at zero, 1/sqrt(2π) ≈ 0.39894.
  const Dual zero(ad::make_fwd(0.0, 1.0, 1.0, 0.0));
  const Dual at_zero = norm_cdf(zero);
  EXPECT_EQ(at_zero.value(), 0.5);
  EXPECT_DOUBLE_EQ(at_zero.fwd().val.der, 0.3989422804014378);
  EXPECT_DOUBLE_EQ(at_zero.fwd().der.val, 0.3989422804014378);
  const Dual tail = norm_cdf(Dual(ad::make_fwd(37.0, 1.0)));
  EXPECT_EQ(tail.value(), 1.0);
  // At 37 the value rounds to 1, but the derivative is still the density, about 2.12e-298, checked
  // to one percent.
  EXPECT_NEAR(tail.fwd().val.der / 2.12e-298, 1.0, 0.01);
  // Past ±37.5 the value is exactly 1 or 0, and the first- and second-order parts are zero.
  for (double x : {37.5, -37.5}) {
    const Dual beyond = norm_cdf(Dual(ad::make_fwd(x, 1.0, 1.0, 1.0)));
    EXPECT_EQ(beyond.value(), x > 0 ? 1.0 : 0.0);
    EXPECT_EQ(beyond.fwd().val.der, 0.0);
    EXPECT_EQ(beyond.fwd().der.der, 0.0);
  }
}

TEST(NormCdfAd, RecordsFixedStepCount) {
  const ad::RecordingScope recording;
  const Dual x = Dual::new_leaf(0.7);
  // The node count for a given argument is fixed: 0.7 adds 18, its negation also adds 18, and 8.0
  // adds 10. A change in the evaluation steps shows up as a count change.
  std::size_t before = Tape::len_fwd();
  (void)norm_cdf(x);
  EXPECT_EQ(Tape::len_fwd(), before + 1 + 17);
  before = Tape::len_fwd();
  (void)norm_cdf(Dual(-x));
  EXPECT_EQ(Tape::len_fwd(), before + 1 + 1 + 16);  // the negation of the argument, then no 1 - r
  const Dual far = Dual::new_leaf(8.0);
  before = Tape::len_fwd();
  (void)norm_cdf(far);
  EXPECT_EQ(Tape::len_fwd(), before + 1 + 9);
}

TEST(FftAd, SweepGivesCosineWeights) {
  constexpr std::size_t n = 8;
  const ad::RecordingScope recording;
  std::vector<ComplexPair<Dual>> data;
  std::vector<ComplexPair<double>> plain;
  for (std::size_t j = 0; j < n; ++j) {
    const double re = std::sin(1.0 + j);
    const double im = 0.5 * std::cos(2.0 * j);
    data.emplace_back(Dual::new_leaf(re), Dual::new_leaf(im));
    plain.emplace_back(re, im);
  }
  // The transform overwrites data in place, so the leaves are kept in inputs to read their
  // adjoints after the sweep.
  const std::vector<ComplexPair<Dual>> inputs = data;
  const std::size_t before = Tape::len_fwd();
  ASSERT_OK(fft_core<Dual>(data, true));
  // For eight points the forward transform records 6 · 8 · 3 = 144 nodes.
  EXPECT_EQ(Tape::len_fwd(), before + 6 * n * 3);
  ASSERT_OK(fft_core<double>(plain, true));
  for (std::size_t k = 0; k < n; ++k) {
    // Exact equality: the Dual path must reproduce the plain arithmetic bit for bit.
    EXPECT_EQ(data[k].first.value(), plain[k].first);
    EXPECT_EQ(data[k].second.value(), plain[k].second);
  }
  const std::size_t k = 3;
  // One sweep from Re X_3. With X_k = Σ x_j e^{-2πijk/n}, Re X_k = Σ (re_j cos θ + im_j sin θ),
  // where θ = 2πjk/n, which gives the two expected adjoints.
  ASSERT_OK(data[k].first.backward_to_mark());
  for (std::size_t j = 0; j < n; ++j) {
    EXPECT_NEAR(inputs[j].first.adjoint()->val.val, std::cos(2 * std::numbers::pi * j * k / n),
                1e-15);
    EXPECT_NEAR(inputs[j].second.adjoint()->val.val, std::sin(2 * std::numbers::pi * j * k / n),
                1e-15);
  }

  const std::size_t inverse_before = Tape::len_fwd();
  ASSERT_OK(ifft<Dual>(data));
  // The inverse records the same 144 core nodes plus 1 + 2n = 17, 161 in all for n = 8.
  EXPECT_EQ(Tape::len_fwd(), inverse_before + 6 * n * 3 + 1 + 2 * n);
  for (std::size_t j = 0; j < n; ++j) {
    // The inverse brings the values back to the inputs within 1e-15.
    EXPECT_NEAR(data[j].first.value(), inputs[j].first.value(), 1e-15);
    EXPECT_NEAR(data[j].second.value(), inputs[j].second.value(), 1e-15);
  }
}

}  // namespace
}  // namespace kestrix::math

namespace kestrix::math {
namespace {

// These compile-time checks fail the build if an interpolator, the bilinear value or norm_cdf
// stops satisfying its concept for double or for Dual.
static_assert(StaticInterpolate<LinearInterpolator, double> &&
              StaticInterpolate<LinearInterpolator, ad::Dual>);
static_assert(StaticInterpolate<LogLinearInterpolator, double> &&
              StaticInterpolate<LogLinearInterpolator, ad::Dual>);
static_assert(StaticInterpolate<CubicSplineInterpolator, double> &&
              StaticInterpolate<CubicSplineInterpolator, ad::Dual>);
static_assert(BilinearValue<double> && BilinearValue<ad::Dual>);
static_assert(NormCDF<double> && NormCDF<ad::Dual>);

}  // namespace
}  // namespace kestrix::math
