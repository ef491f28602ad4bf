// The fmt formatter of a cashflow kind, its text, apart from the type so that a header that only
// names the type does not bring in fmt.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "core/evaluationresults.hpp"

template <>
struct fmt::formatter<kestrix::core::CashflowKind> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const kestrix::core::CashflowKind& kind, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(kind.to_string(), ctx);
  }
};
