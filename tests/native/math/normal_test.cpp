#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "math/chacha.hpp"
#include "math/probability/norm_cdf.hpp"
#include "math/random.hpp"

namespace kestrix::math {
namespace {

// Phi from the C library's erfc, an independent reference.
double phi_reference(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

TEST(NormCdf, AgreesWithErfc) {
  for (double x : {-36.0, -20.0, -8.0, -7.5, -7.071, -5.0, -2.0, -1.0, -0.3, 0.0, 0.3, 1.0, 2.5,
                   6.0, 7.2, 10.0}) {
    const double got = norm_cdf(x);
    const double ref = phi_reference(x);
    // Hart's approximation is good to double precision relative to the tail.
    EXPECT_NEAR(got, ref, 1e-14 * std::max(std::min(ref, 1.0 - ref), 1e-300) + 1e-16) << x;
  }
}

TEST(NormCdf, ExactPointsAndSymmetry) {
  EXPECT_EQ(norm_cdf(0.0), 0.5);
  EXPECT_EQ(norm_cdf(37.5), 1.0);
  EXPECT_EQ(norm_cdf(-37.5), 0.0);
  EXPECT_EQ(norm_cdf(37.0), 1.0);
  for (double x = 0.0; x <= 37.0; x += 0.173)
    EXPECT_NEAR(norm_cdf(-x) + norm_cdf(x), 1.0, 2e-16) << x;
}

TEST(NormCdf, BranchPointJoinsSmoothly) {
  const double edge = 7.071067811865475;
  const double below = norm_cdf(-std::nextafter(edge, 0.0));
  const double at = norm_cdf(-edge);
  EXPECT_NEAR(at, 7.6873e-13, 1e-16);
  EXPECT_NEAR(below, at, 1e-20);
}

// The exponential the approximation takes is the density's to the bit, on both branches, in the
// tails where none is taken, and at tiny arguments where -x x / 2 is subnormal.
TEST(NormCdf, WithGaussianGivesBothToTheBit) {
  for (double x : {-40.0, -37.0, -7.071067811865475, -2.0, -0.3, -1e-160, 0.0, 1e-170, 0.3, 1.0,
                   6.9, 7.5, 36.9, 37.5, 1e3}) {
    const NormCdfWithGaussian got = norm_cdf_with_gaussian(x);
    EXPECT_EQ(got.cdf, norm_cdf(x)) << x;
    EXPECT_EQ(got.gaussian, std::exp(-0.5 * x * x)) << x;
  }
}

// RFC 8439, section 2.3.2: key 00..1f, nonce 00:00:00:09:00:00:00:4a:00:00:00:00, counter 1.
TEST(ChaCha, BlockFunctionMatchesRfc8439) {
  std::array<std::uint32_t, 8> key{};
  for (std::uint32_t i = 0; i < 8; ++i) {
    key[i] = (4 * i) | ((4 * i + 1) << 8) | ((4 * i + 2) << 16) | ((4 * i + 3) << 24);
  }
  const auto block = chacha20_block(key, 1, {0x09000000u, 0x4a000000u, 0u});
  const std::array<std::uint32_t, 16> expected{0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                               0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                               0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                               0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  EXPECT_EQ(block, expected);
}

// RFC 8439, appendix A.1, test vectors 1 and 2: all-zero key and nonce, counters 0 and 1.
TEST(ChaCha, ZeroKeyKeystreamMatchesRfc8439) {
  const std::uint8_t first[16] = {0x76, 0xb8, 0xe0, 0xad, 0xa0, 0xf1, 0x3d, 0x90,
                                  0x40, 0x5d, 0x6a, 0xe5, 0x53, 0x86, 0xbd, 0x28};
  const std::uint8_t second[16] = {0x9f, 0x07, 0xe7, 0xbe, 0x55, 0x51, 0x38, 0x7a,
                                   0x98, 0xba, 0x97, 0x7c, 0x73, 0x2d, 0x08, 0x0d};
  for (std::uint32_t counter : {0u, 1u}) {
    const auto block = chacha20_block({}, counter, {});
    const std::uint8_t* expected = counter == 0 ? first : second;
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(static_cast<std::uint8_t>(block[i / 4] >> (8 * (i % 4))), expected[i])
          << counter << ":" << i;
    }
  }
}

TEST(ChaChaRng, SeededStreamIsReproducible) {
  ChaChaRng a(42);
  ChaChaRng b(42);
  ChaChaRng c(43);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t x = a.next_u64();
    EXPECT_EQ(x, b.next_u64());
    differs |= x != c.next_u64();
  }
  EXPECT_TRUE(differs);
}

// Replays a fixed list of 64-bit outputs.
struct Replay {
  std::vector<std::uint64_t> outputs;
  std::size_t next = 0;
  std::uint64_t next_u64() { return outputs.at(next++); }
};

TEST(FillStdNormal, BoxMullerCosineBranch) {
  // m = 0 gives u1 = 2^-52; m' = 0 gives theta = 0.
  Replay g{{0, 0, 0x8000000000000000ull, 0x4000000000000000ull}};
  std::vector<double> z(2);
  fill_std_normal(g, std::span<double>(z));
  EXPECT_EQ(g.next, 4u);
  EXPECT_DOUBLE_EQ(z[0], std::sqrt(-2.0 * std::log(0x1p-52)));
  // u1 = 0.5 (1 - 2^-52) + 2^-52, theta = pi / 2.
  const double u1 = 0.5 * 0.9999999999999998 + 2.220446049250313e-16;
  EXPECT_DOUBLE_EQ(z[1], std::cos(6.283185307179586 * 0.25) * std::sqrt(-2.0 * std::log(u1)));
}

TEST(FillStdNormal, EmptyBufferDrawsNothing) {
  ChaChaRng a(7);
  ChaChaRng b(7);
  std::vector<double> none;
  fill_std_normal(a, std::span<double>(none));
  EXPECT_EQ(a.next_u64(), b.next_u64());
}

TEST(FillStdNormal, SameSeedSameDrawsWithNormalMoments) {
  std::vector<double> x(200000);
  std::vector<double> y(200000);
  ChaChaRng a(2024);
  ChaChaRng b(2024);
  fill_std_normal(a, std::span<double>(x));
  fill_std_normal(b, std::span<double>(y));
  EXPECT_EQ(x, y);
  double mean = 0;
  double second = 0;
  double below_one = 0;
  for (double v : x) {
    mean += v;
    second += v * v;
    below_one += v < 1.0 ? 1.0 : 0.0;
  }
  mean /= x.size();
  second /= x.size();
  below_one /= x.size();
  // Five standard errors for 200000 draws.
  EXPECT_NEAR(mean, 0.0, 0.012);
  EXPECT_NEAR(second, 1.0, 0.016);
  EXPECT_NEAR(below_one, phi_reference(1.0), 0.005);
}

}  // namespace
}  // namespace kestrix::math

namespace kestrix::math {
namespace {

// The generator's stream is the keystream of its key from block 0 on, two words per output.
TEST(ChaChaRng, StreamIsTheKeystreamOfConsecutiveBlocks) {
  // SplitMix64 of seed 0 gives the key words (first outputs of the published sequence).
  const std::uint64_t k0 = 0xe220a8397b1dcdafull;
  const std::uint64_t k1 = 0x6e789e6aa1b965f4ull;
  const std::uint64_t k2 = 0x06c45d188009454full;
  const std::uint64_t k3 = 0xf88bb8a8724c81ecull;
  const std::array<std::uint32_t, 8> key{
      static_cast<std::uint32_t>(k0), static_cast<std::uint32_t>(k0 >> 32),
      static_cast<std::uint32_t>(k1), static_cast<std::uint32_t>(k1 >> 32),
      static_cast<std::uint32_t>(k2), static_cast<std::uint32_t>(k2 >> 32),
      static_cast<std::uint32_t>(k3), static_cast<std::uint32_t>(k3 >> 32)};
  ChaChaRng rng(0);
  for (std::uint32_t block = 0; block < 9; ++block) {
    const auto words = chacha20_block(key, block, {});
    for (std::size_t i = 0; i < 16; i += 2) {
      EXPECT_EQ(rng.next_u64(), words[i] | (std::uint64_t{words[i + 1]} << 32))
          << block << ":" << i;
    }
  }
}

}  // namespace
}  // namespace kestrix::math
