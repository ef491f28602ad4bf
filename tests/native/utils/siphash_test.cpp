#include "utils/siphash.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrix::utils {
namespace {

// The key 00 01 .. 0f of the reference test vectors.
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
  return v;
}

TEST(SipHash, ReferenceVectorsOfSipHash24) {
  // Aumasson and Bernstein, "SipHash: a fast short-input PRF", appendix A (15-byte message), and
  // the first entries of the reference implementation's vectors.
  EXPECT_EQ(siphash24(kK0, kK1, counting(15)), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(siphash24(kK0, kK1, counting(0)), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash24(kK0, kK1, counting(1)), 0x74f839c593dc67fdULL);
  EXPECT_EQ(siphash24(kK0, kK1, counting(8)), 0x93f5f5799a932462ULL);
}

TEST(SipHash, OneThreeDiffersFromTwoFourAndIsStable) {
  const auto data = counting(8);
  EXPECT_NE(siphash13(0, 0, data), siphash24(0, 0, data));
  EXPECT_EQ(siphash13_u64(0x0706050403020100ULL), siphash13(0, 0, data));
  EXPECT_NE(siphash13_u64(0), siphash13_u64(1));
}

}  // namespace
}  // namespace kestrix::utils
