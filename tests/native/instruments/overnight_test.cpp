// Overnight coupons: daily periods, fixing dates and the compounded or averaged rate from a
// projection curve and published fixings, on both number types.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "ad/scalar.hpp"
#include "instrument_test_util.hpp"
#include "instruments/cashflows/floatingratecoupon.hpp"
#include "instruments/cashflows/overnightrate.hpp"
#include "support/result.hpp"

namespace kestrix::instruments {
namespace {

using ad::Dual;
using indices::MarketIndex;
using time::Date;
using time::DayCounter;

using testing::d;

// A flat 3 % continuously compounded curve counted Actual365 from 2024-01-02.
double flat_df(Date x) {
  return std::exp(-0.03 * DayCounter(DayCounter::Actual365).year_fraction(d(2024, 1, 2), x));
}
utils::Result<double> curve(Date x) { return flat_df(x); }
std::optional<double> no_fixing(Date) { return std::nullopt; }

template <class Num = double>
FloatingRateCoupon<Num> sofr(Date start, Date end, OvernightCouponConventions conventions,
                             double spread = 0.0, MarketIndex index = MarketIndex::SOFR) {
  FloatingRateCoupon<Num> coupon(index, 1.0, Num(spread), start, end, end);
  EXPECT_OK(coupon.set_overnight_conventions(conventions));
  return coupon;
}

struct RateRow {
  std::string name;
  Date start, end;
  OvernightCouponConventions conventions;
  double expected;
};

class OvernightRate : public ::testing::TestWithParam<RateRow> {};

// Expected values from an independent day-by-day implementation over the same curve, SOFR's
// calendar and Actual360, to 1e-12.
TEST_P(OvernightRate, FlatCurve) {
  const RateRow& row = GetParam();
  const auto coupon = sofr(row.start, row.end, row.conventions);
  const auto rate = coupon.overnight_rate_with_fixing_policy(d(2024, 1, 2), true, curve, no_fixing);
  ASSERT_OK(rate);
  EXPECT_NEAR(*rate, row.expected, 1e-12);
  // The plain form reads past fixings before its valuation date, here none.
  EXPECT_EQ(*coupon.overnight_rate(d(2024, 1, 2), no_fixing, curve), *rate);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OvernightRate,
    ::testing::Values(
        RateRow{"Shortcut", d(2024, 3, 1), d(2024, 6, 3), {}, 0.029703638905466},
        // compound_spread_daily with no spread takes the daily loop and gives the same rate.
        RateRow{"DailyLoop",
                d(2024, 3, 1),
                d(2024, 6, 3),
                {.compound_spread_daily = true},
                0.029703638905466},
        RateRow{"Lookback2", d(2024, 3, 1), d(2024, 6, 3), {.lookback_days = 2}, 0.029702752632849},
        RateRow{"Lookback2Shift",
                d(2024, 3, 1),
                d(2024, 6, 3),
                {.lookback_days = 2, .observation_shift = true},
                0.029701194500805},
        RateRow{"Lockout2", d(2024, 3, 1), d(2024, 6, 3), {.lockout_days = 2}, 0.029703560697939},
        RateRow{"Simple",
                d(2024, 3, 1),
                d(2024, 6, 3),
                {.averaging = OvernightAveraging::Simple},
                0.029591499121885},
        RateRow{"HolidayStart", d(2024, 5, 27), d(2024, 8, 27), {}, 0.029701234455746}),
    [](const auto& info) { return info.param.name; });

TEST(OvernightPeriods, HolidayStartLockoutAndFixingDates) {
  // 2024-05-27 is Memorial Day: the first period starts on Friday 05-24, weighted from 05-27.
  const auto holiday = sofr(d(2024, 5, 27), d(2024, 6, 7), {});
  const auto periods = *holiday.overnight_periods();
  ASSERT_EQ(periods.size(), 9u);
  EXPECT_EQ(periods[0].fixing_date, d(2024, 5, 24));
  EXPECT_EQ(periods[0].observation_end_date, d(2024, 5, 28));
  EXPECT_DOUBLE_EQ(periods[0].year_fraction, 1 / 360.0);

  // Ten periods, lockout 2: the last two repeat the eighth observation, listed once.
  const auto locked = sofr(d(2024, 3, 4), d(2024, 3, 18), {.lockout_days = 2});
  ASSERT_EQ(locked.overnight_periods()->size(), 10u);
  const auto dates = *locked.overnight_fixing_dates(d(2024, 4, 1));
  ASSERT_EQ(dates.size(), 8u);
  EXPECT_EQ(dates.back(), d(2024, 3, 13));

  // Lookback 2 lists dates before the accrual start; nothing on or before the first fixing date.
  const auto lookback = sofr(d(2024, 3, 4), d(2024, 3, 18), {.lookback_days = 2});
  EXPECT_EQ(*lookback.overnight_fixing_dates(d(2024, 3, 1)), (std::vector<Date>{d(2024, 2, 29)}));
  EXPECT_TRUE(lookback.overnight_fixing_dates(d(2024, 2, 29))->empty());
  EXPECT_TRUE(lookback.overnight_fixing_dates(d(2023, 1, 1))->empty());
}

TEST(OvernightPeriods, HolidayStartListsTheFixingBeforeIt) {
  // Evaluated on Saturday 05-25, between the first fixing (05-24) and the accrual start (05-27):
  // the stored fixing is listed and used.
  const auto coupon = sofr(d(2024, 5, 27), d(2024, 6, 7), {});
  EXPECT_EQ(*coupon.overnight_fixing_dates(d(2024, 5, 25)), (std::vector<Date>{d(2024, 5, 24)}));
  const auto fixing = [](Date x) -> std::optional<double> {
    return x == d(2024, 5, 24) ? std::optional<double>(0.05) : std::nullopt;
  };
  EXPECT_OK(coupon.overnight_rate_with_fixing_policy(d(2024, 5, 25), true, curve, fixing));
}

// Ends on holidays (Memorial Day, Independence Day): the partial observations at the ends are
// compounded apart and the business days between telescope, as the daily loop (which a daily
// spread of zero forces) compounds them one by one.
TEST(OvernightRate, HolidayEndsAgreeWithTheDailyLoop) {
  for (const auto& [start, end] : {std::pair{d(2024, 5, 27), d(2024, 7, 4)},
                                   std::pair{d(2024, 6, 3), d(2024, 7, 4)},
                                   std::pair{d(2024, 5, 27), d(2024, 6, 28)}}) {
    const auto fast = sofr(start, end, {}).overnight_rate_with_fixing_policy(
        d(2024, 1, 2), true, curve, no_fixing);
    const auto daily =
        sofr(start, end, {.compound_spread_daily = true})
            .overnight_rate_with_fixing_policy(d(2024, 1, 2), true, curve, no_fixing);
    ASSERT_OK(fast);
    ASSERT_OK(daily);
    EXPECT_NEAR(*fast, *daily, 1e-14) << start.to_string() << " " << end.to_string();
  }
}

TEST(OvernightRate, Failures) {
  const FloatingRateCoupon<double> plain(MarketIndex::SOFR, 1.0, 0.0, d(2024, 3, 1), d(2024, 6, 3),
                                         d(2024, 6, 3));
  EXPECT_ERR(plain.overnight_rate_with_fixing_policy(d(2024, 1, 2), false, curve, no_fixing),
             InvalidValueErr, "Not an overnight coupon");
  EXPECT_ERR(plain.overnight_fixing_dates(d(2024, 4, 1)), InvalidValueErr,
             "Not an overnight coupon");
  const auto empty = sofr(d(2024, 3, 1), d(2024, 3, 1), {});
  EXPECT_ERR(empty.overnight_rate_with_fixing_policy(d(2024, 1, 2), false, curve, no_fixing),
             InvalidValueErr, "Invalid overnight accrual period or lookback");
  const auto locked = sofr(d(2024, 3, 4), d(2024, 3, 18), {.lockout_days = 10});
  EXPECT_ERR(locked.overnight_rate_with_fixing_policy(d(2024, 1, 2), false, curve, no_fixing),
             InvalidValueErr, "Overnight lockout must be shorter than the coupon");
  // A weekend coupon has the one period from the Friday before: a lockout of one is too long.
  const auto weekend = sofr(d(2024, 3, 9), d(2024, 3, 10), {.lockout_days = 1});
  EXPECT_ERR(weekend.overnight_periods(), InvalidValueErr,
             "Overnight lockout must be shorter than the coupon");

  const auto running = sofr(d(2024, 3, 1), d(2024, 6, 3), {});
  const auto missing =
      running.overnight_rate_with_fixing_policy(d(2024, 3, 15), true, curve, no_fixing);
  EXPECT_ERR(missing, NotFoundErr, "Missing SOFR overnight fixing for 2024-03-01");
  // Without anchoring every day is projected; from the curve's start on when it starts later.
  EXPECT_NEAR(*running.overnight_rate_with_fixing_policy(d(2024, 3, 15), false, curve, no_fixing),
              0.029703638905466, 1e-12);
  const double from_start = (flat_df(d(2024, 3, 15)) / flat_df(d(2024, 6, 3)) - 1.0) * 360.0 / 80.0;
  EXPECT_NEAR(*running.overnight_rate_with_fixing_policy(d(2024, 3, 15), false, curve, no_fixing,
                                                         d(2024, 3, 15)),
              from_start, 1e-15);
  // A failing curve passes its error on.
  const auto broken = [](Date) -> utils::Result<double> {
    return std::unexpected(utils::KXError::not_found("curve"));
  };
  EXPECT_ERR(running.overnight_rate_with_fixing_policy(d(2024, 1, 2), false, broken, no_fixing),
             NotFoundErr, "curve");
}

TEST(OvernightRate, PublishedFixingsAndSpread) {
  const auto all = [](Date) -> std::optional<double> { return 0.05; };
  // Friday to Monday: one observation of three days; a simple quote comes back unchanged.
  const auto weekend = sofr(d(2024, 3, 1), d(2024, 3, 4), {});
  EXPECT_NEAR(*weekend.overnight_rate_with_fixing_policy(d(2024, 3, 5), true, curve, all), 0.05,
              1e-13);
  // A compounded quote (CDI, Business252) goes through its compound factor.
  auto cdi = sofr(d(2024, 3, 1), d(2024, 3, 4), {}, 0.0, MarketIndex::CDI);
  const double daily = (std::pow(1.05, 1 / 252.0) - 1.0) * 252.0;
  EXPECT_NEAR(*cdi.overnight_rate_with_fixing_policy(d(2024, 3, 5), true, curve, all), daily,
              1e-13);

  // Simple averaging ignores compound_spread_daily; compounding adds the spread in every factor.
  const auto simple =
      sofr(d(2024, 3, 1), d(2024, 6, 3), {.averaging = OvernightAveraging::Simple}, 0.01);
  const auto simple_daily =
      sofr(d(2024, 3, 1), d(2024, 6, 3),
           {.averaging = OvernightAveraging::Simple, .compound_spread_daily = true}, 0.01);
  EXPECT_EQ(
      *simple.overnight_rate_with_fixing_policy(d(2024, 1, 2), false, curve, no_fixing),
      *simple_daily.overnight_rate_with_fixing_policy(d(2024, 1, 2), false, curve, no_fixing));
  // Each daily factor is the curve's growth plus the spread's accrual: exp(3% d/365) + 1% d/360.
  // The two products of 64 factors differ in their last few dozen units of rounding.
  const auto compounded = sofr(d(2024, 3, 1), d(2024, 6, 3), {.compound_spread_daily = true}, 0.01);
  double product = 1.0;
  const auto periods = compounded.overnight_periods();
  ASSERT_OK(periods);
  for (const OvernightPeriod& p : *periods) {
    const double days = static_cast<double>(p.observation_end_date - p.fixing_date);
    product *= std::exp(0.03 * days / 365.0) + 0.01 * days / 360.0;
  }
  EXPECT_NEAR(*compounded.overnight_rate_with_fixing_policy(d(2024, 1, 2), false, curve, no_fixing),
              (product - 1.0) * 360.0 / 94.0 - 0.01, 1e-13);
}

TEST(OvernightRate, ThirtyDayCounterNeverDividesByZero) {
  // Thirty360 counts Thursday 05-30 to Friday 05-31 as zero days: that observation takes the
  // index's own day counter.
  auto coupon = sofr(d(2024, 5, 28), d(2024, 6, 4), {.compound_spread_daily = true});
  coupon.day_counter = DayCounter::Thirty360;
  const double rate =
      *coupon.overnight_rate_with_fixing_policy(d(2024, 1, 2), false, curve, no_fixing);
  // That observation weighs nothing; the other six days (one, one, three, one) compound the
  // curve's growth, over a coupon of six Thirty360 days.
  // The product of four factors near 1 carries a few units in its last place, times 60.
  EXPECT_NEAR(rate, (std::exp(0.03 * 6.0 / 365.0) - 1.0) * 360.0 / 6.0, 1e-13);
}

// The AD rate against bumped discount factors: each date's discount factor is an input.
TEST(OvernightRate, AdDerivativesMatchBumpedDiscountFactors) {
  for (const OvernightCouponConventions& conventions :
       {OvernightCouponConventions{},
        OvernightCouponConventions{.lookback_days = 2, .observation_shift = true},
        OvernightCouponConventions{.lockout_days = 2, .compound_spread_daily = true}}) {
    const Date start = d(2024, 3, 4);
    const Date end = d(2024, 3, 18);
    std::map<Date, double> bumps;
    auto plain_curve = [&](Date x) -> utils::Result<double> {
      auto it = bumps.find(x);
      return flat_df(x) + (it == bumps.end() ? 0.0 : it->second);
    };
    const auto coupon = sofr(start, end, conventions, 0.001);
    const double base =
        *coupon.overnight_rate_with_fixing_policy(d(2024, 1, 2), false, plain_curve, no_fixing);

    ad::Tape::start_recording_fwd();
    std::map<Date, Dual> leaves;
    auto dual_curve = [&](Date x) -> utils::Result<Dual> {
      auto it = leaves.find(x);
      if (it == leaves.end()) it = leaves.emplace(x, Dual::new_leaf(flat_df(x))).first;
      return it->second;
    };
    const auto ad_coupon = sofr<Dual>(start, end, conventions, 0.001);
    const Dual rate =
        *ad_coupon.overnight_rate_with_fixing_policy(d(2024, 1, 2), false, dual_curve, no_fixing);
    EXPECT_NEAR(rate.value(), base, 1e-15);
    ASSERT_OK(rate.backward_to_mark());
    ASSERT_FALSE(leaves.empty());
    for (const auto& [date, leaf] : leaves) {
      const double h = 1e-7;
      bumps = {{date, h}};
      const double up =
          *coupon.overnight_rate_with_fixing_policy(d(2024, 1, 2), false, plain_curve, no_fixing);
      bumps = {{date, -h}};
      const double down =
          *coupon.overnight_rate_with_fixing_policy(d(2024, 1, 2), false, plain_curve, no_fixing);
      bumps.clear();
      EXPECT_NEAR(leaf.adjoint()->val.val, (up - down) / (2 * h), 1e-5) << date.to_string();
    }
    ad::Tape::stop_recording_fwd();
  }
}

}  // namespace
}  // namespace kestrix::instruments
