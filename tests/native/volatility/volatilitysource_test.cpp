// Constant and piecewise-constant volatilities, read at and from the left of breakpoints, and the
// forward-variance bootstrap of Black term volatilities.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/result.hpp"
#include "volatility/volatilitysource.hpp"

namespace kestrix::volatility {
namespace {

// The same value comes back for any time, including negative times, and the from-left reading
// agrees with it.
TEST(ConstantVolatility, SameEverywhere) {
  const ConstantVolatility c(0.25);
  for (double t : {-1.0, 0.0, 3.0}) {
    EXPECT_EQ(*c.vol(t), 0.25);
    EXPECT_EQ(*c.vol_from_left(t), 0.25);
  }
}

TEST(PiecewiseConstantVolatility, ReadsAtAndBeforeBreakpoints) {
  // With a single breakpoint the value extends both before it and after it, so the schedule is
  // flat.
  auto one = PiecewiseConstantVolatility::make({{0.0, 0.2}});
  ASSERT_OK(one);
  for (double t : {-5.0, 0.0, 7.0}) EXPECT_EQ(*one->vol(t), 0.2);

  auto two = PiecewiseConstantVolatility::make({{0.0, 0.2}, {1.0, 0.3}, {2.0, 0.4}});
  ASSERT_OK(two);
  struct Row {
    double t, at, from_left;
  };
  // vol(t) takes the value of the last breakpoint at or before t, and the first value also covers
  // times before the first breakpoint. vol_from_left(t) takes the last breakpoint strictly before
  // t. At t = 1, vol gives 0.3 but vol_from_left still gives 0.2, and at t = 2 they give 0.4 and
  // 0.3.
  for (const Row& r : {Row{-1, 0.2, 0.2}, Row{0, 0.2, 0.2}, Row{0.5, 0.2, 0.2}, Row{1, 0.3, 0.2},
                       Row{1.5, 0.3, 0.3}, Row{2, 0.4, 0.3}, Row{10, 0.4, 0.4}}) {
    EXPECT_EQ(*two->vol(r.t), r.at) << r.t;
    EXPECT_EQ(*two->vol_from_left(r.t), r.from_left) << r.t;
  }
}

TEST(PiecewiseConstantVolatility, RefusesBadSchedules) {
  // An empty schedule has its own message. Equal times, decreasing times and a NaN time all fall
  // under the strictly-increasing message, since NaN fails every comparison.
  EXPECT_ERR(PiecewiseConstantVolatility::make({}), InvalidValueErr,
             "PiecewiseConstantVolatility: schedule cannot be empty");
  for (auto schedule : {PiecewiseConstantVolatility::Schedule{{0.0, 0.2}, {0.0, 0.3}},
                        PiecewiseConstantVolatility::Schedule{{1.0, 0.2}, {0.5, 0.3}},
                        PiecewiseConstantVolatility::Schedule{{0.0, 0.2}, {NAN, 0.3}}}) {
    auto r = PiecewiseConstantVolatility::make(schedule);
    EXPECT_ERR(r, InvalidValueErr,
               "PiecewiseConstantVolatility: schedule times must be strictly increasing");
  }
}

TEST(TermVolatilityBootstrap, ForwardVolatilitiesFromTotalVariances) {
  // Given out of order: sorted by time first.
  auto v = forward_volatilities_from_term_volatilities({{2.0, 0.25}, {1.0, 0.2}});
  ASSERT_OK(v);
  ASSERT_EQ(v->schedule().size(), 2u);
  EXPECT_EQ(v->schedule()[0], (std::pair{0.0, 0.2}));
  EXPECT_EQ(v->schedule()[1].first, 1.0);
  EXPECT_NEAR(v->schedule()[1].second, std::sqrt(0.25 * 0.25 * 2 - 0.2 * 0.2), 1e-15);
  EXPECT_NEAR(v->schedule()[1].second, 0.29155, 5e-6);
  // The total variance to each expiry is recovered.
  EXPECT_NEAR(0.2 * 0.2 * 1 + v->schedule()[1].second * v->schedule()[1].second * 1,
              0.25 * 0.25 * 2, 1e-15);

  // A flat total variance gives a zero forward volatility.
  auto flat = forward_volatilities_from_term_volatilities({{1.0, 0.2}, {4.0, 0.1}});
  ASSERT_OK(flat);
  EXPECT_EQ(flat->schedule()[1].second, 0.0);
}

TEST(TermVolatilityBootstrap, Refusals) {
  struct Row {
    const char* name;
    std::vector<std::pair<double, double>> points;
    const char* text;
  };
  // The negative-variance message gives the value at full double precision and the interval as
  // (start, end]. Duplicate expiries are found after sorting. An expiry at 0 collides with the
  // schedule's own start at 0. An empty list surfaces the error of
  // PiecewiseConstantVolatility::make, so the bootstrap passes through errors from building the
  // schedule.
  const Row rows[] = {
      // 0.2^2 * 2 - 0.3^2 in doubles, shown in full.
      {"decreasing variance",
       {{1.0, 0.3}, {2.0, 0.2}},
       "Negative forward variance -0.009999999999999981 on (1, 2]"},
      {"repeated expiry",
       {{1.0, 0.2}, {0.5, 0.2}, {1.0, 0.21}},
       "Duplicate calibration expiry at t = 1"},
      {"expiry at zero", {{0.0, 0.2}}, "Duplicate calibration expiry at t = 0"},
      {"no points", {}, "PiecewiseConstantVolatility: schedule cannot be empty"},
  };
  for (const Row& r : rows) {
    auto v = forward_volatilities_from_term_volatilities(r.points);
    EXPECT_ERR(v, InvalidValueErr, r.text) << r.name;
  }
}

}  // namespace
}  // namespace kestrix::volatility
