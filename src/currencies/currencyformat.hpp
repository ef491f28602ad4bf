// The fmt formatter of a currency, its code, apart from the type so that a header that only names
// the type does not bring in fmt.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "currencies/currency.hpp"

template <>
struct fmt::formatter<kestrix::currencies::Currency> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(kestrix::currencies::Currency c, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(c.as_str(), ctx);
  }
};
