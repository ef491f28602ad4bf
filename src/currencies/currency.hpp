// The 25 currencies of the library with their ISO 4217 reference data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::currencies {

class Currency {
 public:
  // The position of a variant is its integer value everywhere one is shown.
  enum Value : std::uint8_t {
    USD,
    EUR,
    JPY,
    ZAR,
    CLP,
    CLF,
    CHF,
    BRL,
    COP,
    MXN,
    AUD,
    CAD,
    CNY,
    GBP,
    NZD,
    NOK,
    SEK,
    PEN,
    CNH,
    INR,
    TWD,
    HKD,
    KRW,
    DKK,
    IDR,
  };
  static constexpr std::size_t kCount = 25;
  // The codes in variant order: the one list every other table of currencies follows.
  static constexpr std::array<std::string_view, kCount> kCodes{
      "USD", "EUR", "JPY", "ZAR", "CLP", "CLF", "CHF", "BRL", "COP", "MXN", "AUD", "CAD", "CNY",
      "GBP", "NZD", "NOK", "SEK", "PEN", "CNH", "INR", "TWD", "HKD", "KRW", "DKK", "IDR"};

  constexpr Currency() noexcept = default;
  constexpr Currency(Value value) noexcept : value_(value) {}   // NOLINT: a variant is a currency
  constexpr operator Value() const noexcept { return value_; }  // NOLINT: allows switch
  [[nodiscard]] constexpr Value value() const noexcept { return value_; }
  [[nodiscard]] constexpr std::uint8_t index() const noexcept { return value_; }

  // The three-letter ISO code, which is also the display and the debug text.
  [[nodiscard]] std::string_view as_str() const noexcept;
  [[nodiscard]] std::uint16_t numeric_code() const noexcept;
  [[nodiscard]] std::string_view name() const noexcept;
  [[nodiscard]] std::string_view symbol() const noexcept;
  // Decimal places of the minor unit.
  [[nodiscard]] std::uint8_t precision() const noexcept;

  // Reads an exact upper-case code, ignoring white space around it.
  [[nodiscard]] static utils::Result<Currency> try_from(std::string_view text);
  [[nodiscard]] static utils::Result<Currency> from_str(std::string_view text) {
    return try_from(text);
  }
  // The code matched byte for byte, with nothing trimmed (the record form).
  [[nodiscard]] static std::optional<Currency> from_code(std::string_view code) noexcept;

  // The 25 currencies in variant order.
  [[nodiscard]] static std::span<const Currency, kCount> all() noexcept;

 private:
  Value value_ = USD;
};

// Sorts stably by code text, byte by byte (not by variant value), so that a set collected from a
// hash map gets a layout that does not depend on the map.
void sort_by_code(std::span<Currency> currencies);

std::ostream& operator<<(std::ostream& out, Currency currency);

}  // namespace kestrix::currencies

template <>
struct std::hash<kestrix::currencies::Currency> {
  std::size_t operator()(kestrix::currencies::Currency c) const noexcept { return c.index(); }
};

// Defined in currencies/currencyformat.hpp. Declared here so that formatting a currency without
// that header fails to compile, where fmt would otherwise take the conversion to Value and print
// the variant's number.
template <>
struct fmt::formatter<kestrix::currencies::Currency>;

// Record form: the code, matched exactly (upper case, nothing trimmed); a one-key map naming the
// code is read too.
template <>
struct kestrix::utils::record::EnumTraits<kestrix::currencies::Currency> {
  static constexpr auto variants = [] {
    using kestrix::currencies::Currency;
    std::array<std::pair<std::string_view, Currency>, Currency::kCount> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = {Currency::kCodes[i], static_cast<Currency::Value>(i)};
    return out;
  }();
};
