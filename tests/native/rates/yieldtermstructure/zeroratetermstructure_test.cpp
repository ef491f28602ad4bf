// The zero-rate curve: construction and query failures, discount factors under each compounding,
// forward-rate rules, the AD curve's pillars, and the record form.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ad/scalar.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"
#include "support/gradient.hpp"
#include "support/result.hpp"

namespace kestrix::rates {
namespace {

using ad::Dual;
using math::Interpolator;
using time::Date;
using time::DayCounter;
using time::Frequency;
namespace record = utils::record;

const Date kZeroRef = Date::from_ymd(2025, 1, 1);
constexpr RateDefinition kZeroContinuous{DayCounter::Actual365, Compounding::Continuous,
                                     Frequency::Annual};
// Simple compounding discounts by 1 / (1 + r t). For example, 5% at t = 2 gives 1 / 1.1, as
// check_closed_forms tests.
constexpr RateDefinition kSimple{DayCounter::Actual365, Compounding::Simple, Frequency::Annual};

// Turns day offsets into dates after kZeroRef, keeping their order and any repeats, so rows can be
// written as small integers. A negative offset gives a date before the reference.
std::vector<Date> days_after(const std::vector<int>& offsets) {
  std::vector<Date> out;
  for (int d : offsets) out.push_back(kZeroRef + d);
  return out;
}

// Builds a double curve from day offsets. The defaults are continuous compounding, linear
// interpolation and extrapolation on. It is meant only for inputs that make accepts; the failure
// cases call make directly.
ZeroRateTermStructure<double> curve(std::vector<int> offsets, std::vector<double> rates,
                                    RateDefinition definition = kZeroContinuous,
                                    Interpolator interpolator = Interpolator::Linear,
                                    bool extrapolate = true) {
  auto c = ZeroRateTermStructure<double>::make(kZeroRef, days_after(offsets), std::move(rates),
                                               definition, interpolator, extrapolate);
  // EXPECT_OK rather than ASSERT_OK, because gtest's ASSERT macros can only be used in functions
  // returning void, and this helper returns the curve.
  EXPECT_OK(c);
  return std::move(*c);
}

// ---- Construction -------------------------------------------------------------------------

struct ZeroBuildRow {
  // Used as the gtest parameter name, so it may hold only letters, digits and underscores.
  std::string name;
  std::vector<int> offsets;
  std::vector<double> rates;
  RateDefinition definition;
  std::string error;  // empty: accepted
  // Defaulted and placed last so that only the LogLinear rows need to spell it out.
  Interpolator interpolator = Interpolator::Linear;
};

class ZeroBuildTest : public ::testing::TestWithParam<ZeroBuildRow> {};

// Every row is built with extrapolation on. Accepted rows also check the first pillar time: offset
// 365 gives exactly 1.0 and offset 0 gives 0.0. So a curve whose first pillar lies after the
// reference keeps that pillar first, and no pillar is added at time zero.
TEST_P(ZeroBuildTest, Checks) {
  const ZeroBuildRow& row = GetParam();
  auto c = ZeroRateTermStructure<double>::make(kZeroRef, days_after(row.offsets), row.rates,
                                               row.definition, row.interpolator, true);
  if (row.error.empty()) {
    ASSERT_OK(c);
    EXPECT_EQ(c->times().front(), row.offsets.front() / 365.0);
    return;
  }
  // Refused rows must fail with InvalidValueErr and exactly the row's message.
  EXPECT_ERR(c, InvalidValueErr, row.error);
}

// 30/360 lets two different dates fall at the same year fraction; see
// EqualYearFractionsAreRefused.
constexpr RateDefinition kThirty{DayCounter::Thirty360, Compounding::Continuous, Frequency::Annual};

// Rows of one rule share one message. Empty input and unequal lengths report the same text.
// Decreasing dates are refused rather than sorted.
INSTANTIATE_TEST_SUITE_P(
    ZeroCurve, ZeroBuildTest,
    ::testing::Values(
        ZeroBuildRow{"reference_and_one_year", {0, 365}, {0.02, 0.03}, kZeroContinuous, ""},
        ZeroBuildRow{"first_after_reference", {365, 730}, {0.02, 0.03}, kZeroContinuous, ""},
        ZeroBuildRow{
            "empty", {}, {}, kZeroContinuous, "Zero curve needs matching non-empty dates and rates"},
        ZeroBuildRow{"lengths_differ",
                 {0, 365, 730},
                 {0.02, 0.03},
                 kZeroContinuous,
                 "Zero curve needs matching non-empty dates and rates"},
        ZeroBuildRow{"before_reference",
                 {-1, 365},
                 {0.02, 0.03},
                 kZeroContinuous,
                 "Zero curve dates must increase strictly from the reference date"},
        ZeroBuildRow{"equal_dates",
                 {365, 365},
                 {0.02, 0.03},
                 kZeroContinuous,
                 "Zero curve dates must increase strictly from the reference date"},
        ZeroBuildRow{"decreasing_not_sorted",
                 {730, 365},
                 {0.02, 0.03},
                 kZeroContinuous,
                 "Zero curve dates must increase strictly from the reference date"},
        ZeroBuildRow{"nan_rate",
                 {0, 365},
                 {0.02, std::nan("")},
                 kZeroContinuous,
                 "Zero curve rates must be finite"},
        ZeroBuildRow{"infinite_rate",
                 {0, 365},
                 {INFINITY, 0.02},
                 kZeroContinuous,
                 "Zero curve rates must be finite"},
        // Log-linear reads r_l (r_r / r_l)^w: neighbours of one sign, none zero, or no finite
        // read between them. One pillar is flat, and Linear takes any sign.
        ZeroBuildRow{"log_linear_negative", {0, 365}, {-0.01, -0.02}, kZeroContinuous, "",
                     Interpolator::LogLinear},
        ZeroBuildRow{"log_linear_one_pillar_at_zero", {365}, {0.0}, kZeroContinuous, "",
                     Interpolator::LogLinear},
        ZeroBuildRow{"linear_across_zero", {0, 365}, {-0.01, 0.01}, kZeroContinuous, ""},
        ZeroBuildRow{"log_linear_from_zero",
                     {365, 730},
                     {0.0, 0.01},
                     kZeroContinuous,
                     "Zero curve LogLinear interpolation needs rates of one sign, none zero: "
                     "pillars 2026-01-01 (0) and 2027-01-01 (0.01); use interpolator=\"Linear\"",
                     Interpolator::LogLinear},
        ZeroBuildRow{"log_linear_to_zero",
                     {0, 365, 730},
                     {0.02, 0.01, 0.0},
                     kZeroContinuous,
                     "Zero curve LogLinear interpolation needs rates of one sign, none zero: "
                     "pillars 2026-01-01 (0.01) and 2027-01-01 (0); use interpolator=\"Linear\"",
                     Interpolator::LogLinear},
        ZeroBuildRow{"log_linear_across_zero",
                     {0, 365, 730},
                     {-0.01, -0.005, 0.01},
                     kZeroContinuous,
                     "Zero curve LogLinear interpolation needs rates of one sign, none zero: "
                     "pillars 2026-01-01 (-0.005) and 2027-01-01 (0.01); use "
                     "interpolator=\"Linear\"",
                     Interpolator::LogLinear}),
    [](const auto& info) { return info.param.name; });

TEST(ZeroCurve, EqualYearFractionsAreRefused) {
  // From the 30th of January under 30/360, the 30th and the 31st of March are both 60 days away.
  const Date ref = Date::from_ymd(2025, 1, 30);
  // ref + 59 and ref + 60 are distinct, increasing dates, so the date rule passes, but both come
  // out at 60 / 360 years.
  auto c = ZeroRateTermStructure<double>::make(ref, {ref + 59, ref + 60}, {0.02, 0.03}, kThirty,
                                               Interpolator::Linear, true);
  // The message differs from the date rule's, so make checks the pillar times as well as the
  // dates.
  EXPECT_ERR(c, InvalidValueErr, "Zero curve pillar times must increase strictly");
}

// ---- Queries ------------------------------------------------------------------------------

template <class Num>
ZeroRateTermStructure<Num> as(const ZeroRateTermStructure<double>& c) {
  // Lets each check run once per number type. Dual curves come from to_dual, and double curves are
  // returned unchanged.
  if constexpr (ad::is_dual_v<Num>) {
    return c.to_dual();
  } else {
    return c;
  }
}

// Checks closed-form discount factors for every compounding rule and interpolator. Results are
// read through ad::value, so the same tolerances hold for double and Dual.
template <class Num>
void check_closed_forms() {
  // A flat 5%: e^-0.1 continuous, 1/1.1 simple at t = 2.
  const auto continuous = as<Num>(curve({0, 365}, {0.05, 0.05}));
  // t = 2 lies beyond the last pillar at t = 1. Both pillars are at 5%, so the linear
  // extrapolation stays at 5%, and e^(-0.05 * 2) = e^-0.1.
  EXPECT_NEAR(ad::value(*continuous.discount_factor_from_time(2.0)), std::exp(-0.1), 1e-15);
  const auto simple = as<Num>(curve({0, 365}, {0.05, 0.05}, kSimple));
  EXPECT_NEAR(ad::value(*simple.discount_factor_from_time(2.0)), 1.0 / 1.1, 1e-15);
  // Compounded semiannually: (1 + 0.05/2)^-(2*2).
  const auto compounded = as<Num>(
      curve({0, 365}, {0.05, 0.05},
            RateDefinition(DayCounter::Actual365, Compounding::Compounded, Frequency::Semiannual)));
  // The semiannual frequency splits the rate per period (0.05 / 2 = 0.025) and counts 2 periods a
  // year, so t = 2 gives four periods.
  EXPECT_NEAR(ad::value(*compounded.discount_factor_from_time(2.0)), std::pow(1.025, -4.0), 1e-15);
  // Simple up to one period (a year), compounded beyond.
  const auto mixed = as<Num>(curve(
      {0, 365}, {0.05, 0.05},
      RateDefinition(DayCounter::Actual365, Compounding::SimpleThenCompounded, Frequency::Annual)));
  // t = 0.5 falls within one annual period, so simple compounding applies: 1 / (1 + 0.05 * 0.5) =
  // 1 / 1.025. At t = 2 the annual compounded form 1.05^-2 applies.
  EXPECT_NEAR(ad::value(*mixed.discount_factor_from_time(0.5)), 1.0 / 1.025, 1e-15);
  EXPECT_NEAR(ad::value(*mixed.discount_factor_from_time(2.0)), std::pow(1.05, -2.0), 1e-15);
  // Each interpolator at, between and beyond the pillars (rates 2%, 3%, 5% at 0, 1, 2).
  for (Interpolator m :
       {Interpolator::Linear, Interpolator::LogLinear, Interpolator::CubicSpline}) {
    // Every interpolator must reproduce the pillars exactly. The rate at t = 1 is 0.03, and the
    // discount factor at the third pillar is e^(-0.05 * 2).
    const auto c = as<Num>(curve({0, 365, 730}, {0.02, 0.03, 0.05}, kZeroContinuous, m));
    EXPECT_NEAR(ad::value(*c.zero_rate_from_time(1.0)), 0.03, 1e-15) << m;
    EXPECT_NEAR(ad::value(*c.discount_factor(kZeroRef + 730)), std::exp(-0.1), 1e-15) << m;
  }
  const auto linear = as<Num>(curve({0, 365, 730}, {0.02, 0.03, 0.05}));
  // Halfway between 3% and 5% gives 4%. Beyond t = 2 the last segment's slope, 2 points a year,
  // continues: 0.05 + 0.02 * 1 = 0.07.
  EXPECT_NEAR(ad::value(*linear.zero_rate_from_time(1.5)), 0.04, 1e-15);
  EXPECT_NEAR(ad::value(*linear.zero_rate_from_time(3.0)), 0.07, 1e-15);
  const auto loglinear =
      as<Num>(curve({0, 365, 730}, {0.02, 0.03, 0.05}, kZeroContinuous, Interpolator::LogLinear));
  // Log-linear at t = 0.5 on the first segment: 0.02 * (0.03 / 0.02)^0.5 = 0.02 * sqrt(1.5).
  EXPECT_NEAR(ad::value(*loglinear.zero_rate_from_time(0.5)), 0.02 * std::sqrt(1.5), 1e-15);
}

TEST(ZeroCurve, ClosedForms) {
  check_closed_forms<double>();
  check_closed_forms<Dual>();
}

// One row per query that must fail. The error kind is part of the row because bad times and a bad
// discount factor report InvalidValueErr, while reads outside the pillars with extrapolation off
// report InterpolationErr.
struct ZeroFailRow {
  std::string name;
  std::vector<int> offsets;
  std::vector<double> rates;
  RateDefinition definition;
  bool extrapolate;
  // The time passed to discount_factor_from_time.
  double t;
  utils::ErrorKind kind;
  std::string error;
};

class ZeroQueryFailTest : public ::testing::TestWithParam<ZeroFailRow> {};

// Builds the row's curve with linear interpolation and the row's extrapolation flag, then expects
// the discount factor at row.t to fail with the row's kind and message.
template <class Num>
void check_failure(const ZeroFailRow& row) {
  const auto c =
      as<Num>(curve(row.offsets, row.rates, row.definition, Interpolator::Linear, row.extrapolate));
  auto df = c.discount_factor_from_time(row.t);
  EXPECT_ERR(df, row.kind, row.error);
}

// Both number types must fail the same way for every row.
TEST_P(ZeroQueryFailTest, BothNumberTypes) {
  check_failure<double>(GetParam());
  check_failure<Dual>(GetParam());
}

const std::string kTimeMessage = "Zero curve time must be finite and non-negative";
const std::string kExtrapolationMessage = "Zero curve extrapolation is disabled";

// The time rows keep extrapolation on, so only the time rule can refuse them; -1e-9 shows no
// tolerance below zero. The extrapolation rows pick times outside the pillar span: past the last
// pillar, before a first pillar at one year, and away from a lone pillar.
INSTANTIATE_TEST_SUITE_P(
    ZeroCurve, ZeroQueryFailTest,
    ::testing::Values(ZeroFailRow{"negative_time",
                              {0, 365},
                              {0.02, 0.03},
                              kZeroContinuous,
                              true,
                              -1e-9,
                              utils::ErrorKind::InvalidValueErr,
                              kTimeMessage},
                      ZeroFailRow{"infinite_time",
                              {0, 365},
                              {0.02, 0.03},
                              kZeroContinuous,
                              true,
                              INFINITY,
                              utils::ErrorKind::InvalidValueErr,
                              kTimeMessage},
                      ZeroFailRow{"nan_time",
                              {0, 365},
                              {0.02, 0.03},
                              kZeroContinuous,
                              true,
                              std::nan(""),
                              utils::ErrorKind::InvalidValueErr,
                              kTimeMessage},
                      ZeroFailRow{"beyond_last_off",
                              {0, 365},
                              {0.02, 0.03},
                              kZeroContinuous,
                              false,
                              1.5,
                              utils::ErrorKind::InterpolationErr,
                              kExtrapolationMessage},
                      // The first pillar a year out: (0, 1) lies outside the pillars.
                      ZeroFailRow{"before_first_off",
                              {365, 730},
                              {0.02, 0.03},
                              kZeroContinuous,
                              false,
                              0.5,
                              utils::ErrorKind::InterpolationErr,
                              kExtrapolationMessage},
                      ZeroFailRow{"single_pillar_elsewhere_off",
                              {365},
                              {0.02},
                              kZeroContinuous,
                              false,
                              2.0,
                              utils::ErrorKind::InterpolationErr,
                              kExtrapolationMessage},
                      // A simple rate of -0.6 over two years grows by a factor -0.2.
                      ZeroFailRow{"negative_compound_factor",
                              {0, 365},
                              {-0.6, -0.6},
                              kSimple,
                              true,
                              2.0,
                              utils::ErrorKind::InvalidValueErr,
                              "Zero curve discount factor must be finite and positive"}),
    [](const auto& info) { return info.param.name; });

TEST(ZeroCurve, TimeZeroAndSinglePillar) {
  // With extrapolation off and the first pillar a year out, t = 0 is outside the pillars, as the
  // before_first_off row shows for t = 0.5. Yet the discount factor at t = 0 must still be exactly
  // 1.
  const auto late = curve({365, 730}, {0.02, 0.03}, kZeroContinuous, Interpolator::Linear, false);
  EXPECT_EQ(*late.discount_factor_from_time(0.0), 1.0);  // before every other check
  EXPECT_EQ(*late.discount_factor(kZeroRef), 1.0);
  // One day before the reference gives a negative time, so the time rule refuses it, not the
  // extrapolation rule.
  EXPECT_ERR(late.discount_factor(kZeroRef - 1), InvalidValueErr, kTimeMessage);
  // Extrapolation on with Linear: the first segment's line continues below the first pillar.
  const auto on = curve({365, 730}, {0.02, 0.03});
  // The first segment runs from (1, 0.02) to (2, 0.03), a slope of 0.01 a year, so t = 0.5 reads
  // 0.02 - 0.005 = 0.015.
  EXPECT_NEAR(*on.zero_rate_from_time(0.5), 0.015, 1e-15);
  // One pillar: flat with extrapolation on; only at its own time with it off.
  const auto flat = curve({365}, {0.04});
  // EXPECT_EQ, not NEAR: a lone pillar is returned as its own rate at every time, t = 0 included.
  for (double t : {0.0, 0.3, 1.0, 7.0}) EXPECT_EQ(*flat.zero_rate_from_time(t), 0.04);
  const auto single_off = curve({365}, {0.04}, kZeroContinuous, Interpolator::Linear, false);
  // t = 1.0 is the pillar's own time; the single_pillar_elsewhere_off row covers every other time.
  EXPECT_EQ(*single_off.zero_rate_from_time(1.0), 0.04);
}

// Checks the forward-rate rules for one number type: refusals of bad spans, widening of tiny
// spans, the continuous forward, and agreement of the date form with the form fed by the caller's
// discount factors.
template <class Num>
void check_zero_forward_rates() {
  const auto c = as<Num>(curve({0, 365, 730}, {0.02, 0.03, 0.05}));
  // The date form refuses equal dates, but the time form below accepts equal times and refuses
  // only an end before the start.
  EXPECT_ERR(c.forward_rate(kZeroRef + 10, kZeroRef + 10, Compounding::Simple, Frequency::Annual),
             InvalidValueErr, "Forward end date must follow its start");
  EXPECT_ERR(c.forward_rate_from_time(1.0, 0.5), InvalidValueErr,
             "Forward end time must not precede its start");
  // Reads a plain double discount factor at time t, for building expected forwards by hand.
  const auto p = [&](double t) { return ad::value(*c.discount_factor_from_time(t)); };
  const double same = ad::value(*c.forward_rate_from_time(0.7, 0.7));
  // Equal times read the simple forward over a span widened to 1e-8: (P(t1) / P(t2) - 1) / (t2 -
  // t1).
  EXPECT_DOUBLE_EQ(same, (p(0.7) / p(0.7 + 1e-8) - 1.0) / ((0.7 + 1e-8) - 0.7));
  // Spans below 1e-14 are widened to 1e-8, wider ones are kept.
  EXPECT_EQ(ad::value(*c.forward_rate_from_time(0.7, 0.7 + 5e-15)), same);
  EXPECT_NE(ad::value(*c.forward_rate_from_time(0.7, 0.7 + 1e-9)), same);
  // A one-year span from 0.5 to 1.5 is kept as given, so the simple forward is P(0.5) / P(1.5) - 1
  // divided by 1.
  EXPECT_NEAR(ad::value(*c.forward_rate_from_time(0.5, 1.5)), (p(0.5) / p(1.5) - 1.0) / 1.0, 1e-15);
  // Continuous forward over the second year: 2 * 0.05 - 1 * 0.03.
  EXPECT_NEAR(ad::value(*c.forward_rate(kZeroRef + 365, kZeroRef + 730, Compounding::Continuous,
                                        Frequency::Annual)),
              0.07, 1e-14);
  // From discount factors held by the caller: the same bits on both roads, the same refusal.
  for (const auto& [from, to] : {std::pair{30, 200}, {365, 730}, {0, 91}}) {
    // Spans inside the pillars, exactly on them, and starting at the reference date.
    const Date start = kZeroRef + from, end = kZeroRef + to;
    for (const Compounding compounding : {Compounding::Simple, Compounding::Compounded}) {
      const Num read = *c.forward_rate(start, end, compounding, Frequency::Quarterly);
      const auto held = c.forward_rate_from_discount_factors(
          start, end, *c.discount_factor(start), *c.discount_factor(end), compounding,
          Frequency::Quarterly);
      // Bitwise equality: passing in the curve's own discount factors must give exactly what the
      // curve computes itself.
      EXPECT_EQ(ad::value(*held), ad::value(read)) << from;
      // The *_value variants work in plain doubles and must match each other bit for bit.
      const auto held_value = c.forward_rate_value_from_discount_factors(
          start, end, *c.discount_factor_value(start), *c.discount_factor_value(end),
          compounding, Frequency::Quarterly);
      EXPECT_EQ(*held_value, *c.forward_rate_value(start, end, compounding, Frequency::Quarterly))
          << from;
    }
  }
  const Num one(1.0);
  // The form fed by the caller's discount factors applies the same date rule, even though the
  // factors of one are valid.
  EXPECT_ERR(c.forward_rate_from_discount_factors(kZeroRef + 10, kZeroRef + 10, one, one,
                                                  Compounding::Simple, Frequency::Annual),
             InvalidValueErr, "Forward end date must follow its start");
  EXPECT_ERR(c.forward_rate_value_from_discount_factors(kZeroRef + 10, kZeroRef + 10, 1.0, 1.0,
                                                        Compounding::Simple, Frequency::Annual),
             InvalidValueErr, "Forward end date must follow its start");
}

TEST(ZeroCurve, ForwardRates) {
  check_zero_forward_rates<double>();
  check_zero_forward_rates<Dual>();
}

// nodes pairs each pillar with its discount factor. The pillar at time 0 gives exactly 1.0 and the
// one-year pillar gives e^-0.03.
TEST(ZeroCurve, NodesAreDiscountFactors) {
  const auto c = curve({0, 365}, {0.02, 0.03});
  const auto nodes = c.nodes();
  ASSERT_TRUE(nodes);
  EXPECT_EQ((*nodes)[0].second, 1.0);
  EXPECT_NEAR((*nodes)[1].second, std::exp(-0.03), 1e-16);
  // A failing discount factor makes the whole list none.
  EXPECT_FALSE(curve({0, 365}, {-0.6, -1.2}, kSimple).nodes());
  // The day counter is reported back from the rate definition.
  EXPECT_EQ(c.day_counter(), DayCounter::Actual365);
}

TEST(ZeroCurve, AdCurvePillarsAreTheRates) {
  // Two labels for three pillars are refused.
  auto labelled = curve({0, 365, 730}, {0.02, 0.03, 0.05}).with_pillar_labels({"z0", "z1"});
  EXPECT_ERR(labelled, InvalidValueErr, "Zero curve needs one label per pillar");
  const auto plain =
      *curve({0, 365, 730}, {0.02, 0.03, 0.05}).with_pillar_labels({"z0", "z1", "z2"});
  // Recording starts before to_dual, so each converted rate gets its own node on the tape, as the
  // next loop checks.
  ad::Tape::start_recording_fwd();
  auto dual = plain.to_dual();
  for (const Dual& r : dual.rates()) EXPECT_TRUE(r.has_node());
  dual.put_pillars_on_tape();
  // Each pillar pairs its label with a pointer to a rate.
  const auto pillars = *dual.pillars();
  ASSERT_EQ(pillars.size(), 3u);
  EXPECT_EQ(pillars[2].first->text(), "z2");
  // The pillar's pointer is the address of the curve's own third rate, not of a copy.
  EXPECT_EQ(pillars[2].second, &dual.rates()[2]);
  EXPECT_EQ(dual.ift_sensitivities(), nullptr);
  // d/dr2 of e^(-r t) at the third pillar (t = 2): -2 e^(-0.1).
  const Dual df = *dual.discount_factor_from_time(2.0);
  // backward_to_mark propagates adjoints from the discount factor back to the rates.
  ASSERT_OK(df.backward_to_mark());
  EXPECT_NEAR(pillars[2].second->adjoint()->val.val, -2.0 * std::exp(-0.1), 1e-14);
  // At t = 2 the linear read sits on the third pillar and gives the second rate no weight, so its
  // adjoint is exactly 0.
  EXPECT_EQ(pillars[1].second->adjoint()->val.val, 0.0);
  // A clone is independent: its rates get their own leaves. Its labels are the very ones made
  // with the curve, never made again.
  auto copy = dual.clone_curve();
  ASSERT_OK(copy);
  (*copy)->put_pillars_on_tape();
  // Rate nodes differ between the clone and the source, so sensitivities of the two do not mix.
  EXPECT_NE((*(*copy)->pillars())[0].second->node(), pillars[0].second->node());
  // The label pointers are identical, not merely equal text.
  EXPECT_EQ((*(*copy)->pillars())[0].first, pillars[0].first);
  ad::Tape::stop_recording_fwd();
  // A curve without labels, converted after recording has stopped, has no pillars.
  EXPECT_FALSE(curve({0, 365}, {0.02, 0.03}).to_dual().pillars());
}

// Every compounding rule of the one-node linear read.
const RateDefinition kOneNodeDefinitions[] = {
    kZeroContinuous, kSimple,
    {DayCounter::Actual365, Compounding::Compounded, Frequency::Semiannual},
    {DayCounter::Actual365, Compounding::SimpleThenCompounded, Frequency::Semiannual}};

// A linear read is recorded as one node; it keeps the value of the operation-by-operation road
// (interpolated rate, compound factor, reciprocal) to the bit and its derivatives, under every
// compounding rule, inside the pillars and extrapolated.
TEST(ZeroCurve, OneNodeReadsAgreeWithTheStepByStepRoad) {
  // The first pillar at 30 days (t ≈ 0.082) puts t = 0.05 before it, 0.3 and 1.5 between pillars,
  // and 2.7 beyond the last at 2.0.
  for (const RateDefinition& definition : kOneNodeDefinitions) {
    const auto plain = curve({30, 365, 730}, {0.02, 0.03, 0.05}, definition);
    for (double t : {0.05, 0.3, 1.5, 2.7}) {
      // Value, then the derivative in each rate, of one road on a fresh thread.
      auto swept = [&](bool one_node) {
        std::vector<double> out;
        // The tape is started, stopped and rewound inside the thread, so each road's recording
        // begins and ends there.
        std::thread([&] {
          ad::Tape::start_recording_fwd();
          const auto dual = plain.to_dual();
          // The step-by-step road: interpolate the zero rate, form the compound factor for the
          // definition's rule and periods, then take its reciprocal.
          auto df = one_node ? dual.discount_factor_from_time(t) : [&]() -> utils::Result<Dual> {
            KX_TRY(rate, dual.zero_rate_from_time(t));
            return Dual(1.0 / compound_factor_of(rate, definition.compounding(),
                                                 definition.periods_per_year(), t));
          }();
          // Entries are pushed only when both the read and the back-propagation succeed. Otherwise
          // out stays empty and the size checks below fail.
          if (df && df->backward_to_mark()) {
            out.push_back(df->value());
            for (const Dual& r : dual.rates()) out.push_back(r.adjoint()->val.val);
          }
          ad::Tape::stop_recording_fwd();
          ad::Tape::rewind_to_init_fwd();
        }).join();
        return out;
      };
      const auto fast = swept(true);
      const auto steps = swept(false);
      // Four entries: the discount factor, then the adjoint of each of the three rates.
      ASSERT_EQ(fast.size(), 4u);
      ASSERT_EQ(steps.size(), 4u);
      // Values must agree to the bit. Derivatives may differ only in the last bits, within 1e-15
      // relative.
      EXPECT_EQ(fast[0], steps[0]) << t;
      for (std::size_t i = 1; i < 4; ++i)
        EXPECT_NEAR(fast[i], steps[i], 1e-15 * (1.0 + std::abs(steps[i]))) << t << " rate " << i;
    }
  }
}

// The one-node linear read as a formula of the rates, on both recording paths, under every
// compounding rule, before the first pillar, between and on pillars and extrapolated; seeded rates
// take the operation-by-operation road, whose value it keeps to the bit.
TEST(ZeroCurve, OneNodeReadGradientMatchesFiniteDifferences) {
  // Same definitions as the previous test. The times here include t = 2.0, exactly on the last
  // pillar.
  for (const RateDefinition& definition : kOneNodeDefinitions) {
    for (double t : {0.05, 1.5, 2.0, 2.7}) {
      SCOPED_TRACE(::testing::Message() << definition.compounding() << " " << t);
      // Generic so it can be called with rate vectors of any number type. The curve's number type
      // comes from the vector's element type.
      const auto read = [&](const auto& rates) {
        using Num = std::decay_t<decltype(rates[0])>;
        auto curve = ZeroRateTermStructure<Num>::make(kZeroRef, days_after({30, 365, 730}), rates,
                                                      definition, Interpolator::Linear, true);
        EXPECT_OK(curve);
        auto df = curve->discount_factor_from_time(t);
        EXPECT_OK(df);
        // On failure, returns zero after the EXPECT_OK above has recorded the failure, so the
        // lambda always yields a value.
        return df ? *df : Num(0.0);
      };
      // The three pillar rates are the point where the gradient is checked. max_nodes = 1 matches
      // the one-node recording the test's name describes.
      test_support::expect_gradient(read, {0.02, 0.03, 0.05},
                                    {.hand_partials = true, .max_nodes = 1});
    }
  }
}

// ---- Record form --------------------------------------------------------------------------

record::Value zero_record() {
  // A valid record for a two-pillar, continuous, linear curve. Key order matters: Failures reaches
  // the dates as members[1].
  record::Value v = record::Value::object();
  v.add("reference_date", record::Value::of(std::string("2025-01-01")));
  v.add("dates", record::Value::array({record::Value::of(std::string("2025-01-01")),
                                       record::Value::of(std::string("2026-01-01"))}));
  v.add("rates", record::Value::array({record::Value::of(0.02), record::Value::of(0.03)}));
  record::Value definition = record::Value::object();
  definition.add("day_counter", record::Value::of(std::string("Actual365")));
  definition.add("compounding", record::Value::of(std::string("Continuous")));
  definition.add("frequency", record::Value::of(std::string("Annual")));
  v.add("rate_definition", std::move(definition));
  v.add("interpolator", record::Value::of(std::string("Linear")));
  v.add("enable_extrapolation", record::Value::of(true));
  return v;
}

TEST(ZeroCurveRecord, RoundTripsWithAndWithoutLabels) {
  record::Value v = zero_record();
  v.add("colour", record::Value::of(std::string("blue")));  // unknown keys are skipped
  // The reader skips the unknown key and accepts the rest of the record.
  auto c = record::read<ZeroRateTermStructure<double>>(v, record::Origin::Python);
  ASSERT_TRUE(c) << c.error().display();
  // No pillar_labels key was given, so no labels are stored, and none are written back out.
  EXPECT_FALSE(c->stored_labels());
  const std::string text = record::write_json_text(*c);
  EXPECT_EQ(text.find("pillar_labels"), std::string::npos);
  // The JSON text keeps the keys in the record's order, reference date first.
  EXPECT_LT(text.find("reference_date"), text.find("enable_extrapolation"));
  auto back = record::read_json_text<ZeroRateTermStructure<double>>(text);
  ASSERT_TRUE(back) << back.error().display();
  // Writing to JSON and reading it back preserves the rates and dates exactly.
  EXPECT_EQ(back->rates(), c->rates());
  EXPECT_EQ(back->dates(), c->dates());

  // Two labels for two pillars, read with the Json origin this time.
  record::Value labelled = zero_record();
  labelled.add("pillar_labels", record::Value::array({record::Value::of(std::string("a")),
                                                      record::Value::of(std::string("b"))}));
  auto with_labels = record::read<ZeroRateTermStructure<double>>(labelled, record::Origin::Json);
  ASSERT_TRUE(with_labels);
  // The labels survive the trip through the JSON text unchanged.
  EXPECT_EQ(
      *record::read_json_text<ZeroRateTermStructure<double>>(record::write_json_text(*with_labels))
           ->stored_labels(),
      (std::vector<std::string>{"a", "b"}));
}

TEST(ZeroCurveRecord, Failures) {
  // Copies every member except interpolator. The reader has no default for it and names the
  // missing field.
  record::Value missing = record::Value::object();
  for (const auto& m : zero_record().members) {
    if (m.key != "interpolator") missing.add(m.key, m.value);
  }
  auto no_interpolator =
      record::read<ZeroRateTermStructure<double>>(missing, record::Origin::Python);
  ASSERT_FALSE(no_interpolator);
  EXPECT_EQ(no_interpolator.error().text, "missing field `interpolator`");

  // One label for two pillars. The curve's own error text is embedded in the reader's error, so it
  // is searched for rather than compared whole.
  record::Value short_labels = zero_record();
  short_labels.add("pillar_labels", record::Value::array({record::Value::of(std::string("a"))}));
  auto bad_labels =
      record::read<ZeroRateTermStructure<double>>(short_labels, record::Origin::Python);
  ASSERT_FALSE(bad_labels);
  EXPECT_NE(bad_labels.error().text.find("Zero curve needs one label per pillar"),
            std::string::npos);

  record::Value unsorted = zero_record();
  // members[1] is dates; its second entry is moved to before the reference date, so the curve's
  // date rule refuses it.
  unsorted.members[1].value.items[1] = record::Value::of(std::string("2024-12-01"));
  auto decreasing = record::read<ZeroRateTermStructure<double>>(unsorted, record::Origin::Json);
  ASSERT_FALSE(decreasing);
  EXPECT_NE(decreasing.error().text.find(
                "Zero curve dates must increase strictly from the reference date"),
            std::string::npos);

  record::Value twice = zero_record();
  // Adding rates a second time makes a duplicate key, which the reader refuses rather than keeping
  // one of them.
  twice.add("rates", record::Value::array({record::Value::of(0.02), record::Value::of(0.03)}));
  auto duplicate = record::read<ZeroRateTermStructure<double>>(twice, record::Origin::Python);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text, "duplicate field `rates`");
}

}  // namespace
}  // namespace kestrix::rates
