// The calendar engine: adjustment, advancing, counting, lists, user-edited holidays, names and
// joint calendars.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "calendar_test_util.hpp"
#include "support/result.hpp"
#include "time/calendars/brazil.hpp"
#include "time/calendars/china.hpp"
#include "time/calendars/jointcalendar.hpp"
#include "time/calendars/target.hpp"
#include "time/calendars/unitedkingdom.hpp"
#include "time/calendars/unitedstates.hpp"
#include "time/calendars/weekendsonly.hpp"

namespace kestrix::time {
namespace {

using testing::calendar;
using testing::iso;
using BDC = BusinessDayConvention;
using calendars::jointcalendar::JointCalendar;
using calendars::jointcalendar::JointCalendarRule;

const Calendar kWeekends = calendars::weekendsonly::WeekendsOnly{};

// One row of the adjustment table: the test name, the ISO date to adjust, the convention, and the
// ISO date adjust must return.
struct AdjustCase {
  const char* name;
  const char* date;
  BDC convention;
  const char* expected;
};

// Parameterised on AdjustCase, so each table row runs as its own named test.
class Adjust : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(Adjust, WeekendsOnly) {
  const AdjustCase& c = GetParam();
  EXPECT_EQ(kWeekends.adjust(iso(c.date), c.convention), iso(c.expected));
}

// Worked rows: Saturday 31 August 2024 rolls forward to Monday 2 September under Following. Under
// ModifiedFollowing it rolls back to Friday 30 August, because Monday is in another month.
// Saturday 15 June goes to 17 June under ModifiedFollowing but to 14 June under
// HalfMonthModifiedFollowing, which keeps to its own side of mid-month. Saturday 1 June goes to 3
// June under ModifiedPreceding, because Friday 31 May is in May. The last lambda turns each row's
// name into the test name, so names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Conventions, Adjust,
    ::testing::Values(
        AdjustCase{"SatFollowing", "2024-08-31", BDC::Following, "2024-09-02"},
        AdjustCase{"SatModifiedFollowing", "2024-08-31", BDC::ModifiedFollowing, "2024-08-30"},
        AdjustCase{"SatPreceding", "2024-08-31", BDC::Preceding, "2024-08-30"},
        AdjustCase{"SatUnadjusted", "2024-08-31", BDC::Unadjusted, "2024-08-31"},
        AdjustCase{"MidMonthFollowing", "2024-06-15", BDC::Following, "2024-06-17"},
        AdjustCase{"HalfMonth", "2024-06-15", BDC::HalfMonthModifiedFollowing, "2024-06-14"},
        AdjustCase{"HalfMonthMonthEnd", "2024-08-31", BDC::HalfMonthModifiedFollowing,
                   "2024-08-30"},
        AdjustCase{"MidMonthModifiedFollowing", "2024-06-15", BDC::ModifiedFollowing, "2024-06-17"},
        AdjustCase{"ModifiedPrecedingMonthStart", "2024-06-01", BDC::ModifiedPreceding,
                   "2024-06-03"},
        AdjustCase{"NearestSaturday", "2024-06-15", BDC::Nearest, "2024-06-14"},
        AdjustCase{"NearestSunday", "2024-06-16", BDC::Nearest, "2024-06-17"},
        AdjustCase{"BusinessDayUnchanged", "2024-06-12", BDC::ModifiedPreceding, "2024-06-12"}),
    [](const auto& info) { return std::string(info.param.name); });

// Wednesday 12 June is made a holiday on a copy, so 11 and 13 June are each one day away. The
// expected result shows the tie going to the later day.
TEST(Calendar, NearestPrefersTheLaterOfTwoEquallyFarDays) {
  Calendar c = kWeekends;
  c.add_holiday(iso("2024-06-12"));
  EXPECT_EQ(c.adjust(iso("2024-06-12"), BDC::Nearest), iso("2024-06-13"));
}

TEST(Calendar, AdjustRefusesTheEmptyDate) {
  EXPECT_THROW((void)kWeekends.adjust(Date(), BDC::Following), utils::InternalError);
}

// One row of the advance table: a signed count n of the given unit, the convention, and eom, the
// month-end flag passed as advance's last argument.
struct AdvanceCase {
  const char* name;
  const char* date;
  std::int32_t n;
  TimeUnit unit;
  BDC convention;
  bool eom;
  const char* expected;
};

class Advance : public ::testing::TestWithParam<AdvanceCase> {};

// advance returns a Result, so ASSERT_OK stops the test before *r would be read from an error.
TEST_P(Advance, WeekendsOnly) {
  const AdvanceCase& c = GetParam();
  auto r = kWeekends.advance(iso(c.date), c.n, c.unit, c.convention, c.eom);
  ASSERT_OK(r);
  EXPECT_EQ(*r, iso(c.expected));
}

// Traces: with eom, 31 May plus one month becomes the last business day of June, Friday 28 June.
// Without it, 30 June is kept and then adjusted: Following gives 1 July and ModifiedFollowing
// stays in June at 28 June. Week moves ignore eom (31 May plus 7 days is 7 June). Day moves count
// business days, so Friday 14 June plus 10 is Friday 28 June whatever the convention, while zero
// days leaves Saturday 15 June as it is.
INSTANTIATE_TEST_SUITE_P(Moves, Advance,
                         ::testing::Values(
                             // 31 May is a month end and 30 June a Sunday.
                             AdvanceCase{"MonthEndRule", "2024-05-31", 1, TimeUnit::Months,
                                         BDC::Following, true, "2024-06-28"},
                             AdvanceCase{"NoMonthEndFollowing", "2024-05-31", 1, TimeUnit::Months,
                                         BDC::Following, false, "2024-07-01"},
                             AdvanceCase{"NoMonthEndModified", "2024-05-31", 1, TimeUnit::Months,
                                         BDC::ModifiedFollowing, false, "2024-06-28"},
                             AdvanceCase{"WeeksIgnoreMonthEnd", "2024-05-31", 1, TimeUnit::Weeks,
                                         BDC::Following, true, "2024-06-07"},
                             AdvanceCase{"ZeroDaysKeepsHoliday", "2024-06-15", 0, TimeUnit::Days,
                                         BDC::Following, false, "2024-06-15"},
                             AdvanceCase{"OneDayOverWeekend", "2024-06-14", 1, TimeUnit::Days,
                                         BDC::Following, false, "2024-06-17"},
                             AdvanceCase{"MinusOneDay", "2024-06-17", -1, TimeUnit::Days,
                                         BDC::Following, false, "2024-06-14"},
                             AdvanceCase{"TenBusinessDays", "2024-06-14", 10, TimeUnit::Days,
                                         BDC::Unadjusted, false, "2024-06-28"},
                             AdvanceCase{"YearsAdjusted", "2023-06-17", 1, TimeUnit::Years,
                                         BDC::Preceding, false, "2024-06-17"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both failures come back as InvalidValueErr results rather than exceptions: an empty anchor date,
// and a 400000-year move far past the dates the library supports.
TEST(Calendar, AdvanceReportsRangeErrors) {
  auto empty = kWeekends.advance(Date(), 1, TimeUnit::Days, BDC::Following, false);
  EXPECT_ERR(empty, InvalidValueErr, "Cannot advance an empty date; supply a valid anchor date");
  auto far = kWeekends.advance(iso("2024-01-01"), 400000, TimeUnit::Years, BDC::Following, false);
  EXPECT_ERR(far, InvalidValueErr, "Date advancement is outside the supported date range");
}

// The checks follow a business-day sense of month end. 30 May is not a month end because 31 May is
// still a May business day. 28 and 29 June both count, since the next business day after either is
// 1 July.
TEST(Calendar, EndOfMonth) {
  EXPECT_TRUE(kWeekends.is_end_of_month(iso("2024-05-31")));
  EXPECT_FALSE(kWeekends.is_end_of_month(iso("2024-05-30")));
  EXPECT_TRUE(kWeekends.is_end_of_month(iso("2024-06-29")));  // next business day is 1 July
  EXPECT_TRUE(kWeekends.is_end_of_month(iso("2024-06-28")));
}

// Monday 10 to Friday 14 June: 4 days with the first flag on and the second off, 5 with both, 3
// with neither. Reversing the dates negates the count (-4). One business day counts 1 with both
// flags on and 0 with the second off. A Saturday counts 0 even with both ends included.
TEST(Calendar, BusinessDaysBetween) {
  const Date mon = iso("2024-06-10");
  const Date fri = iso("2024-06-14");
  EXPECT_EQ(kWeekends.business_days_between(mon, fri, true, false), 4);
  EXPECT_EQ(kWeekends.business_days_between(mon, fri, true, true), 5);
  EXPECT_EQ(kWeekends.business_days_between(mon, fri, false, false), 3);
  EXPECT_EQ(kWeekends.business_days_between(fri, mon, true, false), -4);
  EXPECT_EQ(kWeekends.business_days_between(fri, fri, true, true), 1);
  EXPECT_EQ(kWeekends.business_days_between(fri, fri, true, false), 0);
  EXPECT_EQ(kWeekends.business_days_between(iso("2024-06-15"), iso("2024-06-15"), true, true), 0);
}

// Calendars answer from bits kept per kind and market for the dates most of them see; the kinds'
// rules answer the rest. Both must agree on every day, across the kept range's edges, whichever
// thread fills the bits first.
TEST(Calendar, KeptBusinessDaysAgreeWithTheRules) {
  using RuleFn = bool (*)(const calendars::Day&, std::uint8_t);
  // One calendar kind under test: the name it is built from, the kind's own rule function, and the
  // market number that rule takes for that name's market.
  struct Kind {
    std::string_view name;
    RuleFn rule;
    std::uint8_t market;
  };
  const std::vector<Kind> kinds = {
      {"UnitedStates(Settlement)", &calendars::unitedstates::UnitedStates::impl_is_business_day, 0},
      {"UnitedStates(NYSE)", &calendars::unitedstates::UnitedStates::impl_is_business_day, 2},
      {"UnitedStates(SOFR)", &calendars::unitedstates::UnitedStates::impl_is_business_day, 6},
      {"China(IB)", &calendars::china::China::impl_is_business_day, 1},
      {"Brazil(Exchange)", &calendars::brazil::Brazil::impl_is_business_day, 1},
      {"UnitedKingdom(Settlement)", &calendars::unitedkingdom::UnitedKingdom::impl_is_business_day,
       0},
  };
  // Span of dates compared, meant to reach past both edges of the kept bits' range on every kind.
  const Date first = testing::ymd(1895, 1, 1);
  const Date last = testing::ymd(2225, 12, 31);
  for (const Kind& kind : kinds) {
    const Calendar c = calendar(kind.name);
    // Counts the days where the calendar and the bare rule disagree. It visits every second day
    // starting phase days after first, so phases 0 and 1 between them cover each day exactly once.
    auto mismatches = [&](int phase) {
      int count = 0;
      for (Date d = first + phase; d <= last; d = d + 2)
        count += c.is_business_day(d) != kind.rule(calendars::Day::of(d), kind.market);
      return count;
    };
    int odd = 0;
    // The odd days run on a second thread while this thread walks the even days, so two threads
    // fill the same kept bits at once. odd is written only by that thread and read only after
    // join.
    std::thread other([&] { odd = mismatches(1); });
    const int even = mismatches(0);
    other.join();
    // Any disagreement on either thread fails the kind, named in the message.
    EXPECT_EQ(even + odd, 0) << kind.name;
  }
}

// With the start after the end, both lists are empty successes, not errors. value() would throw on
// an error result and fail the test.
TEST(Calendar, ListsOfAnEmptyRangeAreEmpty) {
  const Calendar target = calendars::target::TARGET{};
  EXPECT_TRUE(target.holiday_list(iso("2024-12-31"), iso("2024-01-01"), true).value().empty());
  EXPECT_TRUE(target.business_day_list(iso("2024-12-31"), iso("2024-01-01")).value().empty());
}

// A list walks every date of its range: at most 1000 years are listed, however far apart the
// dates the caller gives; a reversed range stays an empty list.
struct ListRangeCase {
  // Row label, used only as the test name.
  const char* name;
  Date from;
  Date to;
  // Whether both list calls are expected to succeed for this range.
  bool listed;
};

class CalendarListRange : public ::testing::TestWithParam<ListRangeCase> {};

// Both list kinds must succeed or fail together. On failure the holiday list's full text is
// checked, but the business-day list only by its kind code.
TEST_P(CalendarListRange, ListsAtMostAThousandYears) {
  const ListRangeCase& row = GetParam();
  const Calendar target = calendars::target::TARGET{};
  const auto holidays = target.holiday_list(row.from, row.to, true);
  const auto business = target.business_day_list(row.from, row.to);
  ASSERT_EQ(holidays.has_value(), row.listed);
  ASSERT_EQ(business.has_value(), row.listed);
  if (!row.listed) {
    EXPECT_ERR(holidays, InvalidValueErr, "calendar list ranges must span at most 1000 years");
    EXPECT_EQ(business.error().kind().first, "invalid_value");
  }
}

// Exactly 1000 years (2000-01-01 to 3000-01-01) is allowed and one day more is refused. A reversed
// range passes however far apart its ends are, because it lists nothing. About eleven years near
// the far end of the date range still lists.
INSTANTIATE_TEST_SUITE_P(
    Spans, CalendarListRange,
    ::testing::Values(ListRangeCase{"ThousandYears", iso("2000-01-01"), iso("3000-01-01"), true},
                      ListRangeCase{"OneDayMore", iso("2000-01-01"), iso("3000-01-02"), false},
                      ListRangeCase{"WholeRange", Date::from_ymd(-262000, 1, 1),
                                    Date::from_ymd(262000, 12, 31), false},
                      ListRangeCase{"Reversed", Date::from_ymd(262000, 12, 31),
                                    Date::from_ymd(-262000, 1, 1), true},
                      ListRangeCase{"NearTheEnd", Date::from_ymd(261990, 1, 1),
                                    Date::from_ymd(262000, 12, 31), true}),
    [](const auto& info) { return std::string(info.param.name); });

// 1 March 2024 is a Friday and 25 December a Wednesday. Adding one holiday and removing the other
// must move each day between the lists. With weekends included in the holiday list, the two lists
// must split all 366 days of the leap year between them, each entry agreeing with is_business_day.
TEST(Calendar, ListsFollowUserEditedHolidaysForEveryKind) {
  // Every kind builds its lists from its own business-day test, user sets included.
  for (const char* name : {"NullCalendar", "WeekendsOnly", "TARGET", "UnitedStates(Sofr)",
                           "Brazil(Settlement)", "Chile(SSE)", "Canada(TSX)"}) {
    SCOPED_TRACE(name);
    Calendar c = calendar(name);
    c.add_holiday(iso("2024-03-01"));
    c.remove_holiday(iso("2024-12-25"));
    const Date from = iso("2024-01-01");
    const Date to = iso("2024-12-31");
    const auto holidays = c.holiday_list(from, to, true).value();
    const auto business = c.business_day_list(from, to).value();
    EXPECT_EQ(holidays.size() + business.size(), 366u);
    EXPECT_TRUE(std::is_sorted(holidays.begin(), holidays.end()));
    EXPECT_TRUE(std::ranges::find(holidays, iso("2024-03-01")) != holidays.end());
    EXPECT_TRUE(std::ranges::find(business, iso("2024-12-25")) != business.end());
    for (const Date d : business) EXPECT_TRUE(c.is_business_day(d));
    for (const Date d : holidays) EXPECT_FALSE(c.is_business_day(d));
  }
}

// The added holiday is a Saturday, and with weekends left out of the list it is absent. Only the
// calendar's own 12 and 13 February entries remain.
TEST(Calendar, HolidayListWithoutWeekendsSkipsAddedSaturday) {
  Calendar c = calendar("Brazil(Settlement)");
  c.add_holiday(iso("2024-02-17"));
  const auto h = c.holiday_list(iso("2024-02-01"), iso("2024-02-29"), false).value();
  EXPECT_EQ(h, (std::vector<Date>{iso("2024-02-12"), iso("2024-02-13")}));
}

// Monday 4 March is added, removed and added again; each edit overrides the one before. A removal
// also takes the date out of the added set, and a re-add takes it out of the removed set, so the
// date is never in both.
TEST(Calendar, LaterEditWinsForEveryKind) {
  for (const char* name : {"NullCalendar", "WeekendsOnly", "TARGET", "UnitedStates(Nyse)",
                           "Brazil(Exchange)", "Chile(SSE)", "Canada(Settlement)"}) {
    SCOPED_TRACE(name);
    Calendar c = calendar(name);
    const Date d = iso("2024-03-04");
    c.add_holiday(d);
    EXPECT_FALSE(c.is_business_day(d));
    c.remove_holiday(d);
    EXPECT_TRUE(c.is_business_day(d));
    EXPECT_FALSE(c.added_holidays().contains(d));
    EXPECT_TRUE(c.removed_holidays().contains(d));
    c.add_holiday(d);
    EXPECT_FALSE(c.is_business_day(d));
    EXPECT_FALSE(c.removed_holidays().contains(d));
  }
}

// Editing the copy leaves the original unchanged, and equality counts the edit (a != b). The
// unedited original still equals a calendar parsed from the same name in lowercase.
TEST(Calendar, CopiesShareNothing) {
  Calendar a = calendar("JointCalendar(JoinHolidays,TARGET,WeekendsOnly)");
  Calendar b = a;
  b.add_holiday(iso("2024-03-04"));
  EXPECT_TRUE(a.is_business_day(iso("2024-03-04")));
  EXPECT_NE(a, b);
  EXPECT_EQ(a, calendar("jointcalendar(joinholidays,target,weekendsonly)"));
}

// A default-constructed Calendar has no weekend days at all, while kWeekends has exactly Saturday
// and Sunday.
TEST(Calendar, WeekendDays) {
  const Calendar null_calendar;
  for (Weekday w : kWeekdays) {
    EXPECT_FALSE(null_calendar.is_weekend(w));
    EXPECT_EQ(kWeekends.is_weekend(w), w == Weekday::Saturday || w == Weekday::Sunday);
  }
}

// ---------------------------------------------------------------------------------------------
// Names.

struct NameCase {
  // Name as given to try_from.
  const char* text;
  // Name impl_name must write for the parsed calendar.
  const char* written;
};

class NameRoundTrip : public ::testing::TestWithParam<NameCase> {};

// Parsing the written name again must give an equal calendar, so the written form is a fixed point
// of parse-then-write.
TEST_P(NameRoundTrip, ParsesAndWrites) {
  const NameCase& c = GetParam();
  auto cal = Calendar::try_from(c.text);
  ASSERT_OK(cal);
  EXPECT_EQ(cal->impl_name(), c.written);
  auto again = Calendar::try_from(cal->impl_name());
  ASSERT_OK(again);
  EXPECT_EQ(*again, *cal);
}

// Case does not matter on input; output has one canonical casing, e.g. "Nyse". A bare "canada"
// takes its Settlement market. Tests are named by index because the texts hold parentheses and
// commas.
INSTANTIATE_TEST_SUITE_P(
    Names, NameRoundTrip,
    ::testing::Values(
        NameCase{"TARGET", "TARGET"}, NameCase{"target", "TARGET"}, NameCase{"Target", "TARGET"},
        NameCase{"NullCalendar", "NullCalendar"}, NameCase{"weekendsonly", "WeekendsOnly"},
        NameCase{"UNITEDSTATES(NYSE)", "UnitedStates(Nyse)"},
        NameCase{"unitedstates(settlement)", "UnitedStates(Settlement)"},
        NameCase{"UnitedStates(LiborImpact)", "UnitedStates(LiborImpact)"},
        NameCase{"UnitedStates(GovernmentBond)", "UnitedStates(GovernmentBond)"},
        NameCase{"UnitedStates(Nerc)", "UnitedStates(Nerc)"},
        NameCase{"UnitedStates(FederalReserve)", "UnitedStates(FederalReserve)"},
        NameCase{"UnitedStates(Sofr)", "UnitedStates(Sofr)"},
        NameCase{"canada", "Canada(Settlement)"}, NameCase{"Canada(TSX)", "Canada(TSX)"},
        NameCase{"Brazil(Exchange)", "Brazil(Exchange)"},
        NameCase{"Brazil(Settlement)", "Brazil(Settlement)"}, NameCase{"Chile(SSE)", "Chile(SSE)"},
        NameCase{"JointCalendar(JoinBusinessDays,TARGET,Canada(Settlement))",
                 "JointCalendar(JoinBusinessDays,TARGET,Canada(Settlement))"},
        NameCase{"jointcalendar(joinbusinessdays,jointcalendar(joinholidays,target,nullcalendar),"
                 "unitedstates(sofr))",
                 "JointCalendar(JoinBusinessDays,JointCalendar(JoinHolidays,TARGET,NullCalendar),"
                 "UnitedStates(Sofr))"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A name try_from must refuse and the exact error text it must report.
struct BadName {
  const char* text;
  const char* message;
};

// Parameterised on BadName, so each refused name runs as its own indexed test.
class NameFailure : public ::testing::TestWithParam<BadName> {};

TEST_P(NameFailure, FailsWithMessage) {
  auto cal = Calendar::try_from(GetParam().text);
  EXPECT_ERR(cal, InvalidValueErr, GetParam().message);
}

// Spaces are not trimmed: " TARGET" is quoted back with both spaces. Bare UnitedStates, Chile and
// brazil are refused, unlike canada. Malformed joint text is reported lowercased as a whole. A bad
// member reports only that member's own text, e.g. " target" or the empty text between two commas.
INSTANTIATE_TEST_SUITE_P(
    Names, NameFailure,
    ::testing::Values(
        BadName{" TARGET", "Invalid calendar:  TARGET"},
        BadName{"Target ", "Invalid calendar: Target "}, BadName{"", "Invalid calendar: "},
        BadName{"UnitedStates", "Invalid calendar: UnitedStates"},
        BadName{"Chile", "Invalid calendar: Chile"}, BadName{"brazil", "Invalid calendar: brazil"},
        BadName{"jointcalendar(joinholidays,target)",
                "JointCalendar requires at least two calendars"},
        BadName{"jointcalendar(joinholidays)", "JointCalendar requires at least two calendars"},
        BadName{"jointcalendar(target,japan)",
                "Invalid joint calendar: jointcalendar(target,japan)"},
        BadName{"JOINTCALENDAR(JOINHOLIDAYS,TARGET,TARGET",
                "Invalid joint calendar: jointcalendar(joinholidays,target,target"},
        BadName{"jointcalendar()", "Invalid joint calendar: jointcalendar()"},
        BadName{"jointcalendar(", "Invalid joint calendar: jointcalendar("},
        BadName{"jointcalendar(joinholidays,target,target))",
                "Invalid joint calendar: jointcalendar(joinholidays,target,target))"},
        BadName{"jointcalendar(joinholidays,target, target)", "Invalid calendar:  target"},
        BadName{"jointcalendar(joinholidays,target,,target)", "Invalid calendar: "},
        BadName{"jointcalendar(joinholidays,foo,bar)", "Invalid calendar: foo"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Kinds outside the round-trip table must also survive parse, write and parse again; the streamed
// name shows which one failed.
TEST(CalendarNames, EveryKindParsesAndWritesBack) {
  for (const char* name : {"Japan", "Australia(ASX)", "China", "UnitedKingdom(Settlement)",
                           "SouthKorea(KRX)", "NewZealand", "Switzerland", "Norway", "Sweden",
                           "Denmark", "SouthAfrica", "JointCalendar(JoinHolidays,TARGET,Japan)"}) {
    auto cal = Calendar::try_from(name);
    ASSERT_OK(cal) << name;
    auto back = Calendar::try_from(cal->impl_name());
    ASSERT_OK(back) << cal->impl_name();
    EXPECT_EQ(*back, *cal) << name;
  }
}

// Sixteen wraps of joint calendars are accepted and a seventeenth is refused with the
// joint-calendar error. The 100000-deep text must then fail without the parser recursing that
// deep.
TEST(CalendarNames, NestingIsBounded) {
  std::string name = "target";
  for (int i = 0; i < 16; ++i) name = "jointcalendar(joinholidays," + name + ",target)";
  EXPECT_OK(Calendar::try_from(name));
  const std::string deeper = "jointcalendar(joinholidays," + name + ",target)";
  auto refused = Calendar::try_from(deeper);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Invalid joint calendar: jointcalendar("))
      << refused.error().text();
  // Far deeper text fails the same way rather than exhausting the stack.
  std::string huge;
  for (int i = 0; i < 100000; ++i) huge += "jointcalendar(joinholidays,target,";
  huge += "target" + std::string(100000, ')');
  EXPECT_FALSE(Calendar::try_from(huge));
}

// serialize writes only the calendar's name, so a calendar read back from it has no added
// holidays.
TEST(CalendarNames, UserEditsAreNotWritten) {
  Calendar c = calendars::target::TARGET{};
  c.add_holiday(iso("2024-03-01"));
  auto back = Calendar::try_from(c.serialize());
  ASSERT_OK(back);
  EXPECT_TRUE(back->added_holidays().empty());
}

// ---------------------------------------------------------------------------------------------
// Joint calendars.

TEST(JointCalendar, NeedsTwoMembers) {
  // The same two-member rule as the parser's, reached through make directly with a single member.
  auto one = JointCalendar::make({Calendar()}, JointCalendarRule::JoinHolidays);
  EXPECT_ERR(one, InvalidValueErr, "JointCalendar requires at least two calendars");
}

// With JoinHolidays a day is a weekend if any member calls it one. With JoinBusinessDays
// NullCalendar's lack of weekends wins, so Saturday 15 June is open.
TEST(JointCalendar, JoinRules) {
  const Calendar holidays = calendar("JointCalendar(JoinHolidays,NullCalendar,WeekendsOnly)");
  const Calendar business = calendar("JointCalendar(JoinBusinessDays,NullCalendar,WeekendsOnly)");
  for (Weekday w : kWeekdays) {
    EXPECT_EQ(holidays.is_weekend(w), w == Weekday::Saturday || w == Weekday::Sunday);
    EXPECT_FALSE(business.is_weekend(w));
  }
  EXPECT_FALSE(holidays.is_business_day(iso("2024-06-15")));
  EXPECT_TRUE(business.is_business_day(iso("2024-06-15")));
  // TARGET closes on 1 May, New York does not; Independence Day the reverse.
  const Calendar both = calendar("JointCalendar(JoinHolidays,TARGET,UnitedStates(Settlement))");
  const Calendar either =
      calendar("JointCalendar(JoinBusinessDays,TARGET,UnitedStates(Settlement))");
  EXPECT_FALSE(both.is_business_day(iso("2024-05-01")));
  EXPECT_FALSE(both.is_business_day(iso("2024-07-04")));
  EXPECT_TRUE(either.is_business_day(iso("2024-05-01")));
  EXPECT_TRUE(either.is_business_day(iso("2024-07-04")));
  EXPECT_FALSE(either.is_business_day(iso("2024-12-25")));
}

// The member keeps its own added holiday inside the joint calendar. The joint calendar's removal
// overrides it for the joint only, leaving the member copy's added set unchanged.
TEST(JointCalendar, MemberAndOwnEdits) {
  Calendar member = calendars::weekendsonly::WeekendsOnly{};
  member.add_holiday(iso("2024-03-04"));
  auto made = JointCalendar::make({member, Calendar(calendars::target::TARGET{})},
                                  JointCalendarRule::JoinHolidays);
  ASSERT_OK(made);
  Calendar joint(std::move(*made));
  EXPECT_FALSE(joint.is_business_day(iso("2024-03-04")));
  joint.remove_holiday(iso("2024-03-04"));
  EXPECT_TRUE(joint.is_business_day(iso("2024-03-04")));
  // joint() exposes the members; calendars()[0] is the edited WeekendsOnly copy.
  EXPECT_TRUE(joint.joint()->calendars()[0].added_holidays().contains(iso("2024-03-04")));
}

// The range Friday 14 to Monday 17 June includes both ends. TARGET has no holidays on those days,
// so the weekend days appear only when asked for, and the business-day list is just the two ends.
TEST(JointCalendar, HolidayListWeekendsByJointRule) {
  const Calendar c = calendar("JointCalendar(JoinHolidays,TARGET,WeekendsOnly)");
  const Date fri = iso("2024-06-14");
  const Date mon = iso("2024-06-17");
  EXPECT_TRUE(c.holiday_list(fri, mon, false).value().empty());
  EXPECT_EQ(c.holiday_list(fri, mon, true).value(),
            (std::vector<Date>{iso("2024-06-15"), iso("2024-06-16")}));
  EXPECT_EQ(c.business_day_list(fri, mon).value(), (std::vector<Date>{fri, mon}));
}

}  // namespace
}  // namespace kestrix::time

namespace kestrix::time {
namespace {

// A calendar's JSON form is its quoted canonical name, so added holidays are lost on a round trip.
// An unknown name fails with the kind's display prefix before the text, and a JSON number is
// refused outright.
TEST(CalendarRecord, IsTheWrittenName) {
  Calendar c = testing::calendar("JointCalendar(JoinHolidays,TARGET,UnitedStates(Nyse))");
  c.add_holiday(testing::iso("2024-03-01"));
  const std::string text = utils::record::write_json_text(c);
  EXPECT_EQ(text, "\"JointCalendar(JoinHolidays,TARGET,UnitedStates(Nyse))\"");
  auto back = utils::record::read_json_text<Calendar>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->impl_name(), c.impl_name());
  EXPECT_TRUE(back->added_holidays().empty());
  auto bad = utils::record::read_json_text<Calendar>("\"Mars\"");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Invalid value error: Invalid calendar: Mars");
  EXPECT_FALSE(utils::record::read_json_text<Calendar>("3"));
}

}  // namespace
}  // namespace kestrix::time

namespace kestrix::time {
namespace {

// The market number picks the same market as in the rule table above (2 is Nyse for UnitedStates).
// Chile with no number defaults to SSE. An unknown number for a kind, any number for TARGET, and
// JointCalendar (which needs members) all give InvalidValueErr.
TEST(Calendar, FromKind) {
  auto nyse = Calendar::from_kind(CalendarKind::UnitedStates, 2);
  ASSERT_OK(nyse);
  EXPECT_EQ(nyse->impl_name(), "UnitedStates(Nyse)");
  auto chile = Calendar::from_kind(CalendarKind::Chile);
  ASSERT_OK(chile);
  EXPECT_EQ(chile->impl_name(), "Chile(SSE)");
  EXPECT_EQ(Calendar::from_kind(CalendarKind::Brazil, 2).error().variant(),
            utils::ErrorKind::InvalidValueErr);
  EXPECT_EQ(Calendar::from_kind(CalendarKind::TARGET, 1).error().variant(),
            utils::ErrorKind::InvalidValueErr);
  EXPECT_EQ(Calendar::from_kind(CalendarKind::JointCalendar).error().variant(),
            utils::ErrorKind::InvalidValueErr);
  auto korea = Calendar::from_kind(CalendarKind::SouthKorea, 1);
  ASSERT_OK(korea);
  EXPECT_EQ(korea->impl_name(), "SouthKorea(KRX)");
}

}  // namespace
}  // namespace kestrix::time

namespace kestrix::time {
namespace {

// Invariants over many fixed pseudo-random dates of several calendars.
TEST(CalendarInvariants, AdjustAdvanceAndCount) {
  // Fixed-seed xorshift, so every run draws the same dates. next returns the state reduced modulo
  // bound.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state](std::uint64_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % bound;
  };
  const Date base = iso("1990-01-01");
  for (const char* name :
       {"TARGET", "UnitedStates(Nyse)", "Brazil(Exchange)", "Chile(SSE)", "Canada(Settlement)",
        "JointCalendar(JoinHolidays,TARGET,UnitedStates(Sofr))"}) {
    SCOPED_TRACE(name);
    const Calendar c = calendar(name);
    for (int i = 0; i < 400; ++i) {
      // Dates fall within about seventy years from 1 January 1990.
      const Date d = base + static_cast<std::int64_t>(next(70 * 366));
      // For every convention: Unadjusted returns the date unchanged. Any other must land on a
      // business day at most ten days away and leave a business day untouched.
      for (BDC conv : kBusinessDayConventions) {
        const Date a = c.adjust(d, conv);
        if (conv == BDC::Unadjusted) {
          EXPECT_EQ(a, d);
          continue;
        }
        EXPECT_TRUE(c.is_business_day(a)) << d.to_string() << " " << name;
        EXPECT_LE(std::abs(a - d), 10);
        if (c.is_business_day(d)) {
          EXPECT_EQ(a, d);
        }
      }
      // n falls in -20..19. For a nonzero n, the count from d (excluded) to the result (included)
      // must give back n, with its sign. n == 0 is skipped because d itself may be a holiday.
      const auto n = static_cast<std::int32_t>(next(40)) - 20;
      auto moved = c.advance(d, n, TimeUnit::Days, BDC::Following, false);
      ASSERT_OK(moved);
      if (n != 0) {
        EXPECT_TRUE(c.is_business_day(*moved));
        EXPECT_EQ(c.business_days_between(d, *moved, false, true), n) << d.to_string();
      }
      // A month move with the month-end flag and ModifiedFollowing must still land on a business
      // day.
      const auto months = c.advance(d, 1, TimeUnit::Months, BDC::ModifiedFollowing, true);
      ASSERT_OK(months);
      EXPECT_TRUE(c.is_business_day(*months));
    }
  }
}

TEST(CalendarInvariants, ParserNeverFailsOutsideItsErrors) {
  // Fragments glued together at random into candidate names, including spaces, empty text and
  // stray parentheses.
  const std::string pieces[] = {
      "jointcalendar(",     "joinholidays", "joinbusinessdays", ",", "(", ")",           "target",
      "unitedstates(sofr)", "japan",        "Brazil(Exchange)", " ", "",  "nullcalendar"};
  std::uint64_t state = 12345;
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    // Between 0 and 11 fragments per name.
    const int n = static_cast<int>(state % 12);
    for (int k = 0; k < n; ++k) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // The high bits of the state pick each fragment.
      text += pieces[(state >> 33) % std::size(pieces)];
    }
    // Steps the state once more per name, so that a name of zero fragments, which steps nothing
    // inside the loop, does not repeat the same count forever.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    auto c = Calendar::try_from(text);
    // Any name that parses must round-trip to an equal calendar. Any refusal must be only one of
    // the two error kinds listed below.
    if (c) {
      auto again = Calendar::try_from(c->impl_name());
      ASSERT_OK(again) << text;
      EXPECT_EQ(*again, *c);
    } else {
      const auto kind = c.error().variant();
      EXPECT_TRUE(kind == utils::ErrorKind::InvalidValueErr ||
                  kind == utils::ErrorKind::NotImplementedErr)
          << text;
    }
  }
}

}  // namespace
}  // namespace kestrix::time
