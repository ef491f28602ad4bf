// Reading the XVA configuration records from Python-shaped values: defaults, skipped and
// refused keys, required fields and the strict variation-margin flag.
#include <gtest/gtest.h>

#include <string>

#include "xva/csa.hpp"
#include "xva/engine.hpp"

namespace kestrix::xva {
namespace {

namespace record = utils::record;
using record::Value;

// Builds a text value from a literal; the tests use it for index, currency and frequency names.
Value text(const char* s) { return Value::of(std::string(s)); }

// A CSA record that reads successfully; each test below adds or changes single keys on top of it.
Value csa_dict() {
  Value v = Value::object();
  v.add("collateral_index", text("SOFR"));
  v.add("collateral_currency", text("USD"));
  v.add("credit_spread", Value::of(0.02));
  v.add("recovery", Value::of(0.4));
  return v;
}

// One LGM model entry that sets lambda and leaves driver and parameter_source out.
Value model_dict() {
  Value m = Value::object();
  m.add("market_index", text("SOFR"));
  m.add("lambda", Value::of(0.03));
  return m;
}

// Engine record with every key the refusal message lists except fx_configs, whose default is
// checked below.
Value engine_dict() {
  Value v = Value::object();
  Value models = Value::array();
  models.items.push_back(model_dict());
  v.add("model_configs", models);
  v.add("n_paths", Value::of(std::int64_t{100}));
  v.add("seed", Value::of(std::int64_t{7}));
  v.add("frequency", text("Monthly"));
  return v;
}

// Reads a record expected to fail and returns its error text; on an unexpected success the
// expectation fails and the empty string returned also fails the caller's comparison.
template <class T>
std::string read_error(const Value& v) {
  auto r = record::read<T>(v, record::Origin::Python);
  EXPECT_FALSE(r.has_value());
  return r ? std::string() : r.error().display();
}

// The CSA reader skips the unknown key `comment`, while the engine config below refuses the same
// key.
TEST(XvaRecords, CsaDefaultsAndSkippedKeys) {
  Value v = csa_dict();
  v.add("comment", text("ignored"));
  auto csa = record::read<CsaTerms>(v, record::Origin::Python);
  ASSERT_TRUE(csa.has_value()) << csa.error().display();
  EXPECT_EQ(csa->collateral_index, indices::MarketIndex(indices::MarketIndex::SOFR));
  EXPECT_FALSE(csa->variation_margin);
  EXPECT_EQ(csa->counterparty_threshold, 0.0);
  EXPECT_EQ(csa->own_threshold, 0.0);
  EXPECT_EQ(csa->minimum_transfer_amount, 0.0);
  EXPECT_EQ(csa->funding_spread, 0.0);
  EXPECT_EQ(csa->credit_spread, 0.02);
  EXPECT_FALSE(csa->funding_spread_curve || csa->funding_index || csa->credit_index);
}

// Both collateral_index and collateral_currency's neighbours are short here, yet exactly one error
// names collateral_index, so required fields are checked in declared order and the first gap is
// reported.
TEST(XvaRecords, CsaMissingRequiredInOrder) {
  Value v = Value::object();
  v.add("collateral_currency", text("USD"));
  v.add("recovery", Value::of(0.4));
  EXPECT_EQ(read_error<CsaTerms>(v), "missing field `collateral_index`");
}

// The flag is a boolean or the integer 0 or 1: the text "false" would otherwise switch margining
// on.
TEST(XvaRecords, VariationMarginIsStrictBool) {
  // Accepted forms: true, the integer 1 and the integer 0, each mapped to the flag value beside
  // it.
  for (auto [given, on] : {std::pair{Value::of(true), true}, {Value::of(std::int64_t{1}), true},
                           {Value::of(std::int64_t{0}), false}}) {
    Value v = csa_dict();
    v.add("variation_margin", given);
    auto csa = record::read<CsaTerms>(v, record::Origin::Python);
    ASSERT_TRUE(csa.has_value()) << csa.error().display();
    EXPECT_EQ(csa->variation_margin, on);
  }
  // Text, integers other than 0 and 1, and fractions are refused rather than coerced.
  for (Value bad : {text("false"), Value::of(std::int64_t{2}), Value::of(0.5)}) {
    Value v = csa_dict();
    v.add("variation_margin", bad);
    EXPECT_FALSE(record::read<CsaTerms>(v, record::Origin::Python).has_value());
  }
}

// fx_configs is absent from the record, so it reads as an empty list; the integer counts arrive as
// unsigned.
TEST(XvaRecords, EngineConfigReadsWithDefaults) {
  auto c = record::read<XvaEngineConfig>(engine_dict(), record::Origin::Python);
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_TRUE(c->fx_configs.empty());
  EXPECT_EQ(c->n_paths, 100u);
  EXPECT_EQ(c->seed, 7u);
  EXPECT_EQ(c->frequency, time::Frequency::Monthly);
  ASSERT_EQ(c->model_configs.size(), 1u);
  EXPECT_EQ(c->model_configs[0].lambda, 0.03);
  EXPECT_FALSE(c->model_configs[0].parameter_source || c->model_configs[0].driver);
}

TEST(XvaRecords, EngineConfigRefusals) {
  // The message carries the offending key's path and lists the accepted keys in declared order.
  Value unknown = engine_dict();
  unknown.add("comment", text("x"));
  EXPECT_EQ(read_error<XvaEngineConfig>(unknown),
            "comment: unknown field `comment`, expected one of `model_configs`, `fx_configs`, "
            "`n_paths`, `seed`, "
            "`frequency`");

  // Copies every member except frequency, showing frequency has no default.
  Value no_frequency = Value::object();
  for (const auto& m : engine_dict().members) {
    if (m.key != "frequency") no_frequency.add(m.key, m.value);
  }
  EXPECT_EQ(read_error<XvaEngineConfig>(no_frequency), "missing field `frequency`");

  // With several required fields absent, model_configs is reported first.
  Value only_paths = Value::object();
  only_paths.add("n_paths", Value::of(std::int64_t{1}));
  EXPECT_EQ(read_error<XvaEngineConfig>(only_paths), "missing field `model_configs`");

  Value twice = engine_dict();
  // add appends instead of replacing, so seed now appears twice and the record is refused.
  twice.add("seed", Value::of(std::int64_t{8}));
  EXPECT_EQ(read_error<XvaEngineConfig>(twice), "duplicate field `seed`");

  Value bad_lambda = engine_dict();
  // members[0] is model_configs, the first key added, and items[0] its only model; the error path
  // keeps the array index so the nested key can be located.
  bad_lambda.members[0].value.items[0].add("lambda2", Value::of(1.0));
  EXPECT_NE(read_error<XvaEngineConfig>(bad_lambda).find("model_configs[0].lambda2"),
            std::string::npos);
}

TEST(XvaRecords, FxAndLgmConfigs) {
  Value fx = Value::object();
  fx.add("foreign_currency", text("EUR"));
  fx.add("fx_vol", Value::of(0.1));
  auto f = record::read<FxModelConfig>(fx, record::Origin::Python);
  ASSERT_TRUE(f.has_value());
  // rho defaults to 0.0, while fx_vol below is required.
  EXPECT_EQ(f->rho, 0.0);
  Value no_vol = Value::object();
  no_vol.add("foreign_currency", text("EUR"));
  EXPECT_EQ(read_error<FxModelConfig>(no_vol), "missing field `fx_vol`");

  // A derived curve that also sets lambda reads; the engine set-up refuses it.
  Value derived = model_dict();
  derived.add("driver", text("ESTR"));
  // An explicit null reads the same as an absent optional field.
  derived.add("parameter_source", Value::null());
  auto m = record::read<LgmModelConfig>(derived, record::Origin::Python);
  ASSERT_TRUE(m.has_value()) << m.error().display();
  EXPECT_EQ(m->driver, indices::MarketIndex(indices::MarketIndex::ESTR));
  EXPECT_FALSE(m->parameter_source);
}

}  // namespace
}  // namespace kestrix::xva
