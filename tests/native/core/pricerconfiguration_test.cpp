// Pricer configuration records: the read forms, defaults, exact failure texts, writers, debug
// texts and round trips; then validation and the compatibility table.
#include "core/pricerconfiguration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace kestrix::core {
namespace {

namespace record = utils::record;
using indices::MarketIndex;
using K = PricerImplementation::Kind;

// Which of the six types a row reads.
enum class As { Configuration, Pricer, TimeGrid, FourierGrid, Instrument, Assignment };

// Reads JSON text as one of the types and writes it back as compact JSON in field order.
std::expected<std::string, record::Error> read_back(As as, std::string_view json) {
  auto text = [](const auto& read) -> std::expected<std::string, record::Error> {
    if (!read) return std::unexpected(read.error());
    return record::to_json(record::write(*read)).dump();
  };
  // Each enumerator picks the record type to read, so one row table can exercise all six readers
  // with the same comparison.
  switch (as) {
    case As::Configuration: return text(record::read_json_text<PricerConfiguration>(json));
    case As::Pricer: return text(record::read_json_text<PricerImplementation>(json));
    case As::TimeGrid: return text(record::read_json_text<TimeGridConfiguration>(json));
    case As::FourierGrid: return text(record::read_json_text<FourierGridConfiguration>(json));
    case As::Instrument: return text(record::read_json_text<InstrumentType>(json));
    case As::Assignment: return text(record::read_json_text<PricingModelConfiguration>(json));
  }
  // Reached only when `as` holds a value outside the enumerators; the value-initialised result is
  // a success carrying an empty string.
  return {};
}

// Compact written form of a time grid whose fields all took their defaults. It is reused wherever
// a grid is filled in rather than read: an empty object or array, a pricer given no grid, or a
// grid given only a prefix.
constexpr const char* kDefaultGrid =
    R"({"steps_per_year":48,"max_steps":2048,"day_counter":"Actual365"})";

// ---- Reads that succeed: input and the record written back -------------------------------

struct Read {
  // Suffix of the generated test name, so it must be unique in the table and contain only letters
  // and digits.
  const char* name;
  As as;
  const char* json;
  // Held as std::string because several rows build the expected text by concatenating with
  // kDefaultGrid.
  std::string written;
};

class PricerConfigurationRead : public testing::TestWithParam<Read> {};

// Output is always in declaration order, whatever order the input keys came in, and every
// defaulted field is written out explicitly.
TEST_P(PricerConfigurationRead, WritesBackEveryFieldInDeclarationOrder) {
  auto got = read_back(GetParam().as, GetParam().json);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, GetParam().written);
}

// Rows worth noting: an empty array and an empty object both mean all defaults, and "[12]" fills
// only the first field by position. A unit variant read from {"Bond": null} is written back as the
// bare string. A BackwardFourierEvolution given only its Fourier grid still writes time_grid
// first. A configuration in sequence form with two elements gets an empty models list.
const Read kReads[] = {
    {"EmptyTimeGrid", As::TimeGrid, "{}", kDefaultGrid},
    {"EmptyTimeGridArray", As::TimeGrid, "[]", kDefaultGrid},
    {"TimeGridPrefix", As::TimeGrid, "[12]",
     R"({"steps_per_year":12,"max_steps":2048,"day_counter":"Actual365"})"},
    {"EmptyFourierGrid", As::FourierGrid, "{}", R"({"points":1024,"standard_deviations":10.0})"},
    {"TreeBasedDefaults", As::Pricer, R"({"TreeBased": {}})",
     std::string(R"({"TreeBased":{"time_grid":)") + kDefaultGrid + "}}"},
    {"LoanDefaults", As::Pricer, R"({"Loan": {}})",
     R"({"Loan":{"refinancing_benchmark_index":null,"rebuild_amortization_for_fair_rate":false}})"},
    {"LoanNullIndex", As::Pricer, R"({"Loan": {"refinancing_benchmark_index": null}})",
     R"({"Loan":{"refinancing_benchmark_index":null,"rebuild_amortization_for_fair_rate":false}})"},
    {"LoanIndex", As::Pricer,
     R"({"Loan": {"rebuild_amortization_for_fair_rate": true, "refinancing_benchmark_index": "SOFR"}})",
     R"({"Loan":{"refinancing_benchmark_index":"SOFR","rebuild_amortization_for_fair_rate":true}})"},
    {"FourierGridFirst", As::Pricer,
     R"({"BackwardFourierEvolution": {"fourier_grid": {"points": 64}}})",
     std::string(R"({"BackwardFourierEvolution":{"time_grid":)") + kDefaultGrid +
         R"(,"fourier_grid":{"points":64,"standard_deviations":10.0}}})"},
    {"UnitByNullMap", As::Pricer, R"({"Bond": null})", R"("Bond")"},
    {"UnitByName", As::Pricer, R"("HullWhiteClosedForm")", R"("HullWhiteClosedForm")"},
    {"InstrumentByMap", As::Instrument, R"({"OIS": null})", R"("OIS")"},
    {"SequenceWithoutModels", As::Configuration, R"(["Swap", "DiscountedCashflow"])",
     R"({"instrument_type":"Swap","pricer":"DiscountedCashflow","models":[]})"},
    {"KeysInAnyOrder", As::Configuration,
     R"({"models": [], "pricer": "Bond", "instrument_type": "FixedRateBond"})",
     R"({"instrument_type":"FixedRateBond","pricer":"Bond","models":[]})"},
    // The readers check shapes only: validation refuses these later.
    {"UnvalidatedGrids", As::Configuration,
     R"({"instrument_type": "EquityEuropeanOption", "pricer": {"BackwardFourierEvolution":
        {"time_grid": {"steps_per_year": 0}, "fourier_grid": {"points": 12, "standard_deviations": -1.5}}}})",
     R"({"instrument_type":"EquityEuropeanOption","pricer":{"BackwardFourierEvolution":{"time_grid":)"
     R"({"steps_per_year":0,"max_steps":2048,"day_counter":"Actual365"},"fourier_grid":{"points":12,)"
     R"("standard_deviations":-1.5}}},"models":[]})"},
};

// The lambda names each instance after its row, so a failure report shows the row rather than an
// index.
INSTANTIATE_TEST_SUITE_P(Forms, PricerConfigurationRead, testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Reads that fail: the converter's text and the path of the failing value --------------

struct Refusal {
  // Test name suffix; the same uniqueness and character rules apply as for Read rows.
  const char* name;
  As as;
  const char* json;
  // A string because the pricer rows build the message from kPricerNames.
  std::string text;
  // Dot-joined key path to the failing value, with [i] for list entries; "." means the top-level
  // value itself failed.
  const char* path;
};

class PricerConfigurationRefusal : public testing::TestWithParam<Refusal> {};

// Pins both the exact message and where it points, so a change to the converter's wording or path
// building shows up here.
TEST_P(PricerConfigurationRefusal, ReportsTextAndPath) {
  auto got = read_back(GetParam().as, GetParam().json);
  // The streamed *got is evaluated only when the assertion fails, that is, when got holds a value,
  // so the dereference is valid there.
  ASSERT_FALSE(got) << *got;
  EXPECT_EQ(got.error().text, GetParam().text);
  EXPECT_EQ(got.error().path, GetParam().path);
  // None of these JSON-text failures is expected to carry a native error object.
  EXPECT_EQ(got.error().native, nullptr);
}

// The eleven pricer variant names in the order the reader reports them. This is shared by the
// three unknown-variant rows, so a renamed or reordered variant changes all three at once.
constexpr const char* kPricerNames =
    "one of `DiscountedCashflow`, `Bond`, `Loan`, `TreeBased`, `BackwardFourierEvolution`, "
    "`BlackClosedForm`, "
    "`BlackMonteCarlo`, `HullWhiteClosedForm`, `FxForward`, `CreditDefaultSwap`, `RateFutures`";

// Observed rules: an unknown key is reported even when required fields are also missing. Variant
// names are matched case-sensitively, and the path of an unknown variant ends in the offending
// text. A struct variant cannot be named as a bare string. A unit variant refuses even an empty
// map. A list stops at its first bad entry: models[0] fails before the 1 at models[1] is reached.
const Refusal kRefusals[] = {
    {"EmptyMap", As::Configuration, "{}", "missing field `instrument_type`", "."},
    {"OnlyType", As::Configuration, R"({"instrument_type": "Swap"})", "missing field `pricer`",
     "."},
    {"UnknownKey", As::Configuration,
     R"({"instrument_type": "Swap", "pricer": "DiscountedCashflow", "Models": []})",
     "unknown field `Models`, expected one of `instrument_type`, `pricer`, `models`", "Models"},
    {"UnknownKeyBeforeMissing", As::Configuration, R"({"comment": 1})",
     "unknown field `comment`, expected one of `instrument_type`, `pricer`, `models`", "comment"},
    {"Duplicate", As::Configuration,
     R"({"instrument_type": "Swap", "instrument_type": "OIS", "pricer": "Bond"})",
     "duplicate field `instrument_type`", "."},
    {"WrongShape", As::Configuration, "5",
     "invalid type: integer `5`, expected struct PricerConfiguration", "."},
    {"AssignmentShape", As::Assignment, R"("SOFR")",
     "invalid type: string \"SOFR\", expected struct PricingModelConfiguration", "."},
    {"GridShape", As::TimeGrid, "true",
     "invalid type: boolean `true`, expected struct TimeGridConfiguration", "."},
    {"FourierShape", As::FourierGrid, "1.5",
     "invalid type: floating point `1.5`, expected struct FourierGridConfiguration", "."},
    {"ShortSequence", As::Configuration, R"(["Swap"])",
     "invalid length 1, expected struct PricerConfiguration with 3 elements", "."},
    {"LongSequence", As::Configuration, R"(["Swap", "DiscountedCashflow", [], 1])",
     "invalid length 4, expected fewer elements in array", "."},
    {"EmptyAssignmentSequence", As::Assignment, "[]",
     "invalid length 0, expected struct PricingModelConfiguration with 2 elements", "."},
    {"AssignmentWithoutModel", As::Assignment, R"({"market_index": "SOFR"})",
     "missing field `model`", "."},
    {"NullModels", As::Configuration,
     R"({"instrument_type": "Swap", "pricer": "DiscountedCashflow", "models": null})",
     "invalid type: null, expected a sequence", "models"},
    {"LowerCaseType", As::Instrument, R"("ois")",
     "unknown variant `ois`, expected one of `FixedRateBond`, `SteppedCouponBond`, "
     "`FloatingRateNote`, "
     "`FixedRateDeposit`, `Loan`, `Swap`, `OIS`, `BasisSwap`, `FloatFloatCrossCurrencySwap`, "
     "`FixFloatCrossCurrencySwap`, `FxForward`, `FxEuropeanOption`, `EquityEuropeanOption`, "
     "`CreditDefaultSwap`, "
     "`CapFloor`, `CapletFloorlet`, `EuropeanSwaption`, `RateFutures`",
     "ois"},
    {"LowerCasePricer", As::Pricer, R"("bond")",
     std::string("unknown variant `bond`, expected ") + kPricerNames, "bond"},
    {"UpperCasePricer", As::Pricer, R"("BOND")",
     std::string("unknown variant `BOND`, expected ") + kPricerNames, "BOND"},
    {"LetterTooMany", As::Pricer, R"("Bondd")",
     std::string("unknown variant `Bondd`, expected ") + kPricerNames, "Bondd"},
    {"StructVariantByName", As::Pricer, R"("TreeBased")",
     "invalid type: unit variant, expected struct variant", "."},
    {"LoanByName", As::Pricer, R"("Loan")", "invalid type: unit variant, expected struct variant",
     "."},
    {"UnitWithMap", As::Pricer, R"({"Bond": {}})", "invalid type: map, expected unit", "Bond"},
    {"StructVariantSequence", As::Pricer, R"({"TreeBased": [{}]})",
     "invalid type: sequence, expected struct variant", "TreeBased"},
    {"StructVariantNull", As::Pricer, R"({"Loan": null})",
     "invalid type: null, expected struct variant", "Loan"},
    {"NoKey", As::Pricer, "{}", "invalid value: map, expected map with a single key", "."},
    {"TwoKeys", As::Pricer, R"({"Bond": null, "FxForward": null})",
     "invalid value: map, expected map with a single key", "."},
    {"PricerNumber", As::Pricer, "3", "invalid type: integer `3`, expected string or map", "."},
    {"UnknownVariantField", As::Pricer, R"({"Loan": {"refinancing_index": "SOFR"}})",
     "unknown field `refinancing_index`, expected `refinancing_benchmark_index` or "
     "`rebuild_amortization_for_fair_rate`",
     "Loan.refinancing_index"},
    {"FloatSteps", As::Pricer, R"({"TreeBased": {"time_grid": {"steps_per_year": 48.0}}})",
     "invalid type: floating point `48.0`, expected u64", "TreeBased.time_grid.steps_per_year"},
    {"NegativeSteps", As::TimeGrid, R"({"max_steps": -1})",
     "invalid value: integer `-1`, expected u64", "max_steps"},
    {"TextPoints", As::FourierGrid, R"({"points": "1024"})",
     "invalid type: string \"1024\", expected u64", "points"},
    {"NullDeviations", As::FourierGrid, R"({"standard_deviations": null})",
     "invalid type: null, expected f64", "standard_deviations"},
    {"NullGrid", As::Pricer, R"({"TreeBased": {"time_grid": null}})",
     "invalid type: null, expected struct TimeGridConfiguration", "TreeBased.time_grid"},
    {"NullFlag", As::Pricer, R"({"Loan": {"rebuild_amortization_for_fair_rate": null}})",
     "invalid type: null, expected a boolean", "Loan.rebuild_amortization_for_fair_rate"},
    {"BadDayCounter", As::TimeGrid, R"({"day_counter": "actual365"})",
     "unknown variant `actual365`, expected one of `Actual360`, `Actual365`, `Thirty360`, "
     "`Thirty360US`, "
     "`ActualActual`, `Business252`",
     "day_counter.actual365"},
    {"ListPosition", As::Configuration,
     R"({"instrument_type": "Swap", "pricer": "Bond", "models": [{}, 1]})",
     "missing field `market_index`", "models[0]"},
};

// Generated names must stay unique across rows; a repeated name is reported as an error by gtest.
INSTANTIATE_TEST_SUITE_P(Forms, PricerConfigurationRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The model list holds the model records: read, written back and compared in place; a bad model
// fails with the path of its entry.
TEST(PricerConfigurationRead, ModelsRoundTrip) {
  constexpr const char* kJson =
      R"({"instrument_type":"EuropeanSwaption","pricer":"HullWhiteClosedForm",)"
      R"("models":[{"market_index":"SOFR","model":{"HullWhite":{"alpha":0.03,)"
      R"("parameter_source":{"Fixed":{"sigma":0.01}}}}}]})";
  auto got = record::read_json_text<PricerConfiguration>(kJson);
  ASSERT_TRUE(got) << got.error().text;
  // Guards the lookup below: exactly one assignment was read from the list.
  ASSERT_EQ(got->models.size(), 1U);
  // model() looks the entry up by market index and returns a pointer into the configuration, or
  // null when there is none.
  const ModelConfiguration* model = got->model(MarketIndex::SOFR);
  ASSERT_NE(model, nullptr);
  // Guards the dereference on the next line.
  ASSERT_NE(model->hull_white(), nullptr);
  // Exact equality holds because the expected value and the parsed one come from the same decimal
  // literal.
  EXPECT_EQ(model->hull_white()->alpha, 0.03);
  EXPECT_EQ(record::to_json(record::write(*got)).dump(), kJson);
  // EuropeanSwaption with HullWhiteClosedForm is in the accepted table below, so validation
  // passes.
  EXPECT_TRUE(got->validate());

  // Through the sequence form too, and a model that is not one fails at its own path.
  auto sequence = record::read_json_text<PricerConfiguration>(
      R"(["Swap", "Bond", [["SOFR", {"Vasicek": {}}]]])");
  // The sequence form nests a model list as [index, model] pairs. The Vasicek entry with empty
  // fields must make the whole read fail.
  ASSERT_FALSE(sequence);
  // rfind with position 0 is a starts-with test: the path must begin at the failing entry's model,
  // and any deeper suffix is allowed.
  EXPECT_EQ(sequence.error().path.rfind("models[0].model", 0), 0U) << sequence.error().path;

  // A shape failure is a deserialization error with its path.
  auto shape = record::read_json_text<PricerConfiguration>("[]");
  ASSERT_FALSE(shape);
  // A shape failure from the reader maps to the DeserializationErr kind when converted to the
  // library's general error.
  EXPECT_EQ(record::to_kx_error(shape.error()).variant(), utils::ErrorKind::DeserializationErr);
}

// ---- Python-object trees: the differences from JSON ---------------------------------------

record::Value tree(std::string_view json) { return record::from_json(nlohmann::json::parse(json)); }

// A null tagged with the type name of Python's None, which is how the Python-origin reader sees a
// None value.
record::Value python_null() {
  record::Value v = record::Value::null();
  v.type_name = "NoneType";
  return v;
}

// Reads with Python rules and expects failure. It returns the display text, prefixed by the path,
// or an empty string when the read wrongly succeeds, so the caller's comparison also fails.
std::string python_failure(const record::Value& v) {
  auto got = record::read<PricerConfiguration>(v, record::Origin::Python);
  EXPECT_FALSE(got);
  return got ? std::string() : got.error().display();
}

// The base has only instrument_type; the added key completes it, and models is left missing so it
// takes its default.
record::Value configuration_with(std::string_view key, record::Value value) {
  record::Value v = tree(R"({"instrument_type": "SteppedCouponBond"})");
  v.add(std::string(key), std::move(value));
  return v;
}

// Unlike JSON, where {"Bond": {}} is refused, the Python reader ignores the value under a unit
// variant's key.
TEST(PricerConfigurationPython, UnitVariantValueIsIgnoredAndNoneRefused) {
  auto bond = record::read<PricerConfiguration>(
      configuration_with("pricer", tree(R"({"Bond": 123})")), record::Origin::Python);
  ASSERT_TRUE(bond) << bond.error().display();
  EXPECT_EQ(bond->pricer.kind(), K::Bond);

  // None where a list, grid, count or flag belongs is refused; only a missing key means the
  // default.
  record::Value models = configuration_with("pricer", tree(R"("Bond")"));
  // Explicit None is refused where a sequence belongs, even though leaving the key out would give
  // an empty list.
  models.add("models", python_null());
  EXPECT_EQ(python_failure(models),
            "models: unexpected type: 'None' is not an instance of 'Sequence'");

  record::Value fields = record::Value::object();
  fields.add("time_grid", python_null());
  record::Value pricer = record::Value::object();
  pricer.add("TreeBased", fields);
  EXPECT_EQ(python_failure(configuration_with("pricer", pricer)),
            "pricer.TreeBased.time_grid: unexpected type: 'None' is not an instance of 'Mapping'");

  record::Value grid = record::Value::object();
  grid.add("steps_per_year", python_null());
  fields = record::Value::object();
  fields.add("time_grid", grid);
  pricer = record::Value::object();
  pricer.add("TreeBased", fields);
  EXPECT_EQ(python_failure(configuration_with("pricer", pricer)),
            "pricer.TreeBased.time_grid.steps_per_year: unexpected type: 'None' is not an instance "
            "of 'int'");

  record::Value loan = record::Value::object();
  loan.add("rebuild_amortization_for_fair_rate", python_null());
  pricer = record::Value::object();
  pricer.add("Loan", loan);
  // The Python flag message lists the accepted forms, including the integers 0 and 1.
  EXPECT_EQ(python_failure(configuration_with("pricer", pricer)),
            "pricer.Loan.rebuild_amortization_for_fair_rate: invalid type: null, expected a "
            "boolean: True, False, 0 or 1");

  // None for the refinancing index means no index.
  loan = record::Value::object();
  loan.add("refinancing_benchmark_index", python_null());
  pricer = record::Value::object();
  pricer.add("Loan", loan);
  // The optional index is the one place where None is accepted, meaning no index.
  auto no_index = record::read<PricerConfiguration>(configuration_with("pricer", pricer),
                                                    record::Origin::Python);
  ASSERT_TRUE(no_index) << no_index.error().display();
  // Equals the default-constructed Loan pricer, so None and a missing key give the same record.
  EXPECT_EQ(no_index->pricer, PricerImplementation(K::Loan));
}

TEST(PricerConfigurationPython, ShapesOfRecordsAndEnumerations) {
  // The JSON reader accepts a configuration in sequence form, but the Python reader refuses a list
  // as a record. The type name is set so that the message can name 'list'.
  record::Value list = tree(R"(["Swap", "DiscountedCashflow"])");
  list.type_name = "list";
  EXPECT_EQ(python_failure(list), "unexpected type: 'list' object is not an instance of 'Mapping'");

  // An integer where an enumeration belongs: Python accepts only a string or a dict there.
  EXPECT_EQ(python_failure(configuration_with("pricer", record::Value::of(std::int64_t{3}))),
            "pricer: expected either a str or dict for enum");
  // Same single-key rule as for JSON, with the Python wording.
  EXPECT_EQ(python_failure(configuration_with("pricer", tree(R"({"Bond": 1, "Loan": {}})"))),
            "pricer: expected tagged enum dict to have exactly 1 key");

  // A dataclass instance is a record but not the fields of a struct variant.
  record::Value grid = tree(R"({"steps_per_year": 4, "max_steps": 8, "day_counter": "Actual360"})");
  // Marks the grid as a dataclass instance; the reader accepts that as a record for
  // TimeGridConfiguration.
  grid.from_dataclass = true;
  record::Value fields = record::Value::object();
  fields.add("time_grid", grid);
  record::Value pricer = record::Value::object();
  pricer.add("TreeBased", fields);
  auto read = record::read<PricerConfiguration>(configuration_with("pricer", pricer),
                                                record::Origin::Python);
  ASSERT_TRUE(read) << read.error().display();
  // Aggregate order is steps_per_year, max_steps, day_counter, matching the dataclass fields
  // above.
  EXPECT_EQ(*read->pricer.time_grid(), (TimeGridConfiguration{4, 8, time::DayCounter::Actual360}));

  // The same flag on a struct variant's field map makes the read fail: variant fields must come as
  // a plain mapping.
  fields.from_dataclass = true;
  pricer = record::Value::object();
  pricer.add("TreeBased", fields);
  EXPECT_EQ(python_failure(configuration_with("pricer", pricer)),
            "pricer.TreeBased: invalid type: map, expected struct variant");
}

// ---- Round trips and debug texts ----------------------------------------------------------

std::vector<PricerConfiguration> samples() {
  // One configuration per pricer kind with default fields. The cast relies on kinds being numbered
  // 0 to kKindCount-1. Most pairs are incompatible with Swap, which does not matter because round
  // trips never validate.
  std::vector<PricerConfiguration> out;
  for (std::size_t k = 0; k < PricerImplementation::kKindCount; ++k) {
    out.push_back({InstrumentType::Swap, PricerImplementation(static_cast<K>(k)), {}});
  }
  // A loan with a collateral index built from two currencies and the flag set, so both non-default
  // loan fields travel.
  out.push_back(
      {InstrumentType::Loan,
       PricerImplementation::loan(
           {MarketIndex::collateral(currencies::Currency::EUR, currencies::Currency::USD), true}),
       {}});
  // Non-default time and Fourier grids. The deviation 1e-5 is a value whose text needs exponent
  // form, as the debug table below shows.
  out.push_back({InstrumentType::SteppedCouponBond,
                 PricerImplementation::backward_fourier_evolution(
                     {12, 365, time::DayCounter::Thirty360US}, {256, 1e-5}),
                 {}});
  // Zero steps fail validation but still round trip, since readers and writers check shape only.
  out.push_back({InstrumentType::SteppedCouponBond,
                 PricerImplementation::tree_based({0, 0, time::DayCounter::Business252}),
                 {}});
  return out;
}

// Three routes must give back an equal record: JSON text, a value tree from JSON read with JSON
// rules, and the written tree read with Python rules.
TEST(PricerConfigurationRoundTrip, EveryFormGivesTheSameRecord) {
  for (const PricerConfiguration& c : samples()) {
    // Prints the JSON text of the failing sample alongside any failure inside the loop.
    SCOPED_TRACE(record::write_json_text(c));
    auto from_text = record::read_json_text<PricerConfiguration>(record::write_json_text(c));
    ASSERT_TRUE(from_text) << from_text.error().display();
    EXPECT_EQ(*from_text, c);
    auto from_value = record::read<PricerConfiguration>(record::from_json(record::write_json(c)),
                                                        record::Origin::Json);
    ASSERT_TRUE(from_value) << from_value.error().display();
    EXPECT_EQ(*from_value, c);
    auto from_python = record::read<PricerConfiguration>(record::write(c), record::Origin::Python);
    ASSERT_TRUE(from_python) << from_python.error().display();
    EXPECT_EQ(*from_python, c);
  }
}

struct Debug {
  const char* name;
  // Rows pass either a bare kind, which constructs the pricer with default fields, or a built
  // pricer.
  PricerImplementation pricer;
  const char* text;
};

class PricerImplementationDebug : public testing::TestWithParam<Debug> {};

TEST_P(PricerImplementationDebug, PrintsFieldsInDeclarationOrder) {
  EXPECT_EQ(GetParam().pricer.debug(), GetParam().text);
}

// Debug texts follow a fixed form: `Type { field: value }`, None or Some(...) for the optional
// index, and floats always written with a fractional part, as in 10.0.
const Debug kDebugs[] = {
    {"Unit", K::RateFutures, "RateFutures"},
    {"DefaultTree", K::TreeBased,
     "TreeBased { time_grid: TimeGridConfiguration { steps_per_year: 48, max_steps: 2048, "
     "day_counter: Actual365 } }"},
    {"DefaultFourier", K::BackwardFourierEvolution,
     "BackwardFourierEvolution { time_grid: TimeGridConfiguration { steps_per_year: 48, max_steps: "
     "2048, "
     "day_counter: Actual365 }, fourier_grid: FourierGridConfiguration { points: 1024, "
     "standard_deviations: 10.0 } }"},
    {"DefaultLoan", K::Loan,
     "Loan { refinancing_benchmark_index: None, rebuild_amortization_for_fair_rate: false }"},
    {"LoanWithIndex", PricerImplementation::loan({MarketIndex::credit("ACME"), true}),
     "Loan { refinancing_benchmark_index: Some(Credit(\"ACME\")), "
     "rebuild_amortization_for_fair_rate: true }"},
    {"HalfDeviation", PricerImplementation::backward_fourier_evolution({}, {8, 0.5}),
     "BackwardFourierEvolution { time_grid: TimeGridConfiguration { steps_per_year: 48, max_steps: "
     "2048, "
     "day_counter: Actual365 }, fourier_grid: FourierGridConfiguration { points: 8, "
     "standard_deviations: 0.5 } }"},
};

INSTANTIATE_TEST_SUITE_P(Texts, PricerImplementationDebug, testing::ValuesIn(kDebugs),
                         [](const auto& info) { return std::string(info.param.name); });

// Deviations print in shortest round-trip form. Whole values get ".0", as in 1e15 printing as
// 1000000000000000.0, while 1e-5 and 2.5e16 switch to exponent form and 1e-4 does not.
TEST(PricerImplementationDebug, DeviationsInShortestRoundTripForm) {
  const std::pair<double, const char*> rows[] = {{10.0, "10.0"},
                                                 {1e-4, "0.0001"},
                                                 {1e-5, "1e-5"},
                                                 {2.5e16, "2.5e16"},
                                                 {1e15, "1000000000000000.0"}};
  for (const auto& [x, text] : rows) {
    // The extra parentheses keep the commas of the braced initialiser from splitting the macro
    // arguments.
    EXPECT_EQ((FourierGridConfiguration{1024, x}.debug()),
              std::string("FourierGridConfiguration { points: 1024, standard_deviations: ") + text +
                  " }");
  }
}

// ---- Validation ---------------------------------------------------------------------------

PricingModelConfiguration assignment(MarketIndex index) { return {std::move(index), {}}; }

struct Check {
  const char* name;
  PricerConfiguration configuration;
  const char* message;  // empty when validation passes
};

class PricerConfigurationValidate : public testing::TestWithParam<Check> {};

TEST_P(PricerConfigurationValidate, FirstFailureInOrder) {
  // Copies the configuration and compares after the call, to show validate leaves it unchanged.
  const PricerConfiguration before = GetParam().configuration;
  auto got = before.validate();
  EXPECT_EQ(before, GetParam().configuration);
  // An empty message marks a row that must pass.
  if (std::string_view(GetParam().message).empty()) {
    EXPECT_OK(got);
    return;
  }
  // Checks the error kind and the exact message from support/result.hpp's macro.
  EXPECT_ERR(got, InvalidValueErr, GetParam().message);
}

// Rows fix the order of checks. Compatibility is checked first, so a duplicate is not reported
// while the pair is incompatible. The time grid is checked before the Fourier grid, and duplicates
// come last. The incompatibility message embeds the pricer's full debug text, and a credit index
// prints as CREDIT:ACME. OneStep, with one step and at most one step, is the smallest grid that
// passes.
const Check kChecks[] = {
    {"SwapBlack",
     {InstrumentType::Swap, K::BlackClosedForm, {}},
     "Pricer BlackClosedForm is incompatible with instrument type Swap"},
    {"BondTree",
     {InstrumentType::FixedRateBond, K::TreeBased, {}},
     "Pricer TreeBased { time_grid: TimeGridConfiguration { steps_per_year: 48, max_steps: 2048, "
     "day_counter: "
     "Actual365 } } is incompatible with instrument type FixedRateBond"},
    {"SteppedBond",
     {InstrumentType::SteppedCouponBond, K::Bond, {}},
     "Pricer Bond is incompatible with instrument type SteppedCouponBond"},
    {"SteppedCashflow",
     {InstrumentType::SteppedCouponBond, K::DiscountedCashflow, {}},
     "Pricer DiscountedCashflow is incompatible with instrument type SteppedCouponBond"},
    {"ZeroMaxSteps",
     {InstrumentType::SteppedCouponBond, PricerImplementation::tree_based({48, 0}), {}},
     "Time-grid steps_per_year and max_steps must be positive"},
    {"OneStep",
     {InstrumentType::SteppedCouponBond, PricerImplementation::tree_based({1, 1}), {}},
     ""},
    {"TimeGridBeforeFourier",
     {InstrumentType::SteppedCouponBond,
      PricerImplementation::backward_fourier_evolution({0, 2048}, {12, 10.0}),
      {}},
     "Time-grid steps_per_year and max_steps must be positive"},
    {"FourierPoints",
     {InstrumentType::SteppedCouponBond,
      PricerImplementation::backward_fourier_evolution({}, {12, 10.0}),
      {}},
     "Fourier grid points must be a power of two and at least 8"},
    {"SwaptionBlack", {InstrumentType::EuropeanSwaption, K::BlackClosedForm, {}}, ""},
    {"FxOptionMonteCarlo", {InstrumentType::FxEuropeanOption, K::BlackMonteCarlo, {}}, ""},
    {"IncompatibleBeforeDuplicate",
     {InstrumentType::Swap,
      K::Bond,
      {assignment(MarketIndex::SOFR), assignment(MarketIndex::SOFR)}},
     "Pricer Bond is incompatible with instrument type Swap"},
    {"DuplicateIndex",
     {InstrumentType::EuropeanSwaption,
      K::HullWhiteClosedForm,
      {assignment(MarketIndex::SOFR), assignment(MarketIndex::credit("ACME")),
       assignment(MarketIndex::credit("ACME"))}},
     "Duplicate model assignment for index CREDIT:ACME"},
    {"DistinctIndexes",
     {InstrumentType::EuropeanSwaption,
      K::HullWhiteClosedForm,
      {assignment(MarketIndex::SOFR), assignment(MarketIndex::credit("ACME")),
       assignment(MarketIndex::credit("ACMF"))}},
     ""},
};

// Names come from the rows, so they must stay unique here as well.
INSTANTIATE_TEST_SUITE_P(Rules, PricerConfigurationValidate, testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole compatibility table: every instrument type with every implementation.
TEST(PricerConfigurationValidate, CompatibilityTable) {
  // The three option pricers, shared by several instrument types.
  const std::set<std::string> options{"BlackClosedForm", "BlackMonteCarlo", "HullWhiteClosedForm"};
  // For each instrument type, the pricer names that validation must accept; every other kind must
  // be refused.
  const std::map<std::string, std::set<std::string>> accepted{
      {"FixedRateBond", {"Bond"}},
      {"SteppedCouponBond", {"TreeBased", "BackwardFourierEvolution"}},
      {"FloatingRateNote", {"DiscountedCashflow"}},
      {"FixedRateDeposit", {"DiscountedCashflow"}},
      {"Loan", {"Loan"}},
      {"Swap", {"DiscountedCashflow"}},
      {"OIS", {"DiscountedCashflow"}},
      {"BasisSwap", {"DiscountedCashflow"}},
      {"FloatFloatCrossCurrencySwap", {"DiscountedCashflow"}},
      {"FixFloatCrossCurrencySwap", {"DiscountedCashflow"}},
      {"FxForward", {"FxForward"}},
      {"FxEuropeanOption", options},
      {"EquityEuropeanOption", options},
      {"CreditDefaultSwap", {"CreditDefaultSwap"}},
      {"CapFloor", options},
      {"CapletFloorlet", options},
      {"EuropeanSwaption", {"BlackClosedForm", "HullWhiteClosedForm"}},
      {"RateFutures", {"RateFutures"}},
  };
  // Keys in a map are unique, so a dropped or repeated row makes this count differ from the 18
  // instrument variants.
  ASSERT_EQ(accepted.size(), 18u);
  for (const auto& [type_name, names] : accepted) {
    // Reads the type by its JSON name, so a misspelled key in the table fails here rather than
    // silently passing.
    auto type = record::read_json_text<InstrumentType>("\"" + type_name + "\"");
    ASSERT_TRUE(type) << type_name;
    for (std::size_t k = 0; k < PricerImplementation::kKindCount; ++k) {
      // Default grids pass validation (48 and 2048 steps, 1024 points, 10.0 deviations), so ok
      // depends only on compatibility.
      const PricerImplementation pricer(static_cast<K>(k));
      const bool ok = PricerConfiguration{*type, pricer, {}}.validate().has_value();
      EXPECT_EQ(ok, names.contains(std::string(name(pricer.kind()))))
          << type_name << " with " << name(pricer.kind());
      // The free compatibility check must agree with validate for every pair.
      EXPECT_EQ(is_compatible(*type, pricer.kind()), ok);
    }
  }
}

TEST(FourierGridValidate, PointsAndDeviations) {
  // Powers of two from 8 upwards pass, including 2^20.
  for (std::uint64_t points : {8ull, 16ull, 1024ull, 1ull << 20}) {
    EXPECT_TRUE((FourierGridConfiguration{points, 10.0}.validate())) << points;
  }
  // Refused: zero; 4, a power of two below 8; 12 and 1000, which are not powers of two; and
  // 2^63+1, just above the largest 64-bit power of two.
  for (std::uint64_t points : {0ull, 4ull, 12ull, 1000ull, (1ull << 63) + 1}) {
    auto got = FourierGridConfiguration{points, 10.0}.validate();
    ASSERT_ERR(got, InvalidValueErr, "Fourier grid points must be a power of two and at least 8")
        << points;
  }
  const double inf = std::numeric_limits<double>::infinity();
  // Zero of either sign, negative values, NaN and both infinities are all refused with the same
  // message.
  for (double sd : {0.0, -0.0, -1.0, std::nan(""), inf, -inf}) {
    auto got = FourierGridConfiguration{1024, sd}.validate();
    EXPECT_ERR(got, InvalidValueErr, "Fourier grid standard_deviations must be finite and positive")
        << sd;
  }
  // A subnormal value is still finite and positive, so there is no lower bound beyond zero.
  EXPECT_TRUE((FourierGridConfiguration{1024, 1e-310}.validate()));
}

// SOFR appears twice. model() returns the address of the first matching entry inside the vector,
// not a copy, and null for an absent index.
TEST(PricerConfigurationModel, FirstEntryForTheIndex) {
  PricerConfiguration c{InstrumentType::EuropeanSwaption,
                        K::HullWhiteClosedForm,
                        {assignment(MarketIndex::ESTR), assignment(MarketIndex::SOFR),
                         assignment(MarketIndex::SOFR)}};
  EXPECT_EQ(c.model(MarketIndex::SOFR), &c.models[1].model);
  EXPECT_EQ(c.model(MarketIndex::ESTR), &c.models[0].model);
  EXPECT_EQ(c.model(MarketIndex::SONIA), nullptr);
}

}  // namespace
}  // namespace kestrix::core
