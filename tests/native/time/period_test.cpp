/*
 * Checks Period's text form, arithmetic and JSON record form. Two table-driven suites cover
 * parsing: one pairs texts with the period they must yield, the other with the exact
 * PeriodOperationErr message. Parsing adds the parts together, so mixed units reduce to the finer
 * one (years with months give months, weeks with days give days), while years with weeks or days
 * are refused. The later tests check that to_string output parses back unchanged, that addition
 * and negation report 32-bit overflow as errors, and that JSON reads and writes the same string
 * form.
 */
#include "time/period.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "support/result.hpp"

namespace kestrix::time {
namespace {

struct Ok {
  const char* text;
  Period expected;
};

// Lets gtest show a failing row by its text instead of dumping the struct's bytes.
void PrintTo(const Ok& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class PeriodParses : public ::testing::TestWithParam<Ok> {};

TEST_P(PeriodParses, ToExpectedPeriod) {
  auto p = Period::from_str(GetParam().text);
  ASSERT_OK(p);
  EXPECT_EQ(*p, GetParam().expected);
}

// Traces: 1Y6M is 12 + 6 = 18 months and 2W3D is 14 + 3 = 17 days; a sign is taken only at the
// start and applies to the sum, so -1Y6M is -18 months; the 32-bit minimum is accepted, and
// leading zeros are read as part of the number.
INSTANTIATE_TEST_SUITE_P(
    Table, PeriodParses,
    ::testing::Values(Ok{"3M", {3, TimeUnit::Months}}, Ok{"+3M", {3, TimeUnit::Months}},
                      Ok{"-3M", {-3, TimeUnit::Months}}, Ok{"0D", {0, TimeUnit::Days}},
                      Ok{"1Y6M", {18, TimeUnit::Months}}, Ok{"6M1Y", {18, TimeUnit::Months}},
                      Ok{"-1Y6M", {-18, TimeUnit::Months}}, Ok{"2W3D", {17, TimeUnit::Days}},
                      Ok{"3D2W", {17, TimeUnit::Days}}, Ok{"1Y1Y", {2, TimeUnit::Years}},
                      Ok{"0Y5D", {5, TimeUnit::Days}},
                      Ok{"-2147483648D", {-2147483647 - 1, TimeUnit::Days}},
                      Ok{"007W", {7, TimeUnit::Weeks}}));

struct Bad {
  const char* text;
  const char* message;
};

void PrintTo(const Bad& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class PeriodRefuses : public ::testing::TestWithParam<Bad> {};

TEST_P(PeriodRefuses, WithMessage) {
  auto p = Period::from_str(GetParam().text);
  EXPECT_ERR(p, PeriodOperationErr, GetParam().message);
}

// Overflow is checked after converting to the finer unit: 178956971 years is 2147483652 months and
// 306783379 weeks is 2147483653 days, both past 2147483647, and the message names the two operands
// as written.
INSTANTIATE_TEST_SUITE_P(
    Table, PeriodRefuses,
    ::testing::Values(Bad{"1Y0D",
                          "impossible addition between Period { length: 1, units: Years } and "
                          "Period { length: 0, units: Days }"},
                      Bad{"1Y2W",
                          "impossible addition between Period { length: 1, units: Years } and "
                          "Period { length: 2, units: Weeks }"},
                      Bad{"3m", "Invalid time unit (m)"}, Bad{"3 M", "Invalid time unit ( )"},
                      Bad{"3\xC3\xA9", "Invalid time unit (\xC3\xA9)"},
                      Bad{"M", "Missing period length"}, Bad{"1Y-6M", "Missing period length"},
                      Bad{" 3M", "Missing period length"}, Bad{"3M ", "Missing period length"},
                      Bad{"", "Missing period unit"}, Bad{"-", "Missing period unit"},
                      Bad{"3", "Missing period unit"}, Bad{"1Y6", "Missing period unit"},
                      Bad{"2147483648D", "Invalid period length (2147483648)"},
                      Bad{"-2147483649D", "Invalid period length (-2147483649)"},
                      // Sums beyond 32 bits are refused rather than wrapped.
                      Bad{"2147483647D1D",
                          "period length overflows in addition between Period { length: "
                          "2147483647, units: Days } and "
                          "Period { length: 1, units: Days }"},
                      Bad{"178956971Y1M",
                          "period length overflows in addition between Period { length: 178956971, "
                          "units: Years } and "
                          "Period { length: 1, units: Months }"},
                      Bad{"306783379W1D",
                          "period length overflows in addition between Period { length: 306783379, "
                          "units: Weeks } and "
                          "Period { length: 1, units: Days }"}));

TEST(Period, TextFormsRoundTrip) {
  EXPECT_EQ(Period(-2, TimeUnit::Years).to_string(), "-2Y");
  EXPECT_EQ(Period(0, TimeUnit::Days).to_string(), "0D");
  EXPECT_EQ(Period(3, TimeUnit::Months).debug_string(), "Period { length: 3, units: Months }");
  for (Period p : {Period(-2147483647 - 1, TimeUnit::Days), Period(12, TimeUnit::Weeks),
                   Period(-5, TimeUnit::Years)}) {
    EXPECT_EQ(*Period::from_str(p.to_string()), p);
  }
}

// A zero-length left side takes the other's unit, so 0D plus 1Y is 1Y; yet 1Y0D is refused in
// parsing, so a zero right side does not do the same.
TEST(Period, AdditionAndOrder) {
  EXPECT_EQ(*Period(0, TimeUnit::Days).add({1, TimeUnit::Years}), Period(1, TimeUnit::Years));
  EXPECT_EQ(*Period(1, TimeUnit::Years).add({-12, TimeUnit::Months}), Period(0, TimeUnit::Months));
  // Equality and order are not by duration: 12M differs from 1Y, and 1Y sorts before 2D.
  EXPECT_NE(Period(12, TimeUnit::Months), Period(1, TimeUnit::Years));
  EXPECT_LT(Period(1, TimeUnit::Years), Period(2, TimeUnit::Days));
  EXPECT_LT(Period(3, TimeUnit::Days), Period(3, TimeUnit::Weeks));
  EXPECT_EQ(*Period(3, TimeUnit::Days).negated(), Period(-3, TimeUnit::Days));
  // Negating the 32-bit minimum would need +2147483648, which does not fit, so it fails instead of
  // wrapping.
  auto n = Period(-2147483647 - 1, TimeUnit::Months).negated();
  EXPECT_ERR(n, PeriodOperationErr,
             "period length overflows in negation of Period { length: -2147483648, units: "
             "Months }");
}

}  // namespace
}  // namespace kestrix::time

namespace kestrix::time {
namespace {

// In JSON a period is a string in its text form; a malformed string carries the parse error behind
// a Period operation error prefix, and a bare number is a type error.
TEST(PeriodRecord, TextFormBothWays) {
  auto p = utils::record::read_json_text<Period>(R"("1Y6M")");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, Period(18, TimeUnit::Months));
  EXPECT_EQ(utils::record::write_json_text(Period(-2, TimeUnit::Years)), "\"-2Y\"");
  auto bad = utils::record::read_json_text<Period>(R"("3")");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Period operation error: Missing period unit");
  auto number = utils::record::read_json_text<Period>("3");
  EXPECT_EQ(number.error().text,
            "invalid type: integer `3`, expected a string in the format like 1Y or 1Y6M");
}

}  // namespace
}  // namespace kestrix::time
