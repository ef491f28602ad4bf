// Record forms of currencies, FX pairs and market indices, from JSON and from Python trees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "currencies/currency.hpp"
#include "currencies/currencyformat.hpp"
#include "indices/fxpair.hpp"
#include "indices/marketindex.hpp"
#include "utils/record.hpp"

namespace kestrix::indices {
namespace {

using currencies::Currency;
using utils::record::ErrorClass;
using utils::record::Origin;
using utils::record::Value;
namespace record = utils::record;

// Trees as the Python normaliser builds them.
Value py(Value v, std::string type) {
  v.type_name = std::move(type);
  return v;
}
Value py_str(const char* s) { return py(Value::of(std::string(s)), "str"); }
Value py_dict(std::initializer_list<std::pair<const char*, Value>> entries) {
  Value d = py(Value::object(), "dict");
  for (const auto& [k, v] : entries) d.add(k, v);
  return d;
}
Value py_list(std::initializer_list<Value> items, const char* type = "list") {
  return py(Value::array(items), type);
}

// The reader's unknown-variant message lists every kind name in tag order, backticked and
// comma-separated. This text must follow the Kind order exactly.
constexpr const char* kIndexNames =
    "`FedFunds`, `CDI`, `DESTR`, `KOFR`, `ZARONIA`, `BBSW1m`, `BBSW2m`, `BBSW3m`, `BBSW4m`, "
    "`BBSW6m`, `BKBM1m`, "
    "`BKBM2m`, `BKBM3m`, `BKBM4m`, `BKBM6m`, `NIBOR1m`, `NIBOR3m`, `NIBOR6m`, `NIBOR12m`, "
    "`SHIBOR1d`, `SHIBOR1w`, "
    "`SHIBOR2w`, `SHIBOR1m`, `SHIBOR3m`, `SHIBOR6m`, `SHIBOR12m`, `EURIBOR1w`, `SOFR`, "
    "`SOFRCompounded`, "
    "`TermSOFR1m`, `TermSOFR3m`, `TermSOFR6m`, `TermSOFR12m`, `ESTR`, `EURIBOR1m`, `EURIBOR3m`, "
    "`EURIBOR6m`, "
    "`EURIBOR12m`, `SONIA`, `TONAR`, `TIBOR3m`, `TIBOR6m`, `SARON`, `CORRA`, `AONIA`, `NZONIA`, "
    "`NOWA`, `SWESTR`, "
    "`ICP`, `VIX`, `Equity`, `FxPair`, `Collateral`, `Credit`, `Other`";
// The codes are listed in Currency::all() order, which is how the currency reader's message lists
// them.
constexpr const char* kCurrencyCodes =
    "`USD`, `EUR`, `JPY`, `ZAR`, `CLP`, `CLF`, `CHF`, `BRL`, `COP`, `MXN`, `AUD`, `CAD`, `CNY`, "
    "`GBP`, `NZD`, "
    "`NOK`, `SEK`, `PEN`, `CNH`, `INR`, `TWD`, `HKD`, `KRW`, `DKK`, `IDR`";

// This covers every plain kind plus one value of each data variant. The empty and quoted equity
// names exercise escaping in the written JSON.
std::vector<MarketIndex> all_variants() {
  std::vector<MarketIndex> out;
  for (std::size_t i = 0; i <= MarketIndex::VIX; ++i)
    out.emplace_back(static_cast<MarketIndex::Kind>(i));
  out.push_back(MarketIndex::equity(""));
  out.push_back(MarketIndex::equity("ACME \"plc\""));
  out.push_back(MarketIndex::fx_pair({Currency::EUR, Currency::USD}));
  out.push_back(MarketIndex::collateral(Currency::USD, Currency::EUR));
  out.push_back(MarketIndex::credit("ACME"));
  out.push_back(MarketIndex::other("my curve"));
  return out;
}

// Each value must come back equal both through JSON text and through a written tree read with
// Python origin.
TEST(MarketIndexRecord, EveryVariantRoundTripsThroughJsonAndTrees) {
  for (const MarketIndex& index : all_variants()) {
    SCOPED_TRACE(index.debug());
    auto from_text = record::read_json_text<MarketIndex>(record::write_json_text(index));
    ASSERT_TRUE(from_text) << from_text.error().display();
    EXPECT_EQ(*from_text, index);
    auto from_tree = record::read<MarketIndex>(record::write(index), Origin::Python);
    ASSERT_TRUE(from_tree) << from_tree.error().display();
    EXPECT_EQ(*from_tree, index);
  }
  // Plain kinds are written as a bare string, and data variants as a single-key object.
  // Collateral's value is a two-element array, FxPair's is a base/quote object and Credit's is its
  // text.
  EXPECT_EQ(record::write_json_text(MarketIndex(MarketIndex::SOFR)), "\"SOFR\"");
  EXPECT_EQ(record::write_json(MarketIndex::collateral(Currency::USD, Currency::EUR)).dump(),
            R"({"Collateral":["USD","EUR"]})");
  EXPECT_EQ(record::write_json(MarketIndex::fx_pair({Currency::EUR, Currency::USD})).dump(),
            R"({"FxPair":{"base":"EUR","quote":"USD"}})");
  EXPECT_EQ(record::write_json(MarketIndex::credit("ACME")).dump(), R"({"Credit":"ACME"})");
}

// Reads `json` as a T: the value `expected` when `error` is null, else a failure with that text.
template <class T>
void expect_json_read(const char* json, const char* error, const T& expected) {
  // Only the error text is compared here, not its class or path.
  auto value = record::read_json_text<T>(json);
  if (error == nullptr) {
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ(*value, expected);
  } else {
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().text, error);
  }
}

// expected is used only when error is null.
struct JsonRow {
  const char* name;
  const char* json;
  const char* error;  // nullptr: reads as `expected`
  MarketIndex expected;
};

class MarketIndexJson : public testing::TestWithParam<JsonRow> {};

TEST_P(MarketIndexJson, ReadsOrFailsWithTheReadersText) {
  const JsonRow& row = GetParam();
  expect_json_read(row.json, row.error, row.expected);
}

// Rows keep c_str() pointers into these strings, which live at namespace scope and so outlast the
// rows. The JSON reader is strict, unlike from_str: exact names only and no display forms.
const std::string kUnknownSofr =
    std::string("unknown variant `sofr`, expected one of ") + kIndexNames;
const std::string kUnknownEq =
    std::string("unknown variant `EQ:ACME`, expected one of ") + kIndexNames;
const std::string kUnknownBlank =
    std::string("unknown variant ` SOFR`, expected one of ") + kIndexNames;

// JSON rules these rows show: a string gives a plain kind by exact name, and naming a data kind
// fails. A single-key map with null also gives a plain kind, but any other value fails. A map
// needs exactly one key. Numbers and arrays are refused. FxPair also accepts a two-element array.
// Collateral reports short and long arrays differently, and a bad code lists every currency code.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MarketIndexJson,
    testing::Values(
        JsonRow{"name", R"("SOFR")", nullptr, MarketIndex::SOFR},
        JsonRow{"lower_case", R"("sofr")", kUnknownSofr.c_str(), MarketIndex::SOFR},
        JsonRow{"leading_blank", R"(" SOFR")", kUnknownBlank.c_str(), MarketIndex::SOFR},
        JsonRow{"text_form", R"("EQ:ACME")", kUnknownEq.c_str(), MarketIndex::SOFR},
        JsonRow{"data_variant_by_name", R"("Equity")",
                "invalid type: unit variant, expected newtype variant", MarketIndex::SOFR},
        JsonRow{"tuple_variant_by_name", R"("Collateral")",
                "invalid type: unit variant, expected tuple variant", MarketIndex::SOFR},
        JsonRow{"unit_with_null", R"({"SOFR": null})", nullptr, MarketIndex::SOFR},
        JsonRow{"unit_with_value", R"({"SOFR": 1})", "invalid type: integer `1`, expected unit",
                MarketIndex::SOFR},
        JsonRow{"two_keys", R"({"SOFR": null, "ESTR": null})",
                "invalid value: map, expected map with a single key", MarketIndex::SOFR},
        JsonRow{"no_key", R"({})", "invalid value: map, expected map with a single key",
                MarketIndex::SOFR},
        JsonRow{"number", R"(42)", "invalid type: integer `42`, expected string or map",
                MarketIndex::SOFR},
        JsonRow{"array", R"(["SOFR"])", "invalid type: sequence, expected string or map",
                MarketIndex::SOFR},
        JsonRow{"empty_equity", R"({"Equity": ""})", nullptr, MarketIndex::equity("")},
        JsonRow{"equity_not_text", R"({"Equity": 5})",
                "invalid type: integer `5`, expected a string", MarketIndex::SOFR},
        JsonRow{"fx_pair_array", R"({"FxPair": ["EUR", "USD"]})", nullptr,
                MarketIndex::fx_pair({Currency::EUR, Currency::USD})},
        JsonRow{"collateral", R"({"Collateral": ["USD", "EUR"]})", nullptr,
                MarketIndex::collateral(Currency::USD, Currency::EUR)},
        JsonRow{"collateral_empty", R"({"Collateral": []})",
                "invalid type: null, expected tuple variant MarketIndex::Collateral",
                MarketIndex::SOFR},
        JsonRow{"collateral_one", R"({"Collateral": ["USD"]})",
                "invalid length 1, expected tuple variant MarketIndex::Collateral with 2 elements",
                MarketIndex::SOFR},
        JsonRow{"collateral_three", R"({"Collateral": ["USD", "EUR", "GBP"]})",
                "invalid length 3, expected fewer elements in array", MarketIndex::SOFR},
        JsonRow{"collateral_bad_first_of_three", R"({"Collateral": ["usd", "EUR", "GBP"]})",
                "unknown variant `usd`, expected one of `USD`, `EUR`, `JPY`, `ZAR`, `CLP`, `CLF`, "
                "`CHF`, `BRL`, `COP`, "
                "`MXN`, `AUD`, `CAD`, `CNY`, `GBP`, `NZD`, `NOK`, `SEK`, `PEN`, `CNH`, `INR`, "
                "`TWD`, `HKD`, `KRW`, "
                "`DKK`, `IDR`",
                MarketIndex::SOFR},
        JsonRow{"collateral_not_array", R"({"Collateral": "USD"})",
                "invalid type: string \"USD\", expected tuple variant", MarketIndex::SOFR}),
    [](const testing::TestParamInfo<JsonRow>& info) { return info.param.name; });

// input is a function, so each row builds its own tree. path is where the error is reported, and
// "." is the root.
struct PythonRow {
  const char* name;
  Value (*input)();
  ErrorClass cls;
  const char* error;  // nullptr: reads as `expected`
  MarketIndex expected;
  const char* path = ".";
};

class MarketIndexPython : public testing::TestWithParam<PythonRow> {};

// Unlike the JSON case, a Python failure is checked for its class and path as well as its text.
TEST_P(MarketIndexPython, ReadsOrFailsWithTheConvertersText) {
  const PythonRow& row = GetParam();
  auto index = record::read<MarketIndex>(row.input(), Origin::Python);
  if (row.error == nullptr) {
    ASSERT_TRUE(index) << index.error().display();
    EXPECT_EQ(*index, row.expected);
  } else {
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().cls, row.cls);
    EXPECT_EQ(index.error().text, row.error);
    EXPECT_EQ(index.error().path, row.path);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MarketIndexPython,
    testing::Values(
        PythonRow{"unit_with_none",
                  [] {
                    // In Python trees, the value under a plain kind's key is not checked. None, an
                    // int and a dict (this row and the next two) all give SOFR, though the JSON
                    // reader refuses {"SOFR": 1}.
                    return py_dict({{"SOFR", py(Value::null(), "NoneType")}});
                  },
                  ErrorClass::Exception, nullptr, MarketIndex::SOFR},
        PythonRow{"unit_with_int",
                  [] {
                    return py_dict({{"SOFR", py(Value::of(std::int64_t{1}), "int")}});
                  },
                  ErrorClass::Exception, nullptr, MarketIndex::SOFR},
        PythonRow{"unit_with_dict",
                  [] {
                    return py_dict({{"SOFR", py_dict({})}});
                  },
                  ErrorClass::Exception, nullptr, MarketIndex::SOFR},
        PythonRow{"two_keys",
                  [] {
                    return py_dict({{"SOFR", py_str("")}, {"ESTR", py_str("")}});
                  },
                  ErrorClass::ValueError, "expected tagged enum dict to have exactly 1 key",
                  MarketIndex::SOFR},
        PythonRow{"int_key",
                  [] {
                    // The entry's key type is "int", not "str", so the reader refuses it with path
                    // "?".
                    Value d = py_dict({});
                    d.members.push_back({"int", py_str("x"), false});
                    return d;
                  },
                  ErrorClass::TypeError, "dict keys must have type str", MarketIndex::SOFR, "?"},
        PythonRow{"list", [] { return py_list({py_str("SOFR")}); }, ErrorClass::TypeError,
                  "expected either a str or dict for enum", MarketIndex::SOFR},
        PythonRow{"equity_by_name", [] { return py_str("Equity"); }, ErrorClass::Exception,
                  "invalid type: unit variant, expected newtype variant", MarketIndex::SOFR},
        PythonRow{
            "collateral_tuple",
            [] {
              // A tuple is accepted for Collateral, just as a list is.
              return py_dict({{"Collateral", py_list({py_str("USD"), py_str("EUR")}, "tuple")}});
            },
            ErrorClass::Exception, nullptr, MarketIndex::collateral(Currency::USD, Currency::EUR)},
        PythonRow{"collateral_one",
                  [] {
                    return py_dict({{"Collateral", py_list({py_str("USD")})}});
                  },
                  ErrorClass::ValueError, "expected sequence of length 2, got 1", MarketIndex::SOFR,
                  "Collateral"},
        PythonRow{"collateral_three",
                  [] {
                    return py_dict(
                        {{"Collateral", py_list({py_str("USD"), py_str("EUR"), py_str("GBP")})}});
                  },
                  ErrorClass::ValueError, "expected sequence of length 2, got 3", MarketIndex::SOFR,
                  "Collateral"},
        PythonRow{"fx_pair_list",
                  [] {
                    // From Python trees, FxPair must be a mapping; the array form the JSON reader
                    // takes is refused here.
                    return py_dict({{"FxPair", py_list({py_str("EUR"), py_str("USD")})}});
                  },
                  ErrorClass::TypeError,
                  "unexpected type: 'list' object is not an instance of 'Mapping'",
                  MarketIndex::SOFR, "FxPair"},
        PythonRow{"credit_not_text",
                  [] {
                    return py_dict({{"Credit", py(Value::of(std::int64_t{3}), "int")}});
                  },
                  ErrorClass::TypeError,
                  "unexpected type: 'int' object is not an instance of 'str'", MarketIndex::SOFR,
                  "Credit"}),
    [](const testing::TestParamInfo<PythonRow>& info) { return info.param.name; });

// A currency reads only from its exact code. Lower case, blanks and numeric codes all fail.
TEST(CurrencyRecord, ExactCodesOnly) {
  for (const Currency c : Currency::all()) {
    auto back = record::read_json_text<Currency>(record::write_json_text(c));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
    EXPECT_EQ(record::write_json_text(c), fmt::format("\"{}\"", c));
  }
  for (const char* text : {R"("usd")", R"(" USD")", R"("840")"}) {
    auto c = record::read_json_text<Currency>(text);
    ASSERT_FALSE(c) << text;
    // The message quotes the JSON string without its quotes: substr(1, length - 2) drops the first
    // and last characters.
    EXPECT_EQ(c.error().text,
              fmt::format("unknown variant `{}`, expected one of {}",
                          std::string_view(text).substr(1, std::strlen(text) - 2), kCurrencyCodes));
  }
  EXPECT_EQ(*record::read_json_text<Currency>(R"({"EUR": null})"), Currency::EUR);
  EXPECT_EQ(record::read_json_text<Currency>(R"({"EUR": 1})").error().text,
            "invalid type: integer `1`, expected unit");
  EXPECT_EQ(record::read_json_text<Currency>("840").error().text,
            "invalid type: integer `840`, expected string or map");
  // From Python trees, a currency's map form accepts any value, as 7 does here, but a bare int is
  // refused.
  EXPECT_EQ(*record::read<Currency>(py_dict({{"EUR", py(Value::of(std::int64_t{7}), "int")}}),
                                    Origin::Python),
            Currency::EUR);
  EXPECT_EQ(
      record::read<Currency>(py(Value::of(std::int64_t{7}), "int"), Origin::Python).error().text,
      "expected either a str or dict for enum");
}

// error is null when the text must read as EUR/USD.
struct RecordPairRow {
  const char* name;
  const char* json;
  const char* error;
};

class FxPairJson : public testing::TestWithParam<RecordPairRow> {};

TEST_P(FxPairJson, ReadsTheMapAndArrayForms) {
  const RecordPairRow& row = GetParam();
  expect_json_read(row.json, row.error, FxPair{Currency::EUR, Currency::USD});
}

// The FxPair reader takes a map in any key order and ignores unknown keys, or a two-element array.
// Field names are case-sensitive. When both fields are missing, base is reported. A repeated key
// fails. The six-letter text form is not accepted.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FxPairJson,
    testing::Values(
        RecordPairRow{"map", R"({"base": "EUR", "quote": "USD"})", nullptr},
        RecordPairRow{"map_reversed", R"({"quote": "USD", "base": "EUR"})", nullptr},
        RecordPairRow{"extra_key", R"({"base": "EUR", "note": [1, {}], "quote": "USD"})", nullptr},
        RecordPairRow{"array", R"(["EUR", "USD"])", nullptr},
        RecordPairRow{"empty_map", R"({})", "missing field `base`"},
        RecordPairRow{"no_quote", R"({"base": "EUR"})", "missing field `quote`"},
        RecordPairRow{"no_base", R"({"quote": "USD"})", "missing field `base`"},
        RecordPairRow{"capital_key", R"({"Base": "EUR", "quote": "USD"})", "missing field `base`"},
        RecordPairRow{"duplicate", R"({"base": "EUR", "base": "GBP", "quote": "USD"})",
                "duplicate field `base`"},
        RecordPairRow{"empty_array", R"([])", "invalid length 0, expected struct FxPair with 2 elements"},
        RecordPairRow{"one_code", R"(["EUR"])",
                "invalid length 1, expected struct FxPair with 2 elements"},
        RecordPairRow{"three_codes", R"(["EUR", "USD", "GBP"])",
                "invalid length 3, expected fewer elements in array"},
        RecordPairRow{"text", R"("EURUSD")", "invalid type: string \"EURUSD\", expected struct FxPair"}),
    [](const testing::TestParamInfo<RecordPairRow>& info) { return info.param.name; });

// The record reader accepts equal base and quote, which make and from_str both refuse.
TEST(FxPairRecord, EqualCurrenciesAndWrittenForm) {
  auto equal = record::read_json_text<FxPair>(R"({"base": "EUR", "quote": "EUR"})");
  ASSERT_TRUE(equal);
  EXPECT_EQ(equal->base, Currency::EUR);
  EXPECT_EQ(equal->quote, Currency::EUR);
  // Written JSON text is indented by two spaces, with base before quote.
  EXPECT_EQ(record::write_json_text(FxPair{Currency::EUR, Currency::USD}),
            "{\n  \"base\": \"EUR\",\n  \"quote\": \"USD\"\n}");
  auto lower = record::read_json_text<FxPair>(R"({"base": "eur", "quote": "USD"})");
  ASSERT_FALSE(lower);
  // The error path joins the field name and the rejected code.
  EXPECT_EQ(lower.error().path, "base.eur");
}

}  // namespace
}  // namespace kestrix::indices
