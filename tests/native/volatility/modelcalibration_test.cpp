// Calibration definitions: sources, baskets and their record forms, messages and debug texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "volatility/modelcalibration.hpp"
#include "volatilitytestutil.hpp"

namespace kestrix::volatility {
namespace {

using testing::kJson;
using testing::kPy;
using testing::read;
namespace rec = utils::record;
using indices::MarketIndex;
using time::Period;
using time::TimeUnit;


// Checks how ModelCalibrationConfiguration and CalibrationBasket are read, written and described.
// Input goes through the testing read helper, which takes JSON text and an optional kJson or kPy
// origin, and back through the record library's write, write_json and text writers. Passing cases
// show that a lone source gets the default basket and that basket lists come back unchanged from
// every writer and reader. A parameterised table pins the exact path-prefixed refusal message for
// each origin, and the last test pins the debug() text. No state is shared between tests.
TEST(ModelCalibration, SourceAloneTakesTheDefaultBasketAndRoundTrips) {
  // Both the named-field object and the positional array are accepted. The array here has a single
  // element, so the basket, as the missing trailing field, takes its default.
  for (const char* json : {R"({"source": {"Cube": {"market_index": "EURIBOR6m"}}})",
                           R"([{"Cube": {"market_index": "EURIBOR6m"}}])"}) {
    auto c = read<ModelCalibrationConfiguration>(json);
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_EQ(c->source, CalibrationSource::cube(MarketIndex::EURIBOR6m));
    EXPECT_EQ(c->calibration_basket, CalibrationBasket{});
    const nlohmann::json written = rec::write_json(*c);
    // The written record keeps the default basket as three explicit null keys rather than dropping
    // them, and the reread below must turn that back into the same value.
    EXPECT_EQ(written["calibration_basket"],
              nlohmann::json::parse(R"({"expiries": null, "tenors": null, "strike": null})"));
    EXPECT_EQ(*rec::read<ModelCalibrationConfiguration>(rec::from_json(written), kJson), *c);
  }
}

TEST(ModelCalibration, BasketListsKeepOrderDuplicatesAndEmptiness) {
  // The input mixes an empty expiries list, unsorted tenors with a repeated 5Y, and an absolute
  // strike, to show that reading leaves each list exactly as given.
  auto c = read<ModelCalibrationConfiguration>(R"({"source": {"Surface": {"market_index": "SOFR"}},
      "calibration_basket": {"expiries": [], "tenors": ["5Y", "1Y", "5Y"], "strike": {"Absolute": 0.02}}})");
  ASSERT_TRUE(c) << c.error().display();
  // An empty list differs from an absent one: the optional is engaged but holds no periods, and it
  // is written back as [] rather than null.
  ASSERT_TRUE(c->calibration_basket.expiries);
  EXPECT_TRUE(c->calibration_basket.expiries->empty());
  EXPECT_EQ(
      *c->calibration_basket.tenors,
      (std::vector<Period>{{5, TimeUnit::Years}, {1, TimeUnit::Years}, {5, TimeUnit::Years}}));
  EXPECT_EQ(c->calibration_basket.strike, Strike::absolute(0.02));
  EXPECT_EQ(rec::write_json(*c)["calibration_basket"]["expiries"], nlohmann::json::array());
  // Every writer and reader agrees, the Python-object tree included.
  EXPECT_EQ(*rec::read<ModelCalibrationConfiguration>(rec::write(*c), kPy), *c);
  // The JSON text writer and the text reader make a third round trip that must land on the same
  // value.
  EXPECT_EQ(*rec::read_json_text<ModelCalibrationConfiguration>(rec::write_json_text(*c)), *c);
}

TEST(ModelCalibration, PositionalBasketFromJson) {
  // The positional basket maps to expiries, tenors and strike in that order. A null element leaves
  // that field absent, and so does a missing trailing element.
  auto b = read<CalibrationBasket>(R"([null, ["5Y"]])");
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_FALSE(b->expiries);
  EXPECT_EQ(*b->tenors, std::vector<Period>{Period(5, TimeUnit::Years)});
  EXPECT_FALSE(b->strike);
  // An empty array yields all three fields absent, while a fourth element is refused with the
  // length in the message.
  EXPECT_EQ(*read<CalibrationBasket>("[]"), CalibrationBasket{});
  EXPECT_EQ(read<CalibrationBasket>(R"([null, null, "Atm", 1])").error().text,
            "invalid length 4, expected fewer elements in array");
}

TEST(ModelCalibration, DataclassBasketReadsLikeAMapping) {
  // Builds the Python-object tree by hand. With from_dataclass set and the kPy origin, the named
  // entries are read by field name, the way a mapping is.
  rec::Value basket = rec::Value::object();
  basket.from_dataclass = true;
  basket.add("expiries", rec::Value::array({rec::Value::of(std::string("1Y"))}));
  basket.add("tenors", rec::Value::null());
  basket.add("strike", rec::Value::of(std::string("Atm")));
  auto b = rec::read<CalibrationBasket>(basket, kPy);
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_EQ(*b->expiries, std::vector<Period>{Period(1, TimeUnit::Years)});
  EXPECT_FALSE(b->tenors);
  EXPECT_EQ(b->strike, Strike::atm());
  // The same read fails as soon as an undeclared field is present, and the error path starts with
  // that field's name.
  basket.add("weights", rec::Value::null());
  EXPECT_EQ(rec::read<CalibrationBasket>(basket, kPy).error().display(),
            "weights: unknown field `weights`, expected one of `expiries`, `tenors`, `strike`");
}

// One refusal case. The name becomes the test name, and the origin picks the reader whose wording
// applies. The message is the whole display() text, meaning the dotted path, a colon, then the
// text, or the text alone at the top level.
struct CalibrationRefusalRow {
  const char* name;
  const char* json;
  rec::Origin origin;
  const char* message;  // path and text
};

class CalibrationRefusal : public ::testing::TestWithParam<CalibrationRefusalRow> {};

TEST_P(CalibrationRefusal, ReportsPathAndText) {
  const auto& p = GetParam();
  // The read must fail for every row. The input is printed if it unexpectedly succeeds.
  auto r = read<ModelCalibrationConfiguration>(p.json, p.origin);
  ASSERT_FALSE(r) << p.json;
  EXPECT_EQ(r.error().display(), p.message);
}

// Identical input can be refused in different words depending on origin, as the two_variants rows
// show. Field names and variant tags match case-sensitively, and the positional form is refused at
// zero elements and at three.
INSTANTIATE_TEST_SUITE_P(
    Volatility, CalibrationRefusal,
    ::testing::Values(
        CalibrationRefusalRow{"basket_without_source", R"({"calibration_basket": {}})", kJson,
                "missing field `source`"},
        CalibrationRefusalRow{"source_without_index", R"({"source": {"Cube": {}}})", kJson,
                "source.Cube: missing field `market_index`"},
        CalibrationRefusalRow{"bare_variant", R"({"source": "Surface"})", kJson,
                "source: invalid type: unit variant, expected struct variant"},
        CalibrationRefusalRow{"extra_inner_key",
                R"({"source": {"Surface": {"market_index": "SOFR", "tenor": "1Y"}}})", kPy,
                "source.Surface.tenor: unknown field `tenor`, expected `market_index`"},
        CalibrationRefusalRow{"unknown_variant", R"({"source": {"surface": {"market_index": "SOFR"}}})", kJson,
                "source.surface: unknown variant `surface`, expected `Surface` or `Cube`"},
        CalibrationRefusalRow{
            "two_variants_json",
            R"({"source": {"Surface": {"market_index": "SOFR"}, "Cube": {"market_index": "SOFR"}}})",
            kJson, "source: invalid value: map, expected map with a single key"},
        CalibrationRefusalRow{
            "two_variants_python",
            R"({"source": {"Surface": {"market_index": "SOFR"}, "Cube": {"market_index": "SOFR"}}})",
            kPy, "source: expected tagged enum dict to have exactly 1 key"},
        CalibrationRefusalRow{"source_number_json", R"({"source": 5})", kJson,
                "source: invalid type: integer `5`, expected string or map"},
        CalibrationRefusalRow{"source_list_python", R"({"source": []})", kPy,
                "source: expected either a str or dict for enum"},
        CalibrationRefusalRow{"inner_array", R"({"source": {"Cube": ["SOFR"]}})", kJson,
                "source.Cube: invalid type: sequence, expected struct variant"},
        CalibrationRefusalRow{
            "capital_basket_key",
            R"({"source": {"Cube": {"market_index": "SOFR"}}, "calibration_basket": {"Expiries": []}})",
            kJson,
            "calibration_basket.Expiries: unknown field `Expiries`, expected one of `expiries`, "
            "`tenors`, `strike`"},
        CalibrationRefusalRow{
            "duplicate_key",
            R"({"source": {"Cube": {"market_index": "SOFR"}}, "source": {"Cube": {"market_index": "SOFR"}}})",
            kJson, "duplicate field `source`"},
        CalibrationRefusalRow{
            "bad_period",
            R"({"source": {"Cube": {"market_index": "SOFR"}}, "calibration_basket": {"expiries": ["1Y", 5]}})",
            kJson,
            "calibration_basket.expiries[1]: invalid type: integer `5`, expected a string in the "
            "format like 1Y or 1Y6M"},
        CalibrationRefusalRow{"none_basket_python",
                R"({"source": {"Cube": {"market_index": "SOFR"}}, "calibration_basket": null})",
                kPy, "calibration_basket: unexpected type: 'None' is not an instance of 'Mapping'"},
        CalibrationRefusalRow{"empty_array", "[]", kJson,
                "invalid length 0, expected struct ModelCalibrationConfiguration with 2 elements"},
        CalibrationRefusalRow{"three_elements", R"([{"Cube": {"market_index": "SOFR"}}, [], 1])", kJson,
                "invalid length 3, expected fewer elements in array"},
        CalibrationRefusalRow{"not_a_record", R"("Cube")", kJson,
                "invalid type: string \"Cube\", expected struct ModelCalibrationConfiguration"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModelCalibration, DebugText) {
  // The basket is filled positionally: expiries holds 1Y and 6M, tenors is absent, and strike is
  // relative 0.01.
  ModelCalibrationConfiguration c{CalibrationSource::surface(MarketIndex::SOFR),
                                  {std::vector<Period>{{1, TimeUnit::Years}, {6, TimeUnit::Months}},
                                   std::nullopt, Strike::relative(0.01)}};
  // Optionals print as Some(...) or None, periods as length and units, and the source as its
  // variant name with the index inside.
  EXPECT_EQ(
      c.debug(),
      "ModelCalibrationConfiguration { source: Surface { market_index: SOFR }, calibration_basket: "
      "CalibrationBasket { expiries: Some([Period { length: 1, units: Years }, Period { length: 6, "
      "units: "
      "Months }]), tenors: None, strike: Some(Relative(0.01)) } }");
  // An equity index prints as Equity with its name in quotes, unlike the bare SOFR name above.
  EXPECT_EQ(CalibrationSource::cube(MarketIndex::equity("ACME")).debug(),
            "Cube { market_index: Equity(\"ACME\") }");
}

}  // namespace
}  // namespace kestrix::volatility
