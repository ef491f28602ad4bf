// kestrix.Calendar and its helpers: the binding class holding one native calendar, the market
// enumeration classes of the calendars added with it, the calendar converter and the date reader
// with the calendar year range.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <nanobind/nanobind.h>

#include "common/calendar_enums.hpp"
#include "time/calendar.hpp"
#include "time/calendars/australia.hpp"
#include "time/calendars/china.hpp"
#include "time/calendars/newzealand.hpp"
#include "time/calendars/southkorea.hpp"

namespace kestrix::bindings::common::enums {

struct AustraliaMarket : NativeOrder<::kestrix::time::calendars::australia::Market> {
  static constexpr const char* kName = "AustraliaMarket";
  static constexpr const char* kDoc = "Australia calendar market.";
  static constexpr const char* kParseDoc = nullptr;
  static constexpr auto kVariants = ::kestrix::time::calendars::australia::kMarketNames;
};

struct NewZealandMarket : NativeOrder<::kestrix::time::calendars::newzealand::Market> {
  static constexpr const char* kName = "NewZealandMarket";
  static constexpr const char* kDoc = "NewZealand calendar market.";
  static constexpr const char* kParseDoc = nullptr;
  static constexpr auto kVariants = ::kestrix::time::calendars::newzealand::kMarketNames;
};

struct SouthKoreaMarket : NativeOrder<::kestrix::time::calendars::southkorea::Market> {
  static constexpr const char* kName = "SouthKoreaMarket";
  static constexpr const char* kDoc = "SouthKorea calendar market.";
  static constexpr const char* kParseDoc = nullptr;
  static constexpr auto kVariants = ::kestrix::time::calendars::southkorea::kMarketNames;
};

struct ChinaMarket : NativeOrder<::kestrix::time::calendars::china::Market> {
  static constexpr const char* kName = "ChinaMarket";
  static constexpr const char* kDoc = "China calendar market.";
  static constexpr const char* kParseDoc = nullptr;
  static constexpr auto kVariants = ::kestrix::time::calendars::china::kMarketNames;
};

}  // namespace kestrix::bindings::common::enums

namespace kestrix::bindings::time {

namespace nb = nanobind;

// The binding class of kestrix.Calendar.
struct Calendar {
  ::kestrix::time::Calendar value;
};

// A new Python calendar holding a copy of the native one.
nb::object to_python(const ::kestrix::time::Calendar& calendar);

// A date read by extract_date whose year lies in 1902 to 2198, the range in which month ends,
// holiday edits and schedules are offered.
::kestrix::time::Date calendar_date(nb::handle object);

// A calendar from its name; a name the reader does not know is NotImplementedErr with the
// reader's message.
utils::Result<::kestrix::time::Calendar> calendar_from_name(std::string_view name);

}  // namespace kestrix::bindings::time

namespace kestrix::bindings::common::conversion {

// A copy of a kestrix.Calendar's calendar, or a calendar read from its name.
::kestrix::time::Calendar extract_calendar(nanobind::handle object);

}  // namespace kestrix::bindings::common::conversion
