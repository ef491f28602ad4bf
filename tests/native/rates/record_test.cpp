// Record forms of compoundings, rate definitions and plain-double interest rates.
#include <gtest/gtest.h>

#include <string>

#include "rates/interestrate.hpp"
#include "utils/record.hpp"

namespace kestrix::rates {
namespace {

namespace record = utils::record;
using time::DayCounter;
using time::Frequency;

// This is the list the reader quotes, in this order, after rejecting an unknown compounding name.
constexpr const char* kCompoundingNames =
    "`Simple`, `Compounded`, `Continuous`, `SimpleThenCompounded`, `CompoundedThenSimple`";

// error is the expected message and path is the field it is reported at. An unknown variant
// appends the bad name to the path, as in rate_definition.compounding.continuous.
struct RecordRow {
  const char* name;
  const char* json;
  const char* error;  // nullptr: reads
  const char* path = ".";
};

class InterestRateJson : public ::testing::TestWithParam<RecordRow> {};

// Every accepted row must give the same rate of 0.05 with Actual360, Simple and Annual.
TEST_P(InterestRateJson, ReadsOrNamesTheField) {
  const RecordRow& row = GetParam();
  auto rate = record::read_json_text<InterestRate<double>>(row.json);
  if (row.error == nullptr) {
    ASSERT_TRUE(rate) << rate.error().display();
    EXPECT_EQ(rate->rate, 0.05);
    EXPECT_EQ(rate->rate_definition,
              RateDefinition(DayCounter::Actual360, Compounding::Simple, Frequency::Annual));
  } else {
    ASSERT_FALSE(rate);
    EXPECT_EQ(rate.error().text, row.error);
    EXPECT_EQ(rate.error().path, row.path);
  }
}

// Unknown keys are ignored at both levels, and a one-key map for compounding is read from JSON
// too. When several fields are missing, only the first is named, in the order day_counter,
// compounding, frequency. A frequency without periods per year is refused at the definition
// itself.
INSTANTIATE_TEST_SUITE_P(
    Inputs, InterestRateJson,
    ::testing::Values(
        RecordRow{
            "full",
            R"({"rate": 0.05, "rate_definition": {"day_counter": "Actual360", "compounding": "Simple", "frequency": "Annual"}})",
            nullptr},
        RecordRow{
            "extra_keys",
            R"({"note": "x", "rate": 0.05, "rate_definition": {"day_counter": "Actual360", "compounding": "Simple", "frequency": "Annual", "x": 1}})",
            nullptr},
        RecordRow{
            "compounding_as_map",
            R"({"rate": 0.05, "rate_definition": {"day_counter": "Actual360", "compounding": {"Simple": null}, "frequency": "Annual"}})",
            nullptr},
        RecordRow{"no_definition", R"({"rate": 0.05})", "missing field `rate_definition`"},
        RecordRow{
            "no_rate",
            R"({"rate_definition": {"day_counter": "Actual360", "compounding": "Simple", "frequency": "Annual"}})",
            "missing field `rate`"},
        RecordRow{"duplicate_rate", R"({"rate": 0.05, "rate": 0.06})", "duplicate field `rate`",
                  "."},
        RecordRow{"missing_two",
                  R"({"rate": 0.05, "rate_definition": {"day_counter": "Actual360"}})",
                  "missing field `compounding`", "rate_definition"},
        RecordRow{"missing_all", R"({"rate": 0.05, "rate_definition": {}})",
                  "missing field `day_counter`", "rate_definition"},
        RecordRow{
            "lower_case_compounding",
            R"({"rate": 0.05, "rate_definition": {"day_counter": "Actual360", "compounding": "continuous", "frequency": "Annual"}})",
            "unknown variant `continuous`, expected one of `Simple`, `Compounded`, `Continuous`, "
            "`SimpleThenCompounded`, `CompoundedThenSimple`",
            "rate_definition.compounding.continuous"},
        RecordRow{
            "unknown_day_counter",
            R"({"rate": 0.05, "rate_definition": {"day_counter": "Act360", "compounding": "Simple", "frequency": "Annual"}})",
            "unknown variant `Act360`, expected one of `Actual360`, `Actual365`, `Thirty360`, "
            "`Thirty360US`, `ActualActual`, `Business252`",
            "rate_definition.day_counter.Act360"},
        RecordRow{
            "compounded_once",
            R"({"rate": 0.05, "rate_definition": {"day_counter": "Actual360", "compounding": "Compounded", "frequency": "Once"}})",
            "Compounded compounding needs a frequency with periods per year, got Once",
            "rate_definition"},
        RecordRow{
            "mixed_without_frequency",
            R"({"rate": 0.05, "rate_definition": {"day_counter": "Actual360", "compounding": "SimpleThenCompounded", "frequency": "NoFrequency"}})",
            "SimpleThenCompounded compounding needs a frequency with periods per year, got "
            "NoFrequency",
            "rate_definition"}),
    [](const ::testing::TestParamInfo<RecordRow>& info) { return info.param.name; });

// The writer indents by two spaces and keeps field order. The text must read back equal, and the
// value tree must read back with the Python origin as well.
TEST(InterestRateRecord, WrittenFormReadsBackEqual) {
  const InterestRate<double> rate{
      0.05, RateDefinition(DayCounter::Business252, Compounding::CompoundedThenSimple,
                           Frequency::Quarterly)};
  const std::string text = record::write_json_text(rate);
  EXPECT_EQ(
      text,
      "{\n  \"rate\": 0.05,\n  \"rate_definition\": {\n    \"day_counter\": \"Business252\",\n"
      "    \"compounding\": \"CompoundedThenSimple\",\n    \"frequency\": \"Quarterly\"\n  }\n}");
  auto back = record::read_json_text<InterestRate<double>>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rate, rate.rate);
  EXPECT_EQ(back->rate_definition, rate.rate_definition);

  auto tree =
      record::read<RateDefinition>(record::write(rate.rate_definition), record::Origin::Python);
  ASSERT_TRUE(tree);
  EXPECT_EQ(*tree, rate.rate_definition);
}

TEST(CompoundingRecord, ExactNamesAndOneKeyMaps) {
  EXPECT_EQ(*record::read_json_text<Compounding>(R"("SimpleThenCompounded")"),
            Compounding::SimpleThenCompounded);
  EXPECT_EQ(record::write_json_text(Compounding::Continuous), "\"Continuous\"");
  // Case matters for records: a lower-case name fails and lists all five names.
  auto lower = record::read_json_text<Compounding>(R"("simplethencompounded")");
  ASSERT_FALSE(lower);
  EXPECT_EQ(
      lower.error().text,
      std::string("unknown variant `simplethencompounded`, expected one of ") + kCompoundingNames);
  // From Python a one-key map names the variant and its value is not looked at.
  record::Value map = record::Value::object();
  map.add("Compounded", record::Value::of(std::int64_t{3}));
  EXPECT_EQ(*record::read<Compounding>(map, record::Origin::Python), Compounding::Compounded);
}

}  // namespace
}  // namespace kestrix::rates
