// Surface and cube definitions: defaults, the map and positional forms, the reader's messages with
// their paths, and round trips through the three writers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "volatility/volatilitycubeconfiguration.hpp"
#include "volatility/volatilitysurfaceconfiguration.hpp"
#include "volatilitytestutil.hpp"

namespace kestrix::volatility {
namespace {

using testing::kJson;
using testing::kPy;
using testing::read;
namespace rec = utils::record;
using indices::MarketIndex;
using math::ExtrapolationPolicy;


// Expects the read to fail and returns its displayed error. If the read wrongly succeeds, it
// records that failure and returns an empty string so the caller's comparison also fails.
template <class T>
std::string failure(std::string_view json, rec::Origin origin = rec::Origin::Json) {
  auto r = read<T>(json, origin);
  EXPECT_FALSE(r) << json;
  return r ? std::string() : r.error().display();
}

// Both definition types go through every typed test with the same inputs and the same expected
// messages.
template <class T>
class Definition : public ::testing::Test {};
using DefinitionTypes = ::testing::Types<VolatilitySurfaceConfiguration, VolatilityCubeConfiguration>;
TYPED_TEST_SUITE(Definition, DefinitionTypes);

// Both origins accept the map form and fill the three omitted fields with Black, Strike and
// Reject.
TYPED_TEST(Definition, MinimalMapTakesTheDefaults) {
  for (auto origin : {rec::Origin::Json, rec::Origin::Python}) {
    auto d = read<TypeParam>(R"({"market_index": "SOFR", "quotes": []})", origin);
    ASSERT_TRUE(d) << d.error().display();
    EXPECT_EQ(d->market_index, MarketIndex(MarketIndex::SOFR));
    EXPECT_EQ(d->volatility_type, VolatilityType::Black);
    EXPECT_EQ(d->smile_type, SmileType::Strike);
    EXPECT_TRUE(d->quotes.empty());
    EXPECT_EQ(d->extrapolation_policy, ExtrapolationPolicy::Reject);
  }
}

// A JSON array is read by position. The fifth element, the extrapolation policy, is optional and
// defaults to Reject.
TYPED_TEST(Definition, PositionalFormFromJsonOnly) {
  auto four = read<TypeParam>(R"([{"Equity": "ACME"}, "Normal", "Delta", ["a", "b"]])");
  ASSERT_TRUE(four) << four.error().display();
  EXPECT_EQ(four->market_index, MarketIndex::equity("ACME"));
  EXPECT_EQ(four->volatility_type, VolatilityType::Normal);
  EXPECT_EQ(four->smile_type, SmileType::Delta);
  EXPECT_EQ(four->quotes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(four->extrapolation_policy, ExtrapolationPolicy::Reject);
  auto five = read<TypeParam>(R"(["SOFR", "Black", "Strike", [], "Flat"])");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->extrapolation_policy, ExtrapolationPolicy::Flat);

  // The struct name in the length messages comes from the record traits of each type.
  const std::string name(rec::RecordTraits<TypeParam>::name);
  // Every required element is missing here, and the reported length is 0.
  EXPECT_EQ(failure<TypeParam>("[]"),
            "invalid length 0, expected struct " + name + " with 5 elements");
  // The missing element is `quotes`, at position 3, however short the array.
  EXPECT_EQ(failure<TypeParam>(R"(["SOFR"])"),
            "invalid length 3, expected struct " + name + " with 5 elements");
  EXPECT_EQ(failure<TypeParam>(R"(["SOFR", "Black", "Strike"])"),
            "invalid length 3, expected struct " + name + " with 5 elements");
  // One element too many is reported with the actual length, not the expected one.
  EXPECT_EQ(failure<TypeParam>(R"(["SOFR", "Black", "Strike", [], "Flat", 1])"),
            "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(failure<TypeParam>(R"(5)"), "invalid type: integer `5`, expected struct " + name);
  // Python input refuses the positional form; only part of the message is checked.
  EXPECT_NE(
      failure<TypeParam>(R"(["SOFR", "Black", "Strike", []])", rec::Origin::Python).find("Mapping"),
      std::string::npos);
}

// One refusal case, checked the same way for both definition types.
struct Refusal {
  const char* name;
  const char* json;
  rec::Origin origin;
  const char* message;  // path and text
};

class DefinitionRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(DefinitionRefusal, ReportsPathAndText) {
  const auto& p = GetParam();
  EXPECT_EQ(failure<VolatilitySurfaceConfiguration>(p.json, p.origin), p.message);
  EXPECT_EQ(failure<VolatilityCubeConfiguration>(p.json, p.origin), p.message);
}


// A missing field is reported without a path, and `market_index` is reported before `quotes`. Keys
// are case-sensitive. Null or None never falls back to a default. Variant names must match their
// case exactly, and the bad variant appears in the path. Element paths index into the array, as in
// quotes[1]. A repeated key is refused rather than overwritten.
INSTANTIATE_TEST_SUITE_P(
    Volatility, DefinitionRefusal,
    ::testing::Values(
        Refusal{"missing_quotes", R"({"market_index": "SOFR"})", kJson, "missing field `quotes`"},
        Refusal{"missing_both_names_index_first", R"({"volatility_type": "Black"})", kJson,
                "missing field `market_index`"},
        Refusal{"capitalised_key", R"({"market_index": "SOFR", "Quotes": []})", kPy,
                "Quotes: unknown field `Quotes`, expected one of `market_index`, "
                "`volatility_type`, `smile_type`, "
                "`quotes`, `extrapolation_policy`"},
        Refusal{"none_does_not_default_python",
                R"({"market_index": "SOFR", "quotes": [], "volatility_type": null})", kPy,
                "volatility_type: expected either a str or dict for enum"},
        Refusal{"null_does_not_default_json",
                R"({"market_index": "SOFR", "quotes": [], "smile_type": null})", kJson,
                "smile_type: invalid type: null, expected string or map"},
        Refusal{"lower_case_variant",
                R"({"market_index": "SOFR", "quotes": [], "volatility_type": "black"})", kJson,
                "volatility_type.black: unknown variant `black`, expected `Black` or `Normal`"},
        Refusal{
            "bad_policy",
            R"({"market_index": "SOFR", "quotes": [], "extrapolation_policy": "Linear"})", kJson,
            "extrapolation_policy.Linear: unknown variant `Linear`, expected `Reject` or `Flat`"},
        Refusal{"quote_not_text", R"({"market_index": "SOFR", "quotes": ["a", 3]})", kJson,
                "quotes[1]: invalid type: integer `3`, expected a string"},
        Refusal{"duplicate_key", R"({"market_index": "SOFR", "quotes": [], "quotes": []})", kJson,
                "duplicate field `quotes`"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every field is set away from its default, so a writer that dropped a field would fail the
// equality checks.
TYPED_TEST(Definition, WritersRoundTrip) {
  TypeParam d;
  d.market_index = MarketIndex::equity("ACME");
  d.volatility_type = VolatilityType::Normal;
  d.smile_type = SmileType::LogMoneyness;
  d.quotes = {"equitycall_USD_ACME_1Y_Absolute_100", "equitycall_USD_ACME_2Y_Absolute_100"};
  d.extrapolation_policy = ExtrapolationPolicy::Flat;

  // Python objects and indented JSON text: declaration order.
  const rec::Value tree = rec::write(d);
  std::vector<std::string> keys;
  // The member order of the written tree shows the field order the writer uses.
  for (const auto& m : tree.members) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"market_index", "volatility_type", "smile_type",
                                            "quotes", "extrapolation_policy"}));
  // The written tree reads back as Python input to an equal definition.
  EXPECT_EQ(*rec::read<TypeParam>(tree, rec::Origin::Python), d);
  const std::string text = rec::write_json_text(d);
  // The indented JSON text keeps declaration order: `market_index` comes before
  // `extrapolation_policy`.
  EXPECT_LT(text.find("market_index"), text.find("extrapolation_policy"));
  EXPECT_EQ(*rec::read_json_text<TypeParam>(text), d);

  // The JSON value tree sorts its keys.
  const nlohmann::json sorted = rec::write_json(d);
  keys.clear();
  // The items of the JSON value come out in alphabetical key order.
  for (const auto& [k, v] : sorted.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"extrapolation_policy", "market_index", "quotes",
                                            "smile_type", "volatility_type"}));
  // The sorted JSON is converted back to a record tree and read as JSON input to an equal
  // definition.
  EXPECT_EQ(*rec::read<TypeParam>(rec::from_json(sorted), rec::Origin::Json), d);
}

}  // namespace
}  // namespace kestrix::volatility
