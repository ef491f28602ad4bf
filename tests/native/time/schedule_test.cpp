// The schedule builder under every date-generation rule, with stubs, month ends and its errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calendar_test_util.hpp"
#include "support/result.hpp"
#include "time/schedule.hpp"

namespace kestrix::time {
namespace {

using testing::calendar;
using testing::iso;
using BDC = BusinessDayConvention;
using Rule = DateGenerationRule;

// One generation case: `dates` is the expected schedule and `regular` holds one flag per period,
// so it has one entry fewer than `dates` (SameDay has one date and no flags). The fields after
// `regular` have defaults, so most rows stop there and get an unadjusted NullCalendar schedule
// with no stub dates.
struct ScheduleCase {
  const char* name;
  const char* effective;
  const char* termination;
  Period tenor;
  // CDS-style rules move the ends themselves: in Cds2015 an effective date of 10 Feb 2024 starts
  // the schedule on 20 Dec 2023 and termination 10 Feb 2025 becomes 20 Mar 2025;
  // ThirdWednesdayInclusive moves 1 Mar and 1 Sep 2024 to 20 Mar and 18 Sep.
  Rule rule;
  // End-of-month follows a month-end anchor: rolling back one month from 29 Feb 2024 gives 31 Jan
  // and 31 Dec instead of the 29th, and the first period from 30 Nov then counts as regular.
  bool eom;
  std::vector<const char*> dates;
  // Flag i covers the period from dates[i] to dates[i+1].
  std::vector<bool> regular;
  // Looked up by name through the test helper calendar().
  const char* calendar = "NullCalendar";
  // Adjusts generated dates, the effective date included: in AdjustedOnTarget, 30 Mar 2024 is a
  // Saturday and Following moves it to 2 Apr.
  BDC convention = BDC::Unadjusted;
  BDC termination_convention = BDC::Unadjusted;
  // Optional stub date after the effective date; nullptr leaves it unset. In FirstDateStub the
  // backward roll from termination still gives 15 Apr, so both 15 Jan to 1 Mar and 1 Mar to 15 Apr
  // are flagged irregular, while ForwardFirstDate rolls forward from the stub and flags only the
  // first period.
  const char* first = nullptr;
  // Optional stub date before termination. BackwardNextToLast rolls back from it (1 Dec, 1 Sep, 1
  // Jun, 1 Mar), leaving irregular periods at both ends; ForwardNextToLast rolls forward from the
  // effective date and then flags both 15 Oct to 30 Nov and 30 Nov to 15 Jan irregular.
  const char* next_to_last = nullptr;
};

class Generate : public ::testing::TestWithParam<ScheduleCase> {};

// Builds a schedule from every field of the row, setting the stub dates only when the row names
// them, then compares the dates and the flags.
TEST_P(Generate, DatesAndRegularity) {
  const ScheduleCase& c = GetParam();
  MakeSchedule b(iso(c.effective), iso(c.termination));
  b.with_tenor(c.tenor)
      .with_rule(c.rule)
      .with_end_of_month(c.eom)
      .with_calendar(calendar(c.calendar))
      .with_convention(c.convention)
      .with_termination_date_convention(c.termination_convention);
  if (c.first) b.with_first_date(iso(c.first));
  if (c.next_to_last) b.with_next_to_last_date(iso(c.next_to_last));
  // build is called on an rvalue, so the builder is given up here and not used afterwards.
  auto s = std::move(b).build();
  ASSERT_OK(s);
  std::vector<Date> expected;
  for (const char* d : c.dates) expected.push_back(iso(d));
  EXPECT_EQ(s->dates, expected);
  EXPECT_EQ(s->is_regular, c.regular);
}

const Period k3M{3, TimeUnit::Months};
const Period k1M{1, TimeUnit::Months};

// Backward rows roll from the termination date toward the effective date and Forward rows the
// other way: from 1 Feb 2024 to 15 Jan 2025 by 3M, Backward gives 15 Oct, 15 Jul and 15 Apr and a
// short first period, while Forward gives 1 May, 1 Aug and 1 Nov and a short last one. OldCDS
// keeps 20 Mar 2024 after a 10 Feb start but drops it after a 1 Mar start. In DailyOnWeekends the
// weekend of 2 and 3 Mar adjusts to 4 Mar, which appears once.
INSTANTIATE_TEST_SUITE_P(
    Rules, Generate,
    ::testing::Values(
        ScheduleCase{"BackwardRegular",
                     "2024-01-15",
                     "2025-01-15",
                     k3M,
                     Rule::Backward,
                     false,
                     {"2024-01-15", "2024-04-15", "2024-07-15", "2024-10-15", "2025-01-15"},
                     {true, true, true, true}},
        ScheduleCase{"BackwardShortFront",
                     "2024-02-01",
                     "2025-01-15",
                     k3M,
                     Rule::Backward,
                     false,
                     {"2024-02-01", "2024-04-15", "2024-07-15", "2024-10-15", "2025-01-15"},
                     {false, true, true, true}},
        ScheduleCase{"ForwardShortBack",
                     "2024-02-01",
                     "2025-01-15",
                     k3M,
                     Rule::Forward,
                     false,
                     {"2024-02-01", "2024-05-01", "2024-08-01", "2024-11-01", "2025-01-15"},
                     {true, true, true, false}},
        ScheduleCase{"BackwardNoMonthEnd",
                     "2023-11-30",
                     "2024-02-29",
                     k1M,
                     Rule::Backward,
                     false,
                     {"2023-11-30", "2023-12-29", "2024-01-29", "2024-02-29"},
                     {false, true, true}},
        ScheduleCase{"BackwardMonthEnd",
                     "2023-11-30",
                     "2024-02-29",
                     k1M,
                     Rule::Backward,
                     true,
                     {"2023-11-30", "2023-12-31", "2024-01-31", "2024-02-29"},
                     {true, true, true}},
        ScheduleCase{"MonthEndOnBusinessDays",
                     "2023-11-30",
                     "2024-03-31",
                     k1M,
                     Rule::Backward,
                     true,
                     {"2023-11-30", "2023-12-29", "2024-01-31", "2024-02-29", "2024-03-28"},
                     {true, true, true, true},
                     "TARGET",
                     BDC::ModifiedFollowing,
                     BDC::ModifiedFollowing},
        ScheduleCase{"ZeroTenor",
                     "2024-01-15",
                     "2025-01-15",
                     Period(0, TimeUnit::Months),
                     Rule::Backward,
                     false,
                     {"2024-01-15", "2025-01-15"},
                     {true}},
        ScheduleCase{
            "FirstDateStub",
            "2024-01-15",
            "2025-01-15",
            k3M,
            Rule::Backward,
            false,
            {"2024-01-15", "2024-03-01", "2024-04-15", "2024-07-15", "2024-10-15", "2025-01-15"},
            {false, false, true, true, true},
            "NullCalendar",
            BDC::Unadjusted,
            BDC::Unadjusted,
            "2024-03-01"},
        ScheduleCase{
            "ForwardNextToLast",
            "2024-01-15",
            "2025-01-15",
            k3M,
            Rule::Forward,
            false,
            {"2024-01-15", "2024-04-15", "2024-07-15", "2024-10-15", "2024-11-30", "2025-01-15"},
            {true, true, true, false, false},
            "NullCalendar",
            BDC::Unadjusted,
            BDC::Unadjusted,
            nullptr,
            "2024-11-30"},
        ScheduleCase{"FirstDateEqualsTermination",
                     "2024-01-15",
                     "2025-01-15",
                     k3M,
                     Rule::Backward,
                     false,
                     {"2024-01-15", "2025-01-15"},
                     {false},
                     "NullCalendar",
                     BDC::Unadjusted,
                     BDC::Unadjusted,
                     "2025-01-15"},
        ScheduleCase{"AdjustedOnTarget",
                     "2024-03-30",
                     "2024-12-30",
                     k3M,
                     Rule::Forward,
                     false,
                     {"2024-04-02", "2024-07-01", "2024-09-30", "2024-12-30"},
                     {true, true, true},
                     "TARGET",
                     BDC::Following,
                     BDC::Following},
        ScheduleCase{
            "Cds2015",
            "2024-02-10",
            "2025-02-10",
            k3M,
            Rule::CDS2015,
            false,
            {"2023-12-20", "2024-03-20", "2024-06-20", "2024-09-20", "2024-12-20", "2025-03-20"},
            {true, true, true, true, true},
            "WeekendsOnly",
            BDC::Following,
            BDC::Following},
        ScheduleCase{"OldCdsSkipsNearTwentieth",
                     "2024-03-01",
                     "2025-03-01",
                     k3M,
                     Rule::OldCDS,
                     false,
                     {"2024-03-01", "2024-06-20", "2024-09-20", "2024-12-20", "2025-03-20"},
                     {false, true, true, true},
                     "WeekendsOnly",
                     BDC::Following,
                     BDC::Unadjusted},
        ScheduleCase{"OldCdsKeepsFarTwentieth",
                     "2024-02-10",
                     "2024-09-10",
                     k3M,
                     Rule::OldCDS,
                     false,
                     {"2024-02-10", "2024-03-20", "2024-06-20", "2024-09-20"},
                     {false, true, true}},
        ScheduleCase{"Twentieth",
                     "2024-01-05",
                     "2024-06-05",
                     Period(2, TimeUnit::Months),
                     Rule::Twentieth,
                     false,
                     {"2024-01-05", "2024-01-20", "2024-03-20", "2024-05-20", "2024-06-20"},
                     {false, true, true, true}},
        ScheduleCase{"ThirdWednesday",
                     "2024-03-20",
                     "2025-03-19",
                     k3M,
                     Rule::ThirdWednesday,
                     false,
                     {"2024-03-20", "2024-06-19", "2024-09-18", "2024-12-18", "2025-03-19"},
                     {true, true, true, false}},
        ScheduleCase{"ThirdWednesdayInclusive",
                     "2024-03-01",
                     "2024-09-01",
                     k3M,
                     Rule::ThirdWednesdayInclusive,
                     false,
                     {"2024-03-20", "2024-06-19", "2024-09-18"},
                     {true, true}},
        ScheduleCase{"TwentiethImm",
                     "2024-01-05",
                     "2024-12-05",
                     k3M,
                     Rule::TwentiethIMM,
                     false,
                     {"2024-01-05", "2024-03-20", "2024-06-20", "2024-09-20", "2024-12-20"},
                     {false, true, true, true}},
        ScheduleCase{"CdsFromTwentieth",
                     "2024-03-20",
                     "2025-03-20",
                     k3M,
                     Rule::CDS,
                     false,
                     {"2024-03-20", "2024-06-20", "2024-09-20", "2024-12-20", "2025-03-20"},
                     {true, true, true, true},
                     "WeekendsOnly",
                     BDC::Following,
                     BDC::Following},
        // 20 December 2025 is a Saturday: its adjusted date is after the effective date, so the
        // schedule starts a quarter earlier; the last date stays unadjusted.
        ScheduleCase{"CdsStartsAQuarterEarlier",
                     "2025-12-20",
                     "2026-06-20",
                     k3M,
                     Rule::CDS,
                     false,
                     {"2025-09-22", "2025-12-22", "2026-03-20", "2026-06-20"},
                     {true, true, true},
                     "WeekendsOnly",
                     BDC::Following,
                     BDC::Following},
        ScheduleCase{
            "BackwardNextToLast",
            "2024-01-15",
            "2025-01-15",
            k3M,
            Rule::Backward,
            false,
            {"2024-01-15", "2024-03-01", "2024-06-01", "2024-09-01", "2024-12-01", "2025-01-15"},
            {false, true, true, true, false},
            "NullCalendar",
            BDC::Unadjusted,
            BDC::Unadjusted,
            nullptr,
            "2024-12-01"},
        ScheduleCase{"ForwardFirstDate",
                     "2024-01-15",
                     "2024-12-01",
                     k3M,
                     Rule::Forward,
                     false,
                     {"2024-01-15", "2024-03-01", "2024-06-01", "2024-09-01", "2024-12-01"},
                     {false, true, true, true},
                     "WeekendsOnly",
                     BDC::Unadjusted,
                     BDC::Unadjusted,
                     "2024-03-01"},
        ScheduleCase{
            "SameDay", "2024-03-01", "2024-03-01", k3M, Rule::Backward, false, {"2024-03-01"}, {}},
        ScheduleCase{"WeeklyForward",
                     "2024-03-01",
                     "2024-03-20",
                     Period(1, TimeUnit::Weeks),
                     Rule::Forward,
                     false,
                     {"2024-03-01", "2024-03-08", "2024-03-15", "2024-03-20"},
                     {true, true, false}},
        ScheduleCase{"DailyOnWeekends",
                     "2024-03-01",
                     "2024-03-05",
                     Period(1, TimeUnit::Days),
                     Rule::Forward,
                     false,
                     {"2024-03-01", "2024-03-04", "2024-03-05"},
                     {true, true},
                     "WeekendsOnly",
                     BDC::Following,
                     BDC::Following}),
    [](const auto& info) { return std::string(info.param.name); });

// A failing build: `make` is a capture-free lambda that returns a fresh builder with one bad
// setting, and `kind` and `message` must both match the error.
struct ErrorCase {
  const char* name;
  MakeSchedule (*make)();
  utils::ErrorKind kind;
  const char* message;
};

class Refuse : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Refuse, WithMessage) {
  auto s = GetParam().make().build();
  EXPECT_ERR(s, GetParam().kind, GetParam().message);
}

// A valid one-year quarterly builder; each error row changes one thing from it.
MakeSchedule base() {
  return MakeSchedule(iso("2024-01-15"), iso("2025-01-15")).with_tenor(Period(3, TimeUnit::Months));
}

// The stub-date range excludes the effective date for a first date and the termination date for a
// next-to-last date, though FirstDateEqualsTermination shows a first date may equal termination.
INSTANTIATE_TEST_SUITE_P(
    Errors, Refuse,
    ::testing::Values(
        ErrorCase{"NegativeTenor", [] { return base().with_tenor(Period(-1, TimeUnit::Months)); },
                  utils::ErrorKind::MakeScheduleErr, "non positive tenor (-1)"},
        ErrorCase{
            "FirstDateWithZero",
            [] {
              // Once frequency gives the Zero rule (see FrequencyTenors), and a first date is
              // refused under it.
              return base().with_frequency(Frequency::Once).with_first_date(iso("2024-03-01"));
            },
            utils::ErrorKind::MakeScheduleErr, "first date incompatible with date generation rule"},
        ErrorCase{"FirstDateAtEffective", [] { return base().with_first_date(iso("2024-01-15")); },
                  utils::ErrorKind::MakeScheduleErr,
                  "first date out of effective-termination date range"},
        ErrorCase{"NextToLastAtTermination",
                  [] { return base().with_next_to_last_date(iso("2025-01-15")); },
                  utils::ErrorKind::MakeScheduleErr,
                  "next to last date out of effective-termination date range"},
        ErrorCase{
            "NextToLastWithCds",
            [] { return base().with_rule(Rule::CDS).with_next_to_last_date(iso("2024-12-01")); },
            utils::ErrorKind::MakeScheduleErr,
            "next to last date incompatible with date generation rule"},
        ErrorCase{
            "FirstDateNotImm",
            [] {
              // 13 Mar 2024 is the second Wednesday, so it fails the IMM check that ThirdWednesday
              // applies to stub dates.
              return base().with_rule(Rule::ThirdWednesday).with_first_date(iso("2024-03-13"));
            },
            utils::ErrorKind::MakeScheduleErr, "first date is not an IMM date"},
        ErrorCase{"NextToLastNotImm",
                  [] {
                    // The same check applies to the next-to-last date; 11 Dec 2024 is also a
                    // second Wednesday.
                    return base()
                        .with_rule(Rule::ThirdWednesday)
                        .with_next_to_last_date(iso("2024-12-11"));
                  },
                  utils::ErrorKind::MakeScheduleErr, "next to last date is not an IMM date"},
        ErrorCase{"TwentiethWithMonthEnd",
                  [] { return base().with_rule(Rule::Twentieth).with_end_of_month(true); },
                  utils::ErrorKind::MakeScheduleErr,
                  "endOfMonth convention incompatible with date generation rule"},
        ErrorCase{"OtherFrequency", [] { return base().with_frequency(Frequency::OtherFrequency); },
                  utils::ErrorKind::MakeScheduleErr, "Invalid frequency"},
        ErrorCase{"EffectiveAfterTermination",
                  [] {
                    // The message prints both dates in ISO form.
                    return MakeSchedule(iso("2025-01-15"), iso("2024-01-15"))
                        .with_tenor(Period(3, TimeUnit::Months));
                  },
                  utils::ErrorKind::MakeScheduleErr,
                  "effective date (2025-01-15) later than termination date (2024-01-15)"},
        ErrorCase{"EmptyEffective", [] { return MakeSchedule(Date(), iso("2024-01-15")); },
                  utils::ErrorKind::MakeScheduleErr, "null effective date"},
        ErrorCase{"StepOutOfRange",
                  [] {
                    // The first step of 100000 years from 2024 passes Date::max(), and the error
                    // comes from date arithmetic, so its kind is InvalidValueErr rather than
                    // MakeScheduleErr.
                    return MakeSchedule(iso("2024-01-15"), Date::max())
                        .with_tenor(Period(100000, TimeUnit::Years))
                        .with_rule(Rule::Forward);
                  },
                  utils::ErrorKind::InvalidValueErr,
                  "Date advancement is outside the supported date range"}),
    [](const auto& info) { return std::string(info.param.name); });

// Forward accepts end-of-month, unlike Twentieth in the error table.
TEST(MakeSchedule, ForwardAcceptsMonthEnd) {
  EXPECT_OK(base().with_rule(Rule::Forward).with_end_of_month(true).build());
}

// A frequency alone sets the tenor and leaves the default Backward rule.
TEST(MakeSchedule, FrequencyTenors) {
  struct Row {
    Frequency f;
    Period tenor;
  };
  for (const Row& r : {Row{Frequency::Annual, Period(1, TimeUnit::Years)},
                       Row{Frequency::Semiannual, Period(6, TimeUnit::Months)},
                       Row{Frequency::EveryFourthMonth, Period(4, TimeUnit::Months)},
                       Row{Frequency::Quarterly, Period(3, TimeUnit::Months)},
                       Row{Frequency::Bimonthly, Period(2, TimeUnit::Months)},
                       Row{Frequency::Monthly, Period(1, TimeUnit::Months)},
                       Row{Frequency::EveryFourthWeek, Period(4, TimeUnit::Weeks)},
                       Row{Frequency::Biweekly, Period(2, TimeUnit::Weeks)},
                       Row{Frequency::Weekly, Period(1, TimeUnit::Weeks)},
                       Row{Frequency::Daily, Period(1, TimeUnit::Days)}}) {
    auto s = base().with_frequency(r.f).build();
    ASSERT_OK(s);
    EXPECT_EQ(s->tenor, r.tenor) << name(r.f);
    EXPECT_EQ(s->rule, Rule::Backward);
  }
  // Once and NoFrequency switch to the Zero rule with a zero-year tenor, so only the effective and
  // termination dates remain.
  for (Frequency f : {Frequency::Once, Frequency::NoFrequency}) {
    auto s = base().with_frequency(f).build();
    ASSERT_OK(s);
    EXPECT_EQ(s->rule, Rule::Zero);
    EXPECT_EQ(s->tenor, Period(0, TimeUnit::Years));
    EXPECT_EQ(s->dates.size(), 2u);
  }
}

// The built schedule carries the calendar, convention and end-of-month flag it was given; an unset
// first date stays empty.
TEST(MakeSchedule, ResultKeepsItsInputs) {
  auto s = base()
               .with_calendar(calendar("TARGET"))
               .with_convention(BDC::ModifiedFollowing)
               .with_end_of_month(true)
               .build();
  ASSERT_OK(s);
  EXPECT_EQ(s->calendar.impl_name(), "TARGET");
  EXPECT_EQ(s->convention, BDC::ModifiedFollowing);
  EXPECT_TRUE(s->end_of_month);
  EXPECT_TRUE(s->first_date.is_empty());
}

// A 30-year daily Forward schedule on TARGET with Following must equal the calendar's business-day
// list over the same span, so each weekend or holiday date lands on a business day already in the
// list and adds no duplicate.
TEST(MakeSchedule, LongDailyScheduleCoversEveryBusinessDay) {
  const Calendar target = calendar("TARGET");
  auto s = MakeSchedule(iso("2000-01-03"), iso("2030-01-03"))
               .with_frequency(Frequency::Daily)
               .with_calendar(target)
               .with_convention(BDC::Following)
               .with_termination_date_convention(BDC::Following)
               .with_rule(Rule::Forward)
               .build();
  ASSERT_OK(s);
  EXPECT_EQ(s->dates, target.business_day_list(iso("2000-01-03"), iso("2030-01-03")).value());
}

}  // namespace
}  // namespace kestrix::time
