// The calendars of the United Kingdom, Switzerland, Sweden, Denmark and Norway: single dates,
// published holiday lists and year-by-year holiday sets built independently from the rules.
#include <gtest/gtest.h>

#include "calendars_world_util.hpp"
#include "time/calendars/holiday_tables.hpp"
#include "time/calendars/unitedkingdom.hpp"

namespace kestrix::time {
namespace {

using testing::BusinessDay;
using testing::calendar;
using testing::easter_sunday;
using testing::iso;
using testing::iso_set;
using testing::listed;
using testing::on_or_after;
using testing::weekdays_of;
using testing::WorldDay;
using testing::YearSet;
using testing::ymd;

// Moved and one-off bank holidays. 2020-05-04 is open because early May moved to 05-08. 2002 and
// 2022 trade the late May Monday for two June days. 2022-09-19, 2011-04-29 and 1999-12-31 are
// single extra days, and 2021-12-27/28 are Christmas substitutes.
INSTANTIATE_TEST_SUITE_P(
    UnitedKingdom, BusinessDay,
    ::testing::Values(WorldDay{"UnitedKingdom(Settlement)", "2020-05-04", true},
                      WorldDay{"UnitedKingdom(Settlement)", "2020-05-08", false},
                      WorldDay{"UnitedKingdom(Settlement)", "2023-05-01", false},
                      WorldDay{"UnitedKingdom(Settlement)", "2023-05-08", false},
                      WorldDay{"UnitedKingdom(Settlement)", "2022-05-30", true},
                      WorldDay{"UnitedKingdom(Settlement)", "2022-06-02", false},
                      WorldDay{"UnitedKingdom(Settlement)", "2022-06-03", false},
                      WorldDay{"UnitedKingdom(Settlement)", "2002-05-27", true},
                      WorldDay{"UnitedKingdom(Settlement)", "2002-06-03", false},
                      WorldDay{"UnitedKingdom(Settlement)", "2002-06-04", false},
                      WorldDay{"UnitedKingdom(Settlement)", "2022-09-19", false},
                      WorldDay{"UnitedKingdom(Settlement)", "2011-04-29", false},
                      WorldDay{"UnitedKingdom(Settlement)", "2022-01-03", false},
                      WorldDay{"UnitedKingdom(Settlement)", "2021-12-27", false},
                      WorldDay{"UnitedKingdom(Settlement)", "2021-12-28", false},
                      WorldDay{"UnitedKingdom(Settlement)", "1999-12-31", false},
                      WorldDay{"UnitedKingdom(Settlement)", "2024-08-26", false}),
    testing::world_day_name);

// Year switches in the rule functions are pinned. Sweden closes on Easter + 50 in 2004 (05-31) but
// not in 2005 (05-16), and closes on 6 June from 2005. Denmark's Easter + 26 (2024-04-26) is open
// after 2023, and its Easter + 40 is open in 2008 but closed in 2009. Norway opens on 24 December
// in 2001 and closes from 2002.
INSTANTIATE_TEST_SUITE_P(
    Nordic, BusinessDay,
    ::testing::Values(
        WorldDay{"Switzerland", "2024-01-02", false}, WorldDay{"Switzerland", "2024-08-01", false},
        WorldDay{"Sweden", "2024-06-21", false}, WorldDay{"Sweden", "2004-05-31", false},
        WorldDay{"Sweden", "2005-05-16", true}, WorldDay{"Sweden", "2005-06-06", false},
        WorldDay{"Sweden", "2024-12-24", false}, WorldDay{"Denmark", "2023-05-05", false},
        WorldDay{"Denmark", "2024-04-26", true}, WorldDay{"Denmark", "2009-05-22", false},
        WorldDay{"Denmark", "2008-05-02", true}, WorldDay{"Norway", "2001-12-24", true},
        WorldDay{"Norway", "2002-12-24", false}, WorldDay{"Norway", "2024-03-28", false}),
    testing::world_day_name);

// Exact set comparison, so a missing or extra day fails. 2022 has 06-02, 06-03 and 09-19 instead
// of a late May Monday, and 01-03 as the New Year substitute.
TEST(UnitedKingdom, PublishedBankHolidays) {
  // The bank holidays of England and Wales as published for these years.
  const Calendar uk = calendar("UnitedKingdom(Settlement)");
  EXPECT_EQ(listed(uk, 2022),
            iso_set({"2022-01-03", "2022-04-15", "2022-04-18", "2022-05-02", "2022-06-02",
                     "2022-06-03", "2022-08-29", "2022-09-19", "2022-12-26", "2022-12-27"}));
  EXPECT_EQ(listed(uk, 2024), iso_set({"2024-01-01", "2024-03-29", "2024-04-01", "2024-05-06",
                                       "2024-05-27", "2024-08-26", "2024-12-25", "2024-12-26"}));
}

// easter_monday returns a day of the year counted from 1 January as 1. 2024 gives 92, which is 1
// April in a leap year. The 82 to 118 bounds must hold even for years 0 and below.
TEST(UnitedKingdom, EasterForEveryYear) {
  // The United Kingdom computes Easter without a year bound; Easter Monday stays in its window.
  for (std::int32_t y : {-262143, -1, 0, 1, 9999, 10000, 262142}) {
    const std::uint32_t em = calendars::unitedkingdom::UnitedKingdom::easter_monday(y);
    EXPECT_GE(em, 82u) << y;
    EXPECT_LE(em, 118u) << y;
  }
  EXPECT_EQ(calendars::unitedkingdom::UnitedKingdom::easter_monday(2024), 92u);
  const Calendar uk = calendar("UnitedKingdom(Settlement)");
  // Year -100 must still produce an answer, and 1 January must not be a business day.
  EXPECT_FALSE(uk.is_business_day(ymd(-100, 1, 1)));
}

// Independent holiday sets, one function per calendar, from the published holiday laws.
YearSet uk_holidays(std::int32_t y) {
  const Date easter = easter_sunday(y);
  YearSet s{ymd(y, 1, 1),
            easter - std::int64_t{2},
            easter + std::int64_t{1},
            on_or_after(ymd(y, 8, 25), Weekday::Monday),
            ymd(y, 12, 25),
            ymd(y, 12, 26)};
  // Early May is 8 May in 1995 and 2020; in other years it is the first Monday on or after 1 May.
  s.insert((y == 1995 || y == 2020) ? ymd(y, 5, 8) : on_or_after(ymd(y, 5, 1), Weekday::Monday));
  // In these three years two June days replace the Monday on or after 25 May.
  if (y == 2002) {
    s.insert({ymd(y, 6, 3), ymd(y, 6, 4)});
  } else if (y == 2012) {
    s.insert({ymd(y, 6, 4), ymd(y, 6, 5)});
  } else if (y == 2022) {
    s.insert({ymd(y, 6, 2), ymd(y, 6, 3)});
  } else {
    s.insert(on_or_after(ymd(y, 5, 25), Weekday::Monday));
  }
  // 2 January is a Monday only when 1 January is a Sunday, and 3 January only when 1 January is a
  // Saturday, so each such Monday is the New Year substitute.
  for (Date d : {ymd(y, 1, 2), ymd(y, 1, 3)}) {
    if (d.weekday() == Weekday::Monday) s.insert(d);
  }
  // Monday or Tuesday on 27/28 December means Christmas or Boxing Day fell on a weekend. For
  // example, 25 on a Saturday gives the 27th (Monday) and the 28th (Tuesday).
  for (Date d : {ymd(y, 12, 27), ymd(y, 12, 28)}) {
    if (d.weekday() == Weekday::Monday || d.weekday() == Weekday::Tuesday) s.insert(d);
  }
  // These are inserted whatever y is, so the result depends on weekdays_of(s, y) keeping only
  // dates of year y.
  for (Date d : {ymd(1999, 12, 31), ymd(2011, 4, 29), ymd(2022, 9, 19), ymd(2023, 5, 8)})
    s.insert(d);
  return weekdays_of(s, y);
}

// Offsets count days from Easter Sunday: -3 is Thursday, -2 Good Friday, 1 Easter Monday, 39
// Ascension Day and 50 Whit Monday.
YearSet easter_days(std::int32_t y, std::initializer_list<int> offsets) {
  YearSet s;
  for (int k : offsets) s.insert(easter_sunday(y) + static_cast<std::int64_t>(k));
  return s;
}

YearSet switzerland_holidays(std::int32_t y) {
  YearSet s = easter_days(y, {-2, 1, 39, 50});
  s.insert(
      {ymd(y, 1, 1), ymd(y, 1, 2), ymd(y, 5, 1), ymd(y, 8, 1), ymd(y, 12, 25), ymd(y, 12, 26)});
  return weekdays_of(s, y);
}

YearSet sweden_holidays(std::int32_t y) {
  YearSet s = easter_days(y, {-2, 1, 39});
  s.insert({ymd(y, 1, 1), ymd(y, 1, 6), ymd(y, 5, 1), ymd(y, 12, 24), ymd(y, 12, 25),
            ymd(y, 12, 26), ymd(y, 12, 31), on_or_after(ymd(y, 6, 19), Weekday::Friday)});
  // Before 2005 the holiday is Easter + 50; from 2005 it is 6 June.
  s.insert(y < 2005 ? easter_sunday(y) + std::int64_t{50} : ymd(y, 6, 6));
  return weekdays_of(s, y);
}

YearSet denmark_holidays(std::int32_t y) {
  YearSet s = easter_days(y, {-3, -2, 1, 39, 50});
  s.insert(
      {ymd(y, 1, 1), ymd(y, 6, 5), ymd(y, 12, 24), ymd(y, 12, 25), ymd(y, 12, 26), ymd(y, 12, 31)});
  // Easter + 26, the fourth Friday after Easter, counts up to 2023; Easter + 40, the day after
  // Ascension, counts from 2009.
  if (y <= 2023) s.insert(easter_sunday(y) + std::int64_t{26});
  if (y >= 2009) s.insert(easter_sunday(y) + std::int64_t{40});
  return weekdays_of(s, y);
}

YearSet norway_holidays(std::int32_t y) {
  YearSet s = easter_days(y, {-3, -2, 1, 39, 50});
  s.insert({ymd(y, 1, 1), ymd(y, 5, 1), ymd(y, 5, 17), ymd(y, 12, 25), ymd(y, 12, 26)});
  // 24 December counts only from 2002.
  if (y >= 2002) s.insert(ymd(y, 12, 24));
  return weekdays_of(s, y);
}

TEST(Europe, AgreeWithTheirRulesFrom1990To2060) {
  // Each calendar name is paired with the rule function it must match in every year from 1990 to
  // 2060.
  testing::expect_rules_from_1990_to_2060({{"UnitedKingdom(Settlement)", uk_holidays},
                                           {"Switzerland", switzerland_holidays},
                                           {"Sweden", sweden_holidays},
                                           {"Denmark", denmark_holidays},
                                           {"Norway", norway_holidays}});
}

// Each count equals the entries used in that country's rule function, with both branches of a year
// switch counted. Sweden has 3 Easter dates, 8 fixed dates and 2 for Whit Monday or 6 June, which
// makes 13.
TEST(Europe, RuleListCounts) {
  using namespace calendars::tables;
  EXPECT_EQ(kSwitzerland.size(), 10u);
  EXPECT_EQ(kSweden.size(), 13u);
  EXPECT_EQ(kDenmark.size(), 13u);
  EXPECT_EQ(kNorway.size(), 11u);
}

// 2024-06-21 is Sweden's Midsummer Eve, a Friday. Removing it opens it, and adding it back must
// take it out of removed_holidays rather than leave it in both sets.
TEST(Europe, UserEditsMoveDatesBetweenTheSets) {
  Calendar se = calendar("Sweden");
  const Date d = ymd(2024, 6, 21);
  se.add_holiday(ymd(2024, 3, 1));
  se.remove_holiday(d);
  EXPECT_FALSE(se.is_business_day(ymd(2024, 3, 1)));
  EXPECT_TRUE(se.is_business_day(d));
  se.add_holiday(d);
  EXPECT_FALSE(se.is_business_day(d));
  EXPECT_FALSE(se.removed_holidays().contains(d));
}

}  // namespace
}  // namespace kestrix::time
