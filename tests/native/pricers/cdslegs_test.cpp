// The CDS legs: which periods still run on a reference date, the legs on plain numbers against a
// one-period closed form, on AD numbers through curve lookups (reverse sweep against finite
// differences, and one node per leg against the step-by-step record and by the gradient check on
// both recording paths), and a failing lookup passed on.
#include "pricers/credit/cdslegs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ad/scalar.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "support/gradient.hpp"
#include "support/result.hpp"

namespace kestrix::pricers {
namespace {

using ad::Dual;
using time::Date;
using time::DayCounter;

const Date kRef = Date::from_ymd(2024, 2, 1);
const std::vector<Date> kSchedule{Date::from_ymd(2023, 10, 15), Date::from_ymd(2024, 1, 15),
                                  Date::from_ymd(2024, 2, 1), Date::from_ymd(2024, 4, 15),
                                  Date::from_ymd(2024, 7, 15)};

TEST(CdsPeriods, KeepPeriodsEndingAfterTheReferenceDateWithFullAccruals) {
  const CdsPeriods p = cds_periods(kSchedule, kRef, DayCounter::Actual360);
  // The periods ending 2024-01-15 and on the reference date itself are gone; the one running
  // over the reference date accrues from its own start.
  EXPECT_EQ(p.end_dates,
            (std::vector<Date>{Date::from_ymd(2024, 4, 15), Date::from_ymd(2024, 7, 15)}));
  EXPECT_EQ(p.accruals, (std::vector<double>{74.0 / 360.0, 91.0 / 360.0}));
  EXPECT_TRUE(cds_periods(std::vector<Date>{kRef}, kRef, DayCounter::Actual360).end_dates.empty());
  EXPECT_TRUE(
      cds_periods(kSchedule, Date::from_ymd(2024, 7, 15), DayCounter::Actual360).end_dates.empty());
}

// One period: A = a P (Q + (Q0 - Q) / 2), D = P (Q0 - Q).
TEST(CdsLegs, OnePeriodOnPlainNumbers) {
  const CdsPeriods p{{Date::from_ymd(2025, 2, 1)}, {0.75}};
  auto legs = cds_legs<double>(
      p, 0.98, [](Date, std::size_t) { return 0.96; }, [](Date, std::size_t) { return 0.9; });
  ASSERT_OK(legs);
  EXPECT_DOUBLE_EQ(legs->risky_annuity, 0.75 * 0.96 * (0.9 + 0.5 * 0.08));
  EXPECT_DOUBLE_EQ(legs->default_leg, 0.96 * 0.08);
  // No periods: both legs vanish.
  auto none = cds_legs<double>(
      CdsPeriods{}, 1.0, [](Date, std::size_t) { return 1.0; },
      [](Date, std::size_t) { return 1.0; });
  EXPECT_EQ(none->risky_annuity, 0.0);
  EXPECT_EQ(none->default_leg, 0.0);
}

template <class Num>
rates::DiscountTermStructure<Num> curve(Num last, bool extrapolate = true) {
  return *rates::DiscountTermStructure<Num>::make({kRef, Date::from_ymd(2026, 2, 1)},
                                                  {Num(1.0), last}, DayCounter::Actual365,
                                                  math::Interpolator::LogLinear, extrapolate);
}

// The value s A - (1 - R) D of a CDS on a survival curve whose 2Y node is `survival`.
template <class Num>
utils::Result<Num> value(Num survival, const CdsPeriods& p) {
  const auto discount = curve<Num>(Num(0.94));
  const auto credit = curve<Num>(survival);
  KX_TRY(start, credit.discount_factor(Date::from_ymd(2024, 2, 1)));
  KX_TRY(legs, cds_legs<Num>(
                   p, start, [&](Date d, std::size_t) { return discount.discount_factor(d); },
                   [&](Date d, std::size_t) { return credit.discount_factor(d); }));
  return Num(0.01 * legs.risky_annuity - 0.6 * legs.default_leg);
}

TEST(CdsLegs, ReverseSweepThroughCurveLookups) {
  const CdsPeriods p = cds_periods(kSchedule, kRef, DayCounter::Actual360);
  const CdsPeriods longer =
      cds_periods(std::vector<Date>{kRef, Date::from_ymd(2024, 8, 1), Date::from_ymd(2025, 2, 1),
                                    Date::from_ymd(2026, 2, 1)},
                  kRef, DayCounter::Actual360);
  for (const CdsPeriods* periods : {&p, &longer}) {
    ad::Tape::start_recording_fwd();
    const Dual survival = ad::new_leaf<Dual>(0.93);
    auto v = value<Dual>(survival, *periods);
    ASSERT_OK(v);
    ASSERT_OK(v->backward_to_mark());
    const double adjoint = survival.adjoint()->val.val;
    ad::Tape::stop_recording_fwd();
    const double h = 1e-6;
    const double difference =
        (*value<double>(0.93 + h, *periods) - *value<double>(0.93 - h, *periods)) / (2 * h);
    EXPECT_NEAR(v->value(), *value<double>(0.93, *periods), 1e-15);
    EXPECT_NEAR(adjoint, difference, 1e-8);
  }
}

// The AD legs record one node per leg: the same value bits and adjoints as the legs recorded
// step by step, on a start survival and every period's discount and survival factor.
TEST(CdsLegs, OneNodePerLegMatchesTheArithmetic) {
  const CdsPeriods p = cds_periods(kSchedule, kRef, DayCounter::Actual360);
  const std::vector<double> discounts{0.99, 0.97}, survivals{0.985, 0.96};
  struct Run {
    double value;
    std::vector<double> adjoints;  // start survival, then (discount, survival) per period
  };
  const auto run = [&](bool one_node) {
    ad::Tape::start_recording_fwd();
    const Dual start = ad::new_leaf<Dual>(0.995);
    std::vector<Dual> d, q;
    for (std::size_t k = 0; k < discounts.size(); ++k) {
      d.push_back(ad::new_leaf<Dual>(discounts[k]));
      q.push_back(ad::new_leaf<Dual>(survivals[k]));
    }
    const auto at = [](const std::vector<Dual>& xs) {
      return [&xs](Date, std::size_t k) { return xs[k]; };
    };
    auto legs = one_node ? cds_legs<Dual>(p, start, at(d), at(q))
                         : detail::cds_legs_by_arithmetic<Dual>(p, start, at(d), at(q));
    EXPECT_OK(legs);
    const Dual v = 0.01 * legs->risky_annuity - 0.6 * legs->default_leg;
    EXPECT_OK(v.backward_to_mark());
    Run out{v.value(), {start.adjoint()->val.val}};
    for (std::size_t k = 0; k < d.size(); ++k) {
      out.adjoints.push_back(d[k].adjoint()->val.val);
      out.adjoints.push_back(q[k].adjoint()->val.val);
    }
    ad::Tape::stop_recording_fwd();
    return out;
  };
  const Run nodes = run(true);
  const Run steps = run(false);
  EXPECT_EQ(nodes.value, steps.value);
  ASSERT_EQ(nodes.adjoints.size(), steps.adjoints.size());
  for (std::size_t i = 0; i < nodes.adjoints.size(); ++i)
    EXPECT_NEAR(nodes.adjoints[i], steps.adjoints[i], 1e-15) << i;
}

// Each leg's one node as a formula of the start survival and every period's discount and
// survival factor (in that order), on both recording paths; seeded factors take the arithmetic,
// whose value it keeps to the bit.
TEST(CdsLegs, OneNodePerLegGradientMatchesFiniteDifferences) {
  const CdsPeriods p = cds_periods(kSchedule, kRef, DayCounter::Actual360);
  for (bool annuity : {true, false}) {
    SCOPED_TRACE(annuity ? "risky annuity" : "default leg");
    const auto leg = [&](const auto& x) {
      using Num = std::decay_t<decltype(x[0])>;
      const auto at = [&](std::size_t offset) {
        return [&x, offset](Date, std::size_t k) { return x[1 + 2 * k + offset]; };
      };
      auto legs = cds_legs<Num>(p, x[0], at(0), at(1));
      EXPECT_OK(legs);
      if (!legs) return Num(0.0);
      return annuity ? legs->risky_annuity : legs->default_leg;
    };
    test_support::expect_gradient(leg, {0.995, 0.99, 0.985, 0.97, 0.96},
                                  {.hand_partials = true, .max_nodes = 2});
  }
}

TEST(CdsLegs, FailingLookupIsReturned) {
  const CdsPeriods p =
      cds_periods(std::vector<Date>{kRef, Date::from_ymd(2026, 2, 1), Date::from_ymd(2027, 2, 1)},
                  kRef, DayCounter::Actual360);
  const auto short_curve = curve<double>(0.9, false);
  auto legs = cds_legs<double>(
      p, 1.0, [](Date, std::size_t) { return 1.0; },
      [&](Date d, std::size_t) { return short_curve.discount_factor(d); });
  EXPECT_ERR(legs, InterpolationErr,
             "Extrapolation is not enabled, and the provided value is outside the range.");
}

}  // namespace
}  // namespace kestrix::pricers
