// An ordered pair of currencies: the price of one unit of `base` in units of `quote`.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "currencies/currency.hpp"
#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::indices {

struct FxPair {
  currencies::Currency base;
  currencies::Currency quote;

  // Refuses a pair of equal currencies; records may still hold one (they are read field by field).
  [[nodiscard]] static utils::Result<FxPair> make(currencies::Currency base,
                                                  currencies::Currency quote);
  // Six upper-case letters such as EURUSD, white space around them ignored.
  [[nodiscard]] static utils::Result<FxPair> from_str(std::string_view text);

  // EURUSD
  [[nodiscard]] std::string to_string() const;
  // FxPair { base: EUR, quote: USD }
  [[nodiscard]] std::string debug() const;

  friend constexpr bool operator==(const FxPair& a, const FxPair& b) noexcept {
    return a.base.value() == b.base.value() && a.quote.value() == b.quote.value();
  }
};

std::ostream& operator<<(std::ostream& out, const FxPair& pair);

}  // namespace kestrix::indices

template <>
struct std::hash<kestrix::indices::FxPair> {
  std::size_t operator()(const kestrix::indices::FxPair& p) const noexcept {
    return static_cast<std::size_t>(p.base.index()) << 8 | p.quote.index();
  }
};

// Record form: {"base": code, "quote": code}, other keys skipped; from JSON also [base, quote].
// Equal currencies are read as they stand.
template <>
struct kestrix::utils::record::RecordTraits<kestrix::indices::FxPair> {
  static constexpr std::string_view name = "FxPair";
  static constexpr bool deny_unknown_fields = false;
  static constexpr auto fields = std::tuple{field("base", &kestrix::indices::FxPair::base),
                                            field("quote", &kestrix::indices::FxPair::quote)};
};
