// The Owen-scrambled Sobol sequence: every 2^m-point prefix is stratified in each dimension, the
// values are 23-bit fractions, and the scramble seed changes the points but not the structure.
#include "math/sobol.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrix::math {
namespace {

// Each of the 2^m equal intervals of [0, 1) holds exactly one of the first 2^m points, for every
// m up to 16 and every dimension: the one-dimensional projections of a scrambled net.
TEST(OwenSobol, EveryPowerOfTwoPrefixIsStratifiedInEachDimension) {
  constexpr std::uint32_t kPoints = 1u << 16;
  for (const std::uint32_t seed : {0u, 0xdeadbeefu}) {
    for (std::uint32_t d = 0; d < kSobolMaxDimension; ++d) {
      std::vector<double> values(kPoints);
      for (std::uint32_t i = 0; i < kPoints; ++i) values[i] = owen_sobol(i, d, seed);
      for (int m = 0; m <= 16; ++m) {
        const std::uint32_t n = 1u << m;
        std::vector<char> seen(n, 0);
        bool ok = true;
        for (std::uint32_t i = 0; i < n && ok; ++i) {
          const auto cell = static_cast<std::uint32_t>(values[i] * n);
          ok = cell < n && seen[cell] == 0;
          if (ok) seen[cell] = 1;
        }
        ASSERT_TRUE(ok) << "dimension " << d << ", 2^" << m << " points, seed " << seed;
      }
    }
  }
}

TEST(OwenSobol, ValuesAre23BitFractionsAndTheSeedScramblesThem) {
  int differing = 0;
  for (std::uint32_t i = 0; i < 64; ++i) {
    for (std::uint32_t d = 0; d < 8; ++d) {
      const double v = owen_sobol(i, d, 7);
      EXPECT_GE(v, 0.0);
      EXPECT_LT(v, 1.0);
      EXPECT_EQ(v * 0x1p23, std::floor(v * 0x1p23));
      EXPECT_EQ(v, owen_sobol(i, d, 7));
      EXPECT_EQ(v, owen_sobol(i, d + kSobolMaxDimension, 7));  // dimensions wrap at 256
      if (v != owen_sobol(i, d, 8)) ++differing;
    }
  }
  EXPECT_GT(differing, 500);
  for (std::uint32_t i = 0; i < 300; i += 7) {
    for (const std::uint32_t d : {0u, 2u, 254u, 256u}) {
      EXPECT_EQ(owen_sobol_pair(i, d, 7), std::pair(owen_sobol(i, d, 7), owen_sobol(i, d + 1, 7)));
    }
  }
  // Dimensions are scrambled independently: two dimensions with the same unscrambled first
  // points do not share their scrambled ones.
  EXPECT_NE(owen_sobol(1, 0, 7), owen_sobol(1, 1, 7));
}

TEST(OwenSobol, ScrambleIsABijectionThatKeepsLeadingDigitPrefixes) {
  // Nested uniform scrambling maps points sharing their top k bits to points sharing their top k
  // bits, and keeps points apart in the first bit where they differ.
  for (std::uint32_t x = 0; x < 4096; x += 2) {
    const std::uint32_t a = detail::nested_uniform_scramble(x << 20, 12345);
    const std::uint32_t b = detail::nested_uniform_scramble((x + 1) << 20, 12345);
    EXPECT_EQ(a >> 21, b >> 21);
    EXPECT_NE(a >> 20, b >> 20);
  }
}

}  // namespace
}  // namespace kestrix::math
