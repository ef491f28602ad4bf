// Helpers of the tests of the European, East Asian and Pacific calendars: single-date rows and
// independently built holiday sets of a year.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "calendar_test_util.hpp"
#include "time/calendars/traits.hpp"

namespace kestrix::time::testing {

struct WorldDay {
  const char* calendar;
  const char* date;
  bool business;
};

inline std::string world_day_name(const ::testing::TestParamInfo<WorldDay>& info) {
  std::string s = std::string(info.param.calendar) + "_" + info.param.date;
  std::replace_if(s.begin(), s.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
  return s;
}

using YearSet = std::set<Date>;

inline bool weekend(Date d) { return d.weekday() == Weekday::Saturday || d.weekday() == Weekday::Sunday; }

inline Date easter_sunday(std::int32_t y) {
  return ymd(y, 1, 1) + static_cast<std::int64_t>(calendars::easter_monday(y)) - 2;
}

// The first `w` on or after the date.
inline Date on_or_after(Date d, Weekday w) {
  while (d.weekday() != w) d += 1;
  return d;
}

// The weekdays of year y in the set.
inline YearSet weekdays_of(const YearSet& s, std::int32_t y) {
  YearSet out;
  for (Date d : s) {
    if (d.year() == y && !weekend(d)) out.insert(d);
  }
  return out;
}

// The holidays of year y that the calendar lists, weekends left out.
inline YearSet listed(const Calendar& c, std::int32_t y) {
  const auto v = c.holiday_list(ymd(y, 1, 1), ymd(y, 12, 31), false);
  return {v.begin(), v.end()};
}

inline YearSet iso_set(std::initializer_list<const char*> dates) {
  YearSet s;
  for (const char* d : dates) s.insert(iso(d));
  return s;
}

}  // namespace kestrix::time::testing
