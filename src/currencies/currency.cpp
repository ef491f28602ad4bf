// The 25 currencies of the library with their ISO 4217 reference data.
#include "currencies/currency.hpp"

#include <algorithm>
#include <ostream>

#include "currencies/whitespace.hpp"

namespace kestrix::currencies {
namespace {

struct CurrencyData {
  std::string_view code;
  std::uint16_t numeric_code;
  std::string_view name;
  std::string_view symbol;
  std::uint8_t precision;
};

// Indexed by variant. CNH is not an ISO currency: it borrows CNY's numeric code, so numeric codes
// never identify a currency.
constexpr std::array<CurrencyData, Currency::kCount> kData{{
    {"USD", 840, "US Dollar", "$", 2},
    {"EUR", 978, "Euro", "\u20ac", 2},
    {"JPY", 392, "Japanese Yen", "\u00a5", 0},
    {"ZAR", 710, "South African Rand", "R", 2},
    {"CLP", 152, "Chilean Peso", "$", 0},
    {"CLF", 990, "Chilean Unidad de Fomento", "UF", 4},
    {"CHF", 756, "Swiss Franc", "Fr", 2},
    {"BRL", 986, "Brazilian Real", "R$", 2},
    {"COP", 170, "Colombian Peso", "$", 2},
    {"MXN", 484, "Mexican Peso", "Mex$", 2},
    {"AUD", 36, "Australian Dollar", "A$", 2},
    {"CAD", 124, "Canadian Dollar", "Can$", 2},
    {"CNY", 156, "Chinese Yuan", "\u00a5", 2},
    {"GBP", 826, "British Pound", "\u00a3", 2},
    {"NZD", 554, "New Zealand Dollar", "NZ$", 2},
    {"NOK", 578, "Norwegian Krone", "kr", 2},
    {"SEK", 752, "Swedish Krona", "kr", 2},
    {"PEN", 604, "Peruvian Sol", "S/.", 2},
    {"CNH", 156, "Chinese Yuan (offshore)", "\u00a5", 2},
    {"INR", 356, "Indian Rupee", "\u20b9", 2},
    {"TWD", 901, "New Taiwan Dollar", "NT$", 2},
    {"HKD", 344, "Hong Kong Dollar", "HK$", 2},
    {"KRW", 410, "South Korean Won", "\u20a9", 0},
    {"DKK", 208, "Danish Krone", "kr", 2},
    {"IDR", 360, "Indonesian Rupiah", "Rp", 2},
}};

constexpr std::array<Currency, Currency::kCount> kAll = [] {
  std::array<Currency, Currency::kCount> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<Currency::Value>(i);
  return all;
}();

}  // namespace

std::string_view Currency::as_str() const noexcept { return kData[value_].code; }
std::uint16_t Currency::numeric_code() const noexcept { return kData[value_].numeric_code; }
std::string_view Currency::name() const noexcept { return kData[value_].name; }
std::string_view Currency::symbol() const noexcept { return kData[value_].symbol; }
std::uint8_t Currency::precision() const noexcept { return kData[value_].precision; }

std::optional<Currency> Currency::from_code(std::string_view code) noexcept {
  if (code.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < kData.size(); ++i) {
    if (kData[i].code == code) return static_cast<Value>(i);
  }
  return std::nullopt;
}

utils::Result<Currency> Currency::try_from(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (const auto currency = from_code(trimmed)) return *currency;
  return std::unexpected(utils::KXError::invalid_value(fmt::format("Invalid currency: {}", trimmed)));
}

std::span<const Currency, Currency::kCount> Currency::all() noexcept { return kAll; }

void sort_by_code(std::span<Currency> currencies) {
  std::stable_sort(currencies.begin(), currencies.end(),
                   [](Currency a, Currency b) { return a.as_str() < b.as_str(); });
}

std::ostream& operator<<(std::ostream& out, Currency currency) { return out << currency.as_str(); }

}  // namespace kestrix::currencies
