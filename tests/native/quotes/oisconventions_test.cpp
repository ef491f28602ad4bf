// OIS conventions: index defaults and the optional quote fields, and the overnight coupon record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instruments/rates/oisconventions.hpp"
#include "support/result.hpp"

namespace kestrix::instruments {
namespace {

using indices::MarketIndex;

// Tests that OIS conventions start from per-index defaults and that an ordered list of optional
// quote fields overrides them one position at a time. The helpers `with` and `at` build
// conventions from an index's defaults, ESTR unless told otherwise, and `at` places a single text
// at a zero-based position. A blank field leaves its default in place. A parameterized suite
// checks each refusal either by its full message or by its innermost error kind. A last test reads
// the overnight coupon record from JSON text and checks its debug form.
utils::Result<OisConventions> with(std::vector<std::string_view> fields,
                                   MarketIndex index = MarketIndex::ESTR) {
  // The defaults are built first and the fields are applied on top of them, so any field not
  // given, or given blank, keeps the index's value.
  return OisConventions::with_quote_fields(OisConventions::for_index(index), fields);
}

// The field at position `i` (0-based) alone.
utils::Result<OisConventions> at(std::size_t i, std::string_view text) {
  // Every earlier position is blank, so only position `i` changes. For example, at(2, "+5") builds
  // {"", "", "+5"}, which touches only the settlement days.
  std::vector<std::string_view> fields(i + 1, "");
  fields[i] = text;
  return with(fields);
}

// Settlement days and payment lag differ per index. SOFR and its compounded form both use 2/2,
// while SONIA uses 0/0.
TEST(OisConventions, IndexDefaults) {
  struct Row {
    MarketIndex::Kind index;
    int settlement;
    int lag;
  };
  for (const Row& row :
       {Row{MarketIndex::SONIA, 0, 0}, Row{MarketIndex::CORRA, 1, 0}, Row{MarketIndex::SOFR, 2, 2},
        Row{MarketIndex::SOFRCompounded, 2, 2}, Row{MarketIndex::ESTR, 2, 0}}) {
    const auto c = OisConventions::for_index(row.index);
    EXPECT_EQ(c.settlement_days, row.settlement) << MarketIndex::variant_name(row.index);
    EXPECT_EQ(c.payment_lag, row.lag) << MarketIndex::variant_name(row.index);
  }
  // The remaining defaults are checked on ESTR alone. The three optional settings at the end must
  // come out false or unset, with nothing filled in by default.
  const auto c = OisConventions::for_index(MarketIndex::ESTR);
  EXPECT_EQ(c.fixed_frequency, time::Frequency::Annual);
  EXPECT_EQ(c.convention, time::BusinessDayConvention::ModifiedFollowing);
  EXPECT_EQ(c.payment_convention, time::BusinessDayConvention::Following);
  EXPECT_EQ(c.rule, time::DateGenerationRule::Backward);
  EXPECT_EQ(c.pillar.kind, OisPillar::Kind::LastRelevantDate);
  EXPECT_FALSE(c.end_of_month || c.fixed_day_counter || c.settlement_calendar);
}

TEST(OisConventions, FieldsApplyInOrder) {
  // Field 0 sets the fixed frequency. Field 1 is blank, so the floating frequency keeps ESTR's
  // Annual. Field 2 sets the settlement days to 0.
  auto c = with({"Quarterly", "", "0"});
  ASSERT_OK(c);
  EXPECT_EQ(c->fixed_frequency, time::Frequency::Quarterly);
  EXPECT_EQ(c->floating_frequency, time::Frequency::Annual);
  EXPECT_EQ(c->settlement_days, 0);
  // An empty list changes nothing and leaves ESTR's default of 2 settlement days.
  EXPECT_EQ(with({}).value().settlement_days, 2);

  // Positions here are zero-based, while the error messages number fields from one. Index 2
  // (settlement days) is "field 3" in a message. A leading plus sign is accepted for integers.
  EXPECT_EQ(at(2, "+5")->settlement_days, 5);
  // The flag at index 13 accepts "TRUE" in upper case.
  EXPECT_EQ(at(13, "TRUE")->end_of_month, true);
  EXPECT_EQ(at(17, "SIMPLE")->overnight_conventions.averaging, OvernightAveraging::Simple);
  EXPECT_EQ(at(18, "3")->overnight_conventions.lookback_days, 3);
  // The lockout is compared with an unsigned literal because its type is unsigned, unlike the
  // lookback.
  EXPECT_EQ(at(19, "+7")->overnight_conventions.lockout_days, 7u);
  EXPECT_EQ(at(22, "MaturityDate")->pillar.kind, OisPillar::Kind::MaturityDate);
  // A custom pillar carries its date inside parentheses. The refusals below use lower-case
  // "customdate(", so the refusal path reads the keyword without regard to case.
  auto custom = at(22, "CustomDate(2030-06-14)");
  ASSERT_OK(custom);
  EXPECT_EQ(custom->pillar.kind, OisPillar::Kind::CustomDate);
  EXPECT_EQ(custom->pillar.date, time::Date::from_ymd(2030, 6, 14));
  // The forward start is read as a period, so "1m" gives one month.
  EXPECT_EQ(at(14, "1m")->forward_start, time::Period(1, time::TimeUnit::Months));
  EXPECT_TRUE(at(5, "TARGET")->settlement_calendar.has_value());
  EXPECT_EQ(at(23, "actual365")->floating_day_counter, time::DayCounter::Actual365);

  // Exactly 24 optional fields are accepted. A 25th field is refused even when it is blank.
  std::vector<std::string_view> many(24, "");
  EXPECT_OK(with(many));
  many.push_back("");
  EXPECT_ERR(with(many), InvalidValueErr, "OIS identifier has more than 24 optional fields");
}

// One refused field: its zero-based `index` and text, plus the expected message and error kind.
// The message numbers the field as `index` + 1.
struct Refusal {
  const char* name;
  std::size_t index;
  const char* text;
  const char* error;  // the text; empty: only the innermost kind is checked
  utils::ErrorKind kind;
};

class OisFieldRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(OisFieldRefusal, ReportsTheReadersError) {
  const Refusal& row = GetParam();
  auto c = at(row.index, row.text);
  // Errors raised by the date and calendar readers are checked only by their innermost kind, so
  // their wording is not tied to this test.
  if (*row.error) {
    EXPECT_ERR(c, row.kind, row.error);
  } else {
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().innermost().variant(), row.kind);
  }
}

// The integer fields refuse negatives, a lone sign and 1001, so the lag and lockout bound is 1000.
// A lookback of 2147483647 is also refused. Frequency and period errors surface with their own
// reader's text rather than the "Invalid OIS optional field" wrapper.
const Refusal kFieldRefusals[] = {
    {"NegativeSettlement", 2, "-1", "Invalid OIS optional field 3: -1",
     utils::ErrorKind::InvalidValueErr},
    {"LoneSign", 2, "+", "Invalid OIS optional field 3: +", utils::ErrorKind::InvalidValueErr},
    {"LagBeyondBound", 3, "1001", "Invalid OIS optional field 4: 1001",
     utils::ErrorKind::InvalidValueErr},
    {"HugeLookback", 18, "2147483647", "Invalid OIS optional field 19: 2147483647",
     utils::ErrorKind::InvalidValueErr},
    {"Flag", 13, "maybe", "Invalid OIS optional field 14: maybe",
     utils::ErrorKind::InvalidValueErr},
    {"FlagYes", 20, "yes", "Invalid OIS optional field 21: yes", utils::ErrorKind::InvalidValueErr},
    {"Averaging", 17, "average", "Invalid OIS optional field 18: average",
     utils::ErrorKind::InvalidValueErr},
    {"LockoutMinus", 19, "-1", "Invalid OIS optional field 20: -1",
     utils::ErrorKind::InvalidValueErr},
    {"LockoutBeyondBound", 19, "1001", "Invalid OIS optional field 20: 1001",
     utils::ErrorKind::InvalidValueErr},
    {"PillarUnclosed", 22, "customdate(", "Invalid OIS optional field 23: customdate(",
     utils::ErrorKind::InvalidValueErr},
    {"PillarEmptyDate", 22, "customdate()", "", utils::ErrorKind::DateParsingErr},
    {"PillarMonth13", 22, "customdate(2030-13-01)", "", utils::ErrorKind::DateParsingErr},
    {"FirstDateFeb30", 15, "2030-02-30", "", utils::ErrorKind::DateParsingErr},
    {"Calendar", 5, "Atlantis", "", utils::ErrorKind::InvalidValueErr},
    {"Frequency", 0, "yearly", "Invalid frequency: yearly", utils::ErrorKind::InvalidValueErr},
    {"Period", 14, "1Q", "Invalid time unit (Q)", utils::ErrorKind::PeriodOperationErr},
};

// Each case is named after its row's `name`, so every name must be unique and usable as a test
// name.
INSTANTIATE_TEST_SUITE_P(Fields, OisFieldRefusal, testing::ValuesIn(kFieldRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks how the coupon record is read from JSON text and printed.
TEST(OvernightCouponConventions, RecordForm) {
  namespace rec = utils::record;
  auto read = [](std::string_view json) {
    return rec::read_json_text<OvernightCouponConventions>(json);
  };
  // An empty object gives the default record, so every field is optional.
  EXPECT_EQ(read("{}").value(), OvernightCouponConventions{});
  // Unknown keys such as "comment" are ignored, and a missing averaging falls back to Compound.
  auto lookback = read(R"({"lookback_days": 2, "comment": "ignored"})");
  ASSERT_TRUE(lookback);
  EXPECT_EQ(lookback->lookback_days, 2);
  EXPECT_EQ(lookback->averaging, OvernightAveraging::Compound);
  EXPECT_EQ(read(R"({"averaging": "Simple"})")->averaging, OvernightAveraging::Simple);
  // Variant names must match in case exactly, so "compound" is refused while "Simple" is read.
  EXPECT_EQ(read(R"({"averaging": "compound"})").error().text,
            "unknown variant `compound`, expected `Compound` or `Simple`");
  // A key given twice is refused rather than having the last value win.
  EXPECT_EQ(read(R"({"lookback_days": 1, "lookback_days": 2})").error().text,
            "duplicate field `lookback_days`");
  // The debug text lists the fields in declaration order, with their default values.
  EXPECT_EQ(OvernightCouponConventions{}.debug(),
            "OvernightCouponConventions { averaging: Compound, lookback_days: 0, lockout_days: 0, "
            "observation_shift: false, compound_spread_daily: false }");
}

}  // namespace
}  // namespace kestrix::instruments
