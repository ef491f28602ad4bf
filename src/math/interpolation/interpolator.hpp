// The interpolation method a curve keeps, and the dispatch from the method to its interpolator.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <span>
#include <type_traits>

#include "math/interpolation/cubicspline.hpp"
#include "math/interpolation/linear.hpp"
#include "math/interpolation/loglinear.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::math {

enum class Interpolator : std::uint8_t { Linear, LogLinear, CubicSpline };

inline constexpr std::size_t kInterpolatorCount = 3;

// The variant name, which is also the record text.
[[nodiscard]] std::string_view name(Interpolator method) noexcept;
// The exact variant name (letter case matters, nothing trimmed).
[[nodiscard]] std::optional<Interpolator> interpolator_from_name(std::string_view name) noexcept;
std::ostream& operator<<(std::ostream& out, Interpolator method);

// A one-dimensional method: a static interpolate(xs, ys, x, extrapolation flag) over T.
template <class Method, class T>
concept StaticInterpolate = requires(std::span<const T> xs, const T& x, bool flag) {
  { Method::template interpolate<T>(xs, xs, x, flag) } -> std::same_as<utils::Result<T>>;
};

template <class Num>
[[nodiscard]] utils::Result<Num> interpolate(Interpolator method,
                                             std::span<const std::type_identity_t<Num>> xs,
                                             std::span<const std::type_identity_t<Num>> ys,
                                             const Num& x, bool extrapolate) {
  switch (method) {
    case Interpolator::Linear: return LinearInterpolator::interpolate<Num>(xs, ys, x, extrapolate);
    case Interpolator::LogLinear:
      return LogLinearInterpolator::interpolate<Num>(xs, ys, x, extrapolate);
    case Interpolator::CubicSpline:
      return CubicSplineInterpolator::interpolate<Num>(xs, ys, x, extrapolate);
  }
  return std::unexpected(utils::KXError::unexpected("unknown interpolation method"));
}

}  // namespace kestrix::math

// Record form: the variant name, read exactly (letter case matters) from a text or a one-key map.
template <>
struct kestrix::utils::record::EnumTraits<kestrix::math::Interpolator> {
  using I = kestrix::math::Interpolator;
  static constexpr std::array variants{std::pair{std::string_view("Linear"), I::Linear},
                                       std::pair{std::string_view("LogLinear"), I::LogLinear},
                                       std::pair{std::string_view("CubicSpline"), I::CubicSpline}};
};
