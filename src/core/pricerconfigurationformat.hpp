// The fmt formatter of an instrument type, its name, apart from the type so that a header that only
// names the type does not bring in fmt.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "core/pricerconfiguration.hpp"

template <>
struct fmt::formatter<kestrix::core::InstrumentType> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(kestrix::core::InstrumentType type, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(kestrix::core::name(type), ctx);
  }
};
