// The fmt formatter of a compounding rule, its name, apart from the type so that a header that only
// names the type does not bring in fmt.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "rates/compounding.hpp"

template <>
struct fmt::formatter<kestrix::rates::Compounding> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(kestrix::rates::Compounding c, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(kestrix::rates::name(c), ctx);
  }
};
