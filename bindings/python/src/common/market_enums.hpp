// The enumeration classes Currency and Compounding, the class MarketIndex, and their converters
// from a value, a name or (for market indices) a one-key dict.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/enums.hpp"
#include "currencies/currency.hpp"
#include "indices/marketindex.hpp"
#include "rates/compounding.hpp"

namespace kestrix::bindings::common::enums {

struct Currency {
  using Native = ::kestrix::currencies::Currency;
  static constexpr const char* kName = "Currency";
  static constexpr const char* kDoc = "ISO currency.";
  static constexpr const char* kParseDoc =
      "Parses a currency from its alphabetic code (e.g. `\"USD\"`).";
  static constexpr auto kVariants = Native::kCodes;
  static Native to_native(std::uint8_t position) { return static_cast<Native::Value>(position); }
  static std::uint8_t from_native(Native value) { return value.index(); }
};

struct Compounding : RecordOrder<::kestrix::rates::Compounding> {
  static constexpr const char* kName = "Compounding";
  static constexpr const char* kDoc = "Interest compounding convention.";
  static constexpr const char* kParseDoc = "Parses a compounding convention from its name.";
};

}  // namespace kestrix::bindings::common::enums

namespace kestrix::bindings::common::conversion {

namespace nb = nanobind;

// A kestrix.Currency or a code in any letter case.
::kestrix::currencies::Currency extract_currency(nb::handle object);
// A kestrix.Compounding or its name in any letter case.
::kestrix::rates::Compounding extract_compounding(nb::handle object);
// A kestrix.MarketIndex, the exact name of a plain index, or the index's one-key dict.
::kestrix::indices::MarketIndex extract_market_index(nb::handle object);
// A new kestrix.MarketIndex holding a copy of `index`.
nb::object market_index_to_python(const ::kestrix::indices::MarketIndex& index);

}  // namespace kestrix::bindings::common::conversion
