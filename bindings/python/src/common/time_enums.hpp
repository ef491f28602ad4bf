// The enumeration classes of the date conventions (Frequency, TimeUnit, BusinessDayConvention,
// DateGenerationRule) and their converters from a value or its name.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/enums.hpp"
#include "time/enums.hpp"

namespace kestrix::bindings::common::enums {

// Python positions and native values are linked through kFrequencies: a position indexes that
// table, and time::index gives a value's position back.
struct Frequency {
  using Native = ::kestrix::time::Frequency;
  static constexpr const char* kName = "Frequency";
  static constexpr const char* kDoc = "Payment / coupon frequency.";
  static constexpr const char* kParseDoc = "Parses a frequency from its name.";
  // The Python order is the native declaration order; the native number is periods per year.
  static constexpr auto kVariants = utils::record::variant_names<Native>();  // kFrequencies' order
  // `position` is used directly as an index into kFrequencies, so it must lie within that table's
  // size.
  static Native to_native(std::uint8_t position) { return ::kestrix::time::kFrequencies[position]; }
  static std::uint8_t from_native(Native value) {
    return static_cast<std::uint8_t>(::kestrix::time::index(value));
  }
};

// Takes to_native and from_native from NativeOrder over the native enumeration. Only the names and
// docs are given here.
struct TimeUnit : NativeOrder<::kestrix::time::TimeUnit> {
  static constexpr const char* kName = "TimeUnit";
  static constexpr const char* kDoc = "Calendar time unit.";
  static constexpr const char* kParseDoc = "Parses a time unit from its name.";
  static constexpr auto kVariants = ::kestrix::time::kTimeUnitNames;
};

struct BusinessDayConvention {
  using Native = ::kestrix::time::BusinessDayConvention;
  static constexpr const char* kName = "BusinessDayConvention";
  static constexpr const char* kDoc = "Business day adjustment convention.";
  static constexpr const char* kParseDoc = "Parses a convention from its name.";
  // HalfMonthModifiedFollowing sits third here but sixth natively.
  static constexpr std::array<std::string_view, 7> kVariants{
      "Following", "ModifiedFollowing", "HalfMonthModifiedFollowing",
      "Preceding", "ModifiedPreceding", "Unadjusted",
      "Nearest"};
  // A table in parallel with kVariants: position i is named kVariants[i] and converts to
  // kNative[i]. Both tables must be kept in the same order and length.
  static constexpr std::array<Native, 7> kNative{
      Native::Following, Native::ModifiedFollowing, Native::HalfMonthModifiedFollowing,
      Native::Preceding, Native::ModifiedPreceding, Native::Unadjusted,
      Native::Nearest};
  static Native to_native(std::uint8_t position) { return kNative[position]; }
  static std::uint8_t from_native(Native value) {
    // A linear scan over the seven entries. A native value that is not listed maps to position 0,
    // which is Following.
    for (std::uint8_t i = 0; i < kNative.size(); ++i) {
      if (kNative[i] == value) return i;
    }
    return 0;
  }
};

// Takes its names and conversions from RecordOrder over the native enumeration, so Python follows
// the record's variant order.
struct DateGenerationRule : RecordOrder<::kestrix::time::DateGenerationRule> {
  static constexpr const char* kName = "DateGenerationRule";
  static constexpr const char* kDoc = "Schedule date-generation rule.";
  static constexpr const char* kParseDoc = nullptr;
};

}  // namespace kestrix::bindings::common::enums

namespace kestrix::bindings::common::conversion {

namespace nb = nanobind;

::kestrix::time::Frequency extract_frequency(nb::handle object);
::kestrix::time::TimeUnit extract_time_unit(nb::handle object);
::kestrix::time::BusinessDayConvention extract_business_day_convention(nb::handle object);
::kestrix::time::DateGenerationRule extract_date_generation_rule(nb::handle object);

}  // namespace kestrix::bindings::common::conversion
