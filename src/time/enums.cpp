// Names and text parsers of the date-convention enumerations.
#include "time/enums.hpp"

#include <string>

#include "utils/ascii.hpp"

namespace kestrix::time {

namespace {

constexpr std::array<std::string_view, 13> kFrequencyNames{
    "NoFrequency", "Once",      "Annual",          "Semiannual", "EveryFourthMonth", "Quarterly", "Bimonthly",
    "Monthly",     "EveryFourthWeek", "Biweekly", "Weekly",     "Daily",            "OtherFrequency"};
constexpr std::array<std::string_view, 4> kTimeUnitNames{"Days", "Weeks", "Months", "Years"};
constexpr std::array<std::string_view, 7> kConventionNames{
    "Following",  "ModifiedFollowing",          "Preceding", "ModifiedPreceding",
    "Unadjusted", "HalfMonthModifiedFollowing", "Nearest"};
constexpr std::array<std::string_view, 10> kRuleNames{
    "Backward",  "Forward",      "Zero",   "ThirdWednesday", "ThirdWednesdayInclusive",
    "Twentieth", "TwentiethIMM", "OldCDS", "CDS",            "CDS2015"};
constexpr std::array<std::string_view, 7> kWeekdayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                        "Thursday", "Friday", "Saturday"};

template <class E, std::size_t N>
utils::Result<E> parse_by_name(std::string_view text, const std::array<E, N>& variants,
                               const std::array<std::string_view, N>& names, std::string_view prefix) {
  for (std::size_t i = 0; i < N; ++i) {
    if (utils::equals_ignoring_ascii_case(text, names[i])) return variants[i];
  }
  std::string message(prefix);
  message += text;
  return std::unexpected(utils::KXError::invalid_value(std::move(message)));
}

}  // namespace

std::size_t index(Frequency f) noexcept {
  for (std::size_t i = 0; i < kFrequencies.size(); ++i) {
    if (kFrequencies[i] == f) return i;
  }
  return kFrequencies.size() - 1;
}

std::string_view name(Frequency f) noexcept { return kFrequencyNames[index(f)]; }
std::string_view name(TimeUnit u) noexcept { return kTimeUnitNames[static_cast<std::size_t>(u) & 3u]; }
std::string_view name(BusinessDayConvention c) noexcept {
  const auto i = static_cast<std::size_t>(c);
  return i < kConventionNames.size() ? kConventionNames[i] : std::string_view();
}
std::string_view name(DateGenerationRule r) noexcept {
  const auto i = static_cast<std::size_t>(r);
  return i < kRuleNames.size() ? kRuleNames[i] : std::string_view();
}
std::string_view name(Weekday d) noexcept {
  const auto i = static_cast<std::size_t>(d);
  return (i >= 1 && i <= 7) ? kWeekdayNames[i - 1] : std::string_view();
}

utils::Result<Frequency> parse_frequency(std::string_view text) {
  return parse_by_name(text, kFrequencies, kFrequencyNames, "Invalid frequency: ");
}
utils::Result<BusinessDayConvention> parse_business_day_convention(std::string_view text) {
  return parse_by_name(text, kBusinessDayConventions, kConventionNames, "Invalid business day convention: ");
}
utils::Result<DateGenerationRule> parse_date_generation_rule(std::string_view text) {
  return parse_by_name(text, kDateGenerationRules, kRuleNames, "Invalid date generation rule: ");
}

std::optional<Frequency> frequency_from_value(int periods_per_year) noexcept {
  for (Frequency f : kFrequencies) {
    if (value(f) == periods_per_year) return f;
  }
  return std::nullopt;
}

}  // namespace kestrix::time
