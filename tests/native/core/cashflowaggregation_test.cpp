// Gross cashflow folding: which rows merge, the equivalent notional, rate and spread, the output
// order and the failures.
#include "core/cashflowaggregation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace kestrix::core {
namespace {

using currencies::Currency;
using indices::MarketIndex;
using time::Date;
using Named = CashflowKind::Named;

// Every helper-built row uses these dates, so two rows differ only in the fields a test changes
// after building them.
const Date kStart = Date::from_ymd(2025, 1, 15);
const Date kEnd = Date::from_ymd(2025, 4, 15);  // 90 days: 0.25 on Actual360
const Date kPay = Date::from_ymd(2025, 4, 17);

CouponDetails fixed(double notional, double rate) {
  CouponDetails d;
  d.accrual_start = kStart;
  d.accrual_end = kEnd;
  d.notional = notional;
  d.rate = rate;
  d.day_counter = time::DayCounter::Actual360;
  return d;
}

CouponDetails floating(double notional, double spread) {
  CouponDetails d = fixed(notional, 0.0);
  // Floating details carry no rate, so the merged floating coupon checked at the rate assertion in
  // the spread test has none either.
  d.rate.reset();
  return std::move(d).with_floating_rate(MarketIndex::SOFR, spread);
}

// A coupon row whose amount is notional x rate x 0.25.
void add_fixed(CashflowsTable& t, double notional, double rate, std::size_t leg = 0,
               Currency ccy = Currency::USD) {
  // The 0.25 accrual period matches the amount formula; for example, a notional of 100 at 0.02
  // gives an amount of 0.5.
  t.add_cashflow(kPay, Named::FixedRateCoupon, notional * rate * 0.25, std::nullopt, 0.25, ccy,
                 std::nullopt, std::nullopt, leg);
  // This attaches details to the row just added, so it must follow add_cashflow.
  t.set_last_coupon_details(fixed(notional, rate));
}

void add_floating(CashflowsTable& t, double notional, double spread, std::optional<double> fixing) {
  // A missing fixing still yields a finite amount by using 0.03. For example, 100 with a spread of
  // 0.01 and a fixing of 0.03 gives 100 x 0.04 x 0.25 = 1.0.
  t.add_cashflow(kPay, Named::FloatingRateCoupon,
                 notional * (fixing.value_or(0.03) + spread) * 0.25, fixing, 0.25, Currency::USD,
                 std::nullopt, std::nullopt, 0);
  t.set_last_coupon_details(floating(notional, spread));
}

// These rows get no coupon details and a zero accrual period, so even coupon kinds added here
// never merge.
void add_plain(CashflowsTable& t, CashflowKind kind, double amount, Date pay = kPay,
               Currency ccy = Currency::USD, std::size_t leg = 0) {
  t.add_cashflow(pay, std::move(kind), amount, std::nullopt, 0.0, ccy, std::nullopt, std::nullopt,
                 leg);
}

// Feeds every table, in order, into one aggregator and checks each step. The aggregator is
// consumed by into_cashflows_table.
CashflowsTable fold(const std::vector<CashflowsTable>& tables) {
  GrossCashflowAggregator aggregator;
  for (const CashflowsTable& t : tables) {
    auto folded = aggregator.accumulate_cashflows(t);
    EXPECT_OK(folded);
  }
  auto out = std::move(aggregator).into_cashflows_table();
  EXPECT_OK(out);
  // An empty table on failure lets the caller's size assertion fail instead of dereferencing an
  // error.
  return out ? std::move(*out) : CashflowsTable{};
}

TEST(GrossCashflowAggregator, SameFixedCouponMergesAtTheEquivalentRate) {
  CashflowsTable a;
  CashflowsTable b;
  // Same identity, different notional and rate: the amounts are 0.5 and 3.0.
  add_fixed(a, 100, 0.02);
  add_fixed(b, 300, 0.04);
  const CashflowsTable out = fold({a, b});
  ASSERT_EQ(out.size(), 1U);
  EXPECT_DOUBLE_EQ(out.amount[0], 3.5);  // 0.5 + 3.0
  ASSERT_TRUE(out.coupon_details[0]);
  // Notionals add: 100 + 300.
  EXPECT_EQ(out.coupon_details[0]->notional, 400);
  // 3.5 / (400 x 0.25): the notional-weighted rate.
  EXPECT_NEAR(*out.coupon_details[0]->rate, 0.035, 1e-15);
  EXPECT_EQ(out.accrual_period[0], 0.25);
}

TEST(GrossCashflowAggregator, PaysAreNeverNettedAgainstReceives) {
  CashflowsTable t;
  add_fixed(t, 100, 0.02);
  // Same terms with the opposite sign, amount -0.5, form their own group.
  add_fixed(t, -100, 0.02);
  const CashflowsTable out = fold({t});
  ASSERT_EQ(out.size(), 2U);
  EXPECT_EQ(out.coupon_details[0]->notional, 100);
  EXPECT_EQ(out.coupon_details[1]->notional, -100);
  // The paying rate is recomputed the same way: -0.5 / (-100 x 0.25) = 0.02.
  EXPECT_NEAR(*out.coupon_details[1]->rate, 0.02, 1e-16);

  // Plain flows split by the sign of the amount, -0.0 paying.
  CashflowsTable plain;
  add_plain(plain, Named::Redemption, 0.0);
  add_plain(plain, Named::Redemption, -0.0);
  add_plain(plain, Named::Redemption, -5.0);
  const CashflowsTable split = fold({plain});
  // The -0.0 row joins the -5.0 row, leaving 0.0 alone as the receiving row.
  ASSERT_EQ(split.size(), 2U);
  EXPECT_EQ(split.amount[1], -5.0);
}

TEST(GrossCashflowAggregator, PlainFlowsMergeAndCouponsWithoutDetailsNever) {
  CashflowsTable a;
  add_plain(a, Named::Redemption, 100);
  add_plain(a, Named::FixedRateCoupon, 1.0);
  CashflowsTable b;
  add_plain(b, Named::Redemption, 250);
  add_plain(b, Named::FixedRateCoupon, 2.0);
  // The two fee rows are equal in every field, yet the expectations below show they stay separate.
  add_plain(b, CashflowKind::other("Fee"), 3.0);
  add_plain(b, CashflowKind::other("Fee"), 4.0);
  add_plain(b, Named::Capital, 7.0);
  add_plain(b, Named::Capital, 8.0);
  const CashflowsTable out = fold({a, b});
  ASSERT_EQ(out.size(), 6U);
  // Coupons without details, then the merged redemption, the merged capital, then the unmerged
  // fees.
  EXPECT_EQ(out.cashflow_type[0], CashflowKind(Named::FixedRateCoupon));
  EXPECT_EQ(out.amount[0], 1.0);
  EXPECT_EQ(out.amount[1], 2.0);
  EXPECT_EQ(out.cashflow_type[2], CashflowKind(Named::Redemption));
  EXPECT_EQ(out.amount[2], 350);
  EXPECT_EQ(out.cashflow_type[3], CashflowKind(Named::Capital));
  EXPECT_EQ(out.amount[3], 15.0);
  EXPECT_EQ(out.amount[4], 3.0);
  EXPECT_EQ(out.amount[5], 4.0);
  // No output row has details, not even the merged redemption and capital rows.
  for (const auto& d : out.coupon_details) EXPECT_FALSE(d);
}

// Rows that differ in one identity field stay apart.
struct ApartRow {
  // Used as the instantiated test's name suffix.
  const char* name;
  // Mutates the second of two otherwise identical fixed coupons.
  void (*change)(CashflowsTable&);
};

class KeptApart : public ::testing::TestWithParam<ApartRow> {};

TEST_P(KeptApart, OneDifferingFieldKeepsTwoRows) {
  CashflowsTable t;
  add_fixed(t, 100, 0.02);
  add_fixed(t, 100, 0.02);
  GetParam().change(t);
  // Unchanged, the pair would merge into one row, as in the first fixed-coupon test.
  EXPECT_EQ(fold({t}).size(), 2U);
}

// Each entry changes exactly one identity field; AccrualPeriodBits shows the comparison is exact,
// since a one-ulp difference already keeps rows apart.
const ApartRow kApart[] = {
    {"Leg", [](CashflowsTable& t) { t.leg_index[1] = 1; }},
    {"Currency", [](CashflowsTable& t) { t.currency[1] = Currency::EUR; }},
    {"PaymentDate", [](CashflowsTable& t) { t.payment_date[1] = kPay + 1; }},
    {"AccrualPeriodBits",
     [](CashflowsTable& t) { t.accrual_period[1] = std::nextafter(0.25, 1.0); }},
    {"Fixing", [](CashflowsTable& t) { t.fixing[1] = 0.03; }},
    {"CapletStrike", [](CashflowsTable& t) { t.caplet_strike[1] = 0.05; }},
    {"AccrualEnd", [](CashflowsTable& t) { t.coupon_details[1]->accrual_end = kEnd + 1; }},
    {"DayCounter",
     [](CashflowsTable& t) { t.coupon_details[1]->day_counter = time::DayCounter::Actual365; }},
    {"Kind",
     [](CashflowsTable& t) { t.cashflow_type[1] = CashflowKind::other("FixedRateCoupon2"); }},
    {"RateKeptOutsideFixedCoupons",
     [](CashflowsTable& t) {
       // For a kind other than a fixed coupon, the rate is kept in the identity rather than
       // recomputed, so differing rates split the rows.
       t.cashflow_type[0] = Named::Interest;
       t.cashflow_type[1] = Named::Interest;
       t.coupon_details[1]->rate = 0.03;
     }},
};

// Parameter names become test names, so they must stay unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Rows, KeptApart, ::testing::ValuesIn(kApart),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GrossCashflowAggregator, SimpleSpreadFloatingCouponsMergeAtTheEquivalentSpread) {
  CashflowsTable t;
  // The amounts are 100 x 0.04 x 0.25 = 1.0 and 300 x 0.05 x 0.25 = 3.75.
  add_floating(t, 100, 0.01, 0.03);
  add_floating(t, 300, 0.02, 0.03);
  const CashflowsTable out = fold({t});
  ASSERT_EQ(out.size(), 1U);
  // The shared fixing is part of the identity and passes through unchanged.
  EXPECT_EQ(out.fixing[0], 0.03);
  // (100 x 0.04 + 300 x 0.05) / 400 - 0.03 = 0.0175.
  EXPECT_NEAR(*out.coupon_details[0]->spread, 0.0175, 1e-15);
  EXPECT_FALSE(out.coupon_details[0]->rate);

  // A spread compounded daily is part of what the coupon is: no merge.
  CashflowsTable daily;
  add_floating(daily, 100, 0.01, 0.03);
  add_floating(daily, 300, 0.02, 0.03);
  // Set on both rows, so they differ only in notional and spread, as in the merged case above.
  for (auto& d : daily.coupon_details)
    d->overnight_conventions =
        instruments::OvernightCouponConventions{.compound_spread_daily = true};
  const CashflowsTable apart = fold({daily});
  ASSERT_EQ(apart.size(), 2U);
  // Unmerged rows keep their original spreads.
  EXPECT_EQ(apart.coupon_details[0]->spread, 0.01);
  EXPECT_EQ(apart.coupon_details[1]->spread, 0.02);
}

TEST(GrossCashflowAggregator, SingleFixedCouponKeepsItsRateToRounding) {
  CashflowsTable t;
  add_fixed(t, 1234567.89, 0.0437);
  const CashflowsTable out = fold({t});
  ASSERT_EQ(out.size(), 1U);
  // Even for a single row the rate is recomputed as amount / (notional x 0.25), which may differ
  // from the input in the last bit.
  EXPECT_NEAR(*out.coupon_details[0]->rate, 0.0437, 1e-16);
  EXPECT_EQ(out.coupon_details[0]->notional, 1234567.89);
}

TEST(GrossCashflowAggregator, ZeroNotionalTotalDropsTheDetails) {
  CashflowsTable t;
  // Rates differ, but a fixed coupon's rate is not in the identity, so both rows merge. The zero
  // notional total then leaves no denominator, and the details are dropped.
  add_fixed(t, 0.0, 0.02);
  add_fixed(t, 0.0, 0.03);
  const CashflowsTable out = fold({t});
  ASSERT_EQ(out.size(), 1U);
  EXPECT_FALSE(out.coupon_details[0]);
}

TEST(GrossCashflowAggregator, OutputOrder) {
  const Date early = Date::from_ymd(2025, 1, 10);
  CashflowsTable t;
  add_plain(t, CashflowKind::other("Fee"), 1, kPay, Currency::EUR);
  // "Fe" is a prefix of "Fee" and sorts before it.
  add_plain(t, CashflowKind::other("Fe"), 2, kPay, Currency::EUR);
  // The legs are inserted in reverse, so leg 0 coming first proves the order comes from sorting.
  add_plain(t, Named::Redemption, 3, kPay, Currency::EUR, 1);
  add_plain(t, Named::Redemption, 4, kPay, Currency::EUR, 0);
  // The fixed coupon sorts ahead of the EUR redemptions and fees, so named kinds precede other
  // kinds here.
  add_fixed(t, 100, 0.02, 2, Currency::EUR);  // amount 0.5
  add_plain(t, Named::Redemption, 6, kPay, Currency::AUD);
  // The earliest payment date comes first whatever its currency.
  add_plain(t, Named::Capital, 7, early, Currency::USD);
  add_plain(t, Named::ConstantAmount, 8, kPay, Currency::USD);
  add_plain(t, Named::ConstantAmount, 9, kPay, Currency::CHF);
  const CashflowsTable out = fold({t});
  // Date, then code text (AUD < CHF < EUR < USD, not the enumeration order), then kind, then leg.
  EXPECT_EQ(out.amount, (std::vector<double>{7, 6, 9, 0.5, 4, 3, 2, 1, 8}));
}

TEST(GrossCashflowAggregator, TablesInSameOrReversedOrderFoldAlike) {
  CashflowsTable forward;
  add_fixed(forward, 100, 0.02, 0);
  add_fixed(forward, 100, 0.02, 1);
  add_plain(forward, Named::Redemption, 100, kPay, Currency::USD, 1);
  CashflowsTable backward;
  add_plain(backward, Named::Redemption, 50, kPay, Currency::USD, 1);
  add_fixed(backward, 300, 0.04, 1);
  add_fixed(backward, 300, 0.04, 0);
  // Forward appears three times. Per leg, the notional is 3 x 100 + 300 = 600 and the redemption
  // is 3 x 100 + 50 = 350.
  const CashflowsTable out = fold({forward, forward, backward, forward});
  ASSERT_EQ(out.size(), 3U);
  for (std::size_t leg = 0; leg < 2; ++leg) {
    EXPECT_EQ(out.leg_index[leg], leg);
    EXPECT_EQ(out.coupon_details[leg]->notional, 600);
    EXPECT_DOUBLE_EQ(out.amount[leg], 4.5);  // 3 x 0.5 + 3.0
  }
  // The redemption sorts after both coupons by kind, as in OutputOrder.
  EXPECT_EQ(out.amount[2], 350);
}

TEST(GrossCashflowAggregator, RowNumbersNeverResetBetweenTables) {
  CashflowsTable a;
  add_plain(a, Named::FloatingRateCoupon, 1.0);
  CashflowsTable b;
  add_plain(b, Named::FloatingRateCoupon, 1.0);
  GrossCashflowAggregator aggregator;
  // Detail-less coupons never merge, so rows from separate tables stay distinct groups.
  ASSERT_OK(aggregator.accumulate_cashflows(a));
  ASSERT_OK(aggregator.accumulate_cashflows(b));
  // An empty table adds neither rows nor groups.
  ASSERT_OK(aggregator.accumulate_cashflows(CashflowsTable{}));
  EXPECT_EQ(aggregator.compressor().rows_seen(), 2U);
  EXPECT_EQ(aggregator.compressor().groups().size(), 2U);
  // Folding no tables emits an empty table, not an error.
  EXPECT_EQ(fold({}).size(), 0U);
}

struct EmitFailureRow {
  const char* name;
  // Fills the table with rows that accumulate fine but cannot be emitted.
  void (*build)(CashflowsTable&);
  utils::ErrorKind kind;
  const char* message;
};

class EmitFailure : public ::testing::TestWithParam<EmitFailureRow> {};

TEST_P(EmitFailure, TableIsNotEmitted) {
  CashflowsTable t;
  GetParam().build(t);
  GrossCashflowAggregator aggregator;
  // These failures surface only at emission, never during accumulation.
  ASSERT_OK(aggregator.accumulate_cashflows(t));
  auto out = std::move(aggregator).into_cashflows_table();
  EXPECT_ERR(out, GetParam().kind, GetParam().message);
}

const EmitFailureRow kEmitFailures[] = {
    // Recomputed for every flagged group, merged or not.
    {"FloatingWithoutFixing", [](CashflowsTable& t) { add_floating(t, 100, 0.01, std::nullopt); },
     utils::ErrorKind::ValueNotSetErr, "Floating coupon fixing"},
    {"EmptyAccrual",
     [](CashflowsTable& t) {
       add_fixed(t, 100, 0.02);
       // Accrual end equal to start gives a zero-length accrual.
       t.coupon_details[0]->accrual_end = kStart;
     },
     utils::ErrorKind::InvalidValueErr, "Invalid equivalent coupon accrual or interest"},
    {"ReversedAccrualBeforeMissingFixing",
     [](CashflowsTable& t) {
       add_floating(t, 100, 0.01, std::nullopt);
       // This row has both faults; the expected message shows the accrual check runs before the
       // fixing check.
       t.coupon_details[0]->accrual_end = kStart - 1;
     },
     utils::ErrorKind::InvalidValueErr, "Invalid equivalent coupon accrual or interest"},
    {"TinyNotionalOverflowsTheRate",
     [](CashflowsTable& t) {
       // 1e-320 x 0.25 is subnormal, and 1e10 divided by it, about 4e330, overflows to infinity.
       add_fixed(t, 1e-320, 0.02);
       t.amount[0] = 1e10;
     },
     utils::ErrorKind::InvalidValueErr, "Invalid equivalent coupon accrual or interest"},
    {"HugeFixingMakesTheSpreadNonFinite",
     [](CashflowsTable& t) {
       // Notional x accrual is 1, so the rate is the amount itself and only the spread overflows.
       add_floating(t, 4, 0.0, -std::numeric_limits<double>::max());
       // The spread is 1.5e308 minus the negative maximum, about 3.3e308, which exceeds the
       // largest double.
       t.amount[0] = 1.5e308;
     },
     utils::ErrorKind::InvalidValueErr, "Nonfinite equivalent coupon spread"},
};

INSTANTIATE_TEST_SUITE_P(Rows, EmitFailure, ::testing::ValuesIn(kEmitFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GrossCashflowAggregator, NonFiniteAmountEndsTheFoldKeepingEarlierRows) {
  CashflowsTable t;
  add_plain(t, Named::Redemption, 100);
  add_plain(t, Named::Capital, std::numeric_limits<double>::infinity());
  add_plain(t, Named::Disbursement, 5);
  GrossCashflowAggregator aggregator;
  auto folded = aggregator.accumulate_cashflows(t);
  ASSERT_ERR(folded, InvalidValueErr, "Nonfinite aggregation result");
  // The first failure stops the fold. Redemption keeps its 100 and the capital group exists
  // without its amount, while the disbursement row is never reached.
  ASSERT_EQ(aggregator.compressor().groups().size(), 2U);
  EXPECT_EQ(aggregator.compressor().groups()[0].amount.total(), 100);
  EXPECT_EQ(aggregator.compressor().groups()[1].amount.total(), 0);

  CashflowsTable nan_notional;
  add_fixed(nan_notional, std::numeric_limits<double>::quiet_NaN(), 0.02);
  // The amount is reset to a finite value, so only the NaN notional fails, and it fails during
  // accumulation.
  nan_notional.amount[0] = 1.0;
  GrossCashflowAggregator other;
  EXPECT_ERR(other.accumulate_cashflows(nan_notional), InvalidValueErr,
             "Nonfinite aggregation result");
}

TEST(GrossCashflowAggregator, RefusesColumnsOfUnequalLength) {
  CashflowsTable t;
  add_plain(t, Named::Redemption, 100);
  // Only the currency column shrinks, leaving the columns unequal.
  t.currency.clear();
  GrossCashflowAggregator aggregator;
  auto folded = aggregator.accumulate_cashflows(t);
  EXPECT_ERR(folded, InvalidValueErr, "Cashflow table columns differ in length");
  // The table is rejected before any row is counted.
  EXPECT_EQ(aggregator.compressor().rows_seen(), 0U);
}

TEST(CashflowIdentity, HashAgreesWithEquality) {
  CashflowsTable t;
  add_fixed(t, 100, 0.02);
  // Both rows merge into a single group whose identity is checked below.
  add_fixed(t, 300, 0.04);
  GrossCashflowAggregator aggregator;
  ASSERT_OK(aggregator.accumulate_cashflows(t));
  const CashflowIdentity& id = aggregator.compressor().groups().at(0).identity;
  CashflowIdentity copy = id;
  EXPECT_EQ(copy, id);
  EXPECT_EQ(copy.hash(), id.hash());
  // The recomputed rate is left out of the identity.
  ASSERT_TRUE(id.coupon);
  EXPECT_FALSE(id.coupon->rate);
  // The row number belongs to the identity, so changing it breaks equality.
  copy.row_number = 1;
  EXPECT_NE(copy, id);
}

}  // namespace
}  // namespace kestrix::core
