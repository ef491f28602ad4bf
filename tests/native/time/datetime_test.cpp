/*
 * Tests DateTime: building from checked components, RFC 3339 parsing that converts offsets to UTC
 * while keeping nanoseconds, strftime-style formatting, parsing by format string, and the JSON
 * record form. The rfc helper reports a failed parse through ADD_FAILURE and returns a default
 * DateTime, so later checks in the test still run. Display uses RFC 3339 with a +00:00 offset, and
 * fractional seconds show in groups of three digits.
 */
#include "time/datetime.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "support/result.hpp"

namespace kestrix::time {
namespace {

DateTime rfc(std::string_view text) {
  auto t = DateTime::parse_rfc3339(text);
  if (!t) ADD_FAILURE() << text << ": " << t.error().to_string();
  return t ? *t : DateTime();
}

TEST(DateTime, ComponentsAreChecked) {
  auto t = DateTime::from_components(2025, 1, 2, 3, 4, 5);
  ASSERT_OK(t);
  EXPECT_EQ(t->to_string(), "2025-01-02T03:04:05+00:00");
  EXPECT_EQ(t->hour(), 3u);
  EXPECT_EQ(t->minute(), 4u);
  EXPECT_EQ(t->second(), 5u);
  EXPECT_EQ(t->nanosecond(), 0u);
  // Rows are held as uint32 so one array holds all six fields, and the year is cast back. Each row
  // breaks one field: February 30, hour 24, minute 60, second 60.
  const std::uint32_t bad_rows[][6] = {{2024, 2, 30, 0, 0, 0},
                                       {2024, 1, 1, 24, 0, 0},
                                       {2024, 1, 1, 0, 60, 0},
                                       {2024, 1, 1, 0, 0, 60}};
  for (const auto& row : bad_rows) {
    auto bad = DateTime::from_components(static_cast<std::int32_t>(row[0]), row[1], row[2], row[3],
                                         row[4], row[5]);
    ASSERT_ERR(bad, InvalidValueErr, "Invalid UTC date or time components");
  }
  // from_date has its own message and refuses second 60, so no leap second is accepted.
  auto late = DateTime::from_date(Date::from_ymd(2024, 1, 1), 23, 59, 60);
  EXPECT_ERR(late, InvalidValueErr, "Invalid UTC time components");
  // The empty date is used as it is.
  EXPECT_EQ(DateTime::from_date(Date(), 1, 0, 0)->to_string(), "-262143-01-01T01:00:00+00:00");
}

TEST(DateTime, Rfc3339ConvertsToUtcAndKeepsNanoseconds) {
  // The offset is subtracted: 12:30 at +02:00 is 10:30 UTC.
  EXPECT_EQ(rfc("2024-03-07T12:30:00+02:00").to_string(), "2024-03-07T10:30:00+00:00");
  EXPECT_EQ(rfc("2024-03-07T12:30:00+02:00").hour(), 10u);
  const DateTime t = rfc("2025-01-02T03:04:05.123456789+02:00");
  EXPECT_EQ(t.hour(), 1u);
  EXPECT_EQ(t.nanosecond(), 123456789u);
  EXPECT_EQ(t.to_string(), "2025-01-02T01:04:05.123456789+00:00");
  // .5 prints as .500, while .000120 keeps six digits.
  EXPECT_EQ(rfc("2025-01-02T03:04:05.5Z").to_string(), "2025-01-02T03:04:05.500+00:00");
  EXPECT_EQ(rfc("2025-01-02T03:04:05.000120Z").to_string(), "2025-01-02T03:04:05.000120+00:00");
  // Lowercase t and z and a space separator are accepted and give the same instant.
  EXPECT_EQ(rfc("2025-01-02t03:04:05z"), rfc("2025-01-02 03:04:05+00:00"));
  // Offsets can move the date across a year boundary in either direction.
  EXPECT_EQ(rfc("2025-01-01T00:30:00+01:00").to_string(), "2024-12-31T23:30:00+00:00");
  EXPECT_EQ(rfc("2024-12-31T23:30:00-01:00").to_string(), "2025-01-01T00:30:00+00:00");
  // Equal instants written with different offsets hash alike.
  EXPECT_EQ(std::hash<DateTime>{}(rfc("2025-01-02T03:04:05Z")),
            std::hash<DateTime>{}(rfc("2025-01-02T05:04:05+02:00")));
  // Ordering goes down to the nanosecond.
  EXPECT_LT(rfc("2025-01-02T03:04:05Z"), rfc("2025-01-02T03:04:05.000000001Z"));
  EXPECT_LT(rfc("2025-01-01T23:59:59Z"), rfc("2025-01-02T00:00:00Z"));
}

struct BadCase {
  const char* text;
  const char* failure;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Rfc3339Refuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(Rfc3339Refuses, WithFailureKind) {
  auto t = DateTime::parse_rfc3339(GetParam().text);
  ASSERT_ERR(t, DateParsingErr, GetParam().failure);
}

// RFC 3339 needs an offset, so input without one ends too soon, and +0200 without a colon counts
// as invalid characters. The range and no-possible-date kinds match those of Date parsing.
INSTANTIATE_TEST_SUITE_P(
    Table, Rfc3339Refuses,
    ::testing::Values(BadCase{"2025-01-02T03:04:05", "premature end of input"},
                      BadCase{"2025-01-02", "premature end of input"},
                      BadCase{"2025-01-02T03:04:05+0200", "input contains invalid characters"},
                      BadCase{"2025-01-02X03:04:05Z", "input contains invalid characters"},
                      BadCase{"2025-01-02T03:04:05Zx", "trailing input"},
                      BadCase{"2025-13-02T03:04:05Z", "input is out of range"},
                      BadCase{"2025-01-02T24:04:05Z", "input is out of range"},
                      BadCase{"2025-01-02T03:04:60Z", "input is out of range"},
                      BadCase{"2025-02-30T03:04:05Z", "no possible date and time matching input"},
                      BadCase{"", "premature end of input"}));

TEST(DateTime, FormatDirectives) {
  // 2024-03-07 is 19789 days after 1970-01-01, and 19789 × 86400 + 15 × 3600 + 4 × 60 + 5 =
  // 1709823845, the %s value below.
  const DateTime t = rfc("2024-03-07T15:04:05.120000Z");
  EXPECT_EQ(*t.to_str("%Y"), "2024");
  EXPECT_EQ(*t.to_str("%Y-%m-%dT%H:%M:%S%.6f%:z"), "2024-03-07T15:04:05.120000+00:00");
  EXPECT_EQ(*t.to_str("%T %R %I%p %Z %z"), "15:04:05 15:04 03PM UTC +0000");
  // %f gives nine digits without a dot, %3f three digits, %.Nf a dot and N digits, and %.f a dot
  // with the same three-digit grouping as display.
  EXPECT_EQ(*t.to_str("%f|%3f|%.3f|%.9f|%.f"), "120000000|120|.120|.120000000|.120");
  EXPECT_EQ(*t.to_str("%s"), "1709823845");
  // Seconds before the epoch are negative.
  EXPECT_EQ(*rfc("1969-12-31T23:59:59Z").to_str("%s"), "-1");
  auto bad = t.to_str("%Q");
  // Unlike Date, the message has no ' for a date' suffix.
  ASSERT_ERR(bad, InvalidValueErr, "unsupported format directive '%Q'");
}

TEST(DateTime, FormatDrivenParseNeedsAnOffset) {
  // 12:30:15.25 at +02:30 is 10:00:15.25 UTC.
  auto t = DateTime::from_str("07/03/2024 12:30:15.25 +0230", "%d/%m/%Y %H:%M:%S%.f %z");
  ASSERT_OK(t);
  EXPECT_EQ(t->to_string(), "2024-03-07T10:00:15.250+00:00");
  EXPECT_EQ(DateTime::from_str("2024-03-07 12:30 -05:00", "%Y-%m-%d %H:%M %:z")->to_string(),
            "2024-03-07T17:30:00+00:00");
  // PM turns 03 into hour 15, and %z accepts Z.
  EXPECT_EQ(DateTime::from_str("2024-03-07 03:30 PM Z", "%Y-%m-%d %I:%M %p %z")->hour(), 15u);
  // %s alone fixes a whole instant, with no offset needed.
  EXPECT_EQ(DateTime::from_str("1709823845", "%s")->to_string(), "2024-03-07T15:04:05+00:00");
  // Without an offset, or without a time of day, the instant isn't unique.
  auto no_offset = DateTime::from_str("2024-03-07 12:30", "%Y-%m-%d %H:%M");
  EXPECT_ERR(no_offset, DateParsingErr, "input is not enough for unique date and time");
  auto no_time = DateTime::from_str("2024-03-07 +0000", "%Y-%m-%d %z");
  EXPECT_ERR(no_time, DateParsingErr, "input is not enough for unique date and time");
  // Converting to UTC moves this to -262144-12-31 23:30, before the lowest date.
  EXPECT_ERR(DateTime::from_str("-262143-01-01 00:30 +0100", "%Y-%m-%d %H:%M %z"), DateParsingErr,
             "input is out of range");
}

}  // namespace
}  // namespace kestrix::time

namespace kestrix::time {
namespace {

TEST(DateTimeRecord, Rfc3339BothWays) {
  auto t = utils::record::read_json_text<DateTime>(R"("2024-03-07T12:30:00+02:00")");
  ASSERT_TRUE(t);
  // Written back in UTC, so the text differs from the +02:00 input.
  EXPECT_EQ(utils::record::write_json_text(*t), "\"2024-03-07T10:30:00+00:00\"");
  auto bad = utils::record::read_json_text<DateTime>(R"("2024-03-07T12:30:00")");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Date parsing error: premature end of input");
}

}  // namespace
}  // namespace kestrix::time
