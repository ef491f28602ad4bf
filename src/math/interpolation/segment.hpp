// The segment search shared by the one-dimensional interpolators.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// The pillar times cut into buckets of equal width: for each, how many pillars lie in the
// buckets before it, so that a curve's segment search is a table read and a few steps. A few
// buckets per pillar keep the steps within a bucket short.
class TimeBuckets {
 public:
  // Strictly increasing times, at least two, the last positive.
  void index(std::span<const double> times) {
    const std::size_t n = times.size();
    const std::size_t buckets = kBucketsPerPillar * n;
    scale_ = static_cast<double>(buckets) / times.back();
    // One more bucket for the last time, whose product with the scale may round up to `buckets`.
    first_in_bucket_.resize(buckets + 2);
    std::size_t i = 0;
    for (std::size_t j = 0; j < first_in_bucket_.size(); ++j) {
      while (i < n && bucket_of(times[i]) < j) ++i;
      first_in_bucket_[j] = static_cast<std::uint32_t>(i);
    }
  }

  // How many of the indexed times lie strictly below t (an exact hit on time j gives j), as
  // `segment_index` counts them.
  [[nodiscard, gnu::always_inline]] std::size_t pillars_below(std::span<const double> times,
                                                              double t) const noexcept {
    // Buckets are monotone in t, so a pillar of an earlier bucket lies below t: the count starts
    // there and steps over the pillars of t's own bucket. A time beyond the pillars (or NaN)
    // takes the full search.
    if (!(0.0 <= t && t <= times.back())) [[unlikely]]
      return segment_index<double>(times, t, true);
    std::size_t k = first_in_bucket_[bucket_of(t)];
    while (times[k] < t) ++k;
    return k;
  }

 private:
  static constexpr std::size_t kBucketsPerPillar = 4;

  [[nodiscard]] std::size_t bucket_of(double t) const noexcept {
    return std::min(static_cast<std::size_t>(t * scale_), first_in_bucket_.size() - 1);
  }

  std::vector<std::uint32_t> first_in_bucket_;
  double scale_ = 0.0;
};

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
