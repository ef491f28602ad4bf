// The calendars of Australia, New Zealand and South Africa: single dates, the generated tables
// and year-by-year holiday sets built independently from the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>

#include "calendars_world_util.hpp"
#include "time/calendars/holiday_tables.hpp"

namespace kestrix::time {
namespace {

using testing::BusinessDay;
using testing::calendar;
using testing::date_table;
using testing::easter_sunday;
using testing::iso;
using testing::listed;
using testing::on_or_after;
using testing::weekdays_of;
using testing::WorldDay;
using testing::YearSet;
using testing::ymd;

// Settlement closes on the first Mondays of August and October (2024-08-05, 2024-10-07) while ASX
// stays open. 2020-04-27 is open because a Saturday Anzac Day gets no substitute, and 2025-01-27
// is the Monday after a Sunday 26 January.
INSTANTIATE_TEST_SUITE_P(Australia, BusinessDay,
                         ::testing::Values(WorldDay{"Australia(Settlement)", "2024-01-26", false},
                                           WorldDay{"Australia(ASX)", "2025-01-27", false},
                                           WorldDay{"Australia(Settlement)", "2020-04-27", true},
                                           WorldDay{"Australia(ASX)", "2024-06-10", false},
                                           WorldDay{"Australia(Settlement)", "2024-08-05", false},
                                           WorldDay{"Australia(ASX)", "2024-08-05", true},
                                           WorldDay{"Australia(Settlement)", "2024-10-07", false},
                                           WorldDay{"Australia(ASX)", "2024-10-07", true},
                                           WorldDay{"Australia(Settlement)", "2022-09-22", false},
                                           WorldDay{"Australia(ASX)", "2022-09-22", false}),
                         testing::world_day_name);

// Anniversary Monday is searched from 19 January for Wellington and 26 January for Auckland, so
// 2024 gives 01-22 and 01-29. 2021-02-08 closes and 2010-02-08 opens because the Waitangi
// substitute starts in 2014. 2053-06-20 is a Friday past the last Matariki entry and must be open.
INSTANTIATE_TEST_SUITE_P(NewZealand, BusinessDay,
                         ::testing::Values(WorldDay{"NewZealand(Wellington)", "2024-01-22", false},
                                           WorldDay{"NewZealand(Auckland)", "2024-01-22", true},
                                           WorldDay{"NewZealand(Wellington)", "2024-01-29", true},
                                           WorldDay{"NewZealand(Auckland)", "2024-01-29", false},
                                           WorldDay{"NewZealand(Wellington)", "2021-02-08", false},
                                           WorldDay{"NewZealand(Wellington)", "2010-02-08", true},
                                           WorldDay{"NewZealand(Auckland)", "2015-04-27", false},
                                           WorldDay{"NewZealand(Wellington)", "2023-01-02", false},
                                           WorldDay{"NewZealand(Wellington)", "2023-01-03", false},
                                           WorldDay{"NewZealand(Wellington)", "2022-01-03", false},
                                           WorldDay{"NewZealand(Wellington)", "2022-01-04", false},
                                           WorldDay{"NewZealand(Auckland)", "2024-06-28", false},
                                           WorldDay{"NewZealand(Wellington)", "2022-09-26", false},
                                           WorldDay{"NewZealand(Wellington)", "2024-06-03", false},
                                           WorldDay{"NewZealand(Wellington)", "2024-10-28", false},
                                           WorldDay{"NewZealand(Wellington)", "2053-06-20", true}),
                         testing::world_day_name);

// 2023-01-02 closes as the Monday after a Sunday New Year, but 2022-01-03 stays open because a
// Saturday holiday is not moved.
INSTANTIATE_TEST_SUITE_P(SouthAfrica, BusinessDay,
                         ::testing::Values(WorldDay{"SouthAfrica", "2023-01-02", false},
                                           WorldDay{"SouthAfrica", "2022-01-03", true},
                                           WorldDay{"SouthAfrica", "2024-05-29", false},
                                           WorldDay{"SouthAfrica", "2011-12-27", false},
                                           WorldDay{"SouthAfrica", "2024-04-01", false},
                                           WorldDay{"SouthAfrica", "2024-03-21", false}),
                         testing::world_day_name);

// A fixed date observed on the Monday after a weekend (both days) or after a Sunday only.
void add_observed(YearSet& s, Date d, bool saturday_too) {
  s.insert(d);
  // The weekend date itself stays in the set, and weekdays_of(s, y) leaves it out of the result.
  if (d.weekday() == Weekday::Sunday) s.insert(d + std::int64_t{1});
  if (saturday_too && d.weekday() == Weekday::Saturday) s.insert(d + std::int64_t{2});
}

// 25 and 26 December, each moved two days when on a weekend.
void add_christmas_pair(YearSet& s, std::int32_t y, std::uint32_t month, std::uint32_t first_day) {
  // Adding two days keeps a pair's substitutes apart. For 25 on a Saturday and 26 on a Sunday, the
  // substitutes are 27 (Monday) and 28 (Tuesday); for 25 on a Sunday, only the 27th is added.
  for (std::uint32_t day : {first_day, first_day + 1}) {
    const Date d = ymd(y, month, day);
    s.insert(d);
    if (testing::weekend(d)) s.insert(d + std::int64_t{2});
  }
}

YearSet australia_holidays(bool settlement, std::int32_t y) {
  // Both markets share Good Friday, Easter Monday, an unmoved Anzac Day and the Monday on or after
  // 8 June.
  YearSet s{easter_sunday(y) - std::int64_t{2}, easter_sunday(y) + std::int64_t{1}, ymd(y, 4, 25),
            on_or_after(ymd(y, 6, 8), Weekday::Monday)};
  add_observed(s, ymd(y, 1, 1), true);
  add_observed(s, ymd(y, 1, 26), true);
  add_christmas_pair(s, y, 12, 25);
  if (y == 2022) s.insert(ymd(2022, 9, 22));
  // Only Settlement adds the first Mondays of August and October.
  if (settlement)
    s.insert(
        {on_or_after(ymd(y, 8, 1), Weekday::Monday), on_or_after(ymd(y, 10, 1), Weekday::Monday)});
  return weekdays_of(s, y);
}

YearSet new_zealand_holidays(bool auckland, std::int32_t y) {
  // Labour Day is the Monday on or after 22 October, and the auckland flag moves the January
  // search start from 19 to 26.
  YearSet s{easter_sunday(y) - std::int64_t{2}, easter_sunday(y) + std::int64_t{1},
            on_or_after(ymd(y, 6, 1), Weekday::Monday),
            on_or_after(ymd(y, 10, 22), Weekday::Monday),
            on_or_after(ymd(y, 1, auckland ? 26 : 19), Weekday::Monday)};
  // New Year uses the same two-day shift as Christmas, so 1-2 January 2022 on a weekend gives
  // 01-03 and 01-04.
  add_christmas_pair(s, y, 1, 1);
  add_christmas_pair(s, y, 12, 25);
  for (Date d : {ymd(y, 2, 6), ymd(y, 4, 25)}) {
    // From 2014, Waitangi Day and Anzac Day move to Monday from either weekend day; before that
    // only the date itself counts.
    if (y >= 2014) {
      add_observed(s, d, true);
    } else {
      s.insert(d);
    }
  }
  // Matariki comes only from the table, so years after the table have none.
  for (Date d : date_table(calendars::tables::kNewZealandMatarikiDays, y)) s.insert(d);
  if (y == 2022) s.insert(ymd(2022, 9, 26));
  return weekdays_of(s, y);
}

YearSet south_africa_holidays(std::int32_t y) {
  YearSet s{easter_sunday(y) - std::int64_t{2}, easter_sunday(y) + std::int64_t{1}};
  // All ten fixed dates move only from Sunday to Monday; saturday_too is false.
  for (auto [m, d] : {std::pair{1u, 1u},
                      {3u, 21u},
                      {4u, 27u},
                      {5u, 1u},
                      {6u, 16u},
                      {8u, 9u},
                      {9u, 24u},
                      {12u, 16u},
                      {12u, 25u},
                      {12u, 26u}}) {
    add_observed(s, ymd(y, m, d), false);
  }
  // The special days are added only in the years the table covers.
  for (Date d : date_table(calendars::tables::kSouthAfricaSpecialDays, y)) s.insert(d);
  return weekdays_of(s, y);
}

TEST(Pacific, AgreeWithTheirRulesFrom1990To2060) {
  // bind_front fixes the flag, so every entry takes just the year, like south_africa_holidays.
  testing::expect_rules_from_1990_to_2060(
      {{"Australia(Settlement)", std::bind_front(australia_holidays, true)},
       {"Australia(ASX)", std::bind_front(australia_holidays, false)},
       {"NewZealand(Wellington)", std::bind_front(new_zealand_holidays, false)},
       {"NewZealand(Auckland)", std::bind_front(new_zealand_holidays, true)},
       {"SouthAfrica", south_africa_holidays}});
}

TEST(HolidayTables, PacificCountsAndOrder) {
  using namespace calendars::tables;
  for (const testing::TableShape& t :
       {testing::TableShape{"matariki", kNewZealandMatarikiDays, 31, 20220624u, 20520621u},
        testing::TableShape{"south africa", kSouthAfricaSpecialDays, 18, 19990602u, 20261104u}}) {
    testing::expect_table_shape(t);
  }
  // One Matariki day a year, always a Friday.
  for (std::uint32_t n : kNewZealandMatarikiDays) {
    EXPECT_EQ(testing::from_yyyymmdd(n).weekday(), Weekday::Friday) << n;
  }
}

}  // namespace
}  // namespace kestrix::time
