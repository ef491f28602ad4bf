// The fmt formatter of an extrapolation policy, its name, apart from the type so that a header that
// only names the type does not bring in fmt.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "math/interpolation/extrapolation.hpp"

template <>
struct fmt::formatter<kestrix::math::ExtrapolationPolicy> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(kestrix::math::ExtrapolationPolicy p, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(kestrix::math::name(p), ctx);
  }
};
