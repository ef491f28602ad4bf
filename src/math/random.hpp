// Standard normal draws for Monte Carlo paths from a seeded 64-bit generator.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <span>

namespace kestrix::math {

template <class G>
concept U64Generator = requires(G& g) {
  { g.next_u64() } -> std::same_as<std::uint64_t>;
};

namespace detail {

// The top 52 bits of m as a double in [0, 1).
[[nodiscard]] inline double unit_from_bits(std::uint64_t m) noexcept {
  return static_cast<double>(m >> 12) * 0x1p-52;
}

}  // namespace detail

// Box-Muller, cosine branch only: each normal takes (at least) two generator outputs, first to
// last element, so the stream of draws depends only on the generator's seed.
template <U64Generator G>
void fill_std_normal(G& generator, std::span<double> out) {
  constexpr double kTwoPi = 6.283185307179586;
  for (double& z : out) {
    double u1 = 0.0;
    do {
      // Uniform on [2^-52, 1), so the logarithm stays finite.
      u1 =
          detail::unit_from_bits(generator.next_u64()) * 0.9999999999999998 + 2.220446049250313e-16;
    } while (!(u1 < 1.0));
    double theta = 0.0;
    do {
      theta = detail::unit_from_bits(generator.next_u64()) * kTwoPi;
    } while (!(theta < kTwoPi));
    z = std::cos(theta + 0.0) * std::sqrt(std::log(u1) * -2.0);
  }
}

}  // namespace kestrix::math
