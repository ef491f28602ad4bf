// Whether surfaces and cubes answer queries outside their nodes.
#pragma once

#include <cstdint>

namespace kestrix::math {

// Flat continues the nearest boundary value; grid interpolation takes it as a yes/no flag.
enum class ExtrapolationPolicy : std::uint8_t { Reject, Flat };

[[nodiscard]] constexpr bool extrapolates(ExtrapolationPolicy policy) noexcept {
  return policy == ExtrapolationPolicy::Flat;
}

}  // namespace kestrix::math
