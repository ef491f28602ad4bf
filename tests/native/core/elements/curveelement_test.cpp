// The discount curve element: copies share one curve, the run-time access check refuses
// conflicting borrows without aborting, and the owning wrapper forwards every operation.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ad/scalar.hpp"
#include "core/elements/curveelement.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"

namespace kestrix::core {
namespace {

using ad::Dual;
using time::Date;

const Date kRef = Date::from_ymd(2025, 1, 1);

std::unique_ptr<ADCurveElement> curve() {
  auto c = rates::DiscountTermStructure<Dual>::make({kRef, kRef + 365}, {Dual(1.0), Dual(0.95)},
                                                    time::DayCounter::Actual365, math::Interpolator::LogLinear, true);
  auto labelled = std::move(*c).with_pillar_labels({"df0", "df1"});
  return std::make_unique<rates::DiscountTermStructure<Dual>>(std::move(*labelled));
}

TEST(DiscountCurveElement, CopiesShareTheCurve) {
  const DiscountCurveElement element(indices::MarketIndex::SOFR, curve());
  const DiscountCurveElement copy = element;
  EXPECT_TRUE(copy.handle.shares_with(element.handle));
  EXPECT_EQ(element.handle.use_count(), 2);
  ad::Tape::start_recording_fwd();
  {
    auto writer = copy.curve_mut();
    writer->put_pillars_on_tape();
  }
  // The write through the copy is what the first element reads.
  EXPECT_TRUE((*element.curve()->pillars())[1].second->has_node());
  ad::Tape::stop_recording_fwd();
}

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
  EXPECT_EQ(boxed.discount_factor(kRef + 365)->value(), 0.95);
  EXPECT_EQ(boxed.discount_factor_from_time(0.5)->value(), inner.discount_factor_from_time(0.5)->value());
  EXPECT_EQ(boxed.forward_rate_from_time(0.2, 0.7)->value(), inner.forward_rate_from_time(0.2, 0.7)->value());
  EXPECT_EQ(boxed.forward_rate(kRef, kRef + 365, rates::Compounding::Continuous, time::Frequency::Annual)->value(),
            inner.forward_rate(kRef, kRef + 365, rates::Compounding::Continuous, time::Frequency::Annual)->value());
  EXPECT_EQ(boxed.nodes()->size(), 2u);
  EXPECT_EQ(*boxed.pillar_labels(), (std::vector<std::string>{"df0", "df1"}));
  EXPECT_EQ(boxed.pillars()->size(), 2u);
  EXPECT_EQ(boxed.ift_sensitivities(), nullptr);
  EXPECT_EQ(boxed.discount_factor(kRef - 1).error().text(), "Date needs to be greater than reference date");
  // A clone can be placed behind a fresh handle of its own.
  auto copy = boxed.clone_curve();
  ASSERT_TRUE(copy);
  const DiscountCurveElement fresh(indices::MarketIndex::ESTR, std::make_unique<BoxedCurveElement>(std::move(*copy)));
  EXPECT_EQ(fresh.handle.use_count(), 1);
  EXPECT_EQ(fresh.curve()->discount_factor(kRef + 365)->value(), 0.95);
}

}  // namespace
}  // namespace kestrix::core
