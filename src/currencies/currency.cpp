// The 25 currencies of the library with their ISO 4217 reference data.
#include "currencies/currency.hpp"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "currencies/whitespace.hpp"

namespace kestrix::currencies {
namespace {

// One row of reference data per currency; it carries no code, because kCodes at the same index
// supplies it.
struct CurrencyData {
  std::uint16_t numeric_code;
  std::string_view name;
  std::string_view symbol;
  std::uint8_t precision;
};

// Indexed by variant, in the order of Currency::kCodes. CNH is not an ISO currency: it borrows
// CNY's numeric code, so numeric codes never identify a currency.
constexpr std::array<CurrencyData, Currency::kCount> kData{{
    {840, "US Dollar", "$", 2},
    {978, "Euro", "\u20ac", 2},
    {392, "Japanese Yen", "\u00a5", 0},
    {710, "South African Rand", "R", 2},
    {152, "Chilean Peso", "$", 0},
    {990, "Chilean Unidad de Fomento", "UF", 4},
    {756, "Swiss Franc", "Fr", 2},
    {986, "Brazilian Real", "R$", 2},
    {170, "Colombian Peso", "$", 2},
    {484, "Mexican Peso", "Mex$", 2},
    {36, "Australian Dollar", "A$", 2},
    {124, "Canadian Dollar", "Can$", 2},
    {156, "Chinese Yuan", "\u00a5", 2},
    {826, "British Pound", "\u00a3", 2},
    {554, "New Zealand Dollar", "NZ$", 2},
    {578, "Norwegian Krone", "kr", 2},
    {752, "Swedish Krona", "kr", 2},
    {604, "Peruvian Sol", "S/.", 2},
    {156, "Chinese Yuan (offshore)", "\u00a5", 2},
    {356, "Indian Rupee", "\u20b9", 2},
    {901, "New Taiwan Dollar", "NT$", 2},
    {344, "Hong Kong Dollar", "HK$", 2},
    {410, "South Korean Won", "\u20a9", 0},
    {208, "Danish Krone", "kr", 2},
    {360, "Indonesian Rupiah", "Rp", 2},
}};

// Each variant in declaration order, built at compile time in static storage so that all() can
// return a span that stays valid for the whole run.
constexpr std::array<Currency, Currency::kCount> kAll = [] {
  std::array<Currency, Currency::kCount> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<Currency::Value>(i);
  return all;
}();

}  // namespace

// Each accessor reads the row at value_, so kCodes and kData must keep the enum's order: CNH has
// value 18 and reads row 18, "Chinese Yuan (offshore)" with numeric code 156.
std::string_view Currency::as_str() const noexcept { return kCodes[value_]; }
std::uint16_t Currency::numeric_code() const noexcept { return kData[value_].numeric_code; }
std::string_view Currency::name() const noexcept { return kData[value_].name; }
std::string_view Currency::symbol() const noexcept { return kData[value_].symbol; }
std::uint8_t Currency::precision() const noexcept { return kData[value_].precision; }

std::optional<Currency> Currency::from_code(std::string_view code) noexcept {
  // Every code is three bytes, so any other length is refused before the scan; case is
  // significant, so "usd" passes this test but matches nothing.
  if (code.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < kCodes.size(); ++i) {
    // The position of the match is the variant, since kCodes follows the enum.
    if (kCodes[i] == code) return static_cast<Value>(i);
  }
  return std::nullopt;
}

utils::Result<Currency> Currency::try_from(std::string_view text) {
  // The error message shows the trimmed text, so " XYZ " is reported as "Invalid currency: XYZ".
  const std::string_view trimmed = trim_white_space(text);
  if (const auto currency = from_code(trimmed)) return *currency;
  return std::unexpected(
      utils::KXError::invalid_value(fmt::format("Invalid currency: {}", trimmed)));
}

std::span<const Currency, Currency::kCount> Currency::all() noexcept { return kAll; }

// For {USD, CHF, AUD} the result is {AUD, CHF, USD}, although by value USD (0) comes before CHF
// (6) and AUD (10).
void sort_by_code(std::span<Currency> currencies) {
  std::stable_sort(currencies.begin(), currencies.end(),
                   [](Currency a, Currency b) { return a.as_str() < b.as_str(); });
}

std::ostream& operator<<(std::ostream& out, Currency currency) { return out << currency.as_str(); }

}  // namespace kestrix::currencies
