// The curve definition record: every reader and writer form, the reader's failure texts, the
// extrapolation flag's accepted Python values, and the composite rules of validation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "rates/bootstrapping/curveconfiguration.hpp"
#include "support/result.hpp"

namespace kestrix::rates {
namespace {

namespace record = utils::record;
using indices::MarketIndex;
using record::Origin;

// The same text read as a Python object (the tree of a dict) or as JSON.
std::expected<CurveConfiguration, record::Error> read(const std::string& text, Origin origin) {
  // parse_json must succeed on the input. The EXPECT only reports the text and does not stop the
  // read, so callers pass well-formed JSON.
  auto tree = record::parse_json(text);
  EXPECT_TRUE(tree.has_value()) << text;
  return record::read<CurveConfiguration>(*tree, origin);
}

// Collects the member keys of a written tree in their stored order, to check which fields are
// written and in what order.
std::vector<std::string> keys(const record::Value& v) {
  std::vector<std::string> out;
  for (const auto& m : v.members) out.push_back(m.key);
  return out;
}

// A calibrated definition with each optional field set away from its default. The credit index is
// one that is written as a one-key map.
CurveConfiguration calibrated() {
  CurveConfiguration c;
  c.market_index = MarketIndex::credit("ACME");  // an index with data: a one-key map
  c.day_counter = time::DayCounter::Actual365;
  c.interpolator = math::Interpolator::CubicSpline;
  c.enable_extrapolation = false;
  c.quotes = {"ois_USD_SOFR_1Y", "ois_USD_SOFR_2Y"};
  return c;
}

TEST(CurveConfigurationRecord, MarketIndexAloneTakesTheDefaults) {
  // Both origins read a lone market index the same way and fill in the same defaults.
  for (Origin origin : {Origin::Python, Origin::Json}) {
    auto c = read(R"({"market_index": "SOFR"})", origin);
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_EQ(c->market_index, MarketIndex::SOFR);
    EXPECT_FALSE(c->base_index);
    EXPECT_FALSE(c->spread_index);
    EXPECT_EQ(c->day_counter, time::DayCounter::Actual360);
    EXPECT_EQ(c->interpolator, math::Interpolator::LogLinear);
    EXPECT_TRUE(c->enable_extrapolation);
    EXPECT_TRUE(c->quotes.empty());
    // Absent base_index and spread_index are left out of the written tree rather than written as
    // null, while defaulted fields are still written.
    EXPECT_EQ(keys(record::write(*c)),
              (std::vector<std::string>{"market_index", "day_counter", "interpolator",
                                        "enable_extrapolation", "quotes"}));
  }
  // The array form with the market index alone reads the same.
  EXPECT_EQ(*read(R"(["SOFR"])", Origin::Json), *read(R"({"market_index": "SOFR"})", Origin::Json));
}

TEST(CurveConfigurationRecord, RoundTripsInEveryForm) {
  // A calibrated definition and a composite whose spread comes from other() go through every form.
  // The composite is not validated here.
  for (const CurveConfiguration& c :
       {calibrated(), CurveConfiguration::composite(MarketIndex::ESTR, MarketIndex::SOFR,
                                                    MarketIndex::other("basis"))}) {
    // Python dict (a tree read back with the Python rules), in field order.
    const record::Value tree = record::write(c);
    // The tree keeps declaration order, from market_index first to quotes last.
    EXPECT_EQ(keys(tree).front(), "market_index");
    EXPECT_EQ(keys(tree).back(), "quotes");
    EXPECT_EQ(*record::read<CurveConfiguration>(tree, Origin::Python), c);
    // JSON text, in field order.
    const std::string text = record::write_json_text(c);
    // The text form also keeps declaration order: market_index is found before day_counter.
    EXPECT_LT(text.find("market_index"), text.find("day_counter"));
    EXPECT_EQ(*record::read_json_text<CurveConfiguration>(text), c);
    // JSON value, keys in name order.
    const nlohmann::json json = record::write_json(c);
    std::vector<std::string> json_keys;
    for (const auto& [key, value] : json.items()) json_keys.push_back(key);
    // The nlohmann value orders keys by name, so its key order differs from the tree's; reading it
    // back must still give the same record.
    EXPECT_TRUE(std::is_sorted(json_keys.begin(), json_keys.end()));
    EXPECT_EQ(*record::read<CurveConfiguration>(record::from_json(json), Origin::Json), c);
  }
  // The array form gives the fields by position.
  auto array = read(R"([{"Credit": "ACME"}, null, null, "Actual365", "CubicSpline", false,
                        ["ois_USD_SOFR_1Y", "ois_USD_SOFR_2Y"]])",
                    Origin::Json);
  // Positions follow declaration order: index, base, spread, day counter, interpolator, flag and
  // quotes. Null in the two composite slots reads as absent.
  ASSERT_TRUE(array) << array.error().display();
  EXPECT_EQ(*array, calibrated());
  // A composite keeps both indices through text.
  const auto composite =
      CurveConfiguration::composite(MarketIndex::ESTR, MarketIndex::SOFR, MarketIndex::SONIA);
  // Text must carry each composite index back in its own slot, here base SOFR and spread SONIA.
  const auto back = *record::read_json_text<CurveConfiguration>(record::write_json_text(composite));
  EXPECT_EQ(back.base_index, MarketIndex::SOFR);
  EXPECT_EQ(back.spread_index, MarketIndex::SONIA);
}

// An explicit null for base or spread is the same as leaving the key out, under both origins.
TEST(CurveConfigurationRecord, NullCompositeIndicesReadAsAbsent) {
  for (Origin origin : {Origin::Python, Origin::Json}) {
    auto c = read(R"({"market_index": "SOFR", "base_index": null, "spread_index": null})", origin);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->base_index);
    EXPECT_FALSE(c->spread_index);
  }
}

// One reader failure: the input text, its origin, and the exact error text and path expected.
struct FailRow {
  std::string name;
  std::string text;
  Origin origin;
  std::string error;
  std::string path;
};

class CurveConfigurationFailure : public ::testing::TestWithParam<FailRow> {};

// Only text and path are compared; the error class is not checked here.
TEST_P(CurveConfigurationFailure, ReaderText) {
  auto c = read(GetParam().text, GetParam().origin);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text, GetParam().error);
  EXPECT_EQ(c.error().path, GetParam().path);
}

// Unknown keys are refused for this record, and the message lists the seven fields in declaration
// order. Letter case counts, so "Quotes" is unknown, and its path is the key itself.
const std::string kUnknown =
    "unknown field `Quotes`, expected one of `market_index`, `base_index`, `spread_index`, "
    "`day_counter`, "
    "`interpolator`, `enable_extrapolation`, `quotes`";

// Python and JSON give the same missing-field and unknown-key messages. An empty array is too
// short because market_index is required, and eight elements is one past the seven fields. Under
// JSON rules the flag takes only booleans, so 1 and null fail at its key.
INSTANTIATE_TEST_SUITE_P(
    CurveConfigurationRecord, CurveConfigurationFailure,
    ::testing::Values(
        FailRow{"missing_index_json", R"({"quotes": []})", Origin::Json,
                "missing field `market_index`", "."},
        FailRow{"missing_index_python", R"({})", Origin::Python, "missing field `market_index`",
                "."},
        FailRow{"key_letter_case", R"({"market_index": "SOFR", "Quotes": []})", Origin::Json,
                kUnknown, "Quotes"},
        FailRow{"key_letter_case_python", R"({"market_index": "SOFR", "Quotes": []})",
                Origin::Python, kUnknown, "Quotes"},
        FailRow{"duplicate", R"({"market_index": "SOFR", "quotes": [], "quotes": []})",
                Origin::Json, "duplicate field `quotes`", "."},
        FailRow{"flag_integer_json", R"({"market_index": "SOFR", "enable_extrapolation": 1})",
                Origin::Json, "invalid type: integer `1`, expected a boolean",
                "enable_extrapolation"},
        FailRow{"flag_null_json", R"({"market_index": "SOFR", "enable_extrapolation": null})",
                Origin::Json, "invalid type: null, expected a boolean", "enable_extrapolation"},
        FailRow{"record_is_text", R"("SOFR")", Origin::Json,
                "invalid type: string \"SOFR\", expected struct CurveConfiguration", "."},
        FailRow{"empty_array", R"([])", Origin::Json,
                "invalid length 0, expected struct CurveConfiguration with 7 elements", "."},
        FailRow{"eight_elements", R"(["SOFR", null, null, "Actual360", "LogLinear", true, [], 1])",
                Origin::Json, "invalid length 8, expected fewer elements in array", "."},
        FailRow{"quotes_not_texts", R"({"market_index": "SOFR", "quotes": [1]})", Origin::Json,
                "invalid type: integer `1`, expected a string", "quotes[0]"},
        FailRow{"day_counter_unknown", R"({"market_index": "SOFR", "day_counter": "Act360"})",
                Origin::Json,
                "unknown variant `Act360`, expected one of `Actual360`, `Actual365`, `Thirty360`, "
                "`Thirty360US`, "
                "`ActualActual`, `Business252`",
                "day_counter.Act360"}),
    [](const auto& info) { return info.param.name; });

// A Python value that is not a mapping is refused with a TypeError. The message quotes the value's
// type_name, which is why type_name is set to "str" here.
TEST(CurveConfigurationRecord, PythonObjectThatIsNoMapping) {
  record::Value text = record::Value::of(std::string("SOFR"));
  text.type_name = "str";
  auto c = record::read<CurveConfiguration>(text, Origin::Python);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().cls, record::ErrorClass::TypeError);
  EXPECT_EQ(c.error().text, "unexpected type: 'str' object is not an instance of 'Mapping'");
}

// Null is refused for day_counter, interpolator and quotes under both origins. By contrast,
// base_index and spread_index take null as absent, and the Python flag takes it as false.
TEST(CurveConfigurationRecord, NullIsRefusedForValuedFields) {
  for (Origin origin : {Origin::Python, Origin::Json}) {
    for (const char* key : {"day_counter", "interpolator", "quotes"}) {
      const std::string text = std::string(R"({"market_index": "SOFR", ")") + key + R"(": null})";
      EXPECT_FALSE(read(text, origin)) << key;
    }
  }
}

// From Python: a bool, None (false) and the integers 0 and 1; anything else is refused at the
// field, naming what a flag takes, rather than read by its truth value. A value that is no integer
// is refused for its type (wrong_type: what a failed hook of it raised is the refusal's cause).
TEST(CurveConfigurationRecord, PythonExtrapolationFlag) {
  // The value text is spliced into the JSON raw, so it is read as a JSON literal. For example, "1"
  // gives the integer 1 and "\"false\"" gives a string.
  const auto flag = [](const std::string& value) {
    return read(R"({"market_index": "SOFR", "enable_extrapolation": )" + value + "}",
                Origin::Python);
  };
  // Accepted Python values: true and 1 read as true; false, 0 and null read as false.
  EXPECT_TRUE(flag("true")->enable_extrapolation);
  EXPECT_FALSE(flag("false")->enable_extrapolation);
  EXPECT_TRUE(flag("1")->enable_extrapolation);
  EXPECT_FALSE(flag("0")->enable_extrapolation);
  EXPECT_FALSE(flag("null")->enable_extrapolation);
  // Each refused value is paired with the start of its expected text, to which the reader appends
  // what a flag takes. Integers other than 0 and 1 are invalid values; every other kind of value
  // is an invalid type.
  const std::pair<std::string, std::string> refused[] = {
      {R"("false")", R"(invalid type: string "false")"},
      {"[1]", "invalid type: sequence"},
      {"0.5", "invalid type: floating point `0.5`"},
      {"2", "invalid value: integer `2`"},
      {"-1", "invalid value: integer `-1`"},
      {"{}", "invalid type: map"}};
  for (const auto& [value, described] : refused) {
    auto c = flag(value);
    ASSERT_FALSE(c) << value;
    // Flag refusals under Python rules are classed Exception, and the path is always the flag key.
    EXPECT_EQ(c.error().cls, record::ErrorClass::Exception) << value;
    EXPECT_EQ(c.error().path, "enable_extrapolation");
    EXPECT_EQ(c.error().text, described + ", expected a boolean: True, False, 0 or 1");
    // wrong_type is set exactly for the invalid-type refusals: true for 0.5, [1], {} and the
    // string, false for 2 and -1.
    EXPECT_EQ(c.error().wrong_type, described.starts_with("invalid type")) << value;
  }
  // JSON stays boolean only (from_dict_list reads Python values so).
  auto json_flag = read(R"({"market_index": "SOFR", "enable_extrapolation": 0})", Origin::Json);
  // Under JSON rules the integer 0 is refused as a wrong type, where Python rules read it as
  // false.
  ASSERT_FALSE(json_flag);
  EXPECT_TRUE(json_flag.error().wrong_type);
  EXPECT_FALSE(read(R"({"market_index": "SOFR", "enable_extrapolation": false})", Origin::Json)
                   ->enable_extrapolation);
}

// ---- Validation ---------------------------------------------------------------------------

struct ValidationRow {
  // The test name, the definition to validate, and the message expected under InvalidValueErr.
  std::string name;
  CurveConfiguration definition;
  std::string error;  // empty: valid
};

class CurveValidation : public ::testing::TestWithParam<ValidationRow> {};

// Validation either passes or fails with InvalidValueErr and the row's message; an empty error
// selects the passing branch.
TEST_P(CurveValidation, InOrder) {
  auto valid = GetParam().definition.validate_definition();
  if (GetParam().error.empty()) {
    EXPECT_OK(valid);
    return;
  }
  EXPECT_ERR(valid, InvalidValueErr, GetParam().error);
}

// A definition on ESTR with the given composite indices and quotes, and defaults elsewhere.
// Passing neither index gives a calibrated curve.
CurveConfiguration with(std::optional<MarketIndex> base, std::optional<MarketIndex> spread,
                        std::vector<std::string> quotes = {}) {
  CurveConfiguration c;
  c.market_index = MarketIndex::ESTR;
  c.base_index = std::move(base);
  c.spread_index = std::move(spread);
  c.quotes = std::move(quotes);
  return c;
}

// The first check is that base and spread are given together; "only_base" and "only_spread" fail
// it. A composite with quotes is refused next, then a composite whose base or spread equals
// market_index. The self-reference message prints the curve index, e.g. CREDIT:X for a credit
// index. Base equal to spread passes when both differ from the curve's own index.
INSTANTIATE_TEST_SUITE_P(
    CurveConfigurationRecord, CurveValidation,
    ::testing::Values(
        ValidationRow{"calibrated", with(std::nullopt, std::nullopt, {"ois_EUR_ESTR_1Y"}), ""},
        ValidationRow{"only_base", with(MarketIndex::SOFR, std::nullopt),
                      "Composite curves require both base_index and spread_index"},
        ValidationRow{"only_spread", with(std::nullopt, MarketIndex::SOFR),
                      "Composite curves require both base_index and spread_index"},
        // Quotes are tested before the self reference.
        ValidationRow{"quotes_and_self",
                      with(MarketIndex::ESTR, MarketIndex::SOFR, {"ois_EUR_ESTR_1Y"}),
                      "Composite curves cannot supply quote identifiers"},
        ValidationRow{"spread_is_self", with(MarketIndex::SOFR, MarketIndex::ESTR),
                      "Circular dependency: composite curve ESTR references itself"},
        ValidationRow{"base_is_self_with_data",
                      CurveConfiguration::composite(MarketIndex::credit("X"),
                                                    MarketIndex::credit("X"), MarketIndex::SOFR),
                      "Circular dependency: composite curve CREDIT:X references itself"},
        ValidationRow{"same_base_and_spread", with(MarketIndex::SOFR, MarketIndex::SOFR), ""}),
    [](const auto& info) { return info.param.name; });

// The composite factory stores its three indices as given, without validating them, and leaves
// every other field at its default with no quotes.
TEST(CurveConfigurationRecord, CompositeTakesTheDefaults) {
  const auto c =
      CurveConfiguration::composite(MarketIndex::ESTR, MarketIndex::ESTR, MarketIndex::SOFR);
  EXPECT_EQ(c.base_index, MarketIndex::ESTR);  // accepted here, refused by validation
  EXPECT_TRUE(c.quotes.empty());
  EXPECT_EQ(c.day_counter, time::DayCounter::Actual360);
  EXPECT_EQ(c.interpolator, math::Interpolator::LogLinear);
  EXPECT_TRUE(c.enable_extrapolation);
}

}  // namespace
}  // namespace kestrix::rates
