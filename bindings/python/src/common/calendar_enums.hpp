// The enumeration classes of calendars and day counters: DayCounter, the calendar markets and
// the joint-calendar rule, with the converter of a day counter from a value or its name.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/enums.hpp"
#include "time/calendars/brazil.hpp"
#include "time/calendars/canada.hpp"
#include "time/calendars/jointcalendar.hpp"
#include "time/calendars/unitedstates.hpp"
#include "time/daycounter.hpp"

namespace kestrix::bindings::common::enums {

// The Python order of every class here is the native declaration order.
struct DayCounter : RecordOrder<::kestrix::time::DayCounter, ::kestrix::time::DayCounter::Value> {
  // Unlike the four classes below, DayCounter names no kVariants table. Its base is RecordOrder,
  // which takes both the native class and its nested Value. It is also the only class here whose
  // kParseDoc is not null.
  static constexpr const char* kName = "DayCounter";
  static constexpr const char* kDoc = "Day count convention.";
  static constexpr const char* kParseDoc = "Parses a day counter from its name.";
};

// Each market class takes the NativeOrder base over the native enumeration and copies that
// namespace's kMarketNames into kVariants. The constexpr auto declaration keeps whatever type the
// native table has.
struct UnitedStatesMarket : NativeOrder<::kestrix::time::calendars::unitedstates::Market> {
  static constexpr const char* kName = "UnitedStatesMarket";
  static constexpr const char* kDoc = "United States calendar market.";
  // A null kParseDoc is set on every NativeOrder class here, so none of them has a parsing
  // docstring, unlike DayCounter.
  static constexpr const char* kParseDoc = nullptr;
  static constexpr auto kVariants = ::kestrix::time::calendars::unitedstates::kMarketNames;
};

struct BrazilMarket : NativeOrder<::kestrix::time::calendars::brazil::Market> {
  static constexpr const char* kName = "BrazilMarket";
  static constexpr const char* kDoc = "Brazil calendar market.";
  static constexpr const char* kParseDoc = nullptr;
  static constexpr auto kVariants = ::kestrix::time::calendars::brazil::kMarketNames;
};

struct CanadaMarket : NativeOrder<::kestrix::time::calendars::canada::Market> {
  static constexpr const char* kName = "CanadaMarket";
  static constexpr const char* kDoc = "Canada calendar market.";
  static constexpr const char* kParseDoc = nullptr;
  static constexpr auto kVariants = ::kestrix::time::calendars::canada::kMarketNames;
};

// The joint-calendar rule uses the same NativeOrder pattern as the markets, with kVariants taken
// from kJointCalendarRuleNames instead of a kMarketNames table.
struct JointCalendarRule
    : NativeOrder<::kestrix::time::calendars::jointcalendar::JointCalendarRule> {
  static constexpr const char* kName = "JointCalendarRule";
  static constexpr const char* kDoc = "Business-day combination rule for a joint calendar.";
  static constexpr const char* kParseDoc = nullptr;
  static constexpr auto kVariants =
      ::kestrix::time::calendars::jointcalendar::kJointCalendarRuleNames;
};

}  // namespace kestrix::bindings::common::enums

namespace kestrix::bindings::common::conversion {

::kestrix::time::DayCounter extract_day_counter(nanobind::handle object);

}  // namespace kestrix::bindings::common::conversion
