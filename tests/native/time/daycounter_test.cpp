// Day counts and year fractions of the six conventions, and their names.
#include <gtest/gtest.h>

#include <string>

#include "calendar_test_util.hpp"
#include "support/result.hpp"
#include "time/daycounter.hpp"

namespace kestrix::time {
namespace {

using testing::iso;

// name labels the generated test; days is the expected signed count and fraction the year
// fraction.
struct CountCase {
  const char* name;
  DayCounter::Value dc;
  const char* start;
  const char* end;
  std::int64_t days;
  double fraction;
};

class DayCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(DayCount, CountAndFraction) {
  const CountCase& c = GetParam();
  const DayCounter dc(c.dc);
  EXPECT_EQ(dc.day_count(iso(c.start), iso(c.end)), c.days);
  // Fractions come from floating division, so they are compared within 1e-12.
  EXPECT_NEAR(dc.year_fraction(iso(c.start), iso(c.end)), c.fraction, 1e-12);
}

// 2024-01-01 to 2024-07-01 is 31+29+31+30+31+30 = 182 days. The Thirty360 rows follow this rule: a
// 31st start counts as the 30th, and a 31st end counts as the 30th when the start is then the
// 30th. So January 31 or 30 to March 31 gives 60, January 29 gives 2×30 + 2 = 62, and February 28
// to March 31 gives 30 + 3 = 33. ActualActual splits by calendar year: 2020-06-30 to year end is
// 185/366, 2021 adds 1, and 2022 to June 30 is 180/365.
INSTANTIATE_TEST_SUITE_P(
    Conventions, DayCount,
    ::testing::Values(
        CountCase{"Act360", DayCounter::Actual360, "2024-01-01", "2024-07-01", 182, 182.0 / 360},
        CountCase{"Act365", DayCounter::Actual365, "2024-01-01", "2024-07-01", 182, 182.0 / 365},
        CountCase{"Act360Reversed", DayCounter::Actual360, "2024-07-01", "2024-01-01", -182,
                  -182.0 / 360},
        CountCase{"Bond31To31", DayCounter::Thirty360, "2024-01-31", "2024-03-31", 60, 60.0 / 360},
        CountCase{"Bond30To31", DayCounter::Thirty360, "2024-01-30", "2024-03-31", 60, 60.0 / 360},
        CountCase{"Bond29To31", DayCounter::Thirty360, "2024-01-29", "2024-03-31", 62, 62.0 / 360},
        CountCase{"BondFebruaryPlain", DayCounter::Thirty360, "2023-02-28", "2023-03-31", 33,
                  33.0 / 360},
        // US rule: the end of February counts as the 30th, for the end date only when the start
        // date is also the end of February.
        CountCase{"UsFebToMarch31", DayCounter::Thirty360US, "2023-02-28", "2023-03-31", 31,
                  31.0 / 360},
        CountCase{"Us31ToFebEnd", DayCounter::Thirty360US, "2024-01-31", "2024-02-29", 29,
                  29.0 / 360},
        CountCase{"UsFebEndToMarch31", DayCounter::Thirty360US, "2024-02-29", "2024-03-31", 31,
                  31.0 / 360},
        CountCase{"UsMidToFebEnd", DayCounter::Thirty360US, "2023-03-15", "2024-02-29", 344,
                  344.0 / 360},
        CountCase{"UsFebEndToFebEnd", DayCounter::Thirty360US, "2023-02-28", "2024-02-29", 360,
                  1.0},
        CountCase{"ActActSameYear", DayCounter::ActualActual, "2024-03-01", "2024-09-01", 184,
                  184.0 / 366},
        CountCase{"ActActTwoYears", DayCounter::ActualActual, "2023-07-01", "2024-07-01", 366,
                  184.0 / 365 + 182.0 / 366},
        CountCase{"ActActWholeYear", DayCounter::ActualActual, "2020-06-30", "2022-06-30", 730,
                  185.0 / 366 + 1 + 180.0 / 365},
        CountCase{"ActActTwoWholeYears", DayCounter::ActualActual, "2020-06-30", "2023-06-30", 1095,
                  185.0 / 366 + 2 + 180.0 / 365},
        CountCase{"Bus252Same", DayCounter::Business252, "2024-06-14", "2024-06-14", 0, 0.0},
        CountCase{"Bus252FridayToMonday", DayCounter::Business252, "2024-06-14", "2024-06-17", 1,
                  1.0 / 252},
        // Carnival Monday and Tuesday 2024 are Brazil holidays.
        CountCase{"Bus252Carnival", DayCounter::Business252, "2024-02-09", "2024-02-15", 2,
                  2.0 / 252},
        CountCase{"Bus252Reversed", DayCounter::Business252, "2024-06-17", "2024-06-14", -1,
                  -1.0 / 252}),
    [](const auto& info) { return std::string(info.param.name); });

// Swapping the dates negates the fraction for these three conventions; equal dates give zero,
// which equals its own negation.
TEST(DayCounter, ReversedIntervalsNegate) {
  for (DayCounter dc : {DayCounter(DayCounter::Actual360), DayCounter(DayCounter::Actual365),
                        DayCounter(DayCounter::ActualActual)}) {
    for (auto [a, b] : {std::pair{"2023-07-01", "2024-07-01"},
                        {"2020-06-30", "2023-06-30"},
                        {"2024-03-01", "2024-03-01"}}) {
      EXPECT_DOUBLE_EQ(dc.year_fraction(iso(b), iso(a)), -dc.year_fraction(iso(a), iso(b)))
          << dc.name();
    }
  }
}

// Every name round-trips through try_from. Matching ignores letter case and nothing else, so
// slashes, a trailing space and the empty string fail, and the message quotes each one.
TEST(DayCounter, Names) {
  for (DayCounter::Value v : DayCounter::kAll) {
    auto parsed = DayCounter::try_from(DayCounter(v).name());
    ASSERT_OK(parsed);
    EXPECT_EQ(*parsed, v);
  }
  auto upper = DayCounter::try_from("ACTUAL365");
  ASSERT_OK(upper);
  EXPECT_EQ(*upper, DayCounter::Actual365);
  auto mixed = DayCounter::try_from("Thirty360us");
  ASSERT_OK(mixed);
  EXPECT_EQ(*mixed, DayCounter::Thirty360US);
  for (const char* bad : {"Act/365", "actual365 ", ""}) {
    auto r = DayCounter::try_from(bad);
    ASSERT_ERR(r, InvalidValueErr, std::string("Invalid day counter: ") + bad);
  }
  EXPECT_EQ(DayCounter(DayCounter::Thirty360US).name(), "Thirty360US");
}

}  // namespace
}  // namespace kestrix::time

namespace kestrix::time {
namespace {

// A variant is written as its name in a JSON string, and reading also accepts a one-key map with a
// null value.
TEST(DayCounterRecord, WritesAndReadsTheVariantName) {
  EXPECT_EQ(utils::record::write_json_text(DayCounter(DayCounter::Thirty360US)), "\"Thirty360US\"");
  auto read = utils::record::read_json_text<DayCounter>("\"Actual365\"");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, DayCounter::Actual365);
  auto from_map = utils::record::read_json_text<DayCounter>("{\"Business252\": null}");
  ASSERT_TRUE(from_map);
  EXPECT_EQ(*from_map, DayCounter::Business252);
  // Records are case-sensitive, unlike try_from.
  auto lower = utils::record::read_json_text<DayCounter>("\"actual365\"");
  ASSERT_FALSE(lower);
  // The error names the rejected text and lists the accepted names, Business252 among them.
  EXPECT_NE(lower.error().text.find("unknown variant `actual365`"), std::string::npos)
      << lower.error().text;
  EXPECT_NE(lower.error().text.find("`Business252`"), std::string::npos);
}

}  // namespace
}  // namespace kestrix::time
