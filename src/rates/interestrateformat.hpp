// The fmt formatter of a rate definition, its debug text, apart from the type so that a header that
// only names the type does not bring in fmt.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "rates/interestrate.hpp"

template <>
struct fmt::formatter<kestrix::rates::RateDefinition> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const kestrix::rates::RateDefinition& d, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(d.debug(), ctx);
  }
};
