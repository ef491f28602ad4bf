/*
 * Tests the Date value type: its range and empty value, day-serial arithmetic, calendar facts,
 * moves by days and periods, display text, strftime-style formatting and parsing, and its JSON
 * record form. Two helpers build dates, one from year, month and day through the throwing
 * from_ymd, one by reading ISO text. Table cases run as gtest value-parameterised suites, each
 * with a PrintTo so that a failure names its row. The record tests need the RecordTraits
 * specialization for Dated, which is declared between the namespace blocks before read_json_text
 * and write_json_text use it.
 */
#include "time/date.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "support/result.hpp"

namespace kestrix::time {
namespace {

// Goes through from_ymd, so an impossible date such as 2023-02-29 throws InternalError instead of
// returning a value.
Date d(std::int32_t y, std::uint32_t m, std::uint32_t dd) { return Date::from_ymd(y, m, dd); }
// The from_str result is dereferenced directly, so callers give it only text that the %Y-%m-%d
// reader accepts, signed years such as +262142 included.
Date parse(std::string_view text) { return *Date::from_str(text, "%Y-%m-%d"); }

// The default Date is the empty date and also the lowest date, -262143-01-01. max() is
// +262142-12-31, and the optional constructors give nullopt one step past either end.
TEST(Date, EmptyDateIsTheEarliestDate) {
  const Date empty;
  EXPECT_TRUE(empty.is_empty());
  EXPECT_EQ(empty, d(-262143, 1, 1));
  EXPECT_EQ(empty.to_string(), "-262143-01-01");
  EXPECT_LT(empty, d(-262143, 1, 2));
  EXPECT_EQ(Date::max().to_string(), "+262142-12-31");
  EXPECT_EQ(Date::from_ymd_opt(262143, 1, 1), std::nullopt);
  EXPECT_EQ(Date::from_ymd_opt(-262144, 12, 31), std::nullopt);
  EXPECT_EQ(Date::from_days(Date::kMaxDays + 1), std::nullopt);
}

// Walks the whole range in steps and checks the day count against an independent count of
// year and month lengths, plus the weekday cycle and the day of the year.
TEST(Date, AgreesWithProlepticGregorianAcrossRange) {
  // Serial of the first day of the current month, starting at the empty date's serial, because the
  // empty date is the first day of the lowest year.
  std::int64_t days = Date::kMinDays;
  // Weekday of the first serial; every later weekday is derived from it by counting days mod 7.
  Weekday expected_weekday = Date().weekday();
  for (std::int32_t y = Date::kMinYear; y <= Date::kMaxYear; ++y) {
    // Only sampled years are checked day by day: multiples of 997, three years at each end of the
    // range, and 1895 to 2105, which holds 1900, 2000 and 2100, whose century leap rules differ.
    // Every year still adds its month lengths to the running count.
    const bool sample = (y % 997 == 0) || y < Date::kMinYear + 3 || y > Date::kMaxYear - 3 ||
                        (y >= 1895 && y <= 2105);
    const std::int64_t year_start = days;
    for (std::uint32_t m = 1; m <= 12; ++m) {
      const std::uint32_t len = Date::month_length(y, m);
      if (sample) {
        // Steps by 1, then by 13, then by 1 near the end. A 31-day month visits 1, 2, 15, 28; a
        // 29-day month visits 1, 2, 15, 28, 29, so the leap day is reached.
        for (std::uint32_t dd = 1; dd <= len; dd += (dd == 1 || dd + 1 >= len) ? 1 : 13) {
          const Date date = d(y, m, dd);
          const std::int64_t serial = days + dd - 1;
          ASSERT_EQ(date.days_since_epoch(), serial) << y << "-" << m << "-" << dd;
          // Round trip: converting the serial back must give the same year, month and day.
          const YearMonthDay back = Date::from_days(serial)->ymd();
          ASSERT_EQ(back.year, y);
          ASSERT_EQ(back.month, m);
          ASSERT_EQ(back.day, dd);
          ASSERT_EQ(date.day_of_year(), static_cast<std::uint32_t>(serial - year_start + 1));
          // Days since the first date, mod 7; serial is never below kMinDays, so the remainder is
          // never negative.
          const auto shift = static_cast<int>(((serial - Date::kMinDays) % 7));
          // Weekdays run 1 to 7, so the value is shifted to 0 to 6, offset, wrapped and shifted
          // back. Example: start weekday 7 with shift 3 gives (6 + 3) % 7 + 1 = 3.
          ASSERT_EQ(static_cast<int>(date.weekday()),
                    (static_cast<int>(expected_weekday) - 1 + shift) % 7 + 1);
        }
      }
      days += len;
    }
  }
  // After the last month, days is one past the final serial, so subtracting one must give
  // kMaxDays.
  EXPECT_EQ(days - 1, Date::kMaxDays);
  EXPECT_EQ(d(2025, 11, 11).weekday(), Weekday::Tuesday);
  EXPECT_EQ(d(1970, 1, 1).weekday(), Weekday::Thursday);
  // Serials count from 1970-01-01: 30 years of 365 days plus the seven leap days of 1972 to 1996
  // is 10957.
  EXPECT_EQ(d(2000, 1, 1).days_since_epoch(), 10957);
}

TEST(Date, MonthFacts) {
  EXPECT_EQ(d(2024, 12, 31).day_of_year(), 366u);
  EXPECT_EQ(d(2023, 12, 31).day_of_year(), 365u);
  // 1900 is divisible by 4 but is not a leap year; 2000 is a leap year because it is divisible by
  // 400.
  EXPECT_EQ(d(1900, 2, 10).days_in_month(), 28u);
  EXPECT_EQ(d(2000, 2, 10).days_in_month(), 29u);
  EXPECT_EQ(d(2024, 2, 10).end_of_month(), d(2024, 2, 29));
  EXPECT_EQ(d(2023, 4, 30).end_of_month(), d(2023, 4, 30));
  EXPECT_FALSE(d(1900, 1, 1).is_leap_year());
  EXPECT_TRUE(d(2000, 1, 1).is_leap_year());
  // Subtracting dates gives a signed day count. February 2024 has 29 days, and swapping the
  // operands negates the count.
  EXPECT_EQ(d(2024, 3, 1) - d(2024, 2, 1), 29);
  EXPECT_EQ(d(2024, 2, 1) - d(2024, 3, 1), -29);
  // Date works as an unordered_set key; the duplicate collapses, which leaves two entries.
  std::unordered_set<Date> set{d(2024, 1, 1), d(2024, 1, 1), d(2024, 1, 2)};
  EXPECT_EQ(set.size(), 2u);
}

TEST(Date, NthWeekday) {
  // Arguments are count, weekday, month, year: the third Wednesday of March 2024 is the 20th.
  EXPECT_EQ(Date::nth_weekday(3, Weekday::Wednesday, 3, 2024), d(2024, 3, 20));
  EXPECT_EQ(Date::nth_weekday(1, Weekday::Sunday, 9, 2024), d(2024, 9, 1));
  EXPECT_EQ(Date::nth_weekday(4, Weekday::Thursday, 11, 2024), d(2024, 11, 28));
  // February 2023 has no fifth Monday, so the call throws instead of spilling into March.
  EXPECT_THROW((void)Date::nth_weekday(5, Weekday::Monday, 2, 2023), utils::InternalError);
  EXPECT_THROW((void)Date::from_ymd(2023, 2, 29), utils::InternalError);
}

struct DateAdvanceCase {
  const char* start;
  std::int32_t n;
  TimeUnit unit;
  const char* expected;  // nullptr: out of range
};

void PrintTo(const DateAdvanceCase& c, std::ostream* os) {
  *os << c.start << "_by_" << c.n << "_" << name(c.unit);
}

class DateAdvance : public ::testing::TestWithParam<DateAdvanceCase> {};

// Each row either succeeds with the expected display text or fails with the one out-of-range
// message.
TEST_P(DateAdvance, MovesOrRefuses) {
  const DateAdvanceCase& c = GetParam();
  auto r = parse(c.start).advance(c.n, c.unit);
  if (c.expected) {
    ASSERT_OK(r);
    EXPECT_EQ(r->to_string(), c.expected);
  } else {
    ASSERT_ERR(r, InvalidValueErr, "Date advancement is outside the supported date range");
  }
}

// Month and year moves clamp to the last day of a shorter month: January 31 plus one month is
// February 29 in 2024 and February 28 in 2023. 357913942 years times 12 is 4294967304 months,
// above the unsigned 32-bit range, and 2147483647 weeks times 7 overflows too; both must be
// refused. Moving onto -262143-01-01 is refused while the day after it is accepted, so no move
// ever yields the empty date.
INSTANTIATE_TEST_SUITE_P(
    Table, DateAdvance,
    ::testing::Values(DateAdvanceCase{"2024-01-31", 1, TimeUnit::Months, "2024-02-29"},
                      DateAdvanceCase{"2023-01-31", 1, TimeUnit::Months, "2023-02-28"},
                      DateAdvanceCase{"2024-02-29", 1, TimeUnit::Years, "2025-02-28"},
                      DateAdvanceCase{"2024-03-31", -1, TimeUnit::Months, "2024-02-29"},
                      DateAdvanceCase{"2024-01-01", -1, TimeUnit::Years, "2023-01-01"},
                      DateAdvanceCase{"2024-01-01", 2, TimeUnit::Weeks, "2024-01-15"},
                      DateAdvanceCase{"2024-01-01", -366, TimeUnit::Days, "2022-12-31"},
                      DateAdvanceCase{"2024-01-15", -25, TimeUnit::Months, "2021-12-15"},
                      DateAdvanceCase{"2024-01-01", 400000, TimeUnit::Years, nullptr},
                      DateAdvanceCase{"2024-01-01", 357913942, TimeUnit::Years, nullptr},
                      DateAdvanceCase{"2024-01-01", -2147483647 - 1, TimeUnit::Days, nullptr},
                      DateAdvanceCase{"2024-01-01", 2147483647, TimeUnit::Weeks, nullptr},
                      DateAdvanceCase{"2024-01-01", -2147483647 - 1, TimeUnit::Months, nullptr},
                      DateAdvanceCase{"-262143-01-02", -1, TimeUnit::Days, nullptr},
                      DateAdvanceCase{"-262143-02-01", -1, TimeUnit::Months, nullptr},
                      DateAdvanceCase{"-262143-01-03", -1, TimeUnit::Days, "-262143-01-02"},
                      DateAdvanceCase{"262142-12-30", 1, TimeUnit::Days, "+262142-12-31"},
                      DateAdvanceCase{"262142-12-31", 1, TimeUnit::Days, nullptr}));

// The empty date can't anchor a move, not even a zero-day one.
TEST(Date, AdvancingTheEmptyDateIsRefused) {
  auto r = Date().advance(0, TimeUnit::Days);
  ASSERT_ERR(r, InvalidValueErr, "Cannot advance an empty date; supply a valid anchor date");
}

TEST(Date, PeriodAndDayMoves) {
  EXPECT_EQ(d(2024, 1, 31) + Period(1, TimeUnit::Months), d(2024, 2, 29));
  EXPECT_EQ(d(2024, 3, 31) - Period(1, TimeUnit::Months), d(2024, 2, 29));
  // Subtracting a period negates it, so minus -1000 days equals plus 1000 days.
  EXPECT_EQ(d(2024, 3, 31) - Period(-1000, TimeUnit::Days), d(2024, 3, 31) + std::int64_t{1000});
  // The lowest 32-bit count has no 32-bit negation, and the test expects a throw here.
  EXPECT_THROW((void)(d(2024, 3, 31) - Period(-2147483647 - 1, TimeUnit::Days)),
               utils::InternalError);
  EXPECT_EQ(d(2024, 1, 1) + std::int64_t{31}, d(2024, 2, 1));
  Date x = d(2024, 1, 1);
  // 2024 has 366 days, so this lands on 2025-01-01, and the next line steps back one day.
  x += 366;
  x -= 1;
  EXPECT_EQ(x, d(2024, 12, 31));
  // The infallible moves stop instead of producing a wrong date; the try_ forms report.
  EXPECT_THROW((void)(Date::max() + std::int64_t{1}), utils::InternalError);
  EXPECT_THROW((void)(d(2024, 1, 1) + Period(300000, TimeUnit::Years)), utils::InternalError);
  // No valid date lies below the empty date, so this throws as well.
  EXPECT_THROW((void)(Date() - std::int64_t{1}), utils::InternalError);
  auto far = d(2024, 1, 1).try_add_period(Period(-300000, TimeUnit::Years));
  EXPECT_ERR(far, InvalidValueErr, "Date advancement is outside the supported date range");
  // The int64 minimum day count gives a falsy result, not a throw.
  EXPECT_FALSE(d(2024, 1, 1).try_add_days(std::numeric_limits<std::int64_t>::min()));
  // Subtracting a negative one-year period moves forward one year.
  EXPECT_EQ(*d(2024, 1, 1).try_sub_period(Period(-1, TimeUnit::Years)), d(2025, 1, 1));
}

// Years below 1000 are zero-padded to four digits, negative years take a minus sign and years past
// 9999 take a plus sign. The loop checks that each form, the empty date and max() included, reads
// back to the same date.
TEST(DateText, DisplayPadsAndSignsYears) {
  EXPECT_EQ(d(2024, 3, 7).to_string(), "2024-03-07");
  EXPECT_EQ(d(7, 1, 2).to_string(), "0007-01-02");
  EXPECT_EQ(d(0, 1, 2).to_string(), "0000-01-02");
  EXPECT_EQ(d(-1, 1, 2).to_string(), "-0001-01-02");
  EXPECT_EQ(d(10000, 1, 2).to_string(), "+10000-01-02");
  for (Date x : {Date(), Date::max(), d(-1, 12, 31), d(10000, 1, 2), d(99, 5, 5)}) {
    EXPECT_EQ(parse(x.to_string()), x) << x.to_string();
  }
}

struct FormatCase {
  const char* format;
  const char* expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << '"' << c.format << '"'; }

class DateFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DateFormat, Renders) {
  // Every row formats 2024-03-07, a Thursday and day 67 of the year (31 + 29 + 7).
  auto text = d(2024, 3, 7).to_str(GetParam().format);
  ASSERT_OK(text);
  EXPECT_EQ(*text, GetParam().expected);
}

// %e pads with a space, %- drops padding and %_ pads with spaces, so %-j gives 67 where %j gives
// 067. %u and %w both print 4 because Thursday is 4 counted from Monday as 1 and from Sunday as 0.
INSTANTIATE_TEST_SUITE_P(
    Table, DateFormat,
    ::testing::Values(FormatCase{"%Y-%m-%d", "2024-03-07"}, FormatCase{"%d/%m/%Y", "07/03/2024"},
                      FormatCase{"%Y%m%d", "20240307"}, FormatCase{"%F", "2024-03-07"},
                      FormatCase{"%D", "03/07/24"}, FormatCase{"%y %C", "24 20"},
                      FormatCase{"%b %B %h", "Mar March Mar"},
                      FormatCase{"%a %A %u %w", "Thu Thursday 4 4"}, FormatCase{"%j", "067"},
                      FormatCase{"%e|%-d|%_m|%-j", " 7|7| 3|67"},
                      FormatCase{"100%% %n%t", "100% \n\t"}, FormatCase{"plain", "plain"},
                      FormatCase{"", ""}));

// Time directives such as %H are refused for a date. The message quotes the whole directive with
// its flag, width or colon, as in '%.3f' and '%:z', and a lone trailing percent is quoted as '%'.
TEST(DateFormat, RefusesUnknownAndTimeDirectives) {
  const std::pair<const char*, const char*> refused[] = {
      {"%Q", "unsupported format directive '%Q' for a date"},
      {"%H", "unsupported format directive '%H' for a date"},
      {"%Y-%", "unsupported format directive '%' for a date"},
      {"%.3f", "unsupported format directive '%.3f' for a date"},
      {"%:z", "unsupported format directive '%:z' for a date"},
      {"%-Y", "unsupported format directive '%-Y' for a date"},
  };
  for (const auto& [format, message] : refused) {
    EXPECT_ERR(d(2024, 3, 7).to_str(format), InvalidValueErr, message);
  }
  // Literal text before the bad directive leaves the message unchanged.
  EXPECT_ERR(d(2024, 3, 7).to_str("x%Q"), InvalidValueErr,
             "unsupported format directive '%Q' for a date");
  // A multi-byte character after the percent sign is named whole.
  EXPECT_ERR(d(2024, 3, 7).to_str("%\xC3\xA9!"), InvalidValueErr,
             "unsupported format directive '%\xC3\xA9' for a date");
}

struct ParseCase {
  const char* text;
  const char* format;
  const char* expected;      // date text on success
  const char* failure_text;  // failure text otherwise
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << '"' << c.text << "\" with \"" << c.format << '"';
}

class DateParse : public ::testing::TestWithParam<ParseCase> {};

// Parse failures are DateParsingErr, distinct from the InvalidValueErr of formatting.
TEST_P(DateParse, ReadsOrFails) {
  const ParseCase& c = GetParam();
  auto r = Date::from_str(c.text, c.format);
  if (c.expected) {
    ASSERT_OK(r);
    EXPECT_EQ(r->to_string(), c.expected);
  } else {
    EXPECT_ERR(r, DateParsingErr, c.failure_text);
  }
}

// Numeric fields accept fewer digits and signed years, and display restores the padding and the
// plus sign. Two-digit years 24 and 69 become 2024 and 1969. Month names match in any case, and %a
// must agree with the date, so Fri on a Thursday fails. Field values past their limits are out of
// range, while valid fields that make no date, such as 2023-02-29, give the no-possible-date text.
// A space in the format takes several input spaces, but a trailing input space is trailing input.
INSTANTIATE_TEST_SUITE_P(
    Table, DateParse,
    ::testing::Values(
        ParseCase{"2024-03-07", "%Y-%m-%d", "2024-03-07", nullptr},
        ParseCase{"2024-3-7", "%Y-%m-%d", "2024-03-07", nullptr},
        ParseCase{"20240307", "%Y%m%d", "2024-03-07", nullptr},
        ParseCase{"-262143-01-01", "%Y-%m-%d", "-262143-01-01", nullptr},
        ParseCase{"+10000-01-02", "%Y-%m-%d", "+10000-01-02", nullptr},
        ParseCase{"10000-01-02", "%Y-%m-%d", "+10000-01-02", nullptr},
        ParseCase{"-001-01-01", "%Y-%m-%d", "-0001-01-01", nullptr},
        ParseCase{"07/03/24", "%d/%m/%y", "2024-03-07", nullptr},
        ParseCase{"07/03/69", "%d/%m/%y", "1969-03-07", nullptr},
        ParseCase{"7 march 2024", "%d %B %Y", "2024-03-07", nullptr},
        ParseCase{"7 MAR 2024", "%d %b %Y", "2024-03-07", nullptr},
        ParseCase{"Thu, 7 Mar 2024", "%a, %d %b %Y", "2024-03-07", nullptr},
        ParseCase{"2024-067", "%Y-%j", "2024-03-07", nullptr},
        ParseCase{"2024   03-07", "%Y %m-%d", "2024-03-07", nullptr},
        ParseCase{"2024-03-07", "%F", "2024-03-07", nullptr},
        ParseCase{"2024-13-01", "%Y-%m-%d", nullptr, "input is out of range"},
        ParseCase{"2024-01-32", "%Y-%m-%d", nullptr, "input is out of range"},
        ParseCase{"262143-01-01", "%Y-%m-%d", nullptr, "input is out of range"},
        ParseCase{"2023-02-29", "%Y-%m-%d", nullptr, "no possible date and time matching input"},
        ParseCase{"Fri, 7 Mar 2024", "%a, %d %b %Y", nullptr,
                  "no possible date and time matching input"},
        ParseCase{"2023-366", "%Y-%j", nullptr, "input is out of range"},
        ParseCase{"2024-03", "%Y-%m", nullptr, "input is not enough for unique date and time"},
        ParseCase{"2024/03/07", "%Y-%m-%d", nullptr, "input contains invalid characters"},
        ParseCase{"2024-a3-07", "%Y-%m-%d", nullptr, "input contains invalid characters"},
        ParseCase{"2024-03-", "%Y-%m-%d", nullptr, "premature end of input"},
        ParseCase{"", "%Y-%m-%d", nullptr, "premature end of input"},
        ParseCase{"2024-03-07T", "%Y-%m-%d", nullptr, "trailing input"},
        ParseCase{"2024-03-07 ", "%Y-%m-%d", nullptr, "trailing input"},
        ParseCase{"2024-03-07", "%Y-%m-%Q", nullptr, "bad or unsupported format string"},
        ParseCase{"2024-03-07", "%Y-%m-%", nullptr, "bad or unsupported format string"},
        ParseCase{"99999999999999999999-01-01", "%Y-%m-%d", nullptr, "input is out of range"}));

// Passes when no call throws or crashes; the results are ignored.
TEST(DateParse, NeverCrashesOnArbitraryBytes) {
  // A fixed pseudo-random walk over bytes that matter to the reader.
  const std::string alphabet = "0123456789-+%YmdjbBaAyCeFDTHMSfz:. \xC3\xA9Z";
  std::uint64_t state = 42;
  for (int i = 0; i < 20000; ++i) {
    std::string text, format;
    for (int k = 0; k < 12; ++k) {
      // Linear congruential step; unsigned 64-bit arithmetic wraps, so the same sequence comes out
      // on every run.
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      // Text and format read different high bit ranges of the same state, so they differ.
      text += alphabet[(state >> 33) % alphabet.size()];
      format += alphabet[(state >> 45) % alphabet.size()];
    }
    (void)Date::from_str(text, format);
    (void)Date::from_str(text, "%Y-%m-%d");
    (void)d(2024, 1, 1).to_str(format);
  }
}

}  // namespace
}  // namespace kestrix::time

namespace kestrix::time {
namespace {

// Record that holds Date once as a plain field and once as an optional one.
struct Dated {
  Date start;
  std::optional<Date> end;
};

}  // namespace
}  // namespace kestrix::time

// Describes Dated to the record layer: its name, its field names mapped to members, and refusal of
// unknown fields.
template <>
struct kestrix::utils::record::RecordTraits<kestrix::time::Dated> {
  static constexpr std::string_view name = "Dated";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::tuple{field("start", &kestrix::time::Dated::start),
                                            field("end", &kestrix::time::Dated::end)};
};

namespace kestrix::time {
namespace {

TEST(DateRecord, WrittenAsDisplayTextAndReadBack) {
  // end holds the empty date, which is written as its display text like any other date.
  const Dated x{Date::from_ymd(2024, 3, 7), Date()};
  EXPECT_EQ(utils::record::write_json_text(x),
            "{\n  \"start\": \"2024-03-07\",\n  \"end\": \"-262143-01-01\"\n}");
  auto back = utils::record::read_json_text<Dated>(utils::record::write_json_text(x));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->start, x.start);
  // The optional end comes back present and holding the empty date, not absent.
  EXPECT_TRUE(back->end->is_empty());
}

TEST(DateRecord, FailuresCarryTheParserText) {
  auto month = utils::record::read_json_text<Dated>(R"({"start": "2024-13-01"})");
  ASSERT_FALSE(month);
  // Record failures put a Date parsing error prefix on the parser text and give the field path.
  EXPECT_EQ(month.error().text, "Date parsing error: input is out of range");
  EXPECT_EQ(month.error().path, "start");
  auto shortened = utils::record::read_json_text<Dated>(R"({"start": "2024-01"})");
  EXPECT_EQ(shortened.error().text, "Date parsing error: premature end of input");
  // A JSON number is refused by its type before any date parsing.
  auto number = utils::record::read_json_text<Dated>(R"({"start": 20240101})");
  EXPECT_EQ(number.error().text,
            "invalid type: integer `20240101`, expected a formatted date string");
}

}  // namespace
}  // namespace kestrix::time
