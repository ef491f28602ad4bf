// Variant names of the interpolation method and the extrapolation policy.
#include <array>

#include "math/interpolation/extrapolation.hpp"
#include "math/interpolation/interpolator.hpp"

namespace kestrix::math {
namespace {

constexpr std::array<std::string_view, kInterpolatorCount> kInterpolatorNames{"Linear", "LogLinear", "CubicSpline"};
constexpr std::array<std::string_view, kExtrapolationPolicyCount> kPolicyNames{"Reject", "Flat"};

}  // namespace

std::string_view name(Interpolator method) noexcept { return kInterpolatorNames[static_cast<std::size_t>(method)]; }

std::optional<Interpolator> interpolator_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kInterpolatorNames.size(); ++i) {
    if (kInterpolatorNames[i] == name) return static_cast<Interpolator>(i);
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, Interpolator method) { return out << name(method); }

std::string_view name(ExtrapolationPolicy policy) noexcept { return kPolicyNames[static_cast<std::size_t>(policy)]; }

std::optional<ExtrapolationPolicy> extrapolation_policy_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kPolicyNames.size(); ++i) {
    if (kPolicyNames[i] == name) return static_cast<ExtrapolationPolicy>(i);
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, ExtrapolationPolicy policy) { return out << name(policy); }

}  // namespace kestrix::math
