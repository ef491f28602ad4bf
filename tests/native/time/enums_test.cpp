/*
 * Tests the scheduling enums: Frequency numbers and positions, the text parsers for Frequency,
 * BusinessDayConvention and DateGenerationRule, Weekday numbering, and their JSON record forms.
 * The parsers fold ASCII letter case and nothing else, while records accept exact variant names
 * only. Each parser must accept the name() of every member of its k-list.
 */
#include "time/enums.hpp"

#include <gtest/gtest.h>

#include "support/result.hpp"

namespace kestrix::time {
namespace {

// value gives each frequency's number, with -1 and 999 for the two special members, and index
// gives its position in kFrequencies. frequency_from_value maps a number back, 13 to
// EveryFourthWeek, and gives nullopt for 5.
TEST(Frequency, ValuesAndDeclarationOrder) {
  EXPECT_EQ(value(Frequency::NoFrequency), -1);
  EXPECT_EQ(value(Frequency::Once), 0);
  EXPECT_EQ(value(Frequency::Daily), 365);
  EXPECT_EQ(value(Frequency::OtherFrequency), 999);
  for (std::size_t i = 0; i < kFrequencies.size(); ++i) EXPECT_EQ(index(kFrequencies[i]), i);
  EXPECT_EQ(name(Frequency::EveryFourthMonth), "EveryFourthMonth");
  EXPECT_EQ(frequency_from_value(13), Frequency::EveryFourthWeek);
  EXPECT_EQ(frequency_from_value(5), std::nullopt);
}

TEST(Frequency, ParserFoldsAsciiCaseOnly) {
  // All three spellings give Quarterly, whose value is 4.
  for (const char* text : {"QUARTERLY", "Quarterly", "quarterly"}) {
    auto f = parse_frequency(text);
    ASSERT_OK(f) << text;
    EXPECT_EQ(value(*f), 4);
  }
  EXPECT_EQ(*parse_frequency("EveryFourthMonth"), Frequency::EveryFourthMonth);
  EXPECT_EQ(value(*parse_frequency("everyfourthweek")), 13);
  for (Frequency f : kFrequencies) EXPECT_EQ(*parse_frequency(name(f)), f);
  // No trimming and no other spellings: the trailing space and the hyphenated form fail, and the
  // message quotes the input.
  EXPECT_ERR(parse_frequency("Quarterly "), InvalidValueErr, "Invalid frequency: Quarterly ");
  EXPECT_ERR(parse_frequency("Semi-Annual"), InvalidValueErr, "Invalid frequency: Semi-Annual");
}

TEST(BusinessDayConvention, Parser) {
  EXPECT_EQ(*parse_business_day_convention("HalfMonthModifiedFollowing"),
            BusinessDayConvention::HalfMonthModifiedFollowing);
  EXPECT_EQ(*parse_business_day_convention("MODIFIEDfollowing"),
            BusinessDayConvention::ModifiedFollowing);
  for (auto c : kBusinessDayConventions) EXPECT_EQ(*parse_business_day_convention(name(c)), c);
  // Spaces, abbreviations and empty input all fail.
  for (const char* bad : {"Modified Following", "mf", ""}) {
    EXPECT_ERR(parse_business_day_convention(bad), InvalidValueErr,
               std::string("Invalid business day convention: ") + bad);
  }
}

TEST(DateGenerationRule, Parser) {
  EXPECT_EQ(*parse_date_generation_rule("CDS2015"), DateGenerationRule::CDS2015);
  EXPECT_EQ(*parse_date_generation_rule("twentiethimm"), DateGenerationRule::TwentiethIMM);
  for (auto r : kDateGenerationRules) EXPECT_EQ(*parse_date_generation_rule(name(r)), r);
  auto bad = parse_date_generation_rule("cds 2015");
  EXPECT_ERR(bad, InvalidValueErr, "Invalid date generation rule: cds 2015");
  // Non-ASCII capitals are not folded.
  EXPECT_FALSE(
      parse_date_generation_rule("\xC3\x84"
                                 "cds"));
}

// Sunday is 1 and Saturday is 7, which the 1-based weekday arithmetic in the Date tests relies on.
TEST(Weekday, NumberedFromSunday) {
  EXPECT_EQ(static_cast<int>(Weekday::Sunday), 1);
  EXPECT_EQ(static_cast<int>(Weekday::Saturday), 7);
  EXPECT_EQ(name(Weekday::Wednesday), "Wednesday");
  EXPECT_EQ(name(TimeUnit::Months), "Months");
}

}  // namespace
}  // namespace kestrix::time

namespace kestrix::time {
namespace {

TEST(EnumRecords, VariantNamesExactly) {
  EXPECT_EQ(*utils::record::read_json_text<Frequency>(R"("Quarterly")"), Frequency::Quarterly);
  // A one-key map with a null value reads as that variant.
  EXPECT_EQ(*utils::record::read_json_text<Frequency>(R"({"Daily": null})"), Frequency::Daily);
  auto lower = utils::record::read_json_text<Frequency>(R"("quarterly")");
  ASSERT_FALSE(lower);
  // Lowercase is refused, and the message lists each accepted variant name.
  EXPECT_EQ(
      lower.error().text,
      "unknown variant `quarterly`, expected one of `NoFrequency`, `Once`, `Annual`, `Semiannual`, "
      "`EveryFourthMonth`, `Quarterly`, `Bimonthly`, `Monthly`, `EveryFourthWeek`, `Biweekly`, "
      "`Weekly`, "
      "`Daily`, `OtherFrequency`");
  EXPECT_EQ(utils::record::write_json_text(Frequency::OtherFrequency), "\"OtherFrequency\"");
  EXPECT_EQ(utils::record::write_json_text(BusinessDayConvention::ModifiedFollowing),
            "\"ModifiedFollowing\"");
  EXPECT_EQ(utils::record::write_json_text(DateGenerationRule::CDS2015), "\"CDS2015\"");
  EXPECT_EQ(*utils::record::read_json_text<DateGenerationRule>(R"("OldCDS")"),
            DateGenerationRule::OldCDS);
}

}  // namespace
}  // namespace kestrix::time
