// The discount curve element: copies share one curve, the run-time access check refuses
// conflicting borrows without aborting, and the owning wrapper forwards every operation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ad/scalar.hpp"
#include "core/elements/creditcurveelement.hpp"
#include "core/elements/curveelement.hpp"
#include "rates/yieldtermstructure/compositetermstructure.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"
#include "support/result.hpp"

namespace kestrix::core {
namespace {

using ad::Dual;
using time::Date;

const Date kRef = Date::from_ymd(2025, 1, 1);

// A two-pillar discount-factor curve, 1.0 at kRef and 0.95 one year later, on Actual365 with
// log-linear interpolation, labelled df0 and df1.
std::unique_ptr<ADCurveElement> curve() {
  auto c = rates::DiscountTermStructure<Dual>::make({kRef, kRef + 365}, {Dual(1.0), Dual(0.95)},
                                                    time::DayCounter::Actual365,
                                                    math::Interpolator::LogLinear, true);
  auto labelled = std::move(*c).with_pillar_labels({"df0", "df1"});
  return std::make_unique<rates::DiscountTermStructure<Dual>>(std::move(*labelled));
}

TEST(DiscountCurveElement, CopiesShareTheCurve) {
  const DiscountCurveElement element(indices::MarketIndex::SOFR, curve());
  const DiscountCurveElement copy = element;
  EXPECT_TRUE(copy.handle.shares_with(element.handle));
  // One copy, two owners of the single curve.
  EXPECT_EQ(element.handle.use_count(), 2);
  ad::Tape::start_recording_fwd();
  {
    // The writer is scoped so it is released before the read below; a read while it is alive
    // throws, as the next test shows.
    auto writer = copy.curve_mut();
    writer->put_pillars_on_tape();
  }
  // The write through the copy is what the first element reads.
  EXPECT_TRUE((*element.curve()->pillars())[1].second->has_node());
  ad::Tape::stop_recording_fwd();
}

// Any number of readers may coexist, but a writer excludes both readers and other writers. Each
// refusal is thrown as InternalError and leaves the element usable.
TEST(DiscountCurveElement, ConflictingBorrowsAreInternalErrors) {
  const DiscountCurveElement element(indices::MarketIndex::SOFR, curve());
  {
    auto reader = element.curve();
    auto second_reader = element.curve();  // any number of readers
    EXPECT_THROW((void)element.curve_mut(), utils::InternalError);
  }
  {
    auto writer = element.curve_mut();
    EXPECT_THROW((void)element.curve(), utils::InternalError);
    EXPECT_THROW((void)element.curve_mut(), utils::InternalError);
  }
  // Every guard released: both kinds of access work again.
  EXPECT_NO_THROW((void)element.curve_mut());
  EXPECT_EQ(element.curve()->reference_date(), kRef);
}

TEST(BoxedCurveElement, ForwardsEveryOperation) {
  BoxedCurveElement boxed(curve());
  const auto& inner = boxed.inner();
  EXPECT_EQ(boxed.reference_date(), kRef);
  EXPECT_EQ(boxed.day_counter(), inner.day_counter());
  // Exactly 0.95, because one year after kRef is a pillar and needs no interpolation.
  EXPECT_EQ(boxed.discount_factor(kRef + 365)->value(), 0.95);
  EXPECT_EQ(boxed.discount_factor_from_time(0.5)->value(),
            inner.discount_factor_from_time(0.5)->value());
  EXPECT_EQ(boxed.forward_rate_from_time(0.2, 0.7)->value(),
            inner.forward_rate_from_time(0.2, 0.7)->value());
  EXPECT_EQ(
      boxed.forward_rate(kRef, kRef + 365, rates::Compounding::Continuous, time::Frequency::Annual)
          ->value(),
      inner.forward_rate(kRef, kRef + 365, rates::Compounding::Continuous, time::Frequency::Annual)
          ->value());
  EXPECT_EQ(boxed.nodes()->size(), 2u);
  EXPECT_EQ(*boxed.pillar_labels(), (std::vector<std::string>{"df0", "df1"}));
  EXPECT_EQ(boxed.pillars()->size(), 2u);
  // This wrapped curve carries no IFT sensitivities.
  EXPECT_EQ(boxed.ift_sensitivities(), nullptr);
  EXPECT_ERR(boxed.discount_factor(kRef - 1), InvalidValueErr,
             "Date needs to be greater than reference date");
  // A clone can be placed behind a fresh handle of its own.
  auto copy = boxed.clone_curve();
  ASSERT_OK(copy);
  const DiscountCurveElement fresh(indices::MarketIndex::ESTR,
                                   std::make_unique<BoxedCurveElement>(std::move(*copy)));
  EXPECT_EQ(fresh.handle.use_count(), 1);
  EXPECT_EQ(fresh.curve()->discount_factor(kRef + 365)->value(), 0.95);
}

// The plain copy of a discount-factor curve keeps its nodes, reads them on the given day
// counter, interpolates log-linearly and extrapolates past the last node.
TEST(DiscountCurveElement, PlainCopyOfADiscountFactorCurve) {
  // The plain copy keeps the nodes but uses the day counter it is given (Actual360) and
  // interpolates log-linearly, even though this curve was built Linear. At three years it
  // extrapolates the last log slope: 0.9 × 0.9/0.95. At 100 days the log-linear weight is 100/365
  // under either day counter, giving 0.95^(100/365).
  auto c = rates::DiscountTermStructure<Dual>::make(
      {kRef, kRef + 365, kRef + 730}, {Dual(1.0), Dual(0.95), Dual(0.9)},
      time::DayCounter::Actual365, math::Interpolator::Linear, false);
  const DiscountCurveElement element(
      indices::MarketIndex::SOFR,
      std::make_unique<rates::DiscountTermStructure<Dual>>(std::move(*c)));
  auto plain = element.to_f64_term_structure(time::DayCounter::Actual360);
  ASSERT_OK(plain);
  EXPECT_EQ(plain->dates(), (std::vector<Date>{kRef, kRef + 365, kRef + 730}));
  EXPECT_EQ(plain->discount_factors(), (std::vector<double>{1.0, 0.95, 0.9}));
  EXPECT_EQ(plain->curve_day_counter(), time::DayCounter::Actual360);
  EXPECT_EQ(plain->interpolator(), math::Interpolator::LogLinear);
  EXPECT_NEAR(*plain->discount_factor(kRef + 1095), 0.9 * 0.9 / 0.95, 1e-15);
  EXPECT_NEAR(*plain->discount_factor(kRef + 100), std::pow(0.95, 100.0 / 365.0), 1e-15);
  // The element stays readable and writable: the read access has ended.
  EXPECT_NO_THROW((void)element.curve_mut());
}

// A zero-rate curve whose first pillar follows its reference date starts its plain copy at the
// reference date with 1; one whose first pillar is the reference date is copied as it is.
TEST(DiscountCurveElement, PlainCopyOfAZeroCurveStartsAtItsReferenceDate) {
  const rates::RateDefinition continuous{time::DayCounter::Actual365,
                                         rates::Compounding::Continuous, time::Frequency::Annual};
  // With the first pillar 91 days after the reference date, the copy gains a node at kRef with
  // factor 1, so four dates; with the first pillar on the reference date, it keeps three. Both
  // must match the zero curve's factors at each pillar to 1e-15.
  for (int first : {0, 91}) {
    auto zero = rates::ZeroRateTermStructure<double>::make(
        kRef, {kRef + first, kRef + 365, kRef + 3650}, {0.02, 0.03, 0.035}, continuous,
        math::Interpolator::Linear, true);
    ASSERT_OK(zero);
    const DiscountCurveElement element(
        indices::MarketIndex::SOFR,
        std::make_unique<rates::ZeroRateTermStructure<Dual>>(zero->to_dual()));
    auto plain = element.to_f64_term_structure(time::DayCounter::Actual365);
    ASSERT_OK(plain) << first;
    EXPECT_EQ(plain->dates().size(), first == 0 ? 3u : 4u) << first;
    EXPECT_EQ(plain->dates().front(), kRef);
    EXPECT_EQ(plain->discount_factors().front(), 1.0);
    for (int d : {first, 365, 3650}) {
      EXPECT_NEAR(*plain->discount_factor(kRef + d), *zero->discount_factor(kRef + d), 1e-15)
          << first << " " << d;
    }
  }
}

TEST(DiscountCurveElement, PlainCopyOfACompositeCurveFails) {
  // A composite of two curves has no nodes of its own, so no plain copy can be made.
  auto composite = rates::CompositeTermStructure::from_curves(curve(), curve());
  const DiscountCurveElement element(
      indices::MarketIndex::SOFR,
      std::make_unique<rates::CompositeTermStructure>(std::move(composite)));
  auto plain = element.to_f64_term_structure(time::DayCounter::Actual365);
  EXPECT_ERR(plain, InvalidValueErr, "Curve has no nodes");
}

// A credit element copies like a discount element, sharing the curve and keeping its recovery and
// index. Because the curve is shared, a read guard on the original blocks writing through the
// copy.
TEST(CreditCurveElement, CopiesShareTheCurveAndKeepTheRecovery) {
  const CreditCurveElement element(indices::MarketIndex::credit("ACME"), curve(), 0.4);
  const CreditCurveElement copy = element;
  EXPECT_TRUE(copy.handle.shares_with(element.handle));
  EXPECT_EQ(copy.recovery, 0.4);
  EXPECT_EQ(copy.market_index, indices::MarketIndex::credit("ACME"));
  ad::Tape::start_recording_fwd();
  copy.curve_mut()->put_pillars_on_tape();
  EXPECT_TRUE((*element.curve()->pillars())[1].second->has_node());
  ad::Tape::stop_recording_fwd();
  {
    auto reader = element.curve();
    EXPECT_THROW((void)copy.curve_mut(), utils::InternalError);
  }
}

}  // namespace
}  // namespace kestrix::core
