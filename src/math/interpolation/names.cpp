// Variant names of the interpolation method and the extrapolation policy, from their record tables.
#include "math/interpolation/extrapolation.hpp"
#include "math/interpolation/interpolator.hpp"

namespace kestrix::math {
namespace {

template <class E>
std::string_view name_of(E e) noexcept {
  return utils::record::EnumTraits<E>::variants[static_cast<std::size_t>(e)].first;
}

template <class E>
std::optional<E> from_name(std::string_view name) noexcept {
  for (const auto& [text, value] : utils::record::EnumTraits<E>::variants) {
    if (text == name) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string_view name(Interpolator method) noexcept { return name_of(method); }
std::optional<Interpolator> interpolator_from_name(std::string_view name) noexcept {
  return from_name<Interpolator>(name);
}
std::ostream& operator<<(std::ostream& out, Interpolator method) { return out << name(method); }

std::string_view name(ExtrapolationPolicy policy) noexcept { return name_of(policy); }
std::optional<ExtrapolationPolicy> extrapolation_policy_from_name(std::string_view name) noexcept {
  return from_name<ExtrapolationPolicy>(name);
}
std::ostream& operator<<(std::ostream& out, ExtrapolationPolicy policy) { return out << name(policy); }

}  // namespace kestrix::math
