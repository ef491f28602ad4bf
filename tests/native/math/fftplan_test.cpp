// The planned transform against fft_core and ifft: the same doubles, bit for bit, in both
// directions, for lengths from 1 to 1024; a length that is not a power of two is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "math/fftplan.hpp"
#include "math/ifft.hpp"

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
  ASSERT_TRUE(plan);
  for (bool forward : {true, false}) {
    auto expected = sequence(n);
    auto planned = expected;
    ASSERT_TRUE(fft_core<double>(expected, forward));
    plan->transform(planned, forward);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_EQ(planned[k].first, expected[k].first) << k;
      EXPECT_EQ(planned[k].second, expected[k].second) << k;
    }
  }
  auto expected = sequence(n);
  auto planned = expected;
  ASSERT_TRUE(ifft<double>(expected));
  plan->inverse(planned);
  for (std::size_t k = 0; k < n; ++k) {
    EXPECT_EQ(planned[k].first, expected[k].first) << k;
    EXPECT_EQ(planned[k].second, expected[k].second) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, PlannedTransform,
                         ::testing::Values(std::size_t{1}, std::size_t{2}, std::size_t{8},
                                           std::size_t{64}, std::size_t{1024}));

TEST(FftPlan, RefusesALengthThatIsNotAPowerOfTwo) {
  auto plan = FftPlan::make(12);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text(), "FFT length must be a power of two");
}

}  // namespace
}  // namespace kestrix::math
