// Composite curves (base times spread), the plain view of an AD curve, and zero curves on tenors.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ad/scalar.hpp"
#include "rates/yieldtermstructure/compositetermstructure.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "rates/yieldtermstructure/primalcurve.hpp"
#include "rates/yieldtermstructure/tenorbasedzeroratetermstructure.hpp"
#include "rates/yieldtermstructure/zeroratetermstructure.hpp"
#include "support/result.hpp"

namespace kestrix::rates {
namespace {

using ad::Dual;
using math::Interpolator;
using time::Date;
using time::DayCounter;
using time::Frequency;
using time::Period;
using time::TimeUnit;

// Shared reference date of every curve in this file. Under Actual365, kT0 + 365 is time 1.0, so
// the date reads and the time reads below meet at the same pillar.
const Date kT0 = Date::from_ymd(2025, 1, 1);

// Builds a two-pillar log-linear curve with extrapolation on. It has factor 1 at kT0 and
// df_one_year a year later. Optional labels name both factors, so they must come in a pair.
DiscountTermStructure<Dual> df_curve(double df_one_year,
                                     std::optional<std::vector<std::string>> labels = {},
                                     DayCounter day_counter = DayCounter::Actual365) {
  // make returns a result and is dereferenced without a check, because these inputs are valid.
  auto c = DiscountTermStructure<Dual>::make({kT0, kT0 + 365}, {Dual(1.0), Dual(df_one_year)},
                                             day_counter, Interpolator::LogLinear, true);
  // with_pillar_labels consumes the curve and returns a new result, which is assigned back into c
  // before the final dereference.
  if (labels) c = std::move(*c).with_pillar_labels(*labels);
  return std::move(*c);
}

// Moves the curve behind an ADCurveElement pointer, the form from_curves takes for each part.
std::unique_ptr<core::ADCurveElement> boxed(DiscountTermStructure<Dual> c) {
  return std::make_unique<DiscountTermStructure<Dual>>(std::move(c));
}

// Starts forward recording on the calling thread's tape for its lifetime. Copying is deleted so
// that the stop runs once per start.
class Recording {
 public:
  Recording() { ad::Tape::start_recording_fwd(); }
  ~Recording() { ad::Tape::stop_recording_fwd(); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
};

// ---- Composite ----------------------------------------------------------------------------

TEST(CompositeCurve, ProductOfBaseAndSpreadWithBothDerivatives) {
  // Recording must be live before put_pillars_on_tape so that the pillars get tape nodes;
  // backward_to_mark needs those nodes.
  Recording recording;
  // from_curves takes the spread first and the base second, so 0.99 is the spread factor and 0.97
  // is the base factor.
  auto composite = CompositeTermStructure::from_curves(boxed(df_curve(0.99, {{"s0", "s1"}})),
                                                       boxed(df_curve(0.97, {{"b0", "b1"}})));
  composite.put_pillars_on_tape();
  // The product at one year is 0.97 * 0.99 = 0.9603.
  const Dual df = *composite.discount_factor(kT0 + 365);
  EXPECT_NEAR(df.value(), 0.9603, 1e-15);
  // After the sweep, each factor's adjoint is the other curve's factor. d/d(b1) is 0.99 and
  // d/d(s1) is 0.97.
  ASSERT_OK(df.backward_to_mark());
  const auto pillars = *composite.pillars();
  // The two base pillars come first, then the two spread pillars, so index 1 is b1 and index 3 is
  // s1.
  ASSERT_EQ(pillars.size(), 4u);
  EXPECT_EQ(pillars[1].first->text(), "b1");  // the base curve's pillars come first
  EXPECT_NEAR(pillars[1].second->adjoint()->val.val, 0.99, 1e-15);
  EXPECT_EQ(pillars[3].first->text(), "s1");
  EXPECT_NEAR(pillars[3].second->adjoint()->val.val, 0.97, 1e-15);
  EXPECT_NEAR(composite.discount_factor_from_time(1.0)->value(), 0.9603, 1e-15);
  EXPECT_EQ(composite.reference_date(), kT0);
  // The composite exposes no nodes and no matrix of its own.
  EXPECT_FALSE(composite.nodes());
  EXPECT_EQ(composite.ift_sensitivities(), nullptr);
}

TEST(CompositeCurve, ForwardRatesUseTheProductAndTheBaseDayCounter) {
  // The base uses Actual360 and the spread uses Actual365. The forward accrual must follow the
  // base.
  auto composite = CompositeTermStructure::from_curves(
      boxed(df_curve(0.99)), boxed(df_curve(0.97, {}, DayCounter::Actual360)));
  const Date start = kT0 + 100;
  const Date end = kT0 + 300;
  const double ps = composite.discount_factor(start)->value();
  const double pe = composite.discount_factor(end)->value();
  // 200 days over the base's 360-day basis gives tau = 0.5556.
  const double tau = 200.0 / 360.0;
  EXPECT_NEAR(composite.forward_rate(start, end, Compounding::Simple, Frequency::Annual)->value(),
              (ps / pe - 1.0) / tau, 1e-14);
  EXPECT_EQ(composite.day_counter(), DayCounter::Actual360);
  const auto p = [&](double t) { return composite.discount_factor_from_time(t)->value(); };
  // Equal start and end times widen the span to 1e-6 past t, the same rule the discount curve
  // follows.
  EXPECT_NEAR(composite.forward_rate_from_time(0.4, 0.4)->value(),
              (p(0.4) / p(0.4 + 1e-6) - 1.0) / 1e-6, 1e-9);
  // Reversed times are not refused. The span is -0.5 and the formula applies as is.
  EXPECT_NEAR(composite.forward_rate_from_time(0.8, 0.3)->value(), (p(0.8) / p(0.3) - 1.0) / -0.5,
              1e-14);
}

TEST(CompositeCurve, LabelsConcatenateBaseFirst) {
  struct Row {
    std::optional<std::vector<std::string>> base, spread;
    std::vector<std::string> expected;
  };
  // When neither part has labels, the composite still returns an empty list rather than none.
  const std::vector<Row> rows{
      {{{"b0", "b1"}}, std::nullopt, {"b0", "b1"}},
      {std::nullopt, std::nullopt, {}},  // empty, not none
      {{{"b0", "b1"}}, {{"s0", "s1"}}, {"b0", "b1", "s0", "s1"}},
      {std::nullopt, {{"s0", "s1"}}, {"s0", "s1"}},
  };
  // In each row the spread curve gets row.spread and the base curve gets row.base.
  for (const Row& row : rows) {
    auto composite = CompositeTermStructure::from_curves(boxed(df_curve(0.99, row.spread)),
                                                         boxed(df_curve(0.97, row.base)));
    const auto labels = composite.pillar_labels();
    // Labels and pillars both exist in every row, and the pillar count matches the label count.
    ASSERT_TRUE(labels);
    EXPECT_EQ(*labels, row.expected);
    ASSERT_TRUE(composite.pillars());
    EXPECT_EQ(composite.pillars()->size(), row.expected.size());
  }
}

TEST(CompositeCurve, PutsBaseThenSpreadEachByItsOwnRule) {
  // The spread curve is tied to one quote through a matrix; the base curve exposes its factors.
  auto spread = df_curve(0.99).with_pillar_values({Dual(0.01)});
  // Each builder step consumes the previous result, so the result is moved out and reassigned.
  spread = std::move(*spread).with_pillar_labels({"spread_quote"});
  // A row of -0.9 ties the spread's one-year factor to its single quote 0.01.
  spread = std::move(*spread).with_ift_sensitivities({{-0.9}});
  auto composite = CompositeTermStructure::from_curves(boxed(std::move(*spread)),
                                                       boxed(df_curve(0.97, {{"b0", "b1"}})));
  // Recording starts after building, because only put_pillars_on_tape records.
  Recording recording;
  composite.put_pillars_on_tape();
  const auto pillars = *composite.pillars();
  // There are three pillars: the base's two factors, then the spread's one quote.
  ASSERT_EQ(pillars.size(), 3u);
  const auto index = [](const Dual* x) { return x->node()->index; };
  // Tape indices show the base pillars recorded before the spread quote.
  EXPECT_LT(index(pillars[1].second), index(pillars[2].second));
  // The composite keeps its parts' matrices to itself.
  EXPECT_EQ(composite.ift_sensitivities(), nullptr);
  const Dual df = *composite.discount_factor_from_time(1.0);
  ASSERT_OK(df.backward_to_mark());
  // By the chain rule, the base factor 0.97 times the spread's -0.9 gives -0.873.
  EXPECT_NEAR(pillars[2].second->adjoint()->val.val, 0.97 * -0.9, 1e-15);
}

TEST(CompositeCurve, SpreadIsAskedFirstAndFailuresPassUnchanged) {
  // A one-pillar zero curve at 1% continuous with extrapolation on, used here only to supply its
  // own failure text.
  const auto zero = *ZeroRateTermStructure<double>::make(
      kT0, {kT0 + 365}, {0.01},
      RateDefinition(DayCounter::Actual365, Compounding::Continuous, Frequency::Annual),
      Interpolator::Linear, true);
  // With the zero curve as the spread, an early date fails with the zero curve's message. This
  // shows the spread is queried before the base.
  auto composite = CompositeTermStructure::from_curves(
      std::make_unique<ZeroRateTermStructure<Dual>>(zero.to_dual()), boxed(df_curve(0.97)));
  EXPECT_ERR(composite.discount_factor(kT0 - 1), InvalidValueErr,
             "Zero curve time must be finite and non-negative");
  // Swapped roles: now the discount curve is the spread, so its date message comes back unchanged.
  auto reversed = CompositeTermStructure::from_curves(
      boxed(df_curve(0.97)), std::make_unique<ZeroRateTermStructure<Dual>>(zero.to_dual()));
  EXPECT_ERR(reversed.discount_factor(kT0 - 1), InvalidValueErr,
             "Date needs to be greater than reference date");
  // Negative times likewise return the spread curve's message.
  EXPECT_ERR(reversed.discount_factor_from_time(-1.0), InvalidValueErr,
             "Time must be non-negative");
}

TEST(CompositeCurve, CloneIsIndependent) {
  Recording recording;
  auto composite = CompositeTermStructure::from_curves(boxed(df_curve(0.99, {{"s0", "s1"}})),
                                                       boxed(df_curve(0.97, {{"b0", "b1"}})));
  composite.put_pillars_on_tape();
  // clone_curve returns a result holding a new boxed curve.
  auto copy = composite.clone_curve();
  ASSERT_OK(copy);
  // Keeps the original's b1 node to check that putting the copy leaves it in place.
  const ad::TapeNode* before = (*composite.pillars())[1].second->node();
  (*copy)->put_pillars_on_tape();
  EXPECT_EQ((*composite.pillars())[1].second->node(), before);
  EXPECT_NEAR((*copy)->discount_factor(kT0 + 365)->value(), 0.9603, 1e-15);
  // Labels are carried over in the same base-first order.
  EXPECT_EQ(*(*copy)->pillar_labels(), (std::vector<std::string>{"b0", "b1", "s0", "s1"}));
}

// ---- Primal view --------------------------------------------------------------------------

TEST(PrimalCurve, ValuesAndFailuresOfTheViewedCurve) {
  const auto ad_curve = df_curve(0.95);
  // The view reads the AD curve and returns plain doubles that equal the AD values exactly.
  const PrimalCurve primal(ad_curve);
  EXPECT_EQ(primal.reference_date(), kT0);
  EXPECT_EQ(primal.day_counter(), DayCounter::Actual365);
  // A time of 2.5 lies beyond the last pillar and is read by extrapolation.
  for (double t : {0.0, 0.5, 1.0, 2.5}) {
    EXPECT_EQ(*primal.discount_factor_from_time(t), ad_curve.discount_factor_from_time(t)->value());
  }
  EXPECT_EQ(*primal.discount_factor(kT0 + 200), ad_curve.discount_factor(kT0 + 200)->value());
  EXPECT_EQ(
      *primal.forward_rate(kT0 + 10, kT0 + 200, Compounding::Continuous, Frequency::Annual),
      ad_curve.forward_rate(kT0 + 10, kT0 + 200, Compounding::Continuous, Frequency::Annual)
          ->value());
  EXPECT_EQ(*primal.forward_rate_from_time(0.2, 0.9),
            ad_curve.forward_rate_from_time(0.2, 0.9)->value());
  // Failures pass through with the viewed curve's own text.
  EXPECT_ERR(primal.discount_factor(kT0 - 1), InvalidValueErr,
             "Date needs to be greater than reference date");
  EXPECT_ERR(primal.forward_rate_from_time(-1, 1), InvalidValueErr, "Time must be non-negative");
  // Nodes are (date, plain factor) pairs.
  const auto nodes = *primal.nodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1], (std::pair{kT0 + 365, 0.95}));
  // A composite has no nodes: none passes through.
  const auto composite =
      CompositeTermStructure::from_curves(boxed(df_curve(0.99)), boxed(df_curve(0.97)));
  // The composite's nodes are none, so the view's nodes are none too.
  EXPECT_FALSE(PrimalCurve(composite).nodes());
}

// ---- Tenor pillars ------------------------------------------------------------------------

constexpr RateDefinition kContinuous{DayCounter::Actual365, Compounding::Continuous,
                                     Frequency::Annual};

// The 6-month and 1-year tenors are advanced from kT0 by the calendar into pillar dates.
TEST(TenorBasedZeroCurve, PillarDatesFromTenors) {
  auto curve = TenorBasedZeroRateTermStructure::make(
      kT0, {Period(6, TimeUnit::Months), Period(1, TimeUnit::Years)}, {0.02, 0.03}, kContinuous,
      Interpolator::Linear, true);
  ASSERT_OK(curve);
  EXPECT_EQ(curve->curve().dates(),
            (std::vector<Date>{Date::from_ymd(2025, 7, 1), Date::from_ymd(2026, 1, 1)}));
  EXPECT_EQ(curve->tenors().size(), 2u);
  // Reads delegate to the underlying zero curve, whose answers match exactly.
  EXPECT_EQ(*curve->discount_factor_from_time(1.0), *curve->curve().discount_factor_from_time(1.0));
  // At 3% continuous over one year, the factor is exp(-0.03).
  EXPECT_NEAR(*curve->discount_factor(Date::from_ymd(2026, 1, 1)), std::exp(-0.03), 1e-16);
  // 365/365 is exactly 1.0, which falls on the second pillar, so the rate matches exactly.
  EXPECT_EQ(*curve->zero_rate_from_time(365.0 / 365.0), 0.03);
  EXPECT_EQ(curve->nodes()->size(), 2u);

  // Tenors that do not increase are rejected, not sorted.
  auto decreasing = TenorBasedZeroRateTermStructure::make(
      kT0, {Period(1, TimeUnit::Years), Period(6, TimeUnit::Months)}, {0.02, 0.03}, kContinuous,
      Interpolator::Linear, true);
  EXPECT_ERR(decreasing, InvalidValueErr,
             "Zero curve dates must increase strictly from the reference date");

  // A zero-day tenor puts a pillar on the reference date, at time 0.
  auto zero_tenor = TenorBasedZeroRateTermStructure::make(
      kT0, {Period(0, TimeUnit::Days), Period(1, TimeUnit::Years)}, {0.02, 0.03}, kContinuous,
      Interpolator::Linear, true);
  ASSERT_OK(zero_tenor);
  EXPECT_EQ(zero_tenor->curve().times().front(), 0.0);

  // A million years runs past the supported dates, so advancing the date fails.
  auto beyond = TenorBasedZeroRateTermStructure::make(
      kT0, {Period(1000000, TimeUnit::Years)}, {0.02}, kContinuous, Interpolator::Linear, true);
  EXPECT_ERR(beyond, InvalidValueErr, "Date advancement is outside the supported date range");
}

}  // namespace
}  // namespace kestrix::rates
