// Names and text parsers of the date-convention enumerations.
#include "time/enums.hpp"

#include <string>

#include "utils/ascii.hpp"

namespace kestrix::time {

namespace {

// A variant of E by its record name in any ASCII letter case.
template <class E>
utils::Result<E> parse_by_name(std::string_view text, std::string_view prefix) {
  // The scan follows the record table's order and returns the first name that matches.
  for (const auto& [variant_name, variant] : utils::record::EnumTraits<E>::variants) {
    if (utils::equals_ignoring_ascii_case(text, variant_name)) return variant;
  }
  // The message is the caller's prefix followed by the rejected text, untrimmed.
  std::string message(prefix);
  message += text;
  return std::unexpected(utils::KXError::invalid_value(std::move(message)));
}

}  // namespace

// A linear scan of the thirteen declared frequencies; a value that is none of them, such as one
// cast from an arbitrary integer, gets the last index, which is OtherFrequency's.
std::size_t index(Frequency f) noexcept {
  for (std::size_t i = 0; i < kFrequencies.size(); ++i) {
    if (kFrequencies[i] == f) return i;
  }
  return kFrequencies.size() - 1;
}

std::string_view name(Frequency f) noexcept {
  // This read by position depends on the record table and kFrequencies having the same order,
  // which the static_assert in the header checks.
  return utils::record::EnumTraits<Frequency>::variants[index(f)].first;
}
std::string_view name(TimeUnit u) noexcept {
  // The mask keeps only the low two bits, so every underlying value lands in the four names; 5
  // reads as Weeks.
  return kTimeUnitNames[static_cast<std::size_t>(u) & 3u];
}
std::string_view name(BusinessDayConvention c) noexcept {
  const auto i = static_cast<std::size_t>(c);
  // A value past the last declared convention gives an empty view and does not consult the record
  // table.
  return i < kBusinessDayConventions.size() ? utils::record::variant_name(c) : std::string_view();
}
std::string_view name(DateGenerationRule r) noexcept {
  const auto i = static_cast<std::size_t>(r);
  return i < kDateGenerationRules.size() ? utils::record::variant_name(r) : std::string_view();
}
std::string_view name(Weekday d) noexcept {
  const auto i = static_cast<std::size_t>(d);
  // Weekdays start at 1, so the name is at position i - 1; 0 and values above 7 give an empty
  // view.
  return (i >= 1 && i <= 7) ? kWeekdayNames[i - 1] : std::string_view();
}

utils::Result<Frequency> parse_frequency(std::string_view text) {
  return parse_by_name<Frequency>(text, "Invalid frequency: ");
}
utils::Result<BusinessDayConvention> parse_business_day_convention(std::string_view text) {
  return parse_by_name<BusinessDayConvention>(text, "Invalid business day convention: ");
}
utils::Result<DateGenerationRule> parse_date_generation_rule(std::string_view text) {
  return parse_by_name<DateGenerationRule>(text, "Invalid date generation rule: ");
}

// Compares each declared frequency's periods per year: 4 gives Quarterly, -1 NoFrequency, 999
// OtherFrequency, and 5 no frequency.
std::optional<Frequency> frequency_from_value(int periods_per_year) noexcept {
  for (Frequency f : kFrequencies) {
    if (value(f) == periods_per_year) return f;
  }
  return std::nullopt;
}

}  // namespace kestrix::time
