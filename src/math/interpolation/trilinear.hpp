// Cube nodes (expiry, tenor, smile key) for three-dimensional grid interpolation.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "ad/dual.hpp"

namespace kestrix::math {

// One node of the cube. Its coordinates are in the order x, y, z that
// interpolate_with_extrapolation takes.
template <class V>
struct TrilinearPoint {
  std::array<double, 3> coordinates;
  V value;
};

// Stateless: its only member is a static function.
struct TrilinearInterpolator {
  // The three-dimensional case of multilinear::interpolate.
  template <class V>
  [[nodiscard]] static std::optional<V> interpolate_with_extrapolation(
      std::span<const TrilinearPoint<V>> points, double x, double y, double z, bool extrapolate);
};

// The definitions are in multilinear.cpp, which instantiates only double and ad::Dual.
extern template std::optional<double> TrilinearInterpolator::interpolate_with_extrapolation<double>(
    std::span<const TrilinearPoint<double>>, double, double, double, bool);
extern template std::optional<ad::Dual> TrilinearInterpolator::interpolate_with_extrapolation<
    ad::Dual>(std::span<const TrilinearPoint<ad::Dual>>, double, double, double, bool);

}  // namespace kestrix::math
