// Whether surfaces and cubes answer queries outside their nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include "utils/record.hpp"

namespace kestrix::math {

// Flat continues the nearest boundary value; grid interpolation takes it as a yes/no flag.
enum class ExtrapolationPolicy : std::uint8_t { Reject, Flat };

inline constexpr std::size_t kExtrapolationPolicyCount = 2;

// The variant name, which is also the record text.
[[nodiscard]] std::string_view name(ExtrapolationPolicy policy) noexcept;
// The exact variant name (letter case matters, nothing trimmed).
[[nodiscard]] std::optional<ExtrapolationPolicy> extrapolation_policy_from_name(
    std::string_view name) noexcept;
std::ostream& operator<<(std::ostream& out, ExtrapolationPolicy policy);

[[nodiscard]] constexpr bool extrapolates(ExtrapolationPolicy policy) noexcept {
  return policy == ExtrapolationPolicy::Flat;
}

}  // namespace kestrix::math

// Record form: the variant name, read exactly (letter case matters) from a text or a one-key map.
template <>
struct kestrix::utils::record::EnumTraits<kestrix::math::ExtrapolationPolicy> {
  using P = kestrix::math::ExtrapolationPolicy;
  static constexpr std::array variants{std::pair{std::string_view("Reject"), P::Reject},
                                       std::pair{std::string_view("Flat"), P::Flat}};
};
