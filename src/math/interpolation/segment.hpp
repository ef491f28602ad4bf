// The segment search shared by the one-dimensional interpolators.
#pragma once

#include <cstddef>
#include <span>

#include "ad/scalar.hpp"
#include "utils/errors.hpp"

namespace kestrix::math::detail {

// Text of the failures shared by every one-dimensional method.
inline constexpr const char* kOutsideRange =
    "Extrapolation is not enabled, and the provided value is outside the range.";

// The data checks of the linear and log-linear methods: at least one x value, and a y value for
// every x value.
[[nodiscard]] inline utils::Result<void> check_points(std::size_t x_count, std::size_t y_count) {
  if (x_count == 0) {
    return std::unexpected(
        utils::KXError::interpolation("Interpolation data must contain at least one x value."));
  }
  if (y_count < x_count) {
    return std::unexpected(utils::KXError::interpolation(
        "Interpolation data must contain a y value for every x value."));
  }
  return {};
}

// Start of the final window of a branch-free binary search: the number of steps depends only
// on xs.size(), and an unordered comparison (NaN) moves the window start like "not greater".
template <class Num>
[[nodiscard]] inline std::size_t window_start(std::span<const Num> xs, double x) noexcept {
  std::size_t start = 0;
  std::size_t size = xs.size();
  while (size > 1) {
    const std::size_t half = size / 2;
    const std::size_t mid = start + half;
    if (!(ad::value(xs[mid]) > x)) start = mid;
    size -= half;
  }
  return start;
}

// Number of abscissae strictly below x (an exact hit on point j gives j); `nan_index_after`
// selects b + 1 over b when x or xs[b] is NaN.
template <class Num>
[[nodiscard]] inline std::size_t segment_index(std::span<const Num> xs, double x,
                                               bool nan_index_after) noexcept {
  const std::size_t b = window_start(xs, x);
  const double xb = ad::value(xs[b]);
  if (x == xb) return b;
  if (xb < x) return b + 1;
  if (xb > x) return b;
  return nan_index_after ? b + 1 : b;
}

// Left, right and anchor point of the segment for index k among n >= 2 points: the first and
// last segments are extended beyond the data.
struct Segment {
  std::size_t left;
  std::size_t right;
  std::size_t anchor;
};

[[nodiscard]] constexpr Segment segment_for(std::size_t k, std::size_t n) noexcept {
  if (k == 0) return {0, 1, 0};
  if (k >= n) return {n - 2, n - 1, n - 1};
  return {k - 1, k, k - 1};
}

}  // namespace kestrix::math::detail
