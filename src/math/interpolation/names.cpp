// Variant names of the interpolation method and the extrapolation policy, from their record tables.
#include "math/interpolation/extrapolation.hpp"
#include "math/interpolation/interpolator.hpp"

namespace kestrix::math {
namespace {

// Scans the variant table in order and returns the first entry whose text matches exactly. An
// unknown name gives nullopt.
template <class E>
std::optional<E> from_name(std::string_view name) noexcept {
  for (const auto& [text, value] : utils::record::EnumTraits<E>::variants) {
    if (text == name) return value;
  }
  return std::nullopt;
}

}  // namespace

// The inverse pair: name reads the variant table, and interpolator_from_name searches it.
std::string_view name(Interpolator method) noexcept { return utils::record::variant_name(method); }
std::optional<Interpolator> interpolator_from_name(std::string_view name) noexcept {
  return from_name<Interpolator>(name);
}
// Writes the variant name, the same text that interpolator_from_name accepts.
std::ostream& operator<<(std::ostream& out, Interpolator method) { return out << name(method); }

// The same pairing for the extrapolation policy, over its own variant table.
std::string_view name(ExtrapolationPolicy policy) noexcept {
  return utils::record::variant_name(policy);
}
std::optional<ExtrapolationPolicy> extrapolation_policy_from_name(std::string_view name) noexcept {
  return from_name<ExtrapolationPolicy>(name);
}
std::ostream& operator<<(std::ostream& out, ExtrapolationPolicy policy) {
  return out << name(policy);
}

}  // namespace kestrix::math
