// The Owen-scrambled Sobol sequence in 256 dimensions, addressed by point index, dimension and a
// 32-bit scramble seed: any point of any path can be made on its own, in any order.
#pragma once

#include <cstdint>
#include <utility>

#include "math/soboldirections.hpp"

namespace kestrix::math {

namespace detail {

[[nodiscard]] constexpr std::uint32_t reverse_bits(std::uint32_t x) noexcept {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
  x = ((x >> 8) & 0x00ff00ffu) | ((x & 0x00ff00ffu) << 8);
  return (x >> 16) | (x << 16);
}

// The MurmurHash3 finaliser: a bijective mix of 32 bits.
[[nodiscard]] constexpr std::uint32_t fmix32(std::uint32_t h) noexcept {
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// Laine and Karras' hash on bit-reversed values: each output bit depends only on the input bits
// below it, so on the reversed value it is a nested uniform (Owen) permutation of the digits.
[[nodiscard]] constexpr std::uint32_t nested_uniform_scramble_reversed(
    std::uint32_t reversed, std::uint32_t seed) noexcept {
  std::uint32_t x = reversed + seed;
  x ^= x * 0x6c50b47cu;
  x ^= x * 0xb82f1e52u;
  x ^= x * 0xc7afe638u;
  x ^= x * 0x8d22f6e6u;
  return reverse_bits(x);
}

[[nodiscard]] constexpr std::uint32_t nested_uniform_scramble(std::uint32_t x,
                                                              std::uint32_t seed) noexcept {
  return nested_uniform_scramble_reversed(reverse_bits(x), seed);
}

// The unscrambled point: XOR of the direction numbers of the index's set bits (no Gray-code
// order), so every prefix of 2^m points is a (t, m, s)-net.
[[nodiscard]] inline std::uint32_t sobol_bits(std::uint32_t index,
                                              std::uint32_t dimension) noexcept {
  const auto& v = kSobolDirections[dimension];
  std::uint32_t x = 0;
  while (index != 0) {
    x ^= v[static_cast<std::size_t>(__builtin_ctz(index))];
    index &= index - 1;
  }
  return x;
}

}  // namespace detail

inline constexpr std::uint32_t kSobolMaxDimension =
    static_cast<std::uint32_t>(detail::kSobolDimensions);

// The per-dimension scramble seed: the scramble seed combined with a hash of the dimension, so
// that dimensions are scrambled independently.
[[nodiscard]] constexpr std::uint32_t sobol_dimension_seed(std::uint32_t seed,
                                                           std::uint32_t dimension) noexcept {
  const std::uint32_t h = detail::fmix32(dimension + 0x68bc21ebu);
  return detail::fmix32(seed ^ (h + 0x9e3779b9u + (seed << 6) + (seed >> 2)));
}

// owen_sobol in two halves, for callers that draw many coordinates of one point or under one
// seed and keep either half: the point's unscrambled coordinate, bit-reversed, and the
// coordinate from it under the dimension's seed (`sobol_dimension_seed`).
[[nodiscard]] inline std::uint32_t sobol_reversed_bits(std::uint32_t index,
                                                       std::uint32_t dimension) noexcept {
  return detail::reverse_bits(detail::sobol_bits(index, dimension % kSobolMaxDimension));
}
[[nodiscard]] constexpr double owen_sobol_from_reversed(std::uint32_t reversed,
                                                        std::uint32_t dimension_seed) noexcept {
  return static_cast<double>(detail::nested_uniform_scramble_reversed(reversed, dimension_seed) >>
                             9) *
         0x1p-23;
}

// Coordinate `dimension` (taken mod 256) of point `index` under scramble `seed`: a value in
// [0, 1), a multiple of 2^-23 (the top 23 bits of the scrambled point).
[[nodiscard]] inline double owen_sobol(std::uint32_t index, std::uint32_t dimension,
                                       std::uint32_t seed) noexcept {
  const std::uint32_t d = dimension % kSobolMaxDimension;
  return owen_sobol_from_reversed(sobol_reversed_bits(index, d), sobol_dimension_seed(seed, d));
}

// Coordinates `dimension` and `dimension + 1` (an even dimension, taken mod 256) of one point,
// with one walk over the index's bits for both.
[[nodiscard]] inline std::pair<double, double> owen_sobol_pair(std::uint32_t index,
                                                               std::uint32_t dimension,
                                                               std::uint32_t seed) noexcept {
  const std::uint32_t d = (dimension % kSobolMaxDimension) & ~1u;
  const auto& v0 = detail::kSobolDirections[d];
  const auto& v1 = detail::kSobolDirections[d + 1];
  std::uint32_t x0 = 0;
  std::uint32_t x1 = 0;
  while (index != 0) {
    const auto bit = static_cast<std::size_t>(__builtin_ctz(index));
    x0 ^= v0[bit];
    x1 ^= v1[bit];
    index &= index - 1;
  }
  return {owen_sobol_from_reversed(detail::reverse_bits(x0), sobol_dimension_seed(seed, d)),
          owen_sobol_from_reversed(detail::reverse_bits(x1), sobol_dimension_seed(seed, d + 1))};
}

}  // namespace kestrix::math
