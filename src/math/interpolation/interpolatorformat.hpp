// The fmt formatter of an interpolator, its name, apart from the type so that a header that only
// names the type does not bring in fmt.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "math/interpolation/interpolator.hpp"

template <>
struct fmt::formatter<kestrix::math::Interpolator> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(kestrix::math::Interpolator m, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(kestrix::math::name(m), ctx);
  }
};
