// The fmt formatter of a market index, its text, apart from the type so that a header that only
// names the type does not bring in fmt.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "indices/marketindex.hpp"

template <>
struct fmt::formatter<kestrix::indices::MarketIndex> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const kestrix::indices::MarketIndex& index, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(index.to_string(), ctx);
  }
};
