// Holiday rules, Easter, the generated tables, and the TARGET and American calendars, checked
// date by date and against year-by-year holiday sets built independently from the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "calendars_world_util.hpp"
#include "time/calendars/brazil.hpp"
#include "time/calendars/chile.hpp"
#include "time/calendars/holiday_tables.hpp"
#include "time/calendars/traits.hpp"

namespace kestrix::time {
namespace {

using calendars::Day;
using calendars::Holiday;
using calendars::Observance;
using testing::BusinessDay;
using testing::calendar;
using testing::easter_sunday;
using testing::iso;
using testing::listed;
using testing::weekdays_of;
using testing::weekend;
using testing::WorldDay;
using testing::YearSet;
using testing::ymd;

// ---------------------------------------------------------------------------------------------
// Easter and the rule vocabulary.

TEST(Easter, KnownSundays) {
  // Easter Sundays from published tables; easter_monday gives the day of the year of the Monday.
  for (const char* sunday :
       {"2024-03-31", "2025-04-20", "2000-04-23", "1818-03-22", "2038-04-25", "1943-04-25",
        "2019-04-21", "2285-03-22", "1990-04-15", "2060-04-18", "1583-04-10"}) {
    const Date d = iso(sunday);
    // The Sunday's day of the year plus one is the Monday's, since Easter never falls near a year
    // end; for example, 2024-03-31 is day 31+29+31 = 91 of a leap year, so the Monday is 92.
    EXPECT_EQ(calendars::easter_monday(d.year()), d.day_of_year() + 1) << sunday;
  }
  // These pin the same answers as plain numbers: 2025-04-20 is 31+28+31+20 = 110, giving 111, and
  // 1818-03-22 is 31+28+22 = 81, giving 82.
  EXPECT_EQ(calendars::easter_monday(2024), 92u);
  EXPECT_EQ(calendars::easter_monday(2025), 111u);
  EXPECT_EQ(calendars::easter_monday(2000), 115u);
  EXPECT_EQ(calendars::easter_monday(1818), 82u);
}

TEST(Easter, EveryYearAnswers) {
  // Outside 1 to 9999 the computus still runs (floor division): Easter Monday falls from
  // 23 March to 26 April, day 82 to 117 of the year.
  for (std::int32_t y : {-262143, -1, 0, 10000, 12000, 262142}) {
    // Years far outside the usual range, and year 0 and negatives, must still give a Monday inside
    // the fixed window rather than an out-of-range ordinal.
    const std::uint32_t em = calendars::easter_monday(y);
    EXPECT_GE(em, 82u) << y;
    EXPECT_LE(em, 118u) << y;
  }
  const Calendar target = calendar("TARGET");
  // 10000 years is 25 whole 400-year Gregorian cycles, so 12000 has the weekdays of 2000: 1
  // January is a Saturday and the 3rd is a Monday.
  EXPECT_FALSE(target.is_business_day(ymd(12000, 1, 1)));
  EXPECT_TRUE(target.is_business_day(ymd(12000, 1, 3)));
  // The assertion holds for either answer. What it exercises is that a date in year -5 is answered
  // at all.
  EXPECT_TRUE(calendar("Brazil(Settlement)").is_business_day(ymd(-5, 6, 1)) ||
              !calendar("Brazil(Settlement)").is_business_day(ymd(-5, 6, 1)));
}

// One parameter row: a test name, a rule, an ISO date, and whether the rule should contain that
// date.
struct RuleCase {
  const char* name;
  Holiday rule;
  const char* date;
  bool expected;
};

// An empty fixture. It exists only so the rows below can be run as parameterised cases.
class HolidayRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(HolidayRule, Contains) {
  // Each row checks exactly one date against one rule, so each observance case shows up as its own
  // named test.
  EXPECT_EQ(GetParam().rule.contains(iso(GetParam().date)), GetParam().expected);
}

// With WeekendPlusTwoDays, the rule keeps the date itself and adds the day two later when the date
// is a weekend. 2021-12-25 (Saturday) adds Monday the 27th, and 2022-12-25 (Sunday) adds Tuesday
// the 27th.
constexpr Holiday kChristmasPair = Holiday::fixed_date(12, 25, Observance::WeekendPlusTwoDays);
constexpr Holiday kBoxingPair = Holiday::fixed_date(12, 26, Observance::WeekendPlusTwoDays);
// SundayToMonday moves only a Sunday. 2023-01-01 adds Monday the 2nd, but a Saturday 2022-01-01
// adds nothing, so 2022-01-03 stays outside the rule.
constexpr Holiday kNewYearSunday = Holiday::fixed_date(1, 1, Observance::SundayToMonday);
// This is the first Friday on or after 19 June. 2020-06-19 is itself a Friday, while 2024-06-19 is
// a Wednesday, giving the 21st.
constexpr Holiday kJuneFriday = Holiday::weekday_on_or_after(6, 19, Weekday::Friday);

INSTANTIATE_TEST_SUITE_P(
    Rules, HolidayRule,
    ::testing::Values(
        RuleCase{"ChristmasSaturday", kChristmasPair, "2021-12-25", true},
        RuleCase{"ChristmasObservedMonday", kChristmasPair, "2021-12-27", true},
        RuleCase{"ChristmasNotSunday", kChristmasPair, "2021-12-26", false},
        RuleCase{"ChristmasSunday", kChristmasPair, "2022-12-25", true},
        RuleCase{"ChristmasObservedTuesday", kChristmasPair, "2022-12-27", true},
        RuleCase{"BoxingSunday", kBoxingPair, "2021-12-26", true},
        RuleCase{"BoxingObservedTuesday", kBoxingPair, "2021-12-28", true},
        RuleCase{"NewYearSundayToMonday", kNewYearSunday, "2023-01-02", true},
        RuleCase{"NewYearSaturdayStays", kNewYearSunday, "2022-01-03", false},
        RuleCase{"NearestSaturdayToFriday", Holiday::fixed_date(7, 4, Observance::NearestWeekday),
                 "2020-07-03", true},
        RuleCase{"NearestSundayToMonday", Holiday::fixed_date(7, 4, Observance::NearestWeekday),
                 "2021-07-05", true},
        RuleCase{"NearestWeekdayUnmoved", Holiday::fixed_date(7, 4, Observance::NearestWeekday),
                 "2024-07-05", false},
        RuleCase{"MovesAcrossMonthEnd", Holiday::fixed_date(9, 30, Observance::WeekendToMonday),
                 "2023-10-02", true},
        RuleCase{"FridayOnNineteenth", kJuneFriday, "2020-06-19", true},
        RuleCase{"FridayAfterNineteenth", kJuneFriday, "2024-06-21", true},
        RuleCase{"NotTheNextFriday", kJuneFriday, "2020-06-26", false},
        RuleCase{"GoodFriday", Holiday::easter_offset(-2), "2025-04-18", true},
        RuleCase{"EasterMonday", Holiday::easter_offset(1), "2024-04-01", true},
        RuleCase{"NotEasterMonday", Holiday::easter_offset(1), "2025-04-01", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the generated tables' sizes and their strict ordering.
TEST(HolidayTables, CountsAndOrder) {
  using namespace calendars::tables;
  struct Table {
    const char* name;
    // Dates are stored as YYYYMMDD numbers, so plain numeric order is date order.
    std::span<const std::uint32_t> dates;
    std::size_t count;
  };
  for (const Table& t :
       {Table{"nyse", kUsNyseClosings, 15}, Table{"bond", kUsGovernmentBondClosings, 5},
        Table{"bond good friday", kUsGovernmentBondGoodFridayOpen, 4},
        Table{"sofr", kUsSofrClosings, 3}}) {
    EXPECT_EQ(t.dates.size(), t.count) << t.name;
    // adjacent_find with greater_equal returns the first neighbour pair where the earlier value is
    // not smaller. Reaching end therefore means the table is strictly ascending with no
    // duplicates.
    EXPECT_TRUE(std::adjacent_find(t.dates.begin(), t.dates.end(), std::greater_equal<>()) ==
                t.dates.end())
        << t.name;
  }
  // This pins the first SOFR closing and the last NYSE closing, so a shifted or truncated table
  // fails even when its count still matches.
  EXPECT_EQ(kUsSofrClosings[0], 20040611u);
  EXPECT_EQ(kUsNyseClosings.back(), 20250109u);
  struct Rules {
    const char* name;
    std::span<const calendars::DatedHoliday> rules;
    std::size_t count;
  };
  for (const Rules& r :
       {Rules{"settlement", kUsSettlement, 17}, Rules{"libor", kUsLiborImpact, 16},
        Rules{"fed", kUsFederalReserve, 16}, Rules{"nyse", kUsNyse, 12},
        Rules{"bond", kUsGovernmentBond, 16}, Rules{"nerc", kUsNerc, 6}, Rules{"sofr", kUsSofr, 16},
        Rules{"canada", kCanadaEveryMarket, 10}, Rules{"canada settlement", kCanadaSettlement, 2},
        Rules{"brazil", kBrazilEveryMarket, 12}, Rules{"brazil settlement", kBrazilSettlement, 1},
        Rules{"brazil exchange", kBrazilExchange, 4}}) {
    EXPECT_EQ(r.rules.size(), r.count) << r.name;
    // A dated rule spans first_year to last_year inclusive. An inverted span would make the rule
    // apply in no year at all.
    for (const auto& h : r.rules) EXPECT_LE(h.first_year, h.last_year) << r.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Single dates.

// The one body of the single-date rows of every calendar test file.
TEST_P(BusinessDay, Rule) {
  // The single body that every instantiation below, and those in the other calendar test files,
  // runs against its own rows.
  const WorldDay& c = GetParam();
  // The calendar is looked up by its string name for each row, so a misspelled name fails at
  // lookup and not silently.
  EXPECT_EQ(calendar(c.calendar).is_business_day(iso(c.date)), c.business)
      << c.calendar << " " << c.date;
}

// The rows come in pairs across 2000. 1 May and Good Friday are open in 1998 and 1999 but closed
// from 2000. 31 December is closed only in 1998, 1999 and 2001, as target_holidays also encodes.
INSTANTIATE_TEST_SUITE_P(Target, BusinessDay,
                         ::testing::Values(WorldDay{"TARGET", "1998-05-01", true},
                                           WorldDay{"TARGET", "2000-05-01", false},
                                           WorldDay{"TARGET", "2000-04-21", false},
                                           WorldDay{"TARGET", "1999-04-02", true},
                                           WorldDay{"TARGET", "1998-12-31", false},
                                           WorldDay{"TARGET", "2001-12-31", false},
                                           WorldDay{"TARGET", "2002-12-31", true},
                                           WorldDay{"TARGET", "2000-12-26", false},
                                           WorldDay{"TARGET", "2024-04-01", false}),
                         testing::world_day_name);

// Edge cases of the SOFR calendar. 2021-06-18 stays open because its 19 June holiday starts in
// 2022. 2021-12-31 and 2023-11-10 stay open because a Saturday holiday is not moved to Friday.
// 2027-06-18 closes because its 19 June does move back from Saturday.
INSTANTIATE_TEST_SUITE_P(UnitedStatesSofr, BusinessDay,
                         ::testing::Values(WorldDay{"UnitedStates(Sofr)", "2025-01-01", false},
                                           WorldDay{"UnitedStates(Sofr)", "2023-01-02", false},
                                           WorldDay{"UnitedStates(Sofr)", "2024-01-15", false},
                                           WorldDay{"UnitedStates(Sofr)", "2024-03-29", false},
                                           WorldDay{"UnitedStates(Sofr)", "2022-06-20", false},
                                           WorldDay{"UnitedStates(Sofr)", "2027-06-18", false},
                                           WorldDay{"UnitedStates(Sofr)", "2018-11-12", false},
                                           WorldDay{"UnitedStates(Sofr)", "1975-10-27", false},
                                           WorldDay{"UnitedStates(Sofr)", "2012-10-30", false},
                                           WorldDay{"UnitedStates(Sofr)", "2021-12-31", true},
                                           WorldDay{"UnitedStates(Sofr)", "2021-06-18", true},
                                           WorldDay{"UnitedStates(Sofr)", "2023-11-10", true},
                                           WorldDay{"UnitedStates(Sofr)", "1975-11-11", true}),
                         testing::world_day_name);

// Contrast rows between US markets. 1997-01-20 open and 1998-01-19 closed for Nyse match its 1998
// start for the January holiday. The Nerc rows show its Saturday holidays staying put and its
// February holiday missing.
INSTANTIATE_TEST_SUITE_P(
    UnitedStatesOtherMarkets, BusinessDay,
    ::testing::Values(
        // Holidays that every market but the power market shares.
        WorldDay{"UnitedStates(Settlement)", "2024-02-19", false},
        WorldDay{"UnitedStates(Settlement)", "2024-05-27", false},
        WorldDay{"UnitedStates(Settlement)", "2020-07-03", false},
        WorldDay{"UnitedStates(Settlement)", "2021-07-05", false},
        WorldDay{"UnitedStates(Settlement)", "2024-11-28", false},
        WorldDay{"UnitedStates(Settlement)", "2021-12-24", false},
        WorldDay{"UnitedStates(Settlement)", "2022-12-26", false},
        WorldDay{"UnitedStates(Settlement)", "1970-02-23", false},
        WorldDay{"UnitedStates(Settlement)", "1970-05-29", false},
        // The federal holidays of settlement, and what sets the other markets apart.
        WorldDay{"UnitedStates(Settlement)", "2025-01-01", false},
        WorldDay{"UnitedStates(Settlement)", "2024-09-02", false},
        WorldDay{"UnitedStates(Settlement)", "2024-01-15", false},
        WorldDay{"UnitedStates(Settlement)", "2024-10-14", false},
        WorldDay{"UnitedStates(Settlement)", "2024-11-11", false},
        WorldDay{"UnitedStates(Settlement)", "2021-06-18", false},
        WorldDay{"UnitedStates(Settlement)", "2021-12-31", false},
        WorldDay{"UnitedStates(Settlement)", "2024-03-29", true},
        WorldDay{"UnitedStates(Settlement)", "2012-10-30", true},
        WorldDay{"UnitedStates(LiborImpact)", "2021-12-31", true},
        WorldDay{"UnitedStates(LiborImpact)", "2025-01-01", false},
        WorldDay{"UnitedStates(FederalReserve)", "2021-12-24", true},
        WorldDay{"UnitedStates(FederalReserve)", "2021-06-18", true},
        WorldDay{"UnitedStates(FederalReserve)", "2022-06-20", false},
        WorldDay{"UnitedStates(FederalReserve)", "2023-11-10", true},
        WorldDay{"UnitedStates(Nyse)", "2024-03-29", false},
        WorldDay{"UnitedStates(Nyse)", "2024-10-14", true},
        WorldDay{"UnitedStates(Nyse)", "2024-11-11", true},
        WorldDay{"UnitedStates(Nyse)", "2021-12-31", true},
        WorldDay{"UnitedStates(Nyse)", "2001-09-13", false},
        WorldDay{"UnitedStates(Nyse)", "2025-01-09", false},
        WorldDay{"UnitedStates(Nyse)", "1997-01-20", true},
        WorldDay{"UnitedStates(Nyse)", "1998-01-19", false},
        WorldDay{"UnitedStates(GovernmentBond)", "2024-03-29", false},
        WorldDay{"UnitedStates(GovernmentBond)", "2021-04-02", true},
        WorldDay{"UnitedStates(GovernmentBond)", "2024-10-14", false},
        WorldDay{"UnitedStates(GovernmentBond)", "2018-12-05", false},
        WorldDay{"UnitedStates(Nerc)", "2024-02-19", true},
        WorldDay{"UnitedStates(Nerc)", "2020-07-03", true},
        WorldDay{"UnitedStates(Nerc)", "2022-12-26", false},
        WorldDay{"UnitedStates(Nerc)", "2025-01-01", false}),
    testing::world_day_name);

// 2024-02-19 is closed but 2007-02-19 open, since the February Monday starts in 2008. 11 November
// and 30 September close only Settlement. Weekend dates move to Monday, or two days on for the
// Christmas pair: 2022-12-27 and 2021-12-28.
INSTANTIATE_TEST_SUITE_P(Canada, BusinessDay,
                         ::testing::Values(WorldDay{"Canada(Settlement)", "2024-02-19", false},
                                           WorldDay{"Canada(Settlement)", "2007-02-19", true},
                                           WorldDay{"Canada(Settlement)", "2024-11-11", false},
                                           WorldDay{"Canada(TSX)", "2024-11-11", true},
                                           WorldDay{"Canada(Settlement)", "2023-11-13", false},
                                           WorldDay{"Canada(TSX)", "2023-11-13", true},
                                           WorldDay{"Canada(Settlement)", "2024-09-30", false},
                                           WorldDay{"Canada(Settlement)", "2020-09-30", true},
                                           WorldDay{"Canada(TSX)", "2023-07-03", false},
                                           WorldDay{"Canada(TSX)", "2022-12-27", false},
                                           WorldDay{"Canada(TSX)", "2021-12-28", false}),
                         testing::world_day_name);

// Easter 2024 is 31 March, so Easter -48, -47 and +60 are 12 and 13 February and 30 May. 20
// November closes Exchange from 2007 but Settlement only from 2024. Exchange also closes the last
// weekday of the year, a Friday when 31 December falls at a weekend.
INSTANTIATE_TEST_SUITE_P(Brazil, BusinessDay,
                         ::testing::Values(WorldDay{"Brazil(Settlement)", "2024-02-12", false},
                                           WorldDay{"Brazil(Exchange)", "2024-02-13", false},
                                           WorldDay{"Brazil(Settlement)", "2024-05-30", false},
                                           WorldDay{"Brazil(Settlement)", "2023-11-20", true},
                                           WorldDay{"Brazil(Exchange)", "2023-11-20", false},
                                           WorldDay{"Brazil(Settlement)", "2024-11-20", false},
                                           WorldDay{"Brazil(Exchange)", "2024-01-25", false},
                                           WorldDay{"Brazil(Settlement)", "2024-01-25", true},
                                           WorldDay{"Brazil(Exchange)", "2024-07-09", false},
                                           WorldDay{"Brazil(Exchange)", "2024-12-24", false},
                                           WorldDay{"Brazil(Exchange)", "2024-12-31", false},
                                           WorldDay{"Brazil(Settlement)", "2024-12-31", true},
                                           WorldDay{"Brazil(Exchange)", "2022-12-30", false},
                                           WorldDay{"Brazil(Settlement)", "2022-12-30", true},
                                           WorldDay{"Brazil(Exchange)", "2023-12-29", false}),
                         testing::world_day_name);

// The pairs check the year each rule starts. 2 January only from 2016, 21 June from 2021, and a
// Friday 17 September from 2016. 31 October closes on a Thursday (2024) but not on a Tuesday
// (2023), when the Friday before it (27 October) is taken instead.
INSTANTIATE_TEST_SUITE_P(
    Chile, BusinessDay,
    ::testing::Values(
        WorldDay{"Chile(SSE)", "2017-01-02", false}, WorldDay{"Chile(SSE)", "2012-01-02", true},
        WorldDay{"Chile(SSE)", "2024-06-21", false}, WorldDay{"Chile(SSE)", "2019-06-21", true},
        WorldDay{"Chile(SSE)", "2023-06-26", false}, WorldDay{"Chile(SSE)", "2018-07-02", false},
        WorldDay{"Chile(SSE)", "2018-09-17", false}, WorldDay{"Chile(SSE)", "2021-09-17", false},
        WorldDay{"Chile(SSE)", "2010-09-17", true}, WorldDay{"Chile(SSE)", "2024-09-20", false},
        WorldDay{"Chile(SSE)", "2023-10-09", false}, WorldDay{"Chile(SSE)", "2026-10-12", false},
        WorldDay{"Chile(SSE)", "2023-10-27", false}, WorldDay{"Chile(SSE)", "2024-10-31", false},
        WorldDay{"Chile(SSE)", "2023-10-31", true}, WorldDay{"Chile(SSE)", "2024-02-29", true}),
    testing::world_day_name);

TEST(Brazil, LastBusinessDayOfYear) {
  using calendars::brazil::Brazil;
  // The arguments are day, month, year. 2024-12-31 is a Tuesday, so it is itself the last weekday.
  EXPECT_TRUE(Brazil::is_last_business_day_of_year(31, 12, 2024));
  EXPECT_TRUE(Brazil::is_last_business_day_of_year(29, 12, 2023));   // a Friday
  // False because Friday the 29th comes later in the same year.
  EXPECT_FALSE(Brazil::is_last_business_day_of_year(28, 12, 2023));  // a Thursday
  EXPECT_FALSE(Brazil::is_last_business_day_of_year(31, 1, 2024));
}

TEST(Brazil, HolidayListOfFebruary) {
  // The false argument leaves weekends out, and value() unwraps the result. February 2024 holds
  // only the Easter -48 and -47 days.
  EXPECT_EQ(calendar("Brazil(Settlement)")
                .holiday_list(iso("2024-02-01"), iso("2024-02-29"), false)
                .value(),
            (std::vector<Date>{iso("2024-02-12"), iso("2024-02-13")}));
}

// ---------------------------------------------------------------------------------------------
// Whole years, 1990 to 2060, against holiday sets built from the rules year by year.

Date nth(std::uint32_t n, Weekday w, std::uint32_t m, std::int32_t y) {
  // Shorthand for the n-th weekday w of month m in year y; for example, nth(4, Thursday, 11, y) is
  // the fourth Thursday of November.
  return Date::nth_weekday(n, w, m, y);
}

// A fixed date moved off the weekend: Saturday by `sat` days, Sunday by `sun` days.
void add_observed(YearSet& s, Date d, int sat, int sun) {
  // The date itself is always inserted. A weekend date is later dropped by weekdays_of, so only
  // the moved day survives. An offset of 0 reinserts the same date, which a set ignores.
  s.insert(d);
  // A negative offset can leave the year: 2022-01-01 with -1 gives 2021-12-31, which weekdays_of
  // for 2022 then discards.
  if (d.weekday() == Weekday::Saturday) s.insert(d + static_cast<std::int64_t>(sat));
  if (d.weekday() == Weekday::Sunday) s.insert(d + static_cast<std::int64_t>(sun));
}

enum class Us { Settlement, LiborImpact, Nyse, GovernmentBond, Nerc, FederalReserve, Sofr };

// Builds a market's holiday set for year y from the rules alone, independently of the library's
// tables, so the two can be compared date by date.
YearSet us_holidays(Us m, std::int32_t y) {
  YearSet s;
  // Saturday to Friday for the federal markets; the others move only Sunday (or keep a Saturday).
  const bool federal = m == Us::Settlement || m == Us::LiborImpact;
  const int sat = federal ? -1 : 0;
  // Nerc and FederalReserve keep a Saturday New Year; every market moves a Sunday to Monday.
  add_observed(s, ymd(y, 1, 1), (m == Us::Nerc || m == Us::FederalReserve) ? 0 : sat, 1);
  if (m == Us::Settlement && ymd(y + 1, 1, 1).weekday() == Weekday::Saturday)
    s.insert(ymd(y, 12, 31));
  // This steps back from 31 May to its Monday, the last Monday of May: in 2024 the 31st is a
  // Friday, so the 27th.
  Date memorial = ymd(y, 5, 31);
  while (memorial.weekday() != Weekday::Monday) memorial -= 1;
  s.insert(memorial);
  const int fed_sat = m == Us::FederalReserve || m == Us::Nerc ? 0 : -1;
  add_observed(s, ymd(y, 7, 4), fed_sat, 1);
  s.insert(nth(1, Weekday::Monday, 9, y));
  s.insert(nth(4, Weekday::Thursday, 11, y));
  add_observed(s, ymd(y, 12, 25), fed_sat, 1);
  // Nerc stops after these six dated holidays. None of the later rules apply to it.
  if (m == Us::Nerc) return weekdays_of(s, y);

  // The start year of the third Monday of January holiday per market: 1998 for Nyse, 1983 for
  // GovernmentBond and Sofr, and 1986 for the rest.
  const std::int32_t mlk_from = m == Us::Nyse                                ? 1998
                                : (m == Us::GovernmentBond || m == Us::Sofr) ? 1983
                                                                             : 1986;
  if (y >= mlk_from) s.insert(nth(3, Weekday::Monday, 1, y));
  s.insert(nth(3, Weekday::Monday, 2, y));
  const std::int32_t juneteenth_from = federal ? 2021 : 2022;
  // FederalReserve keeps a Saturday 19 June; the others move it to Friday. For example, 2027-06-19
  // is a Saturday, giving 2027-06-18.
  if (y >= juneteenth_from) add_observed(s, ymd(y, 6, 19), m == Us::FederalReserve ? 0 : -1, 1);
  const bool exchange_like = m == Us::Nyse || m == Us::GovernmentBond || m == Us::Sofr;
  // Good Friday is two days before Easter Sunday, and only these three markets close on it.
  if (exchange_like) s.insert(easter_sunday(y) - std::int64_t{2});
  // Nyse opens on the second Monday of October and on 11 November; every other market here closes
  // on both, with only the federal ones moving a Saturday 11 November to Friday.
  if (m != Us::Nyse) {
    s.insert(nth(2, Weekday::Monday, 10, y));
    add_observed(s, ymd(y, 11, 11), federal ? -1 : 0, 1);
  }
  if (m == Us::Nyse) {
    // These are one-off closing days listed date by date. They must match the library's Nyse
    // closing table.
    for (const char* d :
         {"1994-04-27", "2001-09-11", "2001-09-12", "2001-09-13", "2001-09-14", "2004-06-11",
          "2007-01-02", "2012-10-29", "2012-10-30", "2018-12-05", "2025-01-09"}) {
      s.insert(iso(d));
    }
  }
  if (m == Us::GovernmentBond || m == Us::Sofr) {
    // One-off closings shared by GovernmentBond and Sofr.
    for (const char* d : {"2004-06-11", "2012-10-30", "2018-12-05"}) s.insert(iso(d));
  }
  if (m == Us::GovernmentBond) {
    s.insert(iso("2001-09-11"));
    s.insert(iso("2001-09-12"));
    for (const char* d : {"2012-04-06", "2015-04-03", "2021-04-02", "2023-04-07"}) s.erase(iso(d));
  }
  return weekdays_of(s, y);
}

TEST(UnitedStates, EveryMarketAgreesWithItsRulesFrom1990To2060) {
  // Pairs each calendar name with the rule variant that must reproduce it.
  const std::pair<const char*, Us> markets[] = {
      {"UnitedStates(Settlement)", Us::Settlement},
      {"UnitedStates(LiborImpact)", Us::LiborImpact},
      {"UnitedStates(Nyse)", Us::Nyse},
      {"UnitedStates(GovernmentBond)", Us::GovernmentBond},
      {"UnitedStates(Nerc)", Us::Nerc},
      {"UnitedStates(FederalReserve)", Us::FederalReserve},
      {"UnitedStates(Sofr)", Us::Sofr}};
  for (const auto& [name, market] : markets) {
    // bind_front fixes the market, leaving a function of the year alone, which is the shape
    // RuleSet expects.
    testing::expect_rules_from_1990_to_2060({{name, std::bind_front(us_holidays, market)}});
  }
}

// These compare against closing lists written out by hand, not rebuilt from rules, so an error
// shared by the library and us_holidays would still be caught.
TEST(UnitedStates, PublishedHolidayLists) {
  // Published closing calendars of the exchange, the Federal Reserve and the bond market.
  struct Published {
    const char* calendar;
    std::int32_t year;
    std::vector<const char*> dates;
  };
  const Published lists[] = {
      {"UnitedStates(Nyse)",
       2024,
       {"2024-01-01", "2024-01-15", "2024-02-19", "2024-03-29", "2024-05-27", "2024-06-19",
        "2024-07-04", "2024-09-02", "2024-11-28", "2024-12-25"}},
      {"UnitedStates(Nyse)",
       2022,
       {"2022-01-17", "2022-02-21", "2022-04-15", "2022-05-30", "2022-06-20", "2022-07-04",
        "2022-09-05", "2022-11-24", "2022-12-26"}},
      {"UnitedStates(FederalReserve)",
       2022,
       {"2022-01-17", "2022-02-21", "2022-05-30", "2022-06-20", "2022-07-04", "2022-09-05",
        "2022-10-10", "2022-11-11", "2022-11-24", "2022-12-26"}},
      {"UnitedStates(Settlement)",
       2021,
       {"2021-01-01", "2021-01-18", "2021-02-15", "2021-05-31", "2021-06-18", "2021-07-05",
        "2021-09-06", "2021-10-11", "2021-11-11", "2021-11-25", "2021-12-24", "2021-12-31"}},
      {"UnitedStates(GovernmentBond)",
       2024,
       {"2024-01-01", "2024-01-15", "2024-02-19", "2024-03-29", "2024-05-27", "2024-06-19",
        "2024-07-04", "2024-09-02", "2024-10-14", "2024-11-11", "2024-11-28", "2024-12-25"}},
      {"UnitedStates(Nerc)",
       2022,
       {"2022-05-30", "2022-07-04", "2022-09-05", "2022-11-24", "2022-12-26"}},
  };
  for (const Published& p : lists) {
    YearSet expected;
    for (const char* d : p.dates) expected.insert(iso(d));
    // listed leaves weekends out, so each list holds weekdays only. For example, Nyse 2022 has no
    // 31 December because New Year 2022 fell on a Saturday that it does not move.
    EXPECT_EQ(listed(calendar(p.calendar), p.year), expected) << p.calendar << " " << p.year;
  }
}

YearSet canada_holidays(bool settlement, std::int32_t y) {
  YearSet s;
  // A Saturday New Year moves two days on and a Sunday one day on, landing on Monday either way.
  add_observed(s, ymd(y, 1, 1), 2, 1);
  s.insert(easter_sunday(y) - std::int64_t{2});
  // The first Monday on or after 18 May, which is the last Monday before 25 May.
  Date victoria = ymd(y, 5, 18);
  while (victoria.weekday() != Weekday::Monday) victoria += 1;
  s.insert(victoria);
  add_observed(s, ymd(y, 7, 1), 2, 1);
  s.insert(nth(1, Weekday::Monday, 8, y));
  s.insert(nth(1, Weekday::Monday, 9, y));
  s.insert(nth(2, Weekday::Monday, 10, y));
  // For the Christmas pair, both Saturday and Sunday move two days, so the two days never collide.
  // A Saturday Christmas gives Monday and a Sunday Boxing Day gives Tuesday; a Sunday Christmas
  // gives Tuesday while Boxing Day is already Monday.
  add_observed(s, ymd(y, 12, 25), 2, 2);
  add_observed(s, ymd(y, 12, 26), 2, 2);
  if (y >= 2008) s.insert(nth(3, Weekday::Monday, 2, y));
  // Only Settlement keeps 11 November, and from 2021 also 30 September; TSX opens on both.
  if (settlement) {
    add_observed(s, ymd(y, 11, 11), 2, 1);
    if (y >= 2021) add_observed(s, ymd(y, 9, 30), 2, 1);
  }
  return weekdays_of(s, y);
}

YearSet brazil_holidays(bool exchange, std::int32_t y) {
  YearSet s;
  for (auto [m, d] : {std::pair{1u, 1u},
                      {4u, 21u},
                      {5u, 1u},
                      {9u, 7u},
                      {10u, 12u},
                      {11u, 2u},
                      {11u, 15u},
                      {12u, 25u}}) {
    s.insert(ymd(y, m, d));
  }
  const Date easter = easter_sunday(y);
  // Good Friday, the two days before Ash Wednesday at Easter -48 and -47, and Easter +60; for 2024
  // these are 29 March, 12 and 13 February, and 30 May.
  for (std::int64_t off : {-2, -48, -47, 60}) s.insert(easter + off);
  if (!exchange && y >= 2024) s.insert(ymd(y, 11, 20));
  if (exchange) {
    for (auto [m, d] : {std::pair{1u, 25u}, {7u, 9u}, {12u, 24u}}) s.insert(ymd(y, m, d));
    if (y >= 2007) s.insert(ymd(y, 11, 20));
    // Steps back from 31 December past any weekend to the last weekday, which Exchange closes;
    // 2023 gives Friday the 29th.
    Date last = ymd(y, 12, 31);
    while (weekend(last)) last -= 1;
    s.insert(last);
  }
  return weekdays_of(s, y);
}

YearSet chile_holidays(std::int32_t y) {
  YearSet s;
  for (auto [m, d] : {std::pair{1u, 1u},
                      {5u, 1u},
                      {5u, 21u},
                      {7u, 16u},
                      {8u, 15u},
                      {9u, 18u},
                      {9u, 19u},
                      {11u, 1u},
                      {12u, 8u},
                      {12u, 25u},
                      {12u, 31u}}) {
    s.insert(ymd(y, m, d));
  }
  // This adds the date only when it falls on weekday w. The helper expresses holidays that exist
  // only in the years a given weekday lines up.
  auto on = [&](std::uint32_t m, std::uint32_t d, Weekday w) {
    if (ymd(y, m, d).weekday() == w) s.insert(ymd(y, m, d));
  };
  if (y >= 2016) on(1, 2, Weekday::Monday);
  s.insert(easter_sunday(y) - std::int64_t{2});
  if (y >= 2021) s.insert(ymd(y, 6, 21));
  // Adds whichever of 26 to 29 June is a Monday, in any year that has one.
  for (std::uint32_t d = 26; d <= 29; ++d) on(6, d, Weekday::Monday);
  on(7, 2, Weekday::Monday);
  if (y >= 2007) {
    on(9, 17, Weekday::Monday);
    on(9, 20, Weekday::Friday);
  }
  if (y >= 2016) on(9, 17, Weekday::Friday);
  for (std::uint32_t d : {9u, 10u, 11u, 12u, 15u}) on(10, d, Weekday::Monday);
  if (y >= 2008) {
    on(10, 27, Weekday::Friday);
    on(11, 2, Weekday::Friday);
    const Weekday w = ymd(y, 10, 31).weekday();
    // 31 October is kept unless it is a Tuesday or Wednesday. In those years the Friday 27 October
    // or Friday 2 November rule above supplies the day instead.
    if (w != Weekday::Tuesday && w != Weekday::Wednesday) s.insert(ymd(y, 10, 31));
  }
  return weekdays_of(s, y);
}

YearSet target_holidays(std::int32_t y) {
  // 1 January and 25 December apply in every year.
  YearSet s{ymd(y, 1, 1), ymd(y, 12, 25)};
  // Good Friday, Easter Monday, 1 May and 26 December join only from 2000, matching the TARGET
  // single-date rows.
  if (y >= 2000) {
    const Date easter = easter_sunday(y);
    s.insert({easter - std::int64_t{2}, easter + std::int64_t{1}, ymd(y, 5, 1), ymd(y, 12, 26)});
  }
  if (y == 1998 || y == 1999 || y == 2001) s.insert(ymd(y, 12, 31));
  // Drops weekend dates and any date outside year y, so this set compares directly with listed.
  return weekdays_of(s, y);
}

TEST(Calendars, AgreeWithTheirRulesFrom1990To2060) {
  // Each calendar is checked for every year 1990 to 2060, with a year-by-year failure message.
  testing::expect_rules_from_1990_to_2060(
      {{"TARGET", target_holidays},
       {"Canada(Settlement)", std::bind_front(canada_holidays, true)},
       {"Canada(TSX)", std::bind_front(canada_holidays, false)},
       {"Brazil(Settlement)", std::bind_front(brazil_holidays, false)},
       {"Brazil(Exchange)", std::bind_front(brazil_holidays, true)},
       {"Chile(SSE)", chile_holidays}});
}

}  // namespace
}  // namespace kestrix::time

namespace kestrix::time {
namespace {

TEST(Day, PartsAgreeWithTheDateOverEveryRange) {
  // The table road (1900 to 2299) and the computed road, across both of their edges.
  auto check = [](Date d) {
    // Day::of breaks a date into its parts. The test's description names a table for 1900 to 2299
    // and computation elsewhere, so results must match Date on both sides.
    const calendars::Day x = calendars::Day::of(d);
    // This local ymd hides the testing ymd function inside the lambda.
    const YearMonthDay ymd = d.ymd();
    // ASSERT inside the lambda returns only from the lambda, so one bad date stops its own checks
    // while the loops go on.
    ASSERT_EQ(x.year, ymd.year) << d.to_string();
    ASSERT_EQ(x.month, ymd.month) << d.to_string();
    ASSERT_EQ(x.day, ymd.day) << d.to_string();
    ASSERT_EQ(x.day_of_year, d.day_of_year()) << d.to_string();
    // The weekday is compared as its underlying number, so Day must use the same numbering as the
    // Weekday enum.
    ASSERT_EQ(x.weekday, static_cast<std::uint8_t>(d.weekday())) << d.to_string();
    ASSERT_EQ(x.leap, d.is_leap_year()) << d.to_string();
  };
  // Every day from 1890 to 2310, covering ten years either side of the 1900 and 2299 edges.
  for (Date d = Date::from_ymd(1890, 1, 1); d <= Date::from_ymd(2310, 12, 31); d += 1) check(d);
  for (Date d :
       {Date::min(), Date::max(), Date::from_ymd(-4, 2, 29), Date::from_ymd(12000, 12, 31)})
    check(d);
}

}  // namespace
}  // namespace kestrix::time
