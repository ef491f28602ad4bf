// The exact evaluator: values, statements, expressions, payments and their messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "script_engine_util.hpp"
#include "scripting/visitors/evaluator.hpp"
#include "support/result.hpp"

namespace kestrix::scripting {
namespace {

using testing_util::compile;
using testing_util::flat_scenario;
using testing_util::FlatMarket;
using testing_util::kReference;
using testing_util::run;

// Wraps a double in an ad::Dual number value. `arr` builds an array of such values in the given
// order.
Value num(double x) { return Value::number(ad::Dual(x)); }
Value arr(std::vector<double> xs) {
  Value::Array items;
  for (double x : xs) items.push_back(num(x));
  return Value::array(std::move(items));
}

struct ValueRow {
  const char* name;
  std::string code;
  std::string variable;
  Value expected;
};

class ExactValues : public ::testing::TestWithParam<ValueRow> {};

TEST_P(ExactValues, Evaluate) {
  const ValueRow& row = GetParam();
  // The market gives Df 0.9, rate 0.02, FX 1.2 and spot 50. The last field divides each payment's
  // worth; with 1.0, `total pays 10` adds 10 × 0.9 = 9.
  auto r = run(row.code, FlatMarket{0.9, 0.02, 1.2, 50.0, 1.0});
  ASSERT_TRUE(r.values) << r.error;
  ASSERT_TRUE(r.values->contains(row.variable));
  const Value& got = r.values->at(row.variable);
  if (row.expected.as_number() && got.as_number()) {
    const double want = row.expected.as_number()->value();
    // Numbers are compared with a relative tolerance of 1e-15, and the bound never drops below
    // 1e-15 absolute. Every other kind of value must compare equal exactly.
    EXPECT_NEAR(got.as_number()->value(), want, 1e-15 * std::max(1.0, std::fabs(want)));
  } else {
    EXPECT_EQ(got, row.expected);
  }
}

// Equality uses an absolute tolerance: 0.1 + 0.2 matches 0.3, but 1e12 + 1 does not match 1e12.
// Any comparison with NaN, including `!=`, is false. `range` includes both ends, is empty when
// reversed, and rounds half away from zero, so −0.5 becomes −1. `std` is the population form: the
// mean of [1, 2, 3, 4] is 2.5, the squared deviations sum to 5, and 5 / 4 = 1.25.
const ValueRow kValueRows[] = {
    {"Min", "x = min(3, 1, 2);", "x", num(1)},
    {"Max", "x = max(3, 1, 2);", "x", num(3)},
    {"EqualWithinTolerance", "b = 0.1 + 0.2 == 0.3;", "b", Value::boolean(true)},
    {"EqualIsAbsolute", "b = 1000000000001 == 1000000000000;", "b", Value::boolean(false)},
    {"NaNComparesFalse", "b = ln(-1) != 1;", "b", Value::boolean(false)},
    {"NaNNotGreater", "b = ln(-1) > 0;", "b", Value::boolean(false)},
    {"Range", "a = range(1, 3);", "a", arr({1, 2, 3})},
    {"RangeEmpty", "a = range(3, 1);", "a", arr({})},
    {"RangeRounds", "a = range(0.5, 2.4);", "a", arr({1, 2})},
    {"RangeHalfAwayFromZero", "a = range(-0.5, 0);", "a", arr({-1, 0})},
    {"Index", "x = [10, 20, 30][1];", "x", num(20)},
    {"IndexMinusOneReadsFirst", "x = [10, 20, 30][-1];", "x", num(10)},
    {"Std", "x = [1, 2, 3, 4].std();", "x", num(std::sqrt(1.25))},
    {"MeanSkipsOthers", "x = [true, 2].mean();", "x", num(2)},
    {"FifMid", "x = fif(0, 1, 0, 0.2);", "x", num(0.5)},
    {"FifTop", "x = fif(0.1, 1, 0, 0.2);", "x", num(1)},
    {"FifBottom", "x = fif(-0.1, 1, 0, 0.2);", "x", num(0)},
    {"FifQuarter", "x = fif(-0.05, 1, 0, 0.2);", "x", num(0.25)},
    {"CvgAnyCase", "x = cvg(\"2025-01-01\", \"2025-07-02\", \"ACTUAL365\");", "x",
     num(182.0 / 365.0)},
    {"CvgReversed", "x = cvg(\"2025-07-02\", \"2025-01-01\", \"actual360\");", "x",
     num(-182.0 / 360.0)},
    {"Pow", "x = 2 ** 3;", "x", num(8)},
    {"PowOfNegativeLiterals", "x = (-2) ** 2 + -2 ** 2 + pow(-3, 3);", "x", num(-19)},
    {"Arithmetic", "x = (7 - 1) / 4 * exp(0) + -(1);", "x", num(0.5)},
    {"MarketData",
     "x = Df(\"2026-01-15\") * 10 + Spot(\"SX5E\") + RateIndex(\"SOFR\", \"2025-01-15\", "
     "\"2025-04-15\");",
     "x", num(9 + 50 + 0.02)},
    {"FxSpotInScriptCurrency", "x = Spot(\"EUR\", \"USD\");", "x", num(1.2)},
    {"MixedArray", "a = [1, \"t\", true];", "a",
     Value::array({num(1), Value::string("t"), Value::boolean(true)})},
    {"AssignmentReplacesType", "s = 1;\ns = \"text\";", "s", Value::string("text")},
    {"AppendToUnset", "a.append(1);", "a", arr({1})},
    {"AppendToArray", "a = [1];\na.append(2);", "a", arr({1, 2})},
    {"LoopKeepsLastElement", "t = 0;\nfor i in range(1, 4) { t = t + i; }", "i", num(4)},
    {"LoopSums", "t = 0;\nfor i in range(1, 4) { t = t + i; }", "t", num(10)},
    {"IfExact", "x = 2;\nif x > 1 { y = 1; } else { y = 0; }", "y", num(1)},
    {"AndOr", "b = 1 > 0 and 2 < 1 or true;", "b", Value::boolean(true)},
    // A statement's leftovers never stand in for a later statement's value.
    {"StaleTruthValueDropped", "x = 1;\nx > 0;\ny = 5;", "y", num(5)},
    {"StaleArrayDropped", "[1, 2];\ns = 0;\nfor i in 3 { s = i; }", "s", num(0)},
    {"AccumulatingPayment", "total = 0;\ntotal pays 10;", "total", num(9)},
    {"ExtraAmountsDropped", "total = 0;\ntotal pays 3 10;", "total", num(9)},
};

INSTANTIATE_TEST_SUITE_P(Evaluator, ExactValues, ::testing::ValuesIn(kValueRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct ErrorRow {
  const char* name;
  std::string code;
  std::string message;
};

class ExactErrors : public ::testing::TestWithParam<ErrorRow> {};

// Each failure is wrapped with the index and date of the event that failed, here event 0 dated
// 2025-01-15.
TEST_P(ExactErrors, Fail) {
  auto r = run(GetParam().code);
  ASSERT_FALSE(r.values);
  EXPECT_EQ(r.error, "evaluating script event 0 dated 2025-01-15: " + GetParam().message);
}

// Index 2.5 rounds to 3 before the bounds check. A number indexed like an array counts as having 0
// elements. Strings are skipped by `mean`, so `["a"]` counts as empty. Booleans are never taken as
// numbers. Only a variable can be the target of `append`. `range` refuses counts above 1000000,
// and the count includes both ends.
const ErrorRow kErrorRows[] = {
    {"Uninitialized", "y = x;\nx = 1;", "Value not set error: Variable x not initialized"},
    {"IndexPastEnd", "x = [10, 20, 30][2.5];",
     "Evaluation error: Array index 3 is out of bounds for 3 elements"},
    {"IndexOfNonArray", "x = 5;\ny = x[0];",
     "Evaluation error: Array index 0 is out of bounds for 0 elements"},
    {"MeanOfEmpty", "x = [].mean();", "Evaluation error: mean of empty array"},
    {"MeanOfTexts", "x = [\"a\"].mean();", "Evaluation error: mean of empty array"},
    {"StdOfEmpty", "x = [].std();", "Evaluation error: std of empty array"},
    {"HugeRange", "x = range(0, 1000000000000000);",
     "Evaluation error: range of 1000000000000001 elements exceeds 1000000"},
    {"FullRange", "x = range(-99999999999999999999999, 99999999999999999999999);",
     "Evaluation error: range of 18446744073709551616 elements exceeds 1000000"},
    {"NumberOperandMissing", "x = 1 + \"a\";", "Evaluation error: Add needs a number operand"},
    {"TruthOperandMissing", "b = 1 and true;", "Evaluation error: And needs a truth value operand"},
    {"TruthComparedAsNumber", "b = true > 1;", "Evaluation error: Superior needs a number operand"},
    {"AppendOnNumber", "x = 1;\nx.append(2);", "Evaluation error: Append on non-array"},
    {"AppendToLiteral", "x = 1;\n[1].append(2);", "Evaluation error: Invalid append target"},
    {"PaysWithoutNumber", "pays \"a\";",
     "Evaluation error: payment expression produced no numeric value"},
};

INSTANTIATE_TEST_SUITE_P(Evaluator, ExactErrors, ::testing::ValuesIn(kErrorRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Evaluator, BadDateTextIsADateParsingError) {
  auto r = run("x = cvg(\"2025-13-01\", \"2026-01-01\", \"actual365\");");
  ASSERT_FALSE(r.values);
  EXPECT_NE(r.error.find("Date parsing error"), std::string::npos) << r.error;
}

// Variables carry across events: event 1 reads the `x` set by event 0. An error in a later event
// comes back as a Context error whose source holds the original error.
TEST(Evaluator, VariablesSurviveEventsAndUnsetOnesAreReturned) {
  ScriptEngine engine =
      compile({{"x = 1;", kReference}, {"y = x + 1;\nz = z0;\nz0 = 1;", kReference}});
  auto values = engine.evaluate_scenario(flat_scenario(engine));
  ASSERT_ERR(values, Context, "evaluating script event 1 dated 2025-01-15");
  EXPECT_EQ(values.error().source()->to_string(),
            "Value not set error: Variable z0 not initialized");
  ScriptEngine ok =
      compile({{"x = 1;", kReference}, {"y = x + 1;\nif false { w = 1; }", kReference}});
  auto good = ok.evaluate_scenario(flat_scenario(ok));
  ASSERT_OK(good);
  EXPECT_EQ(good->at("y"), num(2));
  // A variable that was only assigned in a branch that never ran is still returned, as unset.
  EXPECT_TRUE(good->at("w").is_unset());
}

// Two events but market data for only one: event 1 fails with a Not found error. An evaluator with
// no scenario set reports ValueNotSetErr when asked for market data.
TEST(Evaluator, ShortScenarioAndMissingScenario) {
  ScriptEngine engine = compile({{"x = 1;", kReference}, {"y = Df(\"2026-01-01\");", kReference}});
  std::vector<SimulationData> one = {SimulationData{}};
  auto r = engine.evaluate_scenario(one);
  ASSERT_ERR(r, Context, "evaluating script event 1 dated 2025-01-15");
  EXPECT_EQ(r.error().source()->to_string(),
            "Not found error: market data for script event 1; scenario contains 1 events");
  SingleScenarioEvaluator e(1);
  EXPECT_ERR(e.current_market_data(), ValueNotSetErr, "No scenario set");
}

// Payments: the cutoff, the filter on the raw amount, and the records of their worth.
TEST(Evaluator, PaymentsWithCutoffFilterAndRecords) {
  ScriptEngine engine = compile(
      {{"a pays 100 on \"2025-06-30\";\nb pays 40 on \"2025-07-01\" in \"EUR\";", kReference}});
  // The worth of a payment is amount × Df / last field: 100 × 0.9 / 2.0 = 45. The EUR payment is
  // also multiplied by the 1.25 FX rate, giving 22.5.
  const auto scenario = flat_scenario(engine, FlatMarket{0.9, 0.0, 1.25, 1.0, 2.0});
  SingleScenarioEvaluator e(engine.n_variables());
  e.scenario = &scenario;
  e.collect_cashflows = true;
  // `a pays` reads an unset `a`: start the accumulators at zero.
  e.set_variable(engine.variable_indexes().at("a"), num(0));
  e.set_variable(engine.variable_indexes().at("b"), num(0));
  ASSERT_OK(e.run_events(engine.events(), engine.variable_indexes()));
  ASSERT_EQ(e.cashflows.size(), 2u);
  EXPECT_DOUBLE_EQ(e.cashflows[0].amount, 100);
  EXPECT_DOUBLE_EQ(e.cashflows[0].value, 100 * 0.9 / 2.0);
  // A payment given without `in` records no currency.
  EXPECT_FALSE(e.cashflows[0].currency);
  EXPECT_EQ(e.cashflows[1].currency, currencies::Currency::EUR);
  EXPECT_DOUBLE_EQ(e.cashflows[1].value, 40 * 0.9 * 1.25 / 2.0);
  EXPECT_FALSE(e.payment_total);  // no filter: nothing counts

  // Each run counts only the payment whose index matches `payment_filter`, and it applies the
  // cutoff date of 2025-06-30.
  for (std::size_t payment : {0u, 1u}) {
    SingleScenarioEvaluator f(engine.n_variables());
    f.scenario = &scenario;
    f.payment_filter = payment;
    f.cutoff_date = time::Date::from_ymd(2025, 6, 30);
    f.set_variable(engine.variable_indexes().at("a"), num(0));
    f.set_variable(engine.variable_indexes().at("b"), num(0));
    ASSERT_OK(f.run_events(engine.events(), engine.variable_indexes()));
    if (payment == 0) {
      EXPECT_FALSE(f.payment_total);  // dated on the cutoff: worth zero, not counted
      EXPECT_DOUBLE_EQ(f.variables[engine.variable_indexes().at("a")].as_number()->value(), 0.0);
    } else {
      ASSERT_TRUE(f.payment_total);
      // Past the cutoff, the filtered payment's total is the raw amount of 40, neither discounted
      // nor converted.
      EXPECT_DOUBLE_EQ(f.payment_total->value(), 40);  // the day after counts, raw
    }
  }
}

TEST(Evaluator, MinMaxTiesAndLiteralsOnTheTape) {
  ad::Tape::start_recording_fwd();
  ad::Dual a = ad::Dual::new_leaf(2.0);
  ad::Dual b = ad::Dual::new_leaf(2.0);
  // With tied arguments, the sweep gives both leaves an adjoint of zero.
  ad::Dual m = a.max(b);
  ASSERT_OK(m.backward_to_mark());
  EXPECT_EQ(a.adjoint()->val.val, 0.0);
  EXPECT_EQ(b.adjoint()->val.val, 0.0);
  // The sensitivity of a result to a literal can be read.
  ScriptEngine engine = compile({{"x = 3 * 4;", kReference}});
  const auto scenario = flat_scenario(engine);
  SingleScenarioEvaluator e(engine.n_variables());
  e.scenario = &scenario;
  ad::Tape::set_mark_fwd();
  ASSERT_OK(e.run_events(engine.events(), engine.variable_indexes()));
  const ad::Dual x = *e.variables[0].as_number();
  // Even a result built only from literals is recorded on the tape as a node.
  EXPECT_TRUE(x.has_node());
  ad::Tape::stop_recording_fwd();
  ad::Tape::reset_mark_fwd();
}

// Powers of a base s read from the market as a tape input: an integral exponent gives the real
// power of a negative or zero base, and the sweep gives the slope n s^(n-1). Each row runs on the
// exact evaluator and, behind an `if`, on the smoothed one.
struct PowerRow {
  const char* name;
  const char* expression;
  double base;
  double value;
  double slope;
};

class Powers : public ::testing::TestWithParam<PowerRow> {};

TEST_P(Powers, ValueAndSlope) {
  const PowerRow& row = GetParam();
  // The empty prefix runs the exact evaluator. The prefix with an `if` switches to the smoothed
  // one, which must give the same value and slope.
  for (const char* prefix : {"", "z = 0;\nif true { z = 1; }\n"}) {
    SCOPED_TRACE(prefix);
    ScriptEngine engine = compile(
        {{std::string(prefix) + "s = Spot(\"SX5E\");\nx = " + row.expression + ";", kReference}});
    ad::Tape::start_recording_fwd();
    std::vector<SimulationData> scenario = flat_scenario(engine);
    const ad::Dual s = ad::Dual::new_leaf(row.base);
    // Replacing the first spot with a tape leaf lets the sweep read ds from its adjoint.
    scenario[0].spots[0] = s;
    auto values = engine.evaluate_scenario(scenario);
    ASSERT_OK(values);
    // A result without a node is a constant: its slope is zero.
    const ad::Dual x = *values->at("x").as_number();
    if (x.has_node()) {
      ASSERT_TRUE(x.backward_to_mark());
    }
    const double slope = x.has_node() ? s.adjoint()->val.val : 0.0;
    ad::Tape::stop_recording_fwd();
    if (std::isnan(row.value)) {
      EXPECT_TRUE(std::isnan(x.value()) && std::isnan(slope)) << x.value() << " " << slope;
      continue;
    }
    // The tolerance is relative only, so a row whose value or slope is 0 must match exactly.
    EXPECT_NEAR(x.value(), row.value, 1e-14 * std::fabs(row.value));
    EXPECT_NEAR(slope, row.slope, 1e-14 * std::fabs(row.slope));
  }
}

// The slopes follow n·s^(n−1). For s ** −1 at −2 that is −1 / 4 = −0.25. For pow(s, 3) at −3 it is
// 3 × 9 = 27.
const PowerRow kPowerRows[] = {
    {"SquareOfNegative", "s ** 2", -2.0, 4.0, -4.0},
    {"CubeOfNegative", "pow(s, 3)", -3.0, -27.0, 27.0},
    {"NegativeSquared", "-s ** 2", 2.0, 4.0, 4.0},  // (-s) ** 2
    {"InverseOfNegative", "s ** -1", -2.0, -0.5, -0.25},
    {"InverseSquareOfNegative", "s ** -2", -2.0, 0.25, 0.25},
    {"NegativeToZero", "s ** 0", -2.0, 1.0, 0.0},
    {"ZeroToZero", "s ** 0", 0.0, 1.0, 0.0},
    {"ZeroLinear", "s ** 1", 0.0, 0.0, 1.0},
    {"ZeroSquared", "s ** 2", 0.0, 0.0, 0.0},
    {"ZeroCubed", "s ** 3", 0.0, 0.0, 0.0},
    {"PositiveRoot", "s ** 0.5", 4.0, 2.0, 0.25},
    {"NegativeRootHasNoRealPower", "s ** 0.5", -4.0, NAN, NAN},
};

INSTANTIATE_TEST_SUITE_P(Evaluator, Powers, ::testing::ValuesIn(kPowerRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrix::scripting

namespace kestrix::scripting {
namespace {

// The deepest tree the parser accepts evaluates on a worker thread's stack, exactly and smoothed.
TEST(Evaluator, DeepestTreeOnAWorkerThread) {
  // One leading 1 plus 998 added ones gives 999 terms and a sum of 999.
  std::string sum = "x = 1";
  for (int i = 1; i < 999; ++i) sum += " + 1";
  sum += ";";
  std::string outcome;
  // The worker uses a default std::thread stack. The second run adds an `if` so that the sum also
  // goes through the smoothed evaluator.
  std::thread worker([&] {
    auto exact = testing_util::run(sum);
    auto smoothed = testing_util::run("if true { q = 1; }\n" + sum);
    // std::to_string prints six decimals. When either run fails, the outcome holds the two error
    // texts instead, so a failed comparison shows why.
    outcome = exact.values && smoothed.values
                  ? std::to_string(exact.values->at("x").as_number()->value()) + " " +
                        std::to_string(smoothed.values->at("x").as_number()->value())
                  : exact.error + smoothed.error;
  });
  worker.join();
  EXPECT_EQ(outcome, "999.000000 999.000000");
}

}  // namespace
}  // namespace kestrix::scripting
