// Surface nodes and the blend of two values by a plain weight, used by grid interpolation.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "ad/dual.hpp"

namespace kestrix::math {

// A node of a volatility surface: (expiry, smile key) and the value there.
template <class V>
struct BilinearPoint {
  std::array<double, 2> coordinates;
  V value;
};

// a + (b - a) w: one recorded operation on AD numbers, with partials 1 - w and w.
template <class V>
[[nodiscard]] V lerp(const V& a, const V& b, double w);

extern template double lerp<double>(const double&, const double&, double);
extern template ad::Dual lerp<ad::Dual>(const ad::Dual&, const ad::Dual&, double);

// A value type that grid interpolation can blend.
template <class V>
concept BilinearValue = requires(const V& a, double w) {
  {lerp(a, a, w)};
};

struct BilinearInterpolator {
  // The two-dimensional case of multilinear::interpolate.
  template <class V>
  [[nodiscard]] static std::optional<V> interpolate_with_extrapolation(
      std::span<const BilinearPoint<V>> points, double x, double y, bool extrapolate);
};

extern template std::optional<double> BilinearInterpolator::interpolate_with_extrapolation<double>(
    std::span<const BilinearPoint<double>>, double, double, bool);
extern template std::optional<ad::Dual> BilinearInterpolator::interpolate_with_extrapolation<
    ad::Dual>(std::span<const BilinearPoint<ad::Dual>>, double, double, bool);

}  // namespace kestrix::math
