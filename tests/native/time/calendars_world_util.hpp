// Helpers of the tests of the named calendars: single-date rows, the generated date tables and
// independently built holiday sets of a year.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <span>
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
  std::replace_if(
      s.begin(), s.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); },
      '_');
  return s;
}

// Whether the calendar named in a row agrees on the row's date. The one test body lives in
// calendars_test.cpp; each file instantiates it with its own rows.
class BusinessDay : public ::testing::TestWithParam<WorldDay> {};

using YearSet = std::set<Date>;

inline bool weekend(Date d) {
  return d.weekday() == Weekday::Saturday || d.weekday() == Weekday::Sunday;
}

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
  const auto v = c.holiday_list(ymd(y, 1, 1), ymd(y, 12, 31), false).value();
  return {v.begin(), v.end()};
}

// A date of the generated tables, written as the number YYYYMMDD.
inline Date from_yyyymmdd(std::uint32_t n) {
  return ymd(static_cast<std::int32_t>(n / 10000), n / 100 % 100, n % 100);
}

// The dates of a generated table that fall in year y.
inline YearSet date_table(std::span<const std::uint32_t> table, std::int32_t y) {
  YearSet s;
  for (std::uint32_t n : table) {
    if (static_cast<std::int32_t>(n / 10000) == y) s.insert(ymd(y, n / 100 % 100, n % 100));
  }
  return s;
}

// A generated table: its size, its first and last dates, strictly ascending.
struct TableShape {
  const char* name;
  std::span<const std::uint32_t> dates;
  std::size_t count;
  std::uint32_t first;
  std::uint32_t last;
};

inline void expect_table_shape(const TableShape& t) {
  EXPECT_EQ(t.dates.size(), t.count) << t.name;
  EXPECT_EQ(t.dates.front(), t.first) << t.name;
  EXPECT_EQ(t.dates.back(), t.last) << t.name;
  EXPECT_TRUE(std::adjacent_find(t.dates.begin(), t.dates.end(), std::greater_equal<>()) ==
              t.dates.end())
      << t.name;
}

// A named calendar and its holidays of a year, built independently from its rules.
struct RuleSet {
  const char* calendar;
  std::function<YearSet(std::int32_t)> holidays;
};

// Each calendar lists exactly the weekday holidays of its rules, every year from 1990 to 2060.
inline void expect_rules_from_1990_to_2060(std::initializer_list<RuleSet> sets) {
  for (const RuleSet& r : sets) {
    const Calendar c = calendar(r.calendar);
    for (std::int32_t y = 1990; y <= 2060; ++y) {
      EXPECT_EQ(listed(c, y), r.holidays(y)) << r.calendar << " " << y;
    }
  }
}

inline YearSet iso_set(std::initializer_list<const char*> dates) {
  YearSet s;
  for (const char* d : dates) s.insert(iso(d));
  return s;
}

}  // namespace kestrix::time::testing
