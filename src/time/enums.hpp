// The small enumerations of date arithmetic: payment frequencies, time units, business-day
// conventions, schedule generation rules and weekdays, with their names and text parsers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "utils/errors.hpp"
#include "utils/record.hpp"

namespace kestrix::time {

// The underlying value is the number of periods per year.
enum class Frequency : std::int16_t {
  NoFrequency = -1,
  Once = 0,
  Annual = 1,
  Semiannual = 2,
  EveryFourthMonth = 3,
  Quarterly = 4,
  Bimonthly = 6,
  Monthly = 12,
  EveryFourthWeek = 13,
  Biweekly = 26,
  Weekly = 52,
  Daily = 365,
  OtherFrequency = 999,
};

enum class TimeUnit : std::uint8_t { Days, Weeks, Months, Years };

enum class BusinessDayConvention : std::uint8_t {
  Following,
  ModifiedFollowing,
  Preceding,
  ModifiedPreceding,
  Unadjusted,
  HalfMonthModifiedFollowing,
  Nearest,
};

// Schedule code compares rules by number (a rule at or after Twentieth is one of the last five).
enum class DateGenerationRule : std::uint8_t {
  Backward,
  Forward,
  Zero,
  ThirdWednesday,
  ThirdWednesdayInclusive,
  Twentieth,
  TwentiethIMM,
  OldCDS,
  CDS,
  CDS2015,
};

// Numbered from Sunday = 1, the numbering the nth-weekday and holiday rules compute with.
enum class Weekday : std::uint8_t {
  Sunday = 1,
  Monday = 2,
  Tuesday = 3,
  Wednesday = 4,
  Thursday = 5,
  Friday = 6,
  Saturday = 7,
};

// Every variant in declaration order (the order of record names and of Python members).
inline constexpr std::array<Frequency, 13> kFrequencies{
    Frequency::NoFrequency,      Frequency::Once,      Frequency::Annual,    Frequency::Semiannual,
    Frequency::EveryFourthMonth, Frequency::Quarterly, Frequency::Bimonthly, Frequency::Monthly,
    Frequency::EveryFourthWeek,  Frequency::Biweekly,  Frequency::Weekly,    Frequency::Daily,
    Frequency::OtherFrequency};
inline constexpr std::array<TimeUnit, 4> kTimeUnits{TimeUnit::Days, TimeUnit::Weeks,
                                                    TimeUnit::Months, TimeUnit::Years};
inline constexpr std::array<BusinessDayConvention, 7> kBusinessDayConventions{
    BusinessDayConvention::Following,  BusinessDayConvention::ModifiedFollowing,
    BusinessDayConvention::Preceding,  BusinessDayConvention::ModifiedPreceding,
    BusinessDayConvention::Unadjusted, BusinessDayConvention::HalfMonthModifiedFollowing,
    BusinessDayConvention::Nearest};
inline constexpr std::array<DateGenerationRule, 10> kDateGenerationRules{
    DateGenerationRule::Backward,
    DateGenerationRule::Forward,
    DateGenerationRule::Zero,
    DateGenerationRule::ThirdWednesday,
    DateGenerationRule::ThirdWednesdayInclusive,
    DateGenerationRule::Twentieth,
    DateGenerationRule::TwentiethIMM,
    DateGenerationRule::OldCDS,
    DateGenerationRule::CDS,
    DateGenerationRule::CDS2015};
inline constexpr std::array<Weekday, 7> kWeekdays{
    Weekday::Sunday,   Weekday::Monday, Weekday::Tuesday, Weekday::Wednesday,
    Weekday::Thursday, Weekday::Friday, Weekday::Saturday};

// The names of the enumerations without a record table, in the order of the lists above (the
// weekdays also serve the text forms of dates).
inline constexpr std::array<std::string_view, 4> kTimeUnitNames{"Days", "Weeks", "Months", "Years"};
inline constexpr std::array<std::string_view, 7> kWeekdayNames{
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The number of periods per year.
[[nodiscard]] constexpr int value(Frequency f) noexcept { return static_cast<int>(f); }
// The position in declaration order (0 for NoFrequency).
[[nodiscard]] std::size_t index(Frequency f) noexcept;

// Variant names, as written in records and diagnostics.
[[nodiscard]] std::string_view name(Frequency f) noexcept;
[[nodiscard]] std::string_view name(TimeUnit u) noexcept;
[[nodiscard]] std::string_view name(BusinessDayConvention c) noexcept;
[[nodiscard]] std::string_view name(DateGenerationRule r) noexcept;
[[nodiscard]] std::string_view name(Weekday d) noexcept;

// Text parsers: ASCII A-Z are lower-cased, nothing is trimmed, and only the variant names are
// accepted; the failure message shows the text as given.
[[nodiscard]] utils::Result<Frequency> parse_frequency(std::string_view text);
[[nodiscard]] utils::Result<BusinessDayConvention> parse_business_day_convention(
    std::string_view text);
[[nodiscard]] utils::Result<DateGenerationRule> parse_date_generation_rule(std::string_view text);

// The frequency with the given number of periods per year, if any.
[[nodiscard]] std::optional<Frequency> frequency_from_value(int periods_per_year) noexcept;

}  // namespace kestrix::time

// Record forms: Frequency, BusinessDayConvention and DateGenerationRule are written as their
// variant names and read from them exactly (letter case included).
namespace kestrix::utils::record {

template <>
struct EnumTraits<time::Frequency> {
  static constexpr std::array variants{
      std::pair{std::string_view("NoFrequency"), time::Frequency::NoFrequency},
      std::pair{std::string_view("Once"), time::Frequency::Once},
      std::pair{std::string_view("Annual"), time::Frequency::Annual},
      std::pair{std::string_view("Semiannual"), time::Frequency::Semiannual},
      std::pair{std::string_view("EveryFourthMonth"), time::Frequency::EveryFourthMonth},
      std::pair{std::string_view("Quarterly"), time::Frequency::Quarterly},
      std::pair{std::string_view("Bimonthly"), time::Frequency::Bimonthly},
      std::pair{std::string_view("Monthly"), time::Frequency::Monthly},
      std::pair{std::string_view("EveryFourthWeek"), time::Frequency::EveryFourthWeek},
      std::pair{std::string_view("Biweekly"), time::Frequency::Biweekly},
      std::pair{std::string_view("Weekly"), time::Frequency::Weekly},
      std::pair{std::string_view("Daily"), time::Frequency::Daily},
      std::pair{std::string_view("OtherFrequency"), time::Frequency::OtherFrequency}};
};

template <>
struct EnumTraits<time::BusinessDayConvention> {
  using C = time::BusinessDayConvention;
  static constexpr std::array variants{
      std::pair{std::string_view("Following"), C::Following},
      std::pair{std::string_view("ModifiedFollowing"), C::ModifiedFollowing},
      std::pair{std::string_view("Preceding"), C::Preceding},
      std::pair{std::string_view("ModifiedPreceding"), C::ModifiedPreceding},
      std::pair{std::string_view("Unadjusted"), C::Unadjusted},
      std::pair{std::string_view("HalfMonthModifiedFollowing"), C::HalfMonthModifiedFollowing},
      std::pair{std::string_view("Nearest"), C::Nearest}};
};

template <>
struct EnumTraits<time::DateGenerationRule> {
  using R = time::DateGenerationRule;
  static constexpr std::array variants{
      std::pair{std::string_view("Backward"), R::Backward},
      std::pair{std::string_view("Forward"), R::Forward},
      std::pair{std::string_view("Zero"), R::Zero},
      std::pair{std::string_view("ThirdWednesday"), R::ThirdWednesday},
      std::pair{std::string_view("ThirdWednesdayInclusive"), R::ThirdWednesdayInclusive},
      std::pair{std::string_view("Twentieth"), R::Twentieth},
      std::pair{std::string_view("TwentiethIMM"), R::TwentiethIMM},
      std::pair{std::string_view("OldCDS"), R::OldCDS},
      std::pair{std::string_view("CDS"), R::CDS},
      std::pair{std::string_view("CDS2015"), R::CDS2015}};
};

// name() and the Python classes read these tables by position in the variant lists above.
static_assert([] {
  for (std::size_t i = 0; i < time::kFrequencies.size(); ++i) {
    if (EnumTraits<time::Frequency>::variants[i].second != time::kFrequencies[i]) return false;
  }
  for (std::size_t i = 0; i < time::kBusinessDayConventions.size(); ++i) {
    if (EnumTraits<time::BusinessDayConvention>::variants[i].second !=
        time::kBusinessDayConventions[i])
      return false;
    if (static_cast<std::size_t>(time::kBusinessDayConventions[i]) != i) return false;
  }
  for (std::size_t i = 0; i < time::kDateGenerationRules.size(); ++i) {
    if (EnumTraits<time::DateGenerationRule>::variants[i].second != time::kDateGenerationRules[i])
      return false;
    if (static_cast<std::size_t>(time::kDateGenerationRules[i]) != i) return false;
  }
  return true;
}());

}  // namespace kestrix::utils::record
