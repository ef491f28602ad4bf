// The callable-bond step grid: step counts, payment placement, single calls, windows, the
// principal behind each call price, failures, and the AD form of the amounts.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ad/scalar.hpp"
#include "pricers/fixedincome/bondevents.hpp"
#include "support/result.hpp"

namespace kestrix::pricers {
namespace {

// A failure as "Kind: text".
using test_support::kind_text;

using instruments::CallScheduleEntry;
using time::Date;

const Date kSettle = Date::from_ymd(2025, 1, 15);  // Actual365: a year fraction is days / 365

instruments::Leg<ad::Dual> leg_with(const std::vector<std::pair<int, double>>& redemptions) {
  instruments::Leg<ad::Dual> leg;
  for (const auto& [days, amount] : redemptions)
    leg.cashflows.emplace_back(instruments::Redemption{amount, kSettle + days});
  return leg;
}

core::TimeGridConfiguration grid_settings(std::uint64_t per_year, std::uint64_t max_steps = 2048) {
  return core::TimeGridConfiguration{per_year, max_steps, time::DayCounter::Actual365};
}

CallScheduleEntry call_on(int days, double strike) {
  return {kSettle + days, std::nullopt, strike};
}
CallScheduleEntry window(int from, int to, double strike) {
  return {kSettle + from, kSettle + to, strike};
}

// A two-year bond: coupons of 5 after one and two years, 100 redeemed at two years; four steps
// a year give eight steps of a quarter.
const std::vector<ResolvedCashflow<double>> kTwoYear{
    {5.0, kSettle + 365}, {5.0, kSettle + 730}, {100.0, kSettle + 730}};
const auto kTwoYearLeg = leg_with({{730, 100.0}});

utils::Result<BondEventGrid<double>> two_year_grid(
    const std::vector<CallScheduleEntry>& calls,
    const instruments::Leg<ad::Dual>& leg = kTwoYearLeg,
    core::TimeGridConfiguration settings = grid_settings(4)) {
  return bond_event_grid<double>(leg, calls, kTwoYear, 100.0, kSettle, settings);
}

std::vector<std::optional<double>> calls_only(
    std::size_t size, const std::vector<std::pair<std::size_t, double>>& at) {
  std::vector<std::optional<double>> out(size);
  for (const auto& [step, price] : at) out[step] = price;
  return out;
}

TEST(BondEventGrid, StepCountAndPaymentPlacement) {
  // One payment 0.4 years out: ceil(48 × 0.4) = 20 steps of 0.02, the payment at the last.
  const std::vector<ResolvedCashflow<double>> one{{103.0, kSettle + 146}};
  auto g =
      bond_event_grid<double>(leg_with({{146, 100.0}}), {}, one, 100.0, kSettle, grid_settings(48));
  ASSERT_OK(g);
  EXPECT_EQ(g->steps, 20u);
  EXPECT_DOUBLE_EQ(g->horizon, 0.4);
  ASSERT_EQ(g->amounts.size(), 21u);
  EXPECT_EQ(g->amounts[20], 103.0);
  EXPECT_EQ(g->amounts[0], 0.0);
  EXPECT_EQ(g->call_prices, std::vector<std::optional<double>>(21));

  // Coupons and redemption of one date add up at that step.
  auto two = two_year_grid({});
  ASSERT_OK(two);
  EXPECT_EQ(two->steps, 8u);
  EXPECT_EQ(two->amounts, (std::vector<double>{0, 0, 0, 0, 5, 0, 0, 0, 105}));

  // Past max_steps the count is capped and the steps grow longer.
  auto capped = two_year_grid({}, kTwoYearLeg, grid_settings(4, 3));
  ASSERT_OK(capped);
  EXPECT_EQ(capped->steps, 3u);
  EXPECT_EQ(capped->amounts, (std::vector<double>{0, 0, 5, 105}));  // 1 year = step 1.5, rounded up

  // Two payments rounding to one step are summed there; none is ever placed at step 0.
  const std::vector<ResolvedCashflow<double>> close{
      {1.0, kSettle + 1}, {2.0, kSettle + 10}, {100.0, kSettle + 365}};
  auto early = bond_event_grid<double>(leg_with({{365, 100.0}}), {}, close, 100.0, kSettle,
                                       grid_settings(4));
  ASSERT_OK(early);
  EXPECT_EQ(early->amounts, (std::vector<double>{0, 3, 0, 0, 100}));
}

struct CallRow {
  std::string name;
  std::vector<CallScheduleEntry> calls;
  std::vector<std::pair<int, double>> redemptions;  // of the leg; empty: 100 at two years
  std::uint64_t max_steps;
  std::vector<std::pair<std::size_t, double>> prices;  // expected call prices by step
  std::string error;
};

class CallPlacementTest : public ::testing::TestWithParam<CallRow> {};

TEST_P(CallPlacementTest, Places) {
  const CallRow& row = GetParam();
  const auto leg = row.redemptions.empty() ? kTwoYearLeg : leg_with(row.redemptions);
  auto g = two_year_grid(row.calls, leg, grid_settings(4, row.max_steps));
  if (!row.error.empty()) {
    ASSERT_FALSE(g);
    EXPECT_EQ(kind_text(g.error()), row.error);
    return;
  }
  ASSERT_OK(g);
  EXPECT_EQ(g->call_prices, calls_only(g->steps + 1, row.prices));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CallPlacementTest,
    ::testing::Values(
        CallRow{"OnSettlementAtStepZero", {call_on(0, 101.0)}, {}, 2048, {{0, 101.0}}, ""},
        CallRow{"NearestStep", {call_on(200, 102.0)}, {}, 2048, {{2, 102.0}}, ""},
        // A call nearest the final step lands one step before it.
        CallRow{
            "NearLastPaymentAtStepNMinusOne", {call_on(725, 100.0)}, {}, 2048, {{7, 100.0}}, ""},
        CallRow{"PastCallIgnored", {call_on(-5, 99.0), window(-300, -1, 98.0)}, {}, 2048, {}, ""},
        CallRow{"LowerOfTwoAtOneStep",
                {call_on(180, 103.0), call_on(185, 101.5), call_on(190, 102.0)},
                {},
                2048,
                {{2, 101.5}},
                ""},
        // Strike per 100 units of the principal still outstanding after the call date.
        CallRow{"AmortisedPrincipal",
                {call_on(400, 100.0)},
                {{365, 40.0}, {730, 60.0}},
                2048,
                {{4, 60.0}},
                ""},
        CallRow{"WindowFromBeforeSettlement",
                {window(-100, 365, 100.0)},
                {},
                2048,
                {{0, 100.0}, {1, 100.0}, {2, 100.0}, {3, 100.0}, {4, 100.0}},
                ""},
        // Within a window each step uses the redemptions of later steps.
        CallRow{"WindowPrincipalSteps",
                {window(100, 700, 101.0)},
                {{365, 40.0}, {730, 60.0}},
                2048,
                {{2, 101.0}, {3, 101.0}, {4, 60.6}, {5, 60.6}, {6, 60.6}, {7, 60.6}},
                ""},
        // A redemption dated before settlement still counts at step 0 of a window (its step is
        // clamped to 1), but not for a single call on the settlement date, which compares dates.
        CallRow{"PastRedemptionInWindow",
                {window(0, 10, 100.0)},
                {{-10, 50.0}, {730, 100.0}},
                2048,
                {{0, 150.0}},
                ""},
        CallRow{"PastRedemptionSingleCall",
                {call_on(0, 100.0)},
                {{-10, 50.0}, {730, 100.0}},
                2048,
                {{0, 100.0}},
                ""},
        // With one step a single call after settlement is dropped; one on settlement and a
        // window covering it still apply at step 0.
        CallRow{"OneStepDropsLaterCall", {call_on(200, 100.0)}, {}, 1, {}, ""},
        CallRow{"OneStepKeepsSettlementCall",
                {call_on(0, 99.0), window(-10, 10, 98.0)},
                {},
                1,
                {{0, 98.0}},
                ""},
        CallRow{"NoPrincipalAfterLastRedemption",
                {call_on(600, 100.0)},
                {{365, 100.0}},
                2048,
                {},
                "InvalidValueErr: No principal remains at bond exercise step 7"},
        CallRow{"NoPrincipalInWindow",
                {window(300, 500, 100.0)},
                {{365, 100.0}},
                2048,
                {},
                "InvalidValueErr: No principal remains at bond exercise step 4"}),
    [](const auto& info) { return info.param.name; });

TEST(BondEventGrid, Failures) {
  auto none = bond_event_grid<double>(kTwoYearLeg, {}, {}, 100.0, kSettle, grid_settings(4));
  ASSERT_ERR(none, InvalidValueErr, "Bond has no remaining cashflows");
  const std::vector<ResolvedCashflow<double>> today{{100.0, kSettle}};
  auto flat = bond_event_grid<double>(kTwoYearLeg, {}, today, 100.0, kSettle, grid_settings(4));
  ASSERT_ERR(flat, InvalidValueErr, "Callable bond maturity must follow settlement");
  // A grid of 2^32 steps or more is refused before anything is allocated.
  const std::uint64_t huge = std::uint64_t{1} << 40;
  auto too_fine =
      bond_event_grid<double>(kTwoYearLeg, {}, kTwoYear, 100.0, kSettle, grid_settings(huge, huge));
  ASSERT_ERR(too_fine, InvalidValueErr, "Bond event grid step count exceeds u32");
  const std::uint64_t most = ~std::uint64_t{0};
  EXPECT_ERR(
      bond_event_grid<double>(kTwoYearLeg, {}, kTwoYear, 100.0, kSettle, grid_settings(most, most)),
      InvalidValueErr, "Bond event grid step count exceeds u32");
}

TEST(BondEventGrid, ADAmountsSumTheirPayments) {
  ad::Tape::start_recording_fwd();
  std::vector<ResolvedCashflow<ad::Dual>> payments;
  for (const auto& p : kTwoYear) payments.push_back({ad::Dual::new_leaf(p.amount), p.payment_date});
  auto g = bond_event_grid<ad::Dual>(kTwoYearLeg, {call_on(365, 100.0)}, payments, 100.0, kSettle,
                                     grid_settings(4));
  ad::Tape::stop_recording_fwd();
  ASSERT_OK(g);
  EXPECT_EQ(g->amounts[8].value(), 105.0);
  EXPECT_EQ(g->call_prices[4], 100.0);
  ASSERT_OK(g->amounts[8].backward_to_mark());
  EXPECT_EQ(payments[0].amount.adjoint()->val.val, 0.0);
  EXPECT_EQ(payments[1].amount.adjoint()->val.val, 1.0);
  EXPECT_EQ(payments[2].amount.adjoint()->val.val, 1.0);
}

TEST(CallPrincipal, RedemptionsStrictlyAfterTheDate) {
  const auto leg = leg_with({{365, 40.0}, {730, 60.0}});
  EXPECT_EQ(call_principal(leg, kSettle), 100.0);
  EXPECT_EQ(call_principal(leg, kSettle + 365), 60.0);
  EXPECT_EQ(call_principal(leg, kSettle + 730), 0.0);
  EXPECT_EQ(call_principal(instruments::Leg<ad::Dual>{}, kSettle), 0.0);
}

}  // namespace
}  // namespace kestrix::pricers
