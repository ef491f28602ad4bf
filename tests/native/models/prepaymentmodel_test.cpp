// Prepayment probabilities, parameter and interval checks, and the configuration's record form.
#include "models/prepaymentmodelconfiguration.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "ad/scalar.hpp"
#include "ad/tape.hpp"
#include "support/result.hpp"

namespace kestrix::models {
namespace {

using Config = PrepaymentModelConfiguration;
using time::Date;
namespace record = utils::record;

// Fields are set in the aggregate order {t, coupon, benchmark, start, end}, which is not the order
// of the parameters. The defaults give a 2024 calendar-year span with zero coupon and benchmark,
// so only calls that pass a coupon and a benchmark give a refinancing incentive.
PrepaymentInterval interval(double t, Date start = Date::from_ymd(2024, 1, 1),
                            Date end = Date::from_ymd(2025, 1, 1), double coupon = 0.0,
                            double benchmark = 0.0) {
  return {t, coupon, benchmark, start, end};
}

// EXPECT_OK records a failure without stopping the test. NaN is returned on error so that the
// caller's EXPECT_NEAR or EXPECT_EQ also fails rather than reading an empty result.
double probability(const Config& c, const PrepaymentInterval& i) {
  auto p = c.conditional_prepayment_probability(i);
  EXPECT_OK(p);
  return p ? ad::value(*p) : NAN;
}

// Two steps: 5% from 2024-03-01 and 10% from 2024-06-01. An interval starting before the first
// date gets zero.
const Config kCurve =
    Config::CprCurve{{{Date::from_ymd(2024, 3, 1), 0.05}, {Date::from_ymd(2024, 6, 1), 0.10}}};
const Config kRefi = Config::Refinancing{0.02, 2.0, 0.30};

TEST(PrepaymentModel, Probabilities) {
  // The annual CPR becomes a period probability 1 - (1 - cpr)^t, so at t = 1 it is the CPR itself.
  // At t = 1/12 it is 1 - 0.94^(1/12), about 0.00514.
  EXPECT_NEAR(probability(Config::Cpr{0.06}, interval(1.0)), 0.06, 1e-15);
  EXPECT_NEAR(probability(Config::Cpr{0.06}, interval(1.0 / 12)), 1.0 - std::pow(0.94, 1.0 / 12),
              1e-15);
  // With CPR 1 the survival factor 0^0.25 is 0, so the probability is exactly 1.
  EXPECT_EQ(probability(Config::Cpr{1.0}, interval(0.25)), 1.0);
  // A default-constructed configuration never prepays.
  EXPECT_EQ(probability(Config{}, interval(0.25)), 0.0);
  for (const Config& c : {Config{}, Config{Config::Cpr{0.3}}, kCurve, kRefi}) {
    EXPECT_EQ(probability(c, interval(0.0)), 0.0);
    EXPECT_EQ(probability(c, interval(-0.0)), 0.0);
  }
  // The schedule is a step function of the start date.
  EXPECT_NEAR(
      probability(kCurve, interval(1.0, Date::from_ymd(2024, 5, 31), Date::from_ymd(2024, 6, 30))),
      0.05, 1e-15);
  // On the step date itself the new rate already applies.
  EXPECT_NEAR(
      probability(kCurve, interval(1.0, Date::from_ymd(2024, 6, 1), Date::from_ymd(2024, 6, 30))),
      0.10, 1e-15);
  // This interval lies wholly before the first curve date, so no rate applies and the result is
  // zero, not an error.
  EXPECT_EQ(
      probability(kCurve, interval(1.0, Date::from_ymd(2024, 1, 1), Date::from_ymd(2024, 2, 1))),
      0.0);
  // An empty curve is valid and gives zero.
  EXPECT_EQ(probability(Config::CprCurve{}, interval(1.0)), 0.0);
  // Incentive 2 %: CPR 0.06; floored at zero incentive; capped at the maximum.
  EXPECT_NEAR(probability(kRefi, interval(1.0, Date::from_ymd(2024, 1, 1),
                                          Date::from_ymd(2025, 1, 1), 0.05, 0.03)),
              0.06, 1e-15);
  // Coupon 5% against benchmark 7% is a negative incentive floored at zero, leaving the base CPR
  // of 0.02.
  EXPECT_NEAR(probability(kRefi, interval(1.0, Date::from_ymd(2024, 1, 1),
                                          Date::from_ymd(2025, 1, 1), 0.05, 0.07)),
              0.02, 1e-15);
  // Incentive 0.20 gives 0.02 + 2 * 0.20 = 0.42, above the 0.30 maximum, so the cap applies.
  EXPECT_NEAR(probability(kRefi, interval(1.0, Date::from_ymd(2024, 1, 1),
                                          Date::from_ymd(2025, 1, 1), 0.30, 0.10)),
              0.30, 1e-15);
  // Of the variants checked, only the refinancing one needs a benchmark rate.
  EXPECT_TRUE(kRefi.requires_refinancing_benchmark());
  EXPECT_FALSE(kCurve.requires_refinancing_benchmark());
  EXPECT_FALSE(Config{}.requires_refinancing_benchmark());
}

TEST(PrepaymentModel, RefinancingSensitivitiesFollowTheBranchTaken) {
  ad::Tape::start_recording_fwd();
  struct Row {
    double coupon, benchmark, d_coupon;
  };
  // d/dc of 1 - (1 - b - m (c - r))^t at t = 0.5: 0.5 m (1 - cpr)^-0.5; zero when floored or
  // capped.
  for (const Row& row :
       {Row{0.05, 0.03, 0.5 * 2.0 / std::sqrt(0.94)}, Row{0.05, 0.07, 0.0}, Row{0.30, 0.10, 0.0}}) {
    // Each row rewinds the forward tape, so the sweep sees only this row's recording.
    ad::Tape::rewind_to_init_fwd();
    ad::Dual c = ad::new_leaf<ad::Dual>(row.coupon);
    ad::Dual r = ad::new_leaf<ad::Dual>(row.benchmark);
    // The coupon and benchmark go into the interval as tape leaves, so the backward sweep gives
    // their adjoints.
    auto p = kRefi.conditional_prepayment_probability(
        {0.5, c, r, Date::from_ymd(2024, 1, 1), Date::from_ymd(2024, 7, 1)});
    ASSERT_OK(p);
    ASSERT_OK(p->backward_to_mark());
    // For the first row the CPR is 0.02 + 2 * 0.02 = 0.06, so d/dc = 0.5 * 2 / sqrt(0.94), about
    // 1.0314.
    EXPECT_NEAR(c.adjoint()->val.val, row.d_coupon, 1e-12);
    // The benchmark enters only through c - r, so its derivative is the negative of the coupon's.
    EXPECT_NEAR(r.adjoint()->val.val, -row.d_coupon, 1e-12);
  }
  ad::Tape::stop_recording_fwd();
}

TEST(PrepaymentModel, Failures) {
  const std::string bad_parameters = "Invalid CPR parameters or curve dates";
  const std::string bad_interval = "Invalid prepayment interval";
  // The rejected parameters are: a CPR above 1, below 0 or NaN; curve dates that repeat or
  // descend; a maximum below the base; and a negative multiplier.
  for (const Config& c :
       {Config{Config::Cpr{1.5}}, Config{Config::Cpr{-0.01}}, Config{Config::Cpr{NAN}},
        Config{Config::CprCurve{
            {{Date::from_ymd(2024, 3, 1), 0.05}, {Date::from_ymd(2024, 3, 1), 0.1}}}},
        Config{Config::CprCurve{
            {{Date::from_ymd(2024, 6, 1), 0.05}, {Date::from_ymd(2024, 3, 1), 0.1}}}},
        Config{Config::Refinancing{0.1, 1.0, 0.05}}, Config{Config::Refinancing{0.1, -1.0, 0.5}}}) {
    // interval(1.0) is itself valid, so the parameter message is what these cases must report.
    EXPECT_ERR(c.conditional_prepayment_probability(interval(1.0)), InvalidValueErr,
               bad_parameters);
  }
  const Config cpr = Config::Cpr{0.1};
  EXPECT_ERR(cpr.conditional_prepayment_probability(interval(-0.5)), InvalidValueErr,
             bad_interval);
  EXPECT_ERR(cpr.conditional_prepayment_probability(interval(INFINITY)), InvalidValueErr,
             bad_interval);
  EXPECT_ERR(cpr.conditional_prepayment_probability(
                 interval(0.0, Date::from_ymd(2024, 1, 1), Date::from_ymd(2024, 1, 1))),
             InvalidValueErr, bad_interval);
  // An infinite incentive is capped: the probability stays finite.
  EXPECT_NEAR(probability(kRefi, interval(1.0, Date::from_ymd(2024, 1, 1),
                                          Date::from_ymd(2025, 1, 1), INFINITY, 0.0)),
              0.30, 1e-15);
}

// The JSON text stands for the tree that the Python side hands over; a parse failure is flagged by
// EXPECT_TRUE.
record::Value python_tree(std::string_view json) {
  auto tree = record::parse_json(json);
  EXPECT_TRUE(tree.has_value());
  return *tree;
}

// Success maps to "ok", so a row that expects an error shows the real message in the diff.
std::string read_failure(std::string_view json) {
  auto r = record::read<Config>(python_tree(json), record::Origin::Python);
  return r ? std::string("ok") : r.error().display();
}

TEST(PrepaymentModel, RecordForms) {
  // Writing and then reading must give back an equal configuration for every variant.
  for (const Config& c : {Config{}, Config{Config::Cpr{0.06}}, kCurve, kRefi}) {
    auto back = record::read<Config>(record::write(c), record::Origin::Python);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(*back, c);
  }
  // A curve is written as a list of [ISO date, rate] pairs under the "CprCurve" key, with
  // two-space indentation.
  EXPECT_EQ(record::to_json_text(record::write(kCurve)),
            "{\n  \"CprCurve\": [\n    [\n      \"2024-03-01\",\n      0.05\n    ],\n    [\n      "
            "\"2024-06-01\",\n"
            "      0.1\n    ]\n  ]\n}");
  // A refinancing model is written as named fields; 2.0 keeps its decimal point and 0.30 is
  // printed as 0.3.
  EXPECT_EQ(record::to_json_text(record::write(kRefi)),
            "{\n  \"Refinancing\": {\n    \"base_cpr\": 0.02,\n    \"incentive_multiplier\": 2.0,\n"
            "    \"maximum_cpr\": 0.3\n  }\n}");
  // The payload of "None" is ignored.
  EXPECT_EQ(*record::read<Config>(python_tree(R"({"None": 123})"), record::Origin::Python),
            Config{});
  // Reading does not validate; further refinancing keys are ignored.
  EXPECT_EQ(*record::read<Config>(python_tree(R"({"Cpr": 2.0})"), record::Origin::Python),
            Config{Config::Cpr{2.0}});
  // The integer 2 is accepted for incentive_multiplier, so the result equals kRefi.
  EXPECT_EQ(
      *record::read<Config>(
          python_tree(
              R"({"Refinancing": {"base_cpr": 0.02, "incentive_multiplier": 2, "maximum_cpr": 0.3, "x": 1}})"),
          record::Origin::Python),
      kRefi);
}

TEST(PrepaymentModel, RecordFailures) {
  struct Row {
    const char* json;
    const char* text;
  };
  // A unit string names a variant with no payload, so a variant that carries data is refused.
  // Nested errors are prefixed with the path, such as "CprCurve[0]".
  for (const Row& row : {
           Row{R"("Cpr")", "invalid type: unit variant, expected newtype variant"},
           Row{R"("Refinancing")", "invalid type: unit variant, expected struct variant"},
           Row{R"("Psa")",
               "Psa: unknown variant `Psa`, expected one of `None`, `Cpr`, `CprCurve`, "
               "`Refinancing`"},
           Row{R"({"Refinancing": {"base_cpr": 0.02, "incentive_multiplier": 2}})",
               "Refinancing: missing field `maximum_cpr`"},
           Row{R"({"Refinancing": {"base_cpr": 0.02, "base_cpr": 0.02}})",
               "Refinancing: duplicate field `base_cpr`"},
           Row{R"({"CprCurve": [["2024-03-01", 0.05, 1]]})",
               "CprCurve[0]: expected sequence of length 2, got 3"},
           Row{R"({"Cpr": 1, "None": 1})", "expected tagged enum dict to have exactly 1 key"},
           Row{"5", "expected either a str or dict for enum"},
       }) {
    // Printing the JSON identifies the failing row.
    EXPECT_EQ(read_failure(row.json), row.text) << row.json;
  }
}

}  // namespace
}  // namespace kestrix::models
