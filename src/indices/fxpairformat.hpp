// The fmt formatter of an FX pair, its text, apart from the type so that a header that only names
// the type does not bring in fmt.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "indices/fxpair.hpp"

template <>
struct fmt::formatter<kestrix::indices::FxPair> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const kestrix::indices::FxPair& p, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(p.to_string(), ctx);
  }
};
