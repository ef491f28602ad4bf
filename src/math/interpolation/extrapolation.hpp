// Whether surfaces and cubes answer queries outside their nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include <fmt/format.h>

namespace kestrix::math {

// Flat continues the nearest boundary value; grid interpolation takes it as a yes/no flag.
enum class ExtrapolationPolicy : std::uint8_t { Reject, Flat };

inline constexpr std::size_t kExtrapolationPolicyCount = 2;

// The variant name, which is also the record text.
[[nodiscard]] std::string_view name(ExtrapolationPolicy policy) noexcept;
// The exact variant name (letter case matters, nothing trimmed).
[[nodiscard]] std::optional<ExtrapolationPolicy> extrapolation_policy_from_name(std::string_view name) noexcept;
std::ostream& operator<<(std::ostream& out, ExtrapolationPolicy policy);

[[nodiscard]] constexpr bool extrapolates(ExtrapolationPolicy policy) noexcept {
  return policy == ExtrapolationPolicy::Flat;
}

}  // namespace kestrix::math

template <>
struct fmt::formatter<kestrix::math::ExtrapolationPolicy> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(kestrix::math::ExtrapolationPolicy p, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(kestrix::math::name(p), ctx);
  }
};
