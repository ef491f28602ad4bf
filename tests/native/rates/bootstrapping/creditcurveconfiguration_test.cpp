// The credit curve definition record: defaults, the order of missing fields, skipped keys, the
// array form, the finite-recovery check and round trips in every form.
#include "rates/bootstrapping/creditcurveconfiguration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrix::rates {
namespace {

namespace record = utils::record;
using indices::MarketIndex;

// The four required keys, in declaration order, as a JSON object left open; with_required closes
// it.
constexpr const char* kRequired =
    R"({"market_index": {"Credit": "ACME"}, "currency": "USD", "discount_index": "SOFR", "recovery": 0.4)";

// Appends rest just before the closing brace, so rest must be empty or start with a comma. For
// example, with_required(", \"quotes\": []") gives the four required keys followed by quotes.
std::string with_required(std::string_view rest) {
  return std::string(kRequired) + std::string(rest) + "}";
}

// The record that the four required keys describe, with every other field at its default; reads of
// the required-key inputs are compared against it.
CreditCurveConfiguration acme() {
  CreditCurveConfiguration c;
  c.market_index = MarketIndex::credit("ACME");
  c.currency = currencies::Currency::USD;
  c.discount_index = MarketIndex::SOFR;
  c.recovery = 0.4;
  return c;
}

// Given only the required keys, each optional field must come back at its default: Actual360,
// Quarterly, LogLinear, extrapolation on and no quotes.
TEST(CreditCurveConfigurationRecord, RequiredKeysAloneTakeTheDefaults) {
  auto got = record::read_json_text<CreditCurveConfiguration>(with_required(""));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, acme());
  EXPECT_EQ(got->day_counter, time::DayCounter::Actual360);
  EXPECT_EQ(got->premium_frequency, time::Frequency::Quarterly);
  EXPECT_EQ(got->interpolator, math::Interpolator::LogLinear);
  EXPECT_TRUE(got->enable_extrapolation);
  EXPECT_TRUE(got->quotes.empty());
  // The pretty text writes every field, defaults included, with two-space indents and in
  // declaration order, so an empty quotes list still appears as [].
  EXPECT_EQ(record::write_json_text(*got),
            "{\n"
            "  \"market_index\": {\n    \"Credit\": \"ACME\"\n  },\n"
            "  \"currency\": \"USD\",\n"
            "  \"discount_index\": \"SOFR\",\n"
            "  \"recovery\": 0.4,\n"
            "  \"day_counter\": \"Actual360\",\n"
            "  \"premium_frequency\": \"Quarterly\",\n"
            "  \"interpolator\": \"LogLinear\",\n"
            "  \"enable_extrapolation\": true,\n"
            "  \"quotes\": []\n"
            "}");
  // The same four values as an array, in key order.
  auto array = record::read_json_text<CreditCurveConfiguration>(
      R"([{"Credit": "ACME"}, "USD", "SOFR", 0.4])");
  // Four elements are accepted although the length error below expects nine, so the trailing
  // optional positions take their defaults.
  ASSERT_TRUE(array) << array.error().display();
  EXPECT_EQ(*array, acme());
}

TEST(CreditCurveConfigurationRecord, SkipsUnknownKeysAndReadsEveryField) {
  // Unknown keys are skipped, nested or not. "Quotes" differs from "quotes" only in letter case
  // and is skipped too, so key matching is case sensitive. Fields may also come in any order, as
  // premium_frequency before day_counter shows.
  auto got = record::read_json_text<CreditCurveConfiguration>(with_required(
      R"(, "comment": {"any": [1, null]}, "premium_frequency": "Monthly", "day_counter": "Actual365",
          "interpolator": "Linear", "enable_extrapolation": false, "quotes": ["cds_b", "cds_a"], "Quotes": 5)"));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->premium_frequency, time::Frequency::Monthly);
  // Pins the enum's underlying value for Monthly at 12.
  EXPECT_EQ(static_cast<int>(got->premium_frequency), 12);
  EXPECT_EQ(got->day_counter, time::DayCounter::Actual365);
  EXPECT_EQ(got->interpolator, math::Interpolator::Linear);
  EXPECT_FALSE(got->enable_extrapolation);
  EXPECT_EQ(got->quotes, (std::vector<std::string>{"cds_b", "cds_a"}));
  // The compact dump of the written tree keeps declaration order, not the order the keys were read
  // in, and the skipped keys do not reappear.
  EXPECT_EQ(
      record::to_json(record::write(*got)).dump(),
      R"({"market_index":{"Credit":"ACME"},"currency":"USD","discount_index":"SOFR","recovery":0.4,)"
      R"("day_counter":"Actual365","premium_frequency":"Monthly","interpolator":"Linear",)"
      R"("enable_extrapolation":false,"quotes":["cds_b","cds_a"]})");
}

// One refused input. name becomes the test name, json is the input, and text and path are the
// exact error text and location expected.
struct Refusal {
  const char* name;
  std::string json;
  const char* text;
  const char* path;
};

class CreditCurveConfigurationRefusal : public ::testing::TestWithParam<Refusal> {};

// Both text and path must match. Path "." means the record itself, a key names a field,
// key.variant names an unknown variant, and key[i] names a list element.
TEST_P(CreditCurveConfigurationRefusal, ReportsTextAndPath) {
  auto got = record::read_json_text<CreditCurveConfiguration>(GetParam().json);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, GetParam().text);
  EXPECT_EQ(got.error().path, GetParam().path);
}

// Missing fields are reported one at a time in declaration order. With only recovery given,
// market_index is named; with market_index and discount_index given, currency is named before
// recovery. For arrays, three elements is too short for the four required values and ten is one
// past the nine fields.
const Refusal kRefusals[] = {
    {"MissingIndexFirst", R"({"recovery": 0.4})", "missing field `market_index`", "."},
    {"MissingCurrencyBeforeRecovery", R"({"market_index": "SOFR", "discount_index": "SOFR"})",
     "missing field `currency`", "."},
    {"CapitalRecoverySkipped",
     R"({"market_index": "SOFR", "currency": "USD", "discount_index": "SOFR", "Recovery": 0.4})",
     "missing field `recovery`", "."},
    {"Duplicate", with_required(R"(, "quotes": [], "quotes": [])"), "duplicate field `quotes`",
     "."},
    {"WrongShape", R"("ACME")",
     "invalid type: string \"ACME\", expected struct CreditCurveConfiguration", "."},
    {"ThreeElements", R"([{"Credit": "ACME"}, "USD", "SOFR"])",
     "invalid length 3, expected struct CreditCurveConfiguration with 9 elements", "."},
    {"TenElements",
     R"([{"Credit": "ACME"}, "USD", "SOFR", 0.4, "Actual360", "Quarterly", "LogLinear", true, [], "x"])",
     "invalid length 10, expected fewer elements in array", "."},
    {"BadFrequency", with_required(R"(, "premium_frequency": "Fortnightly")"),
     "unknown variant `Fortnightly`, expected one of `NoFrequency`, `Once`, `Annual`, "
     "`Semiannual`, "
     "`EveryFourthMonth`, `Quarterly`, `Bimonthly`, `Monthly`, `EveryFourthWeek`, `Biweekly`, "
     "`Weekly`, `Daily`, "
     "`OtherFrequency`",
     "premium_frequency.Fortnightly"},
    {"BadInterpolator", with_required(R"(, "interpolator": "loglinear")"),
     "unknown variant `loglinear`, expected one of `Linear`, `LogLinear`, `CubicSpline`",
     "interpolator.loglinear"},
    {"TextRecovery",
     R"({"market_index": "SOFR", "currency": "USD", "discount_index": "SOFR", "recovery": "0.4"})",
     "invalid type: string \"0.4\", expected f64", "recovery"},
    // JSON writes a non-finite recovery as null; reading it back refuses it.
    {"NullRecovery",
     R"({"market_index": "SOFR", "currency": "USD", "discount_index": "SOFR", "recovery": null})",
     "invalid type: null, expected f64", "recovery"},
    {"BadQuote", with_required(R"(, "quotes": ["a", 1])"),
     "invalid type: integer `1`, expected a string", "quotes[1]"},
};

// Each instance is named after its Refusal::name, so a failure names its row, e.g. Duplicate.
INSTANTIATE_TEST_SUITE_P(Forms, CreditCurveConfigurationRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A NaN or infinite recovery (possible from Python, or from a record built in code and written
// out) is refused where it is read, at its key, in every form.
TEST(CreditCurveConfigurationRecord, RefusesNonFiniteRecovery) {
  // NaN, +inf and -inf each go through the written tree, read under both origins, and then through
  // the array form. The keyed and positional reads must fail with the same displayed "path: text".
  for (double recovery : {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()}) {
    CreditCurveConfiguration c = acme();
    c.recovery = recovery;
    for (record::Origin origin : {record::Origin::Python, record::Origin::Json}) {
      // The message is the finiteness check's and not "invalid type: null", so the written tree
      // carries the non-finite double itself.
      auto got = record::read<CreditCurveConfiguration>(record::write(c), origin);
      ASSERT_FALSE(got) << recovery;
      EXPECT_EQ(got.error().display(), "recovery: recovery must be a finite number");
      // The finiteness refusal is classed ValueError for both origins.
      EXPECT_EQ(got.error().cls, record::ErrorClass::ValueError);
    }
    // A positional input with the four required values only, with recovery placed in the array as
    // a plain double.
    record::Value array =
        record::Value::array({record::write(c.market_index), record::write(c.currency),
                              record::write(c.discount_index), record::Value::of(recovery)});
    auto by_position = record::read<CreditCurveConfiguration>(array, record::Origin::Json);
    ASSERT_FALSE(by_position);
    EXPECT_EQ(by_position.error().display(), "recovery: recovery must be a finite number");
  }
  // No range is enforced beyond finiteness.
  CreditCurveConfiguration odd = acme();
  // A negative recovery is still finite, so it reads back without error.
  odd.recovery = -3.5;
  EXPECT_TRUE(record::read<CreditCurveConfiguration>(record::write(odd), record::Origin::Json));
}

TEST(CreditCurveConfigurationRecord, RoundTripsInEveryForm) {
  CreditCurveConfiguration full = acme();
  // The quote characters in the credit name test escaping in the text form. Every optional field
  // is also set away from its default.
  full.market_index = MarketIndex::credit("ACME \"Holdings\"");
  full.currency = currencies::Currency::EUR;
  full.discount_index =
      MarketIndex::collateral(currencies::Currency::EUR, currencies::Currency::USD);
  full.recovery = 0.25;
  full.day_counter = time::DayCounter::ActualActual;
  full.premium_frequency = time::Frequency::Semiannual;
  full.interpolator = math::Interpolator::CubicSpline;
  full.enable_extrapolation = false;
  full.quotes = {"cds_ACME_EUR_5Y", "cds_ACME_EUR_1Y"};
  // Each record must survive four forms: JSON text, nlohmann value, the tree read under Python
  // rules, and an array.
  for (const CreditCurveConfiguration& c : {acme(), full}) {
    auto text = record::read_json_text<CreditCurveConfiguration>(record::write_json_text(c));
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, c);
    const nlohmann::json value = record::write_json(c);
    auto from_value =
        record::read<CreditCurveConfiguration>(record::from_json(value), record::Origin::Json);
    ASSERT_TRUE(from_value) << from_value.error().display();
    EXPECT_EQ(*from_value, c);
    auto from_python =
        record::read<CreditCurveConfiguration>(record::write(c), record::Origin::Python);
    ASSERT_TRUE(from_python) << from_python.error().display();
    EXPECT_EQ(*from_python, c);
    // The array form, element by element in declaration order.
    record::Value array = record::Value::array();
    // The array is built from the written tree's member values, so it holds all nine elements in
    // declaration order.
    for (const record::Member& m : record::write(c).members) array.items.push_back(m.value);
    auto from_array = record::read<CreditCurveConfiguration>(array, record::Origin::Json);
    ASSERT_TRUE(from_array) << from_array.error().display();
    EXPECT_EQ(*from_array, c);
  }
  // The JSON value keeps its keys sorted.
  EXPECT_EQ(record::write_json(acme()).begin().key(), "currency");
}

}  // namespace
}  // namespace kestrix::rates
