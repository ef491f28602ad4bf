// The planned transform against fft_core and ifft: the same doubles, bit for bit, in both
// directions, for lengths from 1 to 1024; real sequences by half-length transforms; a length
// that is not a power of two is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "math/fftplan.hpp"
#include "math/ifft.hpp"
#include "support/result.hpp"

namespace kestrix::math {
namespace {

using C = ComplexPair<double>;

std::vector<C> sequence(std::size_t n) {
  std::vector<C> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i);
    out.emplace_back(std::sin(0.7 * x) + 0.1 * x, std::cos(1.3 * x) - 0.05 * x);
  }
  return out;
}

class PlannedTransform : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PlannedTransform, GivesTheUnplannedDoubles) {
  const std::size_t n = GetParam();
  auto plan = FftPlan::make(n);
  ASSERT_OK(plan);
  for (bool forward : {true, false}) {
    auto expected = sequence(n);
    auto planned = expected;
    ASSERT_OK(fft_core<double>(expected, forward));
    plan->transform(planned, forward);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_EQ(planned[k].first, expected[k].first) << k;
      EXPECT_EQ(planned[k].second, expected[k].second) << k;
    }
  }
  auto expected = sequence(n);
  auto planned = expected;
  ASSERT_OK(ifft<double>(expected));
  plan->inverse(planned);
  for (std::size_t k = 0; k < n; ++k) {
    EXPECT_EQ(planned[k].first, expected[k].first) << k;
    EXPECT_EQ(planned[k].second, expected[k].second) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, PlannedTransform,
                         ::testing::Values(std::size_t{1}, std::size_t{2}, std::size_t{8},
                                           std::size_t{64}, std::size_t{1024}));

// A real sequence through half-length transforms: the first N/2 + 1 entries of the complex
// transform, and back; and the real inverse of a conjugate-symmetric spectrum is the real part
// of its complex inverse.
TEST_P(PlannedTransform, RealSequencesByHalfLengthTransforms) {
  const std::size_t n = GetParam();
  if (n < 2) return;
  auto plan = FftPlan::make(n);
  ASSERT_OK(plan);
  std::vector<double> x(n);
  std::vector<C> full(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = std::sin(0.9 * static_cast<double>(i)) + 0.01 * static_cast<double>(i * i % 7);
    full[i] = {x[i], 0.0};
  }
  ASSERT_OK(fft_core<double>(full, true));
  std::vector<C> spectrum(n / 2 + 1);
  plan->real_transform(x, spectrum);
  const double scale = static_cast<double>(n);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    EXPECT_NEAR(spectrum[k].first, full[k].first, 1e-13 * scale) << k;
    EXPECT_NEAR(spectrum[k].second, full[k].second, 1e-13 * scale) << k;
  }
  // Scaled, so that the inverse is not an identity on the sequence just transformed.
  for (auto& z : spectrum) z = {z.first * 0.5, z.second * 0.5};
  std::vector<C> symmetric(n);
  for (std::size_t k = 0; k < n; ++k) {
    const C& s = spectrum[k <= n / 2 ? k : n - k];
    symmetric[k] = k <= n / 2 ? s : C{s.first, -s.second};
  }
  ASSERT_OK(ifft<double>(symmetric));
  std::vector<double> back(n);
  plan->real_inverse(spectrum, back);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_NEAR(back[i], symmetric[i].first, 1e-13) << i;
    EXPECT_NEAR(back[i], 0.5 * x[i], 1e-13) << i;
  }
}

TEST(FftPlan, RefusesALengthThatIsNotAPowerOfTwo) {
  auto plan = FftPlan::make(12);
  EXPECT_ERR(plan, InvalidValueErr, "FFT length must be a power of two");
}

}  // namespace
}  // namespace kestrix::math
