// How interest compounds over a period.
#include "rates/compounding.hpp"

#include <ostream>
#include <string>

namespace kestrix::rates {
namespace {

constexpr std::array<std::string_view, kCompoundingCount> kNames{
    "Simple", "Compounded", "Continuous", "SimpleThenCompounded", "CompoundedThenSimple"};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view compounding_name(Compounding compounding) noexcept {
  return kNames[static_cast<std::size_t>(compounding)];
}

utils::Result<Compounding> compounding_try_from(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (equal_ignoring_ascii_case(text, kNames[i])) return static_cast<Compounding>(i);
  }
  return std::unexpected(utils::KXError::invalid_value(fmt::format("Invalid compounding: {}", text)));
}

std::optional<Compounding> compounding_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (name == kNames[i]) return static_cast<Compounding>(i);
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, Compounding compounding) {
  return out << compounding_name(compounding);
}

}  // namespace kestrix::rates
