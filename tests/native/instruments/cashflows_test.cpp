// Coupons and cashflows: amounts, checks, templates, copies and the AD form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "ad/scalar.hpp"
#include "instrument_test_util.hpp"
#include "instruments/cashflows/cashflowtype.hpp"
#include "instruments/cashflows/leg.hpp"
#include "support/result.hpp"

namespace kestrix::instruments {
namespace {

using ad::Dual;
using ad::Tape;
using indices::MarketIndex;
using time::Date;
using time::DayCounter;
using CF = CashflowType<double>;
using testing::kInf;
using testing::kNaN;

using testing::d;

// Builds a rate for coupon tests: the rate definition has the given day counter and compounding
// and an annual frequency. It defaults to Actual360 with simple compounding, and `value()` assumes
// `make` accepts these inputs.
rates::InterestRate<double> rate(double r, DayCounter dc = DayCounter::Actual360,
                                 rates::Compounding c = rates::Compounding::Simple) {
  return {r, rates::RateDefinition::make(dc, c, time::Frequency::Annual).value()};
}

// A row's outcome: "ok", or the text of the invalid-value error that refuses the input.
template <class T>
void expect_outcome(const utils::Result<T>& got, const std::string& expected) {
  // The literal "ok" is the only success marker, so an error whose text is "ok" cannot be tested
  // here.
  if (expected == "ok") {
    EXPECT_OK(got);
  } else {
    EXPECT_ERR(got, InvalidValueErr, expected);
  }
}

// Each of the three compounding modes must give the same simple-interest amount. For example, 100
// * 0.05 * 182 / 360 is about 2.5278.
TEST(FixedRateCoupon, PaysSimpleInterestWhateverTheCompounding) {
  // 2024-01-01 to 2024-07-01 is 182 days.
  for (auto c : {rates::Compounding::Simple, rates::Compounding::Continuous,
                 rates::Compounding::Compounded}) {
    const FixedRateCoupon<double> coupon{rate(0.05, DayCounter::Actual360, c), 100.0, d(2024, 1, 1),
                                         d(2024, 7, 1), d(2024, 7, 1)};
    EXPECT_DOUBLE_EQ(coupon.amount(), 100 * 0.05 * 182 / 360.0);
  }
  const FixedRateCoupon<double> coupon{rate(0.05), 100.0, d(2024, 1, 1), d(2024, 7, 1),
                                       d(2024, 7, 1)};
  // With the two dates passed in reverse order, accrued_amount returns a negative value instead of
  // refusing, so it does not check the order of its dates.
  EXPECT_LT(coupon.accrued_amount(d(2024, 7, 1), d(2024, 1, 1)), 0.0);
}

// Covers the SOFR coupon's life: no fixing, then two fixings where the last one wins, then the
// amount, then the independence of a copy's fixing.
TEST(FloatingRateCoupon, FixingLifecycleAndAmount) {
  FloatingRateCoupon<double> coupon(MarketIndex::SOFR, 1e6, 0.001, d(2024, 1, 2), d(2024, 4, 2),
                                    d(2024, 4, 2));
  EXPECT_EQ(coupon.day_counter, DayCounter::Actual360);
  // A new coupon has no fixing, so amount() returns an error instead of a number.
  EXPECT_FALSE(coupon.fixing());
  const auto missing = coupon.amount();
  EXPECT_ERR(missing, InvalidValueErr, "Fixing not set");
  coupon.set_fixing(0.05);
  coupon.set_fixing(0.03);
  // 2024-01-02 to 2024-04-02 is 91 days (31 + 29 + 31 in a leap year). The amount is yf * notional
  // * (fixing + spread) = 91/360 * 1e6 * 0.031, about 7836.11.
  EXPECT_DOUBLE_EQ(*coupon.amount(), (91 / 360.0 * 1e6) * 0.031);
  EXPECT_LT(*coupon.accrued_amount(d(2024, 4, 2), d(2024, 1, 2)), 0.0);

  // set_fixing works on a const coupon. Setting it on the copy leaves the original at 0.03, so the
  // two coupons do not share fixing storage.
  const FloatingRateCoupon<double> copy = coupon;
  copy.set_fixing(0.04);
  EXPECT_EQ(*coupon.fixing(), 0.03);
  EXPECT_EQ(*copy.fixing(), 0.04);
  EXPECT_EQ(copy.day_counter, coupon.day_counter);

  // An index without rate conventions counts Actual360.
  FloatingRateCoupon<double> equity(MarketIndex::equity("ACME"), 1.0, 0.0, d(2024, 1, 2),
                                    d(2024, 4, 2), d(2024, 4, 2));
  EXPECT_EQ(equity.day_counter, DayCounter::Actual360);
}

// One parameterised row: `name` becomes the test-name suffix and `expected` is "ok" or the exact
// error text.
struct ConventionsRow {
  std::string name;
  MarketIndex index;
  std::int32_t lookback;
  std::string expected;
};

class OvernightConventions : public ::testing::TestWithParam<ConventionsRow> {};

TEST_P(OvernightConventions, OnlyInArrearsIndicesWithABoundedLookback) {
  const ConventionsRow& row = GetParam();
  FloatingRateCoupon<double> coupon(row.index, 1.0, 0.0, d(2024, 1, 2), d(2024, 4, 2),
                                    d(2024, 4, 2));
  OvernightCouponConventions conventions;
  conventions.lookback_days = row.lookback;
  expect_outcome(coupon.set_overnight_conventions(conventions), row.expected);
  // A refused call leaves the coupon with no overnight conventions, so a failed set stores
  // nothing.
  EXPECT_EQ(coupon.overnight_conventions().has_value(), row.expected == "ok");
}

// The accepted SOFR lookback runs from 0 up to 1000 inclusive, and a term index such as EURIBOR3m
// is refused. For an equity index, a lookback of -1 gives the conventions message while 0 gives
// "Index is not rate index", so the lookback bound is checked before the index is looked up.
INSTANTIATE_TEST_SUITE_P(
    Rows, OvernightConventions,
    ::testing::Values(ConventionsRow{"SofrLookback2", MarketIndex::SOFR, 2, "ok"},
                      ConventionsRow{"NegativeLookback", MarketIndex::SOFR, -1,
                                     "Invalid overnight coupon conventions or index"},
                      ConventionsRow{"LookbackAtBound", MarketIndex::SOFR, 1000, "ok"},
                      ConventionsRow{"LookbackAboveBound", MarketIndex::SOFR, 1001,
                                     "Invalid overnight coupon conventions or index"},
                      ConventionsRow{"TermIndex", MarketIndex::EURIBOR3m, 0,
                                     "Invalid overnight coupon conventions or index"},
                      ConventionsRow{"NegativeBeforeIndexLookup", MarketIndex::equity("X"), -1,
                                     "Invalid overnight coupon conventions or index"},
                      ConventionsRow{"NoRateConventions", MarketIndex::equity("X"), 0,
                                     "Index is not rate index"}),
    [](const auto& info) { return info.param.name; });

// The payoff caps the index at 3%, and the 6-month period counts Thirty360.
TEST(OptionEmbeddedCoupon, PaysThePayoffPlusSpread) {
  OptionEmbeddedCoupon<double> coupon{std::nullopt,
                                      PayoffOps::min(PayoffOps::index(), PayoffOps::constant(0.03)),
                                      MarketIndex::EURIBOR6m,
                                      1.0,
                                      0.01,
                                      d(2024, 1, 1),
                                      d(2024, 7, 1),
                                      d(2024, 7, 1),
                                      DayCounter::Thirty360};
  const auto missing = coupon.amount();
  // A missing fixing on this coupon type gives NotFoundErr, whereas FloatingRateCoupon reports
  // InvalidValueErr for the same message.
  EXPECT_ERR(missing, NotFoundErr, "Fixing not set");
  coupon.fixing = 0.05;
  // min(0.05, 0.03) = 0.03, plus the spread 0.01, gives 0.04. That is multiplied by the Thirty360
  // year fraction 180/360 = 0.5 and the notional 1.0, giving 0.02.
  EXPECT_DOUBLE_EQ(*coupon.amount(), 0.5 * (0.03 + 0.01));
  coupon.day_counter.reset();
  // With its own day counter cleared, the coupon falls back to the EURIBOR6m conventions, which
  // give Actual360.
  EXPECT_EQ(*coupon.resolved_day_counter(), DayCounter::Actual360);
  coupon.index = MarketIndex::equity("ACME");
  // The day counter is still cleared here, so amount() has to consult the index; an equity index
  // then fails instead of paying.
  EXPECT_ERR(coupon.amount(), InvalidValueErr, "Index is not rate index");
}

struct ValidateRow {
  std::string name;
  CF cashflow;
  std::string expected;
};

class ValidateCoupon : public ::testing::TestWithParam<ValidateRow> {};

TEST_P(ValidateCoupon, Message) {
  expect_outcome(CF::validate_coupon(GetParam().cashflow), GetParam().expected);
}

// Fixed template: notional 1.0, Actual360 simple rate and template_date() for all three dates. It
// feeds the validate and for_period rows.
CF fixed(double r) {
  return CF(
      FixedRateCoupon<double>{rate(r), 1.0, template_date(), template_date(), template_date()});
}
// Option template on EURIBOR3m with no fixing and no day counter, so the index conventions decide
// the day counter.
CF option(PayoffOps payoff, double spread = 0.0) {
  return CF(OptionEmbeddedCoupon<double>{std::nullopt, std::move(payoff), MarketIndex::EURIBOR3m,
                                         1.0, spread, template_date(), template_date(),
                                         template_date(), std::nullopt});
}

// In CF::floating the arguments after the index are the spread, an optional floor and an optional
// cap; 0.02 over 0.01 is a floor above the cap. Floor equal to cap, or a floor alone, passes. NaN
// fails the finiteness check and not the floor-cap comparison. A constant under `times` is checked
// too.
INSTANTIATE_TEST_SUITE_P(
    Rows, ValidateCoupon,
    ::testing::Values(
        ValidateRow{"Redemption", CF(Redemption{100.0, d(2024, 1, 1)}),
                    "Coupon schedules require coupon cashflows"},
        ValidateRow{"FixedNaN", fixed(kNaN), "Coupon rates and spreads must be finite"},
        ValidateRow{"FixedInf", fixed(kInf), "Coupon rates and spreads must be finite"},
        ValidateRow{"FixedOk", fixed(0.05), "ok"},
        ValidateRow{"FloatingInfSpread", CF::floating(MarketIndex::EURIBOR3m, kInf, {}, {}),
                    "Coupon rates and spreads must be finite"},
        ValidateRow{"FloorAboveCap", CF::floating(MarketIndex::EURIBOR3m, 0.01, 0.02, 0.01),
                    "Coupon floor cannot exceed cap"},
        ValidateRow{"FloorEqualsCap", CF::floating(MarketIndex::EURIBOR3m, 0.01, 0.02, 0.02), "ok"},
        ValidateRow{"FloorOnly", CF::floating(MarketIndex::EURIBOR3m, 0.01, 0.02, {}), "ok"},
        ValidateRow{
            "NaNBoundFailsAsBound",
            option(PayoffOps::max(PayoffOps::min(PayoffOps::index(), PayoffOps::constant(kNaN)),
                                  PayoffOps::constant(0.01))),
            "Coupon payoff bounds must be finite"},
        // Operands in the other order are no collar: floor above cap passes.
        ValidateRow{
            "ReversedCollar",
            option(PayoffOps::max(PayoffOps::constant(0.05),
                                  PayoffOps::min(PayoffOps::index(), PayoffOps::constant(0.01)))),
            "ok"},
        ValidateRow{"InfiniteConstInside",
                    option(PayoffOps::times(PayoffOps::constant(kInf), PayoffOps::index())),
                    "Coupon payoff bounds must be finite"},
        ValidateRow{"OptionNaNSpread", option(PayoffOps::index(), kNaN),
                    "Coupon rates and spreads must be finite"}),
    [](const auto& info) { return info.param.name; });

TEST(CashflowTemplates, FloatingShapes) {
  // Without floor or cap, floating() gives a plain FloatingRateCoupon with notional 1.0, dates at
  // 1970-01-01 and the index day counter.
  const CF plain = CF::floating(MarketIndex::EURIBOR3m, 0.01, {}, {});
  const auto& coupon = std::get<FloatingRateCoupon<double>>(plain);
  EXPECT_EQ(coupon.notional, 1.0);
  EXPECT_EQ(coupon.accrual_start_date, d(1970, 1, 1));
  EXPECT_EQ(coupon.payment_date, d(1970, 1, 1));
  EXPECT_EQ(coupon.day_counter, DayCounter::Actual360);

  // The payoff bounds are stored net of the spread. Cap 0.01 - 0.01 gives Const(0.0) and floor
  // 0.02 - 0.01 gives Const(0.01), nested as Max(Min(Index, cap), floor).
  const CF collared = CF::floating(MarketIndex::EURIBOR3m, 0.01, 0.02, 0.01);
  EXPECT_EQ(std::get<OptionEmbeddedCoupon<double>>(collared).payoff.debug(),
            "Max(Min(Index, Const(0.0)), Const(0.01))");
  // Floor 0.75 less spread 0.25 gives Const(0.5). With no cap there is no Min layer.
  const CF floor_only = CF::floating(MarketIndex::EURIBOR3m, 0.25, 0.75, {});
  EXPECT_EQ(std::get<OptionEmbeddedCoupon<double>>(floor_only).payoff.debug(),
            "Max(Index, Const(0.5))");
}

struct PeriodRow {
  std::string name;
  Date start, end, payment;
  double notional;
  std::string expected;
};

class ForPeriod : public ::testing::TestWithParam<PeriodRow> {};

// Arguments are template, start, end, payment, an optional rate definition and the notional.
TEST_P(ForPeriod, ChecksNotionalAndDates) {
  const PeriodRow& row = GetParam();
  expect_outcome(
      CF::for_period(fixed(0.05), row.start, row.end, row.payment, std::nullopt, row.notional),
      row.expected);
}

// Start must lie strictly before end, and payment may not fall before end. The notional must be
// positive and not NaN. A payment after end is accepted, as the 2024-07-03 payments in
// ForPeriodByKind show.
INSTANTIATE_TEST_SUITE_P(
    Rows, ForPeriod,
    ::testing::Values(PeriodRow{"PaymentOnEnd", d(2024, 1, 1), d(2024, 7, 1), d(2024, 7, 1), 100.0,
                                "ok"},
                      PeriodRow{"StartEqualsEnd", d(2024, 1, 1), d(2024, 1, 1), d(2024, 7, 1),
                                100.0, "Invalid coupon notional or accrual period"},
                      PeriodRow{"PaymentBeforeEnd", d(2024, 1, 1), d(2024, 7, 1), d(2024, 6, 30),
                                100.0, "Invalid coupon notional or accrual period"},
                      PeriodRow{"ZeroNotional", d(2024, 1, 1), d(2024, 7, 1), d(2024, 7, 1), 0.0,
                                "Invalid coupon notional or accrual period"},
                      PeriodRow{"NegativeNotional", d(2024, 1, 1), d(2024, 7, 1), d(2024, 7, 1),
                                -1.0, "Invalid coupon notional or accrual period"},
                      PeriodRow{"NaNNotional", d(2024, 1, 1), d(2024, 7, 1), d(2024, 7, 1), kNaN,
                                "Invalid coupon notional or accrual period"}),
    [](const auto& info) { return info.param.name; });

TEST(CashflowTemplates, ForPeriodByKind) {
  const auto act365 = rates::RateDefinition::make(DayCounter::Actual365, rates::Compounding::Simple,
                                                  time::Frequency::Annual)
                          .value();
  const CF with =
      *CF::for_period(fixed(0.05), d(2024, 1, 1), d(2024, 7, 1), d(2024, 7, 3), act365, 50.0);
  // A rate definition given to for_period replaces the template's one on a fixed coupon.
  EXPECT_EQ(std::get<FixedRateCoupon<double>>(with).rate.rate_definition, act365);
  EXPECT_EQ(std::get<FixedRateCoupon<double>>(with).notional, 50.0);
  const CF without =
      *CF::for_period(fixed(0.05), d(2024, 1, 1), d(2024, 7, 1), d(2024, 7, 3), std::nullopt, 50.0);
  // With no rate definition passed, the coupon keeps the template's Actual360 from the rate()
  // helper.
  EXPECT_EQ(std::get<FixedRateCoupon<double>>(without).rate.rate_definition.day_counter(),
            DayCounter::Actual360);

  // A floating template keeps its day counter and conventions, not its fixing.
  CF overnight = CF::floating(MarketIndex::SOFR, 0.001, {}, {});
  auto& source = std::get<FloatingRateCoupon<double>>(overnight);
  source.day_counter = DayCounter::Actual365;
  ASSERT_OK(source.set_overnight_conventions(OvernightCouponConventions{.lookback_days = 2}));
  source.set_fixing(0.05);
  const CF made =
      *CF::for_period(overnight, d(2024, 1, 2), d(2024, 4, 2), d(2024, 4, 4), std::nullopt, 10.0);
  const auto& coupon = std::get<FloatingRateCoupon<double>>(made);
  EXPECT_EQ(coupon.day_counter, DayCounter::Actual365);
  EXPECT_EQ(coupon.overnight_conventions()->lookback_days, 2);
  // The fixing set on the source at 0.05 is not carried into the new coupon; the new period starts
  // unfixed.
  EXPECT_FALSE(coupon.fixing());
  EXPECT_EQ(coupon.notional, 10.0);

  // An option template resolves its day counter now.
  const CF option_made =
      *CF::for_period(CF::floating(MarketIndex::SONIA, 0.0, 0.0, {}), d(2024, 1, 2), d(2024, 4, 2),
                      d(2024, 4, 2), std::nullopt, 1.0);
  // The floor of 0.0 makes this an option coupon, and for_period stores SONIA's Actual365 as a
  // concrete day counter instead of leaving it empty.
  EXPECT_EQ(std::get<OptionEmbeddedCoupon<double>>(option_made).day_counter, DayCounter::Actual365);
  const CF equity = option(PayoffOps::index());
  auto& eq = std::get<OptionEmbeddedCoupon<double>>(const_cast<CF&>(equity));
  eq.index = MarketIndex::equity("ACME");
  // Because for_period resolves the day counter from the index, an equity index makes the whole
  // call fail.
  EXPECT_ERR(
      CF::for_period(equity, d(2024, 1, 2), d(2024, 4, 2), d(2024, 4, 2), std::nullopt, 1.0),
      InvalidValueErr, "Index is not rate index");
}

TEST(CashflowTemplates, CouponDayCounter) {
  // For each coupon kind, the answer comes from its own source: the fixed coupon's rate
  // definition, the floating coupon's index, and the index behind the option coupon's floor.
  EXPECT_EQ(*fixed(0.05).coupon_day_counter(), DayCounter::Actual360);
  EXPECT_EQ(*CF::floating(MarketIndex::SONIA, 0.0, {}, {}).coupon_day_counter(),
            DayCounter::Actual365);
  EXPECT_EQ(*CF::floating(MarketIndex::SONIA, 0.0, 0.0, {}).coupon_day_counter(),
            DayCounter::Actual365);
  // A cashflow that is not a coupon, such as a constant amount, has no coupon day counter and
  // gives the schedule error.
  EXPECT_ERR(CF(ConstantAmount{1.0, d(2024, 1, 1)}).coupon_day_counter(), InvalidValueErr,
             "Coupon schedules require coupon cashflows");
}

// One thread writes 0.01 and 0.02 alternately while this thread reads, and every value read must
// be exactly one of the two.
TEST(FloatingRateCoupon, FixingReadersNeverSeeATornValue) {
  const FloatingRateCoupon<double> coupon(MarketIndex::EURIBOR3m, 1.0, 0.0, d(2024, 1, 2),
                                          d(2024, 4, 2), d(2024, 4, 2));
  // Set before the writer starts, so every read below finds a fixing and can dereference it.
  coupon.set_fixing(0.01);
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) coupon.set_fixing(i % 2 ? 0.01 : 0.02);
  });
  // Results are gathered into one flag and checked after join, so the assertion runs on this
  // thread alone.
  bool sound = true;
  for (int i = 0; i < 20000; ++i) {
    const double f = *coupon.fixing();
    sound = sound && (f == 0.01 || f == 0.02);
  }
  writer.join();
  EXPECT_TRUE(sound);
}

TEST(CashflowConstructors, CheckedButDatesUnchecked) {
  // Only for_period checks dates: a reversed fixed coupon pays a negative amount.
  const CF reversed =
      *fixed_cashflow(rate(0.05), d(2024, 7, 1), d(2024, 1, 1), d(2024, 7, 1), 100.0);
  // Accrual from 2024-07-01 back to 2024-01-01 gives a negative year fraction and so a negative
  // amount.
  EXPECT_LT(std::get<FixedRateCoupon<double>>(reversed).amount(), 0.0);
  EXPECT_ERR(fixed_cashflow(rate(kNaN), d(2024, 1, 1), d(2024, 7, 1), d(2024, 7, 1), 1.0),
             InvalidValueErr, "Coupon rates and spreads must be finite");

  // Forward recording must be on before new_leaf so that the spread gets a tape node.
  Tape::start_recording_fwd();
  const Dual spread = Dual::new_leaf(0.25);
  // In order, the arguments after the index are notional 1.0, the spread leaf, no floor and cap
  // 0.5. The cap becomes 0.5 - 0.25 = Const(0.25) in the payoff.
  const auto floating = floating_cashflow<Dual>(MarketIndex::EURIBOR3m, 1.0, spread, std::nullopt,
                                                0.5, d(2024, 1, 1), d(2024, 4, 1), d(2024, 4, 1));
  ASSERT_OK(floating);
  const auto& oe = std::get<OptionEmbeddedCoupon<Dual>>(*floating);
  EXPECT_EQ(oe.payoff.debug(), "Min(Index, Const(0.25))");
  // The coupon's spread has the very node of the leaf passed in, not a fresh one.
  EXPECT_EQ(oe.spread.node(), spread.node());
  Tape::stop_recording_fwd();
}

// CF::from turns a double cashflow into its Dual form, and each numeric input gets its own tape
// node.
TEST(CashflowConversion, AdFormMakesDistinctInputsAndKeepsAmounts) {
  FloatingRateCoupon<double> coupon(MarketIndex::EURIBOR3m, 100.0, 0.001, d(2024, 1, 2),
                                    d(2024, 4, 2), d(2024, 4, 2));
  coupon.set_fixing(0.02);
  Tape::start_recording_fwd();
  const CashflowType<Dual> converted = CF::from(CF(coupon));
  const auto& ad_coupon = std::get<FloatingRateCoupon<Dual>>(converted);
  const Dual amount = *ad_coupon.amount();
  // The Dual amount must equal the double amount before any derivative is taken.
  EXPECT_DOUBLE_EQ(amount.value(), *coupon.amount());
  ASSERT_OK(amount.backward_to_mark());
  // amount = yf * N * (fixing + spread), so d(amount)/d(spread) = d(amount)/d(fixing) = 91/360 *
  // 100, about 25.28.
  const double yf_notional = 91 / 360.0 * 100.0;
  EXPECT_DOUBLE_EQ(ad_coupon.spread.adjoint()->val.val, yf_notional);
  EXPECT_DOUBLE_EQ(ad_coupon.fixing()->adjoint()->val.val, yf_notional);
  // Spread and fixing must be separate nodes, otherwise their adjoints would merge into one.
  EXPECT_NE(ad_coupon.spread.node(), ad_coupon.fixing()->node());

  const CashflowType<Dual> redemption = CF::from(CF(Redemption{42.0, d(2024, 1, 1)}));
  // A redemption keeps its plain amount of 42.0 in the Dual form.
  EXPECT_EQ(std::get<Redemption>(redemption).amount, 42.0);
  const CashflowType<Dual> fixed_ad = CF::from(fixed(0.05));
  EXPECT_TRUE(std::get<FixedRateCoupon<Dual>>(fixed_ad).rate.rate.has_node());
  Tape::stop_recording_fwd();
}

TEST(Leg, DeepCopyAndDiscountableAnswers) {
  Leg<double> leg;
  leg.cashflows.push_back(CF::floating(MarketIndex::EURIBOR3m, 0.0, {}, {}));
  std::get<FloatingRateCoupon<double>>(leg.cashflows[0]).set_fixing(0.01);
  leg.discount_index_ = MarketIndex::ESTR;
  leg.asset_class_ = core::AssetClass::InterestRate;
  leg.currency_ = currencies::Currency::EUR;
  // to_vec deep-copies each leg, so fixing the copy's coupon at 0.02 leaves the original at 0.01.
  const std::vector<Leg<double>> copies = Leg<double>::to_vec({leg});
  std::get<FloatingRateCoupon<double>>(copies[0].cashflows[0]).set_fixing(0.02);
  EXPECT_EQ(*std::get<FloatingRateCoupon<double>>(leg.cashflows[0]).fixing(), 0.01);
  // Reading through the Discountable interface returns the values set in the leg's asset_class_,
  // discount_index_ and currency_ fields.
  const core::Discountable& discountable = copies[0];
  EXPECT_EQ(discountable.asset_class(), core::AssetClass::InterestRate);
  EXPECT_EQ(discountable.discount_index(), MarketIndex(MarketIndex::ESTR));
  EXPECT_EQ(discountable.currency(), currencies::Currency::EUR);
}

}  // namespace
}  // namespace kestrix::instruments
