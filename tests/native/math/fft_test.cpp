/*
 * Checks fft_core and ifft on vectors of complex pairs held as (real, imaginary) doubles. The
 * cases are known small transforms, the defining sum in both directions, a forward-then-inverse
 * round trip, and the length rules. fft_core works in place, with its second argument picking the
 * direction, so each test reads results from the vector it passed in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "math/fft.hpp"
#include "math/ifft.hpp"
#include "support/result.hpp"

namespace kestrix::math {
namespace {

using C = ComplexPair<double>;

// Wraps real samples as pairs with zero imaginary part.
std::vector<C> reals(std::initializer_list<double> xs) {
  std::vector<C> out;
  for (double x : xs) out.emplace_back(x, 0.0);
  return out;
}

TEST(Fft, UnitImpulseAtOne) {
  auto data = reals({0, 1, 0, 0});
  ASSERT_OK(fft_core<double>(data, true));
  // An impulse at index 1 gives X_k = e^{-iπk/2}. cos(π/2) in double is 6.12e-17, not zero, and
  // the imaginary parts are compared exactly.
  const std::vector<C> expected{
      {1, 0}, {6.123233995736766e-17, -1}, {-1, 0}, {-6.123233995736766e-17, 1}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(data[k].first, expected[k].first, 1e-30) << k;
    EXPECT_EQ(data[k].second, expected[k].second) << k;
  }
}

TEST(Fft, SmallSequence) {
  auto data = reals({1, 2, 3, 4});
  ASSERT_OK(fft_core<double>(data, true));
  // 1 + 2 + 3 + 4 = 10 at k = 0, and -2 at the middle bin.
  const std::vector<C> expected{{10, 0}, {-2, 2}, {-2, 0}, {-2, -2}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(data[k].first, expected[k].first, 1e-14);
    EXPECT_NEAR(data[k].second, expected[k].second, 1e-14);
  }
}

// Against the defining sum, both directions, on a fixed irregular sequence.
TEST(Fft, MatchesDirectSum) {
  const std::size_t n = 32;
  std::vector<C> data;
  for (std::size_t j = 0; j < n; ++j)
    data.emplace_back(std::sin(1.3 * j) + 0.1 * j, std::cos(0.7 * j * j));
  for (bool forward : {true, false}) {
    std::vector<C> got = data;
    ASSERT_OK(fft_core<double>(got, forward));
    // Forward uses e^{-2πijk/n} and the other direction e^{+2πijk/n}, both without a 1/n factor,
    // matching the sum below.
    const double sign = forward ? -1.0 : 1.0;
    for (std::size_t k = 0; k < n; ++k) {
      double re = 0;
      double im = 0;
      for (std::size_t j = 0; j < n; ++j) {
        const double a = sign * 2 * M_PI * static_cast<double>(j * k) / n;
        re += data[j].first * std::cos(a) - data[j].second * std::sin(a);
        im += data[j].first * std::sin(a) + data[j].second * std::cos(a);
      }
      EXPECT_NEAR(got[k].first, re, 1e-12);
      EXPECT_NEAR(got[k].second, im, 1e-12);
    }
  }
}

TEST(Fft, InverseRestoresSequence) {
  std::vector<C> data;
  for (std::size_t j = 0; j < 64; ++j)
    data.emplace_back(std::exp(-0.1 * j), std::sin(static_cast<double>(j)));
  std::vector<C> round = data;
  ASSERT_OK(fft_core<double>(round, true));
  // ifft undoes the forward transform, scaling included, to within 1e-14.
  ASSERT_OK(ifft<double>(round));
  for (std::size_t j = 0; j < data.size(); ++j) {
    EXPECT_NEAR(round[j].first, data[j].first, 1e-14);
    EXPECT_NEAR(round[j].second, data[j].second, 1e-14);
  }
}

TEST(Fft, TrivialAndInvalidLengths) {
  std::vector<C> empty;
  // Empty and one-element inputs succeed, and a single value comes back unchanged from both
  // directions.
  EXPECT_OK(fft_core<double>(empty, true));
  EXPECT_OK(ifft<double>(empty));
  std::vector<C> one{{3, 4}};
  EXPECT_OK(fft_core<double>(one, true));
  EXPECT_OK(ifft<double>(one));
  EXPECT_EQ(one[0], C(3, 4));

  auto three = reals({1, 2, 3});
  const auto fft3 = fft_core<double>(three, true);
  ASSERT_ERR(fft3, InvalidValueErr, "FFT length must be a power of two");
  // A rejected length leaves the data untouched.
  EXPECT_EQ(three, reals({1, 2, 3}));
  auto six = reals({1, 2, 3, 4, 5, 6});
  const auto ifft6 = ifft<double>(six);
  ASSERT_ERR(ifft6, InvalidValueErr, "IFFT length must be a power of two");
}

}  // namespace
}  // namespace kestrix::math
