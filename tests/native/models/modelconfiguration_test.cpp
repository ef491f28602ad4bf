// Model and simulation definitions: record forms both ways, the reader's messages with their
// paths, the refusal of non-finite numbers, `validate` and the message texts.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "models/modelconfiguration.hpp"
#include "support/result.hpp"

namespace kestrix::models {
namespace {

namespace rec = utils::record;
using indices::MarketIndex;

constexpr auto kJson = rec::Origin::Json;
constexpr auto kPy = rec::Origin::Python;

// The single Hull-White definition reused throughout; its keys appear in the order the writer
// emits them, so `write_json` of what it reads compares equal to this text parsed.
constexpr const char* kHullWhite =
    R"({"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.01}}}})";

// Parses the text into a record tree, then reads `T` from it under the given origin; a parse
// failure is reported together with the offending text.
template <class T>
std::expected<T, rec::Error> read(std::string_view json, rec::Origin origin = kJson) {
  auto tree = rec::parse_json(json);
  EXPECT_TRUE(tree) << json;
  return rec::read<T>(*tree, origin);
}

// Collects member keys in stored order, so tests can check the order the record writer uses, as
// opposed to the sorted order of an `nlohmann::json` object.
std::vector<std::string> keys(const rec::Value& object) {
  std::vector<std::string> out;
  for (const auto& m : object.members) out.push_back(m.key);
  return out;
}

// Checks the read values, the writer's key order and three round trips: through the record tree
// read back as Python, through JSON text, and through `write_json` against the input.
TEST(ModelConfiguration, HullWhiteRoundTripsThroughEveryWriter) {
  auto m = read<ModelConfiguration>(kHullWhite);
  ASSERT_TRUE(m) << m.error().display();
  ASSERT_TRUE(m->hull_white());
  EXPECT_EQ(m->hull_white()->alpha, 0.03);
  EXPECT_EQ(m->hull_white()->parameter_source.fixed_parameters()->sigma, 0.01);
  const rec::Value tree = rec::write(*m);
  // `members[0]` is the single variant tag; its value holds the body fields in declaration order,
  // with `alpha` before `parameter_source`.
  EXPECT_EQ(keys(tree.members[0].value), (std::vector<std::string>{"alpha", "parameter_source"}));
  // A tree produced by `rec::write` also reads back under the Python origin, not only as JSON.
  EXPECT_EQ(*rec::read<ModelConfiguration>(tree, kPy), *m);
  EXPECT_EQ(*rec::read_json_text<ModelConfiguration>(rec::write_json_text(*m)), *m);
  EXPECT_EQ(rec::write_json(*m), nlohmann::json::parse(kHullWhite));
}

// An absent `dividend_rate` reads as an empty optional but is written as an explicit null rather
// than dropped.
TEST(ModelConfiguration, BrownianMotionWithoutDividendWritesNull) {
  auto m = read<ModelConfiguration>(
      R"({"BrownianMotion": {"parameter_source": {"Fixed": {"volatility": 0.2}}}})");
  ASSERT_TRUE(m) << m.error().display();
  ASSERT_TRUE(m->brownian_motion());
  EXPECT_FALSE(m->brownian_motion()->dividend_rate);
  const nlohmann::json written = rec::write_json(*m);
  EXPECT_TRUE(written["BrownianMotion"]["dividend_rate"].is_null());
  // `nlohmann::json` objects keep keys sorted, so `dividend_rate` comes first there, while the
  // record tree keeps declaration order.
  EXPECT_EQ(written["BrownianMotion"].begin().key(), "dividend_rate");  // sorted keys
  EXPECT_EQ(keys(rec::write(*m).members[0].value),
            (std::vector<std::string>{"parameter_source", "dividend_rate"}));
  // The explicit null produced by the writer reads back as absent, giving the same definition.
  EXPECT_EQ(*rec::read<ModelConfiguration>(rec::from_json(written), kJson), *m);
  // None from Python reads as absent too.
  auto none = read<ModelConfiguration>(
      R"({"BrownianMotion": {"parameter_source": {"Fixed": {"volatility": 0.2}}, "dividend_rate": null}})",
      kPy);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, *m);
}

// The integer `0` for `lambda` is accepted as a float, and a calibrated source with a cube
// reference reads into `calibration()`.
TEST(ModelConfiguration, CalibratedLgmAndPositionalParameters) {
  auto lgm = read<ModelConfiguration>(
      R"({"Lgm": {"lambda": 0, "parameter_source": {"Calibrated": {"source": {"Cube": {"market_index": "ESTR"}}}}}})");
  ASSERT_TRUE(lgm) << lgm.error().display();
  ASSERT_TRUE(lgm->lgm() && lgm->lgm()->parameter_source.calibration());
  EXPECT_EQ(lgm->lgm()->parameter_source.calibration()->source,
            volatility::CalibrationSource::cube(MarketIndex::ESTR));
  EXPECT_EQ(*rec::read<ModelConfiguration>(rec::write(*lgm), kPy), *lgm);
  // `debug()` prints the integer-read `lambda` as `0.0`, so the text shows the stored double
  // rather than the input literal.
  EXPECT_TRUE(lgm->debug().starts_with(
      "Lgm { lambda: 0.0, parameter_source: Calibrated(ModelCalibrationConfiguration { "))
      << lgm->debug();

  // `Fixed` also accepts a positional array; its single element `0.01` becomes `sigma`.
  auto positional = read<ModelConfiguration>(
      R"({"HullWhite": {"alpha": -0.01, "parameter_source": {"Fixed": [0.01]}}})");
  ASSERT_TRUE(positional) << positional.error().display();
  EXPECT_EQ(positional->hull_white()->parameter_source.fixed_parameters()->sigma, 0.01);
  EXPECT_EQ(positional->hull_white()->alpha, -0.01);  // negative values are not bounded here
}

// One refused input: `name` becomes the test-name suffix; `message` is compared to `display()`,
// which the table shows as "path: text", or just the text when the path is empty.
struct Refusal {
  const char* name;
  const char* json;
  rec::Origin origin;
  const char* message;  // path and text
};

class ModelRefusal : public ::testing::TestWithParam<Refusal> {};

// Every row must fail to read, and the displayed error must match exactly.
TEST_P(ModelRefusal, ReportsPathAndText) {
  const auto& p = GetParam();
  auto r = read<ModelConfiguration>(p.json, p.origin);
  ASSERT_FALSE(r) << p.json;
  EXPECT_EQ(r.error().display(), p.message);
}

// The path grows with each key entered, including an unknown variant or field name itself (e.g.
// `HullWhite.lambda`). Missing and duplicate fields carry the path of the enclosing object. The
// origin changes only the wording for non-dict or multi-key enums. A `Fixed` array of length 0
// asks for 1 element, while a longer one asks for fewer.
INSTANTIATE_TEST_SUITE_P(
    Models, ModelRefusal,
    ::testing::Values(
        Refusal{"lgm_without_lambda",
                R"({"Lgm": {"parameter_source": {"Fixed": {"sigma": 0.01}}}})", kJson,
                "Lgm: missing field `lambda`"},
        Refusal{"empty_hull_white_names_alpha", R"({"HullWhite": {}})", kJson,
                "HullWhite: missing field `alpha`"},
        Refusal{"brownian_without_source", R"({"BrownianMotion": {"dividend_rate": 0.01}})", kPy,
                "BrownianMotion: missing field `parameter_source`"},
        Refusal{"bare_model", R"("HullWhite")", kJson,
                "invalid type: unit variant, expected struct variant"},
        Refusal{"bare_source", R"({"HullWhite": {"alpha": 0.03, "parameter_source": "Fixed"}})",
                kPy,
                "HullWhite.parameter_source: invalid type: unit variant, expected newtype variant"},
        Refusal{"lower_case_model", R"({"hullwhite": {}})", kJson,
                "hullwhite: unknown variant `hullwhite`, expected one of `HullWhite`, "
                "`BrownianMotion`, `Lgm`"},
        Refusal{"unknown_source", R"({"Lgm": {"lambda": 0.01, "parameter_source": {"Given": {}}}})",
                kJson,
                "Lgm.parameter_source.Given: unknown variant `Given`, expected `Fixed` or "
                "`Calibrated`"},
        Refusal{
            "volatility_for_gaussian",
            R"({"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"volatility": 0.2, "sigma": 0.01}}}})",
            kPy,
            "HullWhite.parameter_source.Fixed.volatility: unknown field `volatility`, expected "
            "`sigma`"},
        Refusal{"unknown_key_hull_white", R"({"HullWhite": {"alpha": 0.03, "lambda": 0.03}})",
                kJson,
                "HullWhite.lambda: unknown field `lambda`, expected `alpha` or `parameter_source`"},
        Refusal{"unknown_key_brownian", R"({"BrownianMotion": {"alpha": 0.03}})", kJson,
                "BrownianMotion.alpha: unknown field `alpha`, expected `parameter_source` or "
                "`dividend_rate`"},
        Refusal{"duplicate_key", R"({"Lgm": {"lambda": 0.03, "lambda": 0.03}})", kJson,
                "Lgm: duplicate field `lambda`"},
        Refusal{"empty_parameters_array",
                R"({"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": []}}})", kJson,
                "HullWhite.parameter_source.Fixed: invalid length 0, expected struct "
                "GaussianRateModelParameters with 1 "
                "element"},
        Refusal{
            "long_parameters_array",
            R"({"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": [0.01, 0.02]}}})", kJson,
            "HullWhite.parameter_source.Fixed: invalid length 2, expected fewer elements in array"},
        Refusal{"lognormal_parameters_number",
                R"({"BrownianMotion": {"parameter_source": {"Fixed": 0.2}}})", kJson,
                "BrownianMotion.parameter_source.Fixed: invalid type: floating point `0.2`, "
                "expected struct "
                "LognormalModelParameters"},
        Refusal{"positional_model_body", R"({"HullWhite": [0.03, {"Fixed": [0.01]}]})", kJson,
                "HullWhite: invalid type: sequence, expected struct variant"},
        Refusal{"null_model_body", R"({"Lgm": null})", kJson,
                "Lgm: invalid type: null, expected struct variant"},
        Refusal{"alpha_text", R"({"HullWhite": {"alpha": "0.03"}})", kJson,
                "HullWhite.alpha: invalid type: string \"0.03\", expected f64"},
        Refusal{"two_variants_python", R"({"HullWhite": {}, "Lgm": {}})", kPy,
                "expected tagged enum dict to have exactly 1 key"},
        Refusal{"two_variants_json", R"({"HullWhite": {}, "Lgm": {}})", kJson,
                "invalid value: map, expected map with a single key"},
        Refusal{"list_python", R"([])", kPy, "expected either a str or dict for enum"},
        Refusal{"number_json", R"(3)", kJson, "invalid type: integer `3`, expected string or map"}),
    [](const auto& info) { return std::string(info.param.name); });

// Non-finite numbers (possible from Python floats) are refused at read, so that every definition
// read can be written to JSON and read back; negative and zero values still read.
TEST(ModelConfiguration, NonFiniteNumbersAreRefusedAtRead) {
  // NaN and both infinities are the non-finite values each field is tried with.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Builds the tree directly from `rec::Value` rather than JSON text, since JSON text cannot hold
  // NaN or infinity. Without `source_field`, `x` goes into the body field and every other value is
  // valid. With `source_field`, `x` goes into the `Fixed` parameter instead.
  auto with = [](const char* variant, const char* field, double x,
                 const char* source_field = nullptr) {
    rec::Value params = rec::Value::object();
    // The Gaussian `Fixed` object holds `source_field` set to `x`, or otherwise `sigma` set to a
    // valid `0.01`.
    params.add(source_field ? source_field : "sigma", rec::Value::of(source_field ? x : 0.01));
    rec::Value fixed = rec::Value::object();
    fixed.add("Fixed", std::move(params));
    rec::Value body = rec::Value::object();
    // `dividend_rate` is not added here because the BrownianMotion branch adds it after
    // `parameter_source`; rows with a `source_field` have an empty `field` and add nothing.
    if (!source_field && std::string_view(field) != "dividend_rate")
      body.add(field, rec::Value::of(x));
    if (std::string_view(variant) == "BrownianMotion") {
      rec::Value vol = rec::Value::object();
      // BrownianMotion's volatility is `x` only for the `volatility` row, otherwise a valid `0.2`.
      vol.add("volatility", rec::Value::of(source_field ? x : 0.2));
      rec::Value fixed_vol = rec::Value::object();
      fixed_vol.add("Fixed", std::move(vol));
      body.add("parameter_source", std::move(fixed_vol));
      if (!source_field) body.add("dividend_rate", rec::Value::of(x));
    } else {
      // For sigma rows the rate field gets a valid `0.03`, so the sigma is the only bad value; Lgm
      // names it `lambda` and HullWhite `alpha`.
      if (source_field)
        body.add(std::string_view(variant) == "Lgm" ? "lambda" : "alpha", rec::Value::of(0.03));
      body.add("parameter_source", std::move(fixed));
    }
    rec::Value model = rec::Value::object();
    model.add(variant, std::move(body));
    // The tree is read under the Python origin, the one the leading comment names as able to carry
    // non-finite floats.
    return rec::read<ModelConfiguration>(model, kPy);
  };
  struct Row {
    const char* variant;
    const char* field;
    const char* source_field;
    const char* path;
  };
  // `path` is where the error must be reported: the body field itself, or the parameter inside
  // `parameter_source.Fixed`.
  const Row rows[] = {
      {"HullWhite", "alpha", nullptr, "HullWhite.alpha"},
      {"Lgm", "lambda", nullptr, "Lgm.lambda"},
      {"BrownianMotion", "dividend_rate", nullptr, "BrownianMotion.dividend_rate"},
      {"HullWhite", "", "sigma", "HullWhite.parameter_source.Fixed.sigma"},
      {"BrownianMotion", "", "volatility", "BrownianMotion.parameter_source.Fixed.volatility"}};
  for (const Row& row : rows) {
    // Each non-finite value must fail at `row.path`. The text is checked only by its start and
    // end, leaving the printed number unchecked.
    for (double x : {nan, inf, -inf}) {
      auto r = with(row.variant, row.field, x, row.source_field);
      ASSERT_FALSE(r) << row.path << " " << x;
      EXPECT_EQ(r.error().path, row.path);
      EXPECT_TRUE(r.error().text.starts_with("invalid value: floating point `")) << r.error().text;
      EXPECT_TRUE(r.error().text.ends_with("`, expected a finite f64")) << r.error().text;
    }
    // Negative, zero and negative-zero values all read, so reading bounds only finiteness, not
    // sign.
    for (double x : {-0.5, 0.0, -0.0})
      EXPECT_TRUE(with(row.variant, row.field, x, row.source_field)) << row.path;
  }
}

TEST(GaussianParameters, Validate) {
  // `validate` accepts zero, negative zero and the smallest positive subnormal `5e-324`.
  for (double ok : {0.0, -0.0, 5e-324, 0.01})
    EXPECT_OK(GaussianRateModelParameters{ok}.validate()) << ok;
  const std::string prefix = "Gaussian short-rate sigma must be finite and non-negative, got ";
  struct Row {
    double sigma;
    const char* shown;
  };
  // `shown` is the number as the message prints it: `-2.0` appears as `-2`, infinity as `inf` and
  // NaN as `NaN`.
  for (const Row& row :
       {Row{-0.5, "-0.5"}, Row{-2.0, "-2"}, Row{std::numeric_limits<double>::infinity(), "inf"},
        Row{std::numeric_limits<double>::quiet_NaN(), "NaN"}}) {
    auto r = GaussianRateModelParameters{row.sigma}.validate();
    EXPECT_ERR(r, InvalidValueErr, prefix + row.shown);
  }
  // Even a negative as small as `-1e-300` is refused; its message prints the number in fixed
  // notation, so only the `-0.000` start is checked.
  auto tiny = GaussianRateModelParameters{-1e-300}.validate();
  ASSERT_FALSE(tiny);
  EXPECT_TRUE(tiny.error().text().starts_with(prefix + "-0.000")) << tiny.error().text();
}

TEST(ModelConfiguration, MessageTexts) {
  // `debug()` prints floats with a decimal point (`1.0`), small values in exponent form (`2e-5`)
  // and a present optional as `Some(...)`.
  EXPECT_EQ(read<ModelConfiguration>(kHullWhite)->debug(),
            "HullWhite { alpha: 0.03, parameter_source: Fixed(GaussianRateModelParameters { sigma: "
            "0.01 }) }");
  EXPECT_EQ(read<ModelConfiguration>(
                R"({"BrownianMotion": {"parameter_source": {"Fixed": {"volatility": 1}},
                                          "dividend_rate": 0.00002}})")
                ->debug(),
            "BrownianMotion { parameter_source: Fixed(LognormalModelParameters { volatility: 1.0 "
            "}), dividend_rate: "
            "Some(2e-5) }");
}

// ---- Simulation definitions ----------------------------------------------------------------

TEST(SimulationConfiguration, DefaultsAndWrittenKeys) {
  // `npaths` and `comment` are not fields, and the simulation reader skips them instead of
  // refusing them. Fields left out take defaults: 1000 paths, seed 42, Monthly, Actual365.
  const std::string json = std::string(R"({"market_index": "SOFR", "model": )") + kHullWhite +
                           R"(, "horizon": "5Y", "npaths": 5, "comment": [null, {"x": 1}]})";
  // Both origins must give the same definition from this text.
  for (auto origin : {kJson, kPy}) {
    auto s = read<SimulationConfiguration>(json, origin);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->market_index, MarketIndex(MarketIndex::SOFR));
    EXPECT_EQ(s->n_paths, 1000u);  // the misspelt key is skipped unread
    EXPECT_EQ(s->seed, 42u);
    EXPECT_EQ(s->horizon, time::Period(5, time::TimeUnit::Years));
    EXPECT_EQ(s->frequency, time::Frequency::Monthly);
    EXPECT_EQ(s->day_counter, time::DayCounter(time::DayCounter::Actual365));
    const rec::Value tree = rec::write(*s);
    // The writer emits every field, defaults included, in declaration order; the skipped keys are
    // not written back.
    EXPECT_EQ(keys(tree), (std::vector<std::string>{"market_index", "model", "n_paths", "seed",
                                                    "horizon", "frequency", "day_counter"}));
    std::vector<std::string> sorted;
    const nlohmann::json value_tree = rec::write_json(*s);
    // The same fields in `nlohmann::json`'s sorted order.
    for (const auto& [k, v] : value_tree.items()) sorted.push_back(k);
    EXPECT_EQ(sorted, (std::vector<std::string>{"day_counter", "frequency", "horizon",
                                                "market_index", "model", "n_paths", "seed"}));
    // Both round trips (tree read as Python, and JSON text) must return the same definition.
    EXPECT_EQ(*rec::read<SimulationConfiguration>(tree, kPy), *s);
    EXPECT_EQ(*rec::read_json_text<SimulationConfiguration>(rec::write_json_text(*s)), *s);
  }
}

// Positionally, the first five entries (index, model, paths, seed, horizon) are required;
// frequency and day counter may follow and otherwise keep their defaults.
TEST(SimulationConfiguration, PositionalForm) {
  const std::string model = kHullWhite;
  auto five = read<SimulationConfiguration>(R"(["SOFR", )" + model + R"(, 500, 7, "2Y"])");
  ASSERT_TRUE(five) << five.error().display();
  EXPECT_EQ(five->n_paths, 500u);
  EXPECT_EQ(five->seed, 7u);
  EXPECT_EQ(five->frequency, time::Frequency::Monthly);
  EXPECT_EQ(five->day_counter, time::DayCounter(time::DayCounter::Actual365));
  auto seven = read<SimulationConfiguration>(R"(["SOFR", )" + model +
                                             R"(, 0, 1, "18M", "Quarterly", "Thirty360"])");
  ASSERT_TRUE(seven) << seven.error().display();
  EXPECT_EQ(seven->n_paths, 0u);
  EXPECT_EQ(seven->frequency, time::Frequency::Quarterly);

  struct Row {
    std::string json;
    const char* text;
  };
  // Arrays that are too short report the full seven-element count; one longer than seven reports
  // "fewer elements". Only the text is compared, not the path.
  const Row rows[] = {
      {"[]", "invalid length 0, expected struct SimulationConfiguration with 7 elements"},
      {R"(["SOFR"])", "invalid length 1, expected struct SimulationConfiguration with 7 elements"},
      {R"(["SOFR", )" + model + "]",
       "invalid length 4, expected struct SimulationConfiguration with 7 elements"},
      {R"(["SOFR", )" + model + ", 500, 7]",
       "invalid length 4, expected struct SimulationConfiguration with 7 elements"},
      {R"(["SOFR", )" + model + R"(, 500, 7, "2Y", "Monthly", "Actual365", 1])",
       "invalid length 8, expected fewer elements in array"},
  };
  for (const Row& row : rows) {
    auto r = read<SimulationConfiguration>(row.json);
    ASSERT_FALSE(r) << row.json;
    EXPECT_EQ(r.error().text, row.text) << row.json;
  }
  // The positional form is a JSON form only.
  EXPECT_FALSE(read<SimulationConfiguration>(R"(["SOFR", )" + model + R"(, 500, 7, "2Y"])", kPy));
}

TEST(SimulationConfiguration, FieldRefusals) {
  // `head` is a valid definition left open, so each `tail` adds one field and closes the object.
  const std::string head =
      std::string(R"({"market_index": "SOFR", "model": )") + kHullWhite + R"(, "horizon": "5Y", )";
  struct Row {
    std::string tail;
    rec::Origin origin;
    const char* message;
  };
  // An explicit null is refused for `n_paths` although absence gives the default. An integral
  // float is refused for u64. Frequency names are case-sensitive. A top-level duplicate displays
  // with no path.
  const Row rows[] = {
      {R"("n_paths": null})", kJson, "n_paths: invalid type: null, expected u64"},
      {R"("n_paths": 1000.0})", kJson,
       "n_paths: invalid type: floating point `1000.0`, expected u64"},
      {R"("seed": -1})", kJson, "seed: invalid value: integer `-1`, expected u64"},
      {R"("frequency": "monthly"})", kJson,
       "frequency.monthly: unknown variant `monthly`, expected one of `NoFrequency`, `Once`, "
       "`Annual`, `Semiannual`, "
       "`EveryFourthMonth`, `Quarterly`, `Bimonthly`, `Monthly`, `EveryFourthWeek`, `Biweekly`, "
       "`Weekly`, `Daily`, "
       "`OtherFrequency`"},
      {R"("day_counter": null})", kPy, "day_counter: expected either a str or dict for enum"},
      {R"("seed": 1, "seed": 2})", kJson, "duplicate field `seed`"},
  };
  for (const Row& row : rows) {
    auto r = read<SimulationConfiguration>(head + row.tail, row.origin);
    ASSERT_FALSE(r) << row.tail;
    EXPECT_EQ(r.error().display(), row.message);
  }
  // `horizon` must be a string; an integer gives the format hint in the message.
  EXPECT_EQ(read<SimulationConfiguration>(std::string(R"({"market_index": "SOFR", "model": )") +
                                          kHullWhite + R"(, "horizon": 5})")
                .error()
                .display(),
            "horizon: invalid type: integer `5`, expected a string in the format like 1Y or 1Y6M");
  // A period without a unit is refused at `horizon`; only the path is checked, not the text.
  auto no_unit = read<SimulationConfiguration>(
      std::string(R"({"market_index": "SOFR", "model": )") + kHullWhite + R"(, "horizon": "5"})");
  ASSERT_FALSE(no_unit);
  EXPECT_EQ(no_unit.error().path, "horizon");
  // Missing required fields are reported one at a time: `market_index` first, then `model`, then
  // `horizon`; every other field has a default.
  EXPECT_EQ(read<SimulationConfiguration>(R"({"seed": 3})").error().text,
            "missing field `market_index`");
  EXPECT_EQ(read<SimulationConfiguration>(R"({"market_index": "SOFR"})").error().text,
            "missing field `model`");
  EXPECT_EQ(read<SimulationConfiguration>(std::string(R"({"market_index": "SOFR", "model": )") +
                                          kHullWhite + "}")
                .error()
                .text,
            "missing field `horizon`");
}

}  // namespace
}  // namespace kestrix::models
