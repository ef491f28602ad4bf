// The calendars of Japan, China and South Korea: single dates, published holiday lists, the
// generated tables and the rules for the years after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>

#include "calendars_world_util.hpp"
#include "support/result.hpp"
#include "time/calendars/holiday_tables.hpp"
#include "time/calendars/japan.hpp"

namespace kestrix::time {
namespace {

using testing::BusinessDay;
using testing::calendar;
using testing::iso;
using testing::iso_set;
using testing::listed;
using testing::weekend;
using testing::WorldDay;
using testing::YearSet;
using testing::ymd;

// The flag is the expected business-day answer. 1973-02-12 and 1973-04-30 are both Mondays after a
// Sunday holiday, but only the April one is closed, so the Sunday substitute must begin between
// them. In 2020, 07-20 and 10-12 stay open while 07-23, 07-24 and 08-10 close. 2018-12-24 closes
// and 2019-12-23 stays open.
INSTANTIATE_TEST_SUITE_P(
    Japan, BusinessDay,
    ::testing::Values(
        WorldDay{"Japan", "2024-03-20", false}, WorldDay{"Japan", "2024-09-23", false},
        WorldDay{"Japan", "2019-04-30", false}, WorldDay{"Japan", "2019-05-02", false},
        WorldDay{"Japan", "2019-05-06", false}, WorldDay{"Japan", "2015-09-22", false},
        WorldDay{"Japan", "2006-05-04", false}, WorldDay{"Japan", "2008-05-06", false},
        WorldDay{"Japan", "1973-02-12", true}, WorldDay{"Japan", "1973-04-30", false},
        WorldDay{"Japan", "2024-01-02", false}, WorldDay{"Japan", "2024-12-31", false},
        WorldDay{"Japan", "2020-07-23", false}, WorldDay{"Japan", "2020-07-24", false},
        WorldDay{"Japan", "2020-08-10", false}, WorldDay{"Japan", "2020-07-20", true},
        WorldDay{"Japan", "2020-08-11", true}, WorldDay{"Japan", "2020-10-12", true},
        WorldDay{"Japan", "2018-12-24", false}, WorldDay{"Japan", "2019-12-23", true},
        WorldDay{"Japan", "1948-07-19", true}),
    testing::world_day_name);

// Sister calendars are checked on the same dates so their differences are pinned. 2004-01-17 is a
// Saturday that only China(IB) works, 2024-02-09 closes only the exchange, and 2024-12-31 closes
// KRX but not Settlement. Dates in 2027, 2030 and 2051 lie after the last table entries (2026 for
// China, 2050 for South Korea), so they reach the rules used beyond the tables.
INSTANTIATE_TEST_SUITE_P(ChinaAndKorea, BusinessDay,
                         ::testing::Values(WorldDay{"China(IB)", "2004-01-17", true},
                                           WorldDay{"China(SSE)", "2004-01-17", false},
                                           WorldDay{"China(SSE)", "2004-01-19", false},
                                           WorldDay{"China(IB)", "2004-01-19", true},
                                           WorldDay{"China(SSE)", "2024-02-09", false},
                                           WorldDay{"China(IB)", "2024-02-09", true},
                                           WorldDay{"China(SSE)", "2027-01-01", false},
                                           WorldDay{"China(IB)", "2027-01-01", false},
                                           WorldDay{"China(SSE)", "2027-02-11", true},
                                           WorldDay{"China(IB)", "2027-02-11", true},
                                           WorldDay{"SouthKorea(Settlement)", "2024-02-09", false},
                                           WorldDay{"SouthKorea(KRX)", "2024-02-09", false},
                                           WorldDay{"SouthKorea(Settlement)", "2024-12-31", true},
                                           WorldDay{"SouthKorea(KRX)", "2024-12-31", false},
                                           WorldDay{"SouthKorea(KRX)", "2023-12-29", false},
                                           WorldDay{"SouthKorea(Settlement)", "2023-12-29", true},
                                           WorldDay{"SouthKorea(KRX)", "2023-12-28", true},
                                           WorldDay{"SouthKorea(Settlement)", "2051-03-01", false},
                                           WorldDay{"SouthKorea(Settlement)", "2051-03-02", true},
                                           WorldDay{"SouthKorea(Settlement)", "1999-10-04", true},
                                           WorldDay{"SouthKorea(Settlement)", "2030-03-01", false}),
                         testing::world_day_name);

// Every expected set holds weekdays only. 2023 has no 01-01 because it is a Sunday, and 2019 lists
// 04-29 to 05-06 without the 05-04/05-05 weekend.
TEST(Japan, PublishedHolidays) {
  // National and bank holidays on weekdays, as published by the Cabinet Office and the banks.
  const Calendar jp = calendar("Japan");
  EXPECT_EQ(listed(jp, 2019),
            iso_set({"2019-01-01", "2019-01-02", "2019-01-03", "2019-01-14", "2019-02-11",
                     "2019-03-21", "2019-04-29", "2019-04-30", "2019-05-01", "2019-05-02",
                     "2019-05-03", "2019-05-06", "2019-07-15", "2019-08-12", "2019-09-16",
                     "2019-09-23", "2019-10-14", "2019-10-22", "2019-11-04", "2019-12-31"}));
  // In 2020, 07-23, 07-24 and 08-10 stand in for the usual July and October Mondays.
  EXPECT_EQ(listed(jp, 2020),
            iso_set({"2020-01-01", "2020-01-02", "2020-01-03", "2020-01-13", "2020-02-11",
                     "2020-02-24", "2020-03-20", "2020-04-29", "2020-05-04", "2020-05-05",
                     "2020-05-06", "2020-07-23", "2020-07-24", "2020-08-10", "2020-09-21",
                     "2020-09-22", "2020-11-03", "2020-11-23", "2020-12-31"}));
  EXPECT_EQ(listed(jp, 2023),
            iso_set({"2023-01-02", "2023-01-03", "2023-01-09", "2023-02-23", "2023-03-21",
                     "2023-05-03", "2023-05-04", "2023-05-05", "2023-07-17", "2023-08-11",
                     "2023-09-18", "2023-10-09", "2023-11-03", "2023-11-23"}));
  EXPECT_EQ(
      listed(jp, 2024),
      iso_set({"2024-01-01", "2024-01-02", "2024-01-03", "2024-01-08", "2024-02-12", "2024-02-23",
               "2024-03-20", "2024-04-29", "2024-05-03", "2024-05-06", "2024-07-15", "2024-08-12",
               "2024-09-16", "2024-09-23", "2024-10-14", "2024-11-04", "2024-12-31"}));
}

// Each equinox date is checked together with one neighbour: the vernal day must be a holiday and
// the next day must not be, and the autumnal day a holiday and the day before not, so an equinox
// day off by one fails. 2024-09-22 is a Sunday, so national_holiday must also answer on weekends.
// Both the Date and the calendars::Day::of call forms are used.
TEST(Japan, EquinoxesOfPublishedYears) {
  // Vernal and autumnal equinox days as announced by the national observatory.
  struct Row {
    const char* vernal;
    const char* autumnal;
  };
  for (const Row& r : {Row{"1979-03-21", "1979-09-24"}, Row{"2000-03-20", "2000-09-23"},
                       Row{"2012-03-20", "2012-09-22"}, Row{"2023-03-21", "2023-09-23"},
                       Row{"2024-03-20", "2024-09-22"}, Row{"2025-03-20", "2025-09-23"}}) {
    const Date v = iso(r.vernal);
    const Date a = iso(r.autumnal);
    EXPECT_TRUE(calendars::japan::Japan::national_holiday(v)) << r.vernal;
    EXPECT_TRUE(calendars::japan::Japan::national_holiday(calendars::Day::of(a))) << r.autumnal;
    EXPECT_FALSE(calendars::japan::Japan::national_holiday(calendars::Day::of(v + std::int64_t{1})))
        << r.vernal;
    EXPECT_FALSE(calendars::japan::Japan::national_holiday(calendars::Day::of(a - std::int64_t{1})))
        << r.autumnal;
  }
}

// Every result is discarded; the test fails only if a call crashes, asserts or does not return at
// the extremes. Date::min() + 1 is used so that d - 1 in the holiday_list call stays
// representable.
TEST(Japan, EveryYearAnswers) {
  // The equinox formula and the neighbour walks stay defined at the ends of the date range.
  const Calendar jp = calendar("Japan");
  for (Date d : {Date::min() + std::int64_t{1}, ymd(-262143, 3, 20), ymd(-1, 12, 31), ymd(0, 1, 1),
                 ymd(12000, 3, 20), ymd(262142, 9, 22), Date::max()}) {
    (void)jp.is_business_day(d);
    (void)jp.holiday_list(d - std::int64_t{1}, d, true);
  }
  // Far beyond any table, 12000-01-03 must still be closed, so the January days come from rules
  // rather than from listed years.
  EXPECT_FALSE(jp.is_business_day(ymd(12000, 1, 3)));
}

// Each year is rebuilt from the tables. Interbank holidays are kChinaHolidays plus 1 January, and
// SSE adds kChinaSseExtraHolidays on top, so SSE closes on every interbank holiday.
TEST(China, TablesAgreeWithTheCalendars) {
  using namespace calendars::tables;
  const Calendar sse = calendar("China(SSE)");
  const Calendar ib = calendar("China(IB)");
  for (std::int32_t y = 2004; y <= 2026; ++y) {
    YearSet table = testing::date_table(kChinaHolidays, y);
    table.insert(ymd(y, 1, 1));
    EXPECT_EQ(listed(ib, y), testing::weekdays_of(table, y)) << y;
    // The set is extended in place after the interbank comparison, so the two EXPECT_EQ lines
    // cannot swap order.
    for (Date d : testing::date_table(kChinaSseExtraHolidays, y)) table.insert(d);
    EXPECT_EQ(listed(sse, y), testing::weekdays_of(table, y)) << y;
  }
  // Weekend working days of the interbank market: exactly the table.
  std::vector<std::uint32_t> worked;
  // Collects every weekend date the interbank calendar treats as a business day over 2004-2026 and
  // encodes it as YYYYMMDD, e.g. 2004-01-17 becomes 20040117, for comparison with
  // kChinaIbWorkingWeekends.
  const auto business_days = ib.business_day_list(ymd(2004, 1, 1), ymd(2026, 12, 31));
  ASSERT_OK(business_days);
  for (Date d : *business_days) {
    if (weekend(d))
      worked.push_back(static_cast<std::uint32_t>(d.year() * 10000) + d.month() * 100 + d.day());
  }
  // ranges::equal compares order as well as content, so the table and the collected days must run
  // in the same date order.
  EXPECT_TRUE(std::ranges::equal(worked, kChinaIbWorkingWeekends));
}

// Settlement must match the table's weekdays exactly. KRX must match them plus one extra day,
// found by stepping back from 31 December. In 2024, 12-31 is a Tuesday not in the table, so it is
// the extra day, which agrees with the single-date cases above.
TEST(SouthKorea, TableAndYearEnd) {
  using namespace calendars::tables;
  const Calendar settlement = calendar("SouthKorea(Settlement)");
  const Calendar krx = calendar("SouthKorea(KRX)");
  for (std::int32_t y = 2004; y <= 2050; ++y) {
    const YearSet table = testing::date_table(kSouthKoreaHolidays, y);
    const YearSet weekdays = testing::weekdays_of(table, y);
    EXPECT_EQ(listed(settlement, y), weekdays) << y;
    // The exchange adds one day, its last trading day of December.
    YearSet exchange = listed(krx, y);
    // Fatal, so a wrong count stops before the erase and the set comparison.
    ASSERT_EQ(exchange.size(), weekdays.size() + 1) << y;
    Date last = ymd(y, 12, 31);
    while (weekend(last) || table.contains(last)) last -= std::int64_t{1};
    exchange.erase(last);
    EXPECT_EQ(exchange, weekdays) << y;
  }
}

// Each shape gives a label, the table, its expected entry count and the YYYYMMDD values of its
// first and last entries. For example, China has 483 entries from 20040101 to 20261007.
TEST(HolidayTables, EastAsiaCountsAndOrder) {
  using namespace calendars::tables;
  for (const testing::TableShape& t :
       {testing::TableShape{"china", kChinaHolidays, 483, 20040101u, 20261007u},
        testing::TableShape{"china ib", kChinaIbWorkingWeekends, 151, 20040117u, 20261010u},
        testing::TableShape{"china sse", kChinaSseExtraHolidays, 8, 20040119u, 20240209u},
        testing::TableShape{"south korea", kSouthKoreaHolidays, 924, 20040101u, 20501226u}}) {
    testing::expect_table_shape(t);
  }
  // Every interbank working day is a Saturday or a Sunday.
  for (std::uint32_t n : kChinaIbWorkingWeekends) {
    // from_yyyymmdd decodes each packed entry before the weekend check.
    EXPECT_TRUE(weekend(testing::from_yyyymmdd(n))) << n;
  }
}

}  // namespace
}  // namespace kestrix::time
