// Rate definitions and interest rates: validation, debug text, the date-based factors and the
// forward rate over two discount factors.
#include "rates/interestrate.hpp"

#include <gtest/gtest.h>

#include <array>

#include "ad/scalar.hpp"
#include "ad/scope.hpp"
#include "rates/interestrateformat.hpp"
#include "support/gradient.hpp"
#include "support/result.hpp"

namespace kestrix::rates {
namespace {

using time::Date;
using time::DayCounter;
using time::Frequency;

// error holds the expected message when make must refuse the pair, and nullptr when it must accept
// it.
struct DefinitionRow {
  const char* name;
  Compounding compounding;
  Frequency frequency;
  const char* error;  // nullptr when the definition is valid
};

class RateDefinitionMake : public ::testing::TestWithParam<DefinitionRow> {};

// Compounded and both mixed rules need a frequency with periods per year. Once, NoFrequency and
// OtherFrequency are refused with a message naming both the rule and the frequency.
TEST_P(RateDefinitionMake, RefusesCompoundingWithoutPeriodsPerYear) {
  const DefinitionRow& row = GetParam();
  auto definition = RateDefinition::make(DayCounter::Actual365, row.compounding, row.frequency);
  ASSERT_EQ(definition.has_value(), row.error == nullptr);
  if (row.error != nullptr) {
    EXPECT_ERR(definition, InvalidValueErr, row.error);
    // implied_rate takes the same conventions and fails with the identical message.
    auto implied = InterestRate<double>::implied_rate(1.05, DayCounter::Actual365, row.compounding,
                                                      row.frequency, 1.0);
    EXPECT_ERR(implied, InvalidValueErr, row.error);
  } else {
    EXPECT_EQ(definition->compounding(), row.compounding);
    EXPECT_EQ(definition->frequency(), row.frequency);
  }
}

// Simple and Continuous accept frequencies without periods per year, and Daily is accepted for
// Compounded.
INSTANTIATE_TEST_SUITE_P(
    Pairs, RateDefinitionMake,
    ::testing::Values(
        DefinitionRow{"compounded_once", Compounding::Compounded, Frequency::Once,
                      "Compounded compounding needs a frequency with periods per year, got Once"},
        DefinitionRow{
            "compounded_none", Compounding::Compounded, Frequency::NoFrequency,
            "Compounded compounding needs a frequency with periods per year, got NoFrequency"},
        DefinitionRow{
            "simple_then_compounded_once", Compounding::SimpleThenCompounded, Frequency::Once,
            "SimpleThenCompounded compounding needs a frequency with periods per year, got Once"},
        DefinitionRow{"compounded_then_simple_none", Compounding::CompoundedThenSimple,
                      Frequency::NoFrequency,
                      "CompoundedThenSimple compounding needs a frequency with periods per year, "
                      "got NoFrequency"},
        DefinitionRow{"simple_once", Compounding::Simple, Frequency::Once, nullptr},
        DefinitionRow{"continuous_none", Compounding::Continuous, Frequency::NoFrequency, nullptr},
        DefinitionRow{
            "compounded_other", Compounding::Compounded, Frequency::OtherFrequency,
            "Compounded compounding needs a frequency with periods per year, got OtherFrequency"},
        DefinitionRow{"compounded_daily", Compounding::Compounded, Frequency::Daily, nullptr}),
    [](const ::testing::TestParamInfo<DefinitionRow>& info) { return info.param.name; });

// The constexpr constructor builds the definition without validation; debug() and the fmt
// formatter print the same text.
TEST(RateDefinition, DebugText) {
  constexpr RateDefinition definition(DayCounter::Actual360, Compounding::Simple,
                                      Frequency::Annual);
  EXPECT_EQ(definition.debug(),
            "RateDefinition { day_counter: Actual360, compounding: Simple, frequency: Annual }");
  EXPECT_EQ(
      fmt::format("{}", RateDefinition(DayCounter::Thirty360US, Compounding::CompoundedThenSimple,
                                       Frequency::Monthly)),
      "RateDefinition { day_counter: Thirty360US, compounding: CompoundedThenSimple, frequency: "
      "Monthly }");
}

// 2024 is a leap year, so the 1 January to 1 July span is 182 days; Actual360 turns that into
// 182/360, and the discount factor is the reciprocal of the compound factor.
TEST(InterestRate, FactorsOverDatesUseTheRatesDayCounter) {
  const InterestRate<double> rate{
      0.05, RateDefinition(DayCounter::Actual360, Compounding::Simple, Frequency::Annual)};
  const Date start = Date::from_ymd(2024, 1, 1);
  const Date end = Date::from_ymd(2024, 7, 1);  // 182 days
  EXPECT_DOUBLE_EQ(rate.compound_factor(start, end), 1.0 + 0.05 * 182.0 / 360.0);
  EXPECT_DOUBLE_EQ(rate.discount_factor(start, end), 1.0 / (1.0 + 0.05 * 182.0 / 360.0));
  for (const Compounding c :
       {Compounding::Simple, Compounding::Compounded, Compounding::Continuous,
        Compounding::SimpleThenCompounded, Compounding::CompoundedThenSimple}) {
    // A zero-length span must give exactly 1 for both factors under every rule with a quarterly
    // frequency.
    const InterestRate<double> any{
        0.05, *RateDefinition::make(DayCounter::Actual365, c, Frequency::Quarterly)};
    EXPECT_EQ(any.compound_factor(start, start), 1.0);
    EXPECT_EQ(any.discount_factor(start, start), 1.0);
  }

  // Semiannual 4% gives 1.02 per period. The 731-day span over the leap year is 731/365 years
  // under Actual365, so there are 2 * 731/365 periods.
  const InterestRate<double> compounded{
      0.04, RateDefinition(DayCounter::Actual365, Compounding::Compounded, Frequency::Semiannual)};
  const Date two_years = Date::from_ymd(2026, 1, 1);  // 731 days
  EXPECT_DOUBLE_EQ(compounded.compound_factor(start, two_years),
                   std::pow(1.02, 2.0 * 731.0 / 365.0));
}

// Each rule makes a factor from the year fraction, and implied_rate must return the 3.1% rate
// within 1e-14 together with an equal definition, on doubles and on Duals.
TEST(InterestRate, ImpliedRateCarriesTheGivenConventions) {
  const double t = 1.25;
  for (const Compounding c :
       {Compounding::Simple, Compounding::Compounded, Compounding::Continuous,
        Compounding::SimpleThenCompounded, Compounding::CompoundedThenSimple}) {
    SCOPED_TRACE(name(c));
    const InterestRate<double> rate{
        0.031, *RateDefinition::make(DayCounter::Thirty360, c, Frequency::Monthly)};
    auto implied = InterestRate<double>::implied_rate(
        rate.compound_factor_from_yf(t), DayCounter::Thirty360, c, Frequency::Monthly, t);
    ASSERT_OK(implied);
    EXPECT_NEAR(implied->rate, 0.031, 1e-14);
    EXPECT_EQ(implied->rate_definition, rate.rate_definition);

    const InterestRate<ad::Dual> dual{ad::Dual(0.031), rate.rate_definition};
    auto implied_dual = InterestRate<ad::Dual>::implied_rate(
        dual.compound_factor_from_yf(t), DayCounter::Thirty360, c, Frequency::Monthly, t);
    ASSERT_OK(implied_dual);
    EXPECT_NEAR(implied_dual->rate.value(), 0.031, 1e-14);
  }
}

TEST(InterestRate, AdDiscountFactorCarriesTheRateDerivative) {
  const ad::RecordingScope recording;
  const InterestRate<ad::Dual> rate{
      ad::Dual::new_leaf(0.03),
      RateDefinition(DayCounter::Actual365, Compounding::Continuous, Frequency::Annual)};
  const Date start = Date::from_ymd(2024, 1, 1);
  const Date end = Date::from_ymd(2025, 1, 1);  // 366 days
  const ad::Dual df = rate.discount_factor(start, end);
  // Under continuous compounding, df = exp(-r t), so the rate's adjoint must be dd/dr = -t exp(-r
  // t), with t = 366/365 for the leap year 2024.
  const double t = 366.0 / 365.0;
  EXPECT_NEAR(df.value(), std::exp(-0.03 * t), 1e-15);
  ASSERT_OK(df.backward_to_mark());
  EXPECT_NEAR(rate.rate.adjoint()->val.val, -t * std::exp(-0.03 * t), 1e-14);
}

// A curve's forward from two discount factors: for every compounding the value of the implied
// rate of their ratio, to the bit, and the adjoints of that step-by-step road on both factors.
TEST(InterestRate, ForwardFromDiscountFactorsIsTheImpliedRateOfTheirRatio) {
  const Date start = Date::from_ymd(2025, 1, 15);
  const Date end = Date::from_ymd(2025, 4, 15);
  for (const Compounding compounding :
       {Compounding::Simple, Compounding::Compounded, Compounding::Continuous}) {
    // Each path records on its own scope with fresh leaves, so the two runs share no tape. Each
    // run returns the rate's value and the adjoints of both factors.
    const auto run = [&](bool by_ratio) {
      const ad::RecordingScope recording;
      const ad::Dual p_start = ad::Dual::new_leaf(0.97);
      const ad::Dual p_end = ad::Dual::new_leaf(0.962);
      // From 15 January to 15 April 2025 is 90 days, so tau is 0.25 under Actual360.
      const double tau = DayCounter(DayCounter::Actual360).year_fraction(start, end);
      ad::Dual rate =
          by_ratio ? InterestRate<ad::Dual>::implied_rate(ad::Dual(p_start / p_end),
                                                          DayCounter::Actual360, compounding,
                                                          Frequency::Quarterly, tau)
                         ->rate
                   : *forward_rate_of(p_start, p_end, DayCounter::Actual360, start, end,
                                      compounding, Frequency::Quarterly);
      EXPECT_OK(rate.backward_to_mark());
      return std::array{rate.value(), p_start.adjoint()->val.val, p_end.adjoint()->val.val};
    };
    const auto ratio = run(true);
    const auto read = run(false);
    // Values must agree to the bit. The adjoints only need to agree within 1e-13, since the two
    // recordings take different arithmetic steps.
    EXPECT_EQ(read[0], ratio[0]) << compounding;
    // The value-only variant, fed plain doubles, must reach the same bits as the recorded ratio
    // path.
    EXPECT_EQ(*forward_rate_value_of<ad::Dual>(0.97, 0.962, DayCounter::Actual360, start, end,
                                               compounding, Frequency::Quarterly),
              ratio[0])
        << compounding;
    EXPECT_NEAR(read[1], ratio[1], 1e-13) << compounding;
    EXPECT_NEAR(read[2], ratio[2], 1e-13) << compounding;
  }
}

// The simple forward over two factors as one node, on both recording paths; seeded factors take
// the implied rate of their ratio, whose value it keeps to the bit.
TEST(InterestRate, SimpleForwardNodeGradientMatchesFiniteDifferences) {
  const Date start = Date::from_ymd(2025, 1, 15);
  const Date end = Date::from_ymd(2025, 4, 15);
  // The lambda is generic over the number type so expect_gradient can run it on plain and recorded
  // numbers; a failed forward is reported and turns into 0.
  const auto forward = [&](const auto& p) {
    using Num = std::decay_t<decltype(p[0])>;
    auto rate = forward_rate_of<Num>(p[0], p[1], DayCounter::Actual360, start, end,
                                     Compounding::Simple, Frequency::Quarterly);
    EXPECT_OK(rate);
    return rate ? *rate : Num(0.0);
  };
  // The first pair gives a positive forward (0.97 > 0.962); the second pair's ratio is below 1, so
  // the forward is negative.
  for (const auto& factors : {std::vector{0.97, 0.962}, std::vector{1.002, 1.004}}) {
    // The options require hand-written partials and at most one recorded node, so the simple
    // forward must record as a single node.
    test_support::expect_gradient(forward, factors, {.hand_partials = true, .max_nodes = 1});
  }
}

}  // namespace
}  // namespace kestrix::rates
