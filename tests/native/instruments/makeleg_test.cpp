// The leg builder: every payment structure with its cashflow order and dates, the checks in
// their order, the notional schedules and coupon series.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "ad/scalar.hpp"
#include "instrument_test_util.hpp"
#include "core/makeinstrument.hpp"
#include "instruments/cashflows/makeleg.hpp"
#include "support/result.hpp"
#include "utils/format.hpp"

namespace kestrix::instruments {
namespace {

using ad::Dual;
using indices::MarketIndex;
using time::Date;
using time::DayCounter;
using testing::kNaN;

using testing::d;

// Compile-time check that both the plain and the AD form of the leg maker satisfy the
// core::MakeInstrument concept; if the maker loses a member the concept needs, this file stops
// compiling instead of a test failing.
static_assert(core::MakeInstrument<MakeLeg<double>> && core::MakeInstrument<MakeLeg<Dual>>);

// Builds a rate from a day counter, a compounding and an annual frequency. The `.value()` unwraps
// the Result, so every fixture below assumes these definitions are accepted.
rates::InterestRate<double> interest_rate(double r, rates::Compounding c = rates::Compounding::Simple,
                                 DayCounter dc = DayCounter::Thirty360) {
  return {r, rates::RateDefinition::make(dc, c, time::Frequency::Annual).value()};
}

// "D100@2020-01-15" for notional exchanges, "C2020-01-15>2021-01-15:100" for coupons (the kind
// letter F fixed, L floating, O option-embedded), joined by blanks.
template <class Num>
std::string describe(const Leg<Num>& leg) {
  // Entries are appended in the leg's own cashflow order, so the string also checks how the
  // builder orders exchanges and coupons.
  std::string out;
  for (const auto& cf : leg.cashflows) {
    // The blank goes only between entries, so a leg with no cashflows gives "" (the OtherEmpty row
    // relies on this).
    if (!out.empty()) out += ' ';
    // Each cashflow is viewed through its CashflowVariant base so that std::visit can dispatch on
    // the alternative it holds.
    std::visit(
        [&](const auto& c) {
          using C = std::remove_cvref_t<decltype(c)>;
          // Notional exchanges show their amount and payment date; a disbursement is D, a
          // redemption R.
          if constexpr (std::is_same_v<C, Disbursement> || std::is_same_v<C, Redemption>) {
            out += std::is_same_v<C, Disbursement> ? "D" : "R";
            out += utils::display(c.amount) + "@" + c.payment_date.to_string();
          } else if constexpr (requires { c.accrual_start_date; }) {
            // Only the fixed and floating coupon types get their own letters; every other coupon
            // type prints as O.
            out += std::is_same_v<C, FixedRateCoupon<Num>>      ? "F"
                   : std::is_same_v<C, FloatingRateCoupon<Num>> ? "L"
                                                                : "O";
            // The coupon's notional is printed, not its amount, so the rows check the notional
            // schedule, e.g. 100 then 50 under EqualRedemptions.
            out += c.accrual_start_date.to_string() + ">" + c.accrual_end_date.to_string() + ":" +
                   utils::display(c.notional);
          }
        },
        static_cast<const CashflowVariant<Num>&>(cf));
  }
  return out;
}

// A complete maker: 100 notional, 5 % simple Thirty360, two annual periods from 2020-01-15 to
// 2022-01-15, receive side. The structure and rate type vary per row.
MakeLeg<double> base(PaymentStructure structure, RateType type = RateType::Fixed) {
  MakeLeg<double> maker;
  maker.with_notional(100.0)
      .with_rate(interest_rate(0.05))
      .with_start_date(d(2020, 1, 15))
      .with_end_date(d(2022, 1, 15))
      .with_payment_frequency(time::Frequency::Annual)
      .with_side(core::Side::LongReceive)
      .with_currency(currencies::Currency::EUR)
      .with_rate_type(type)
      .with_payment_structure(structure)
      .with_asset_class(core::AssetClass::FixedIncome);
  // A floating leg also needs a spread and a forward index; fixed rows leave both unset. The 5 %
  // rate stays set on floating makers too.
  if (type == RateType::Floating)
    maker.with_spread(0.01).with_forward_index(MarketIndex::EURIBOR6m);
  return maker;
}

// One expected build. In coupon-paying rows first_date is the first coupon's end date (2021-01-15
// here), while Zero and Other rows expect the first exchange date.
struct LegRow {
  std::string name;
  MakeLeg<double> maker;
  std::string cashflows;
  Date first_date, last_date;
};

class Structures : public ::testing::TestWithParam<LegRow> {};

TEST_P(Structures, CashflowOrderAndDates) {
  const LegRow& row = GetParam();
  // build returns a Result; ASSERT_OK stops the test before the dereferences below when the build
  // failed.
  const auto leg = row.maker.build();
  ASSERT_OK(leg);
  EXPECT_EQ(describe(*leg), row.cashflows);
  EXPECT_EQ(leg->first_date, row.first_date);
  EXPECT_EQ(leg->last_date, row.last_date);
}

// An 18-month leg with annual payments, so one period is only half a year long. Which end it falls
// on depends on the structure's date rule: Bullet gives 2020-01-15>2021-01-15 and
// 2021-01-15>2021-07-15.
MakeLeg<double> stub(PaymentStructure structure) {
  auto maker = base(structure);
  maker.with_end_date(d(2021, 7, 15));
  return maker;
}

// Explicit exchange maps for the Other structure. std::map keeps the dates sorted, so the
// exchanges come out in date order.
MakeLeg<double> other(std::map<Date, double> disbursements, std::map<Date, double> redemptions) {
  auto maker = base(PaymentStructure::Other);
  maker.with_disbursements(std::move(disbursements)).with_redemptions(std::move(redemptions));
  return maker;
}

// The OtherEmpty row shows that empty maps build a leg with no cashflows and both dates at
// 1970-01-01. The OtherSumsCompareInAbsoluteValue row shows that a redemption of -100 balances a
// disbursement of 100.
INSTANTIATE_TEST_SUITE_P(
    Rows, Structures,
    ::testing::Values(
        LegRow{
            "Bullet", base(PaymentStructure::Bullet),
            "D100@2020-01-15 R100@2022-01-15 F2020-01-15>2021-01-15:100 F2021-01-15>2022-01-15:100",
            d(2021, 1, 15), d(2022, 1, 15)},
        LegRow{"EqualRedemptions", base(PaymentStructure::EqualRedemptions),
               "D100@2020-01-15 F2020-01-15>2021-01-15:100 F2021-01-15>2022-01-15:50 "
               "R50@2021-01-15 R50@2022-01-15",
               d(2021, 1, 15), d(2022, 1, 15)},
        LegRow{"Zero",
               [] {
                 auto m = base(PaymentStructure::Zero);
                 // Clearing the rate type still builds for Zero, which has no coupons. The
                 // RateType failure row shows that a Bullet leg does require it.
                 m.rate_type.reset();
                 return m;
               }(),
               "D100@2020-01-15 R100@2022-01-15", d(2020, 1, 15), d(2022, 1, 15)},
        // A Bullet leg defaults to the Forward rule (stub at the end), the others to Backward.
        LegRow{
            "BulletStubAtEnd", stub(PaymentStructure::Bullet),
            "D100@2020-01-15 R100@2021-07-15 F2020-01-15>2021-01-15:100 F2021-01-15>2021-07-15:100",
            d(2021, 1, 15), d(2021, 7, 15)},
        LegRow{"EqualRedemptionsStubAtStart", stub(PaymentStructure::EqualRedemptions),
               "D100@2020-01-15 F2020-01-15>2020-07-15:100 F2020-07-15>2021-07-15:50 "
               "R50@2020-07-15 R50@2021-07-15",
               d(2020, 7, 15), d(2021, 7, 15)},
        LegRow{
            "FloatingCapped",
            [] {
              auto m = base(PaymentStructure::Bullet, RateType::Floating);
              // A caplet strike on a floating leg turns each coupon into an option-embedded one
              // (letter O) with the same dates and notionals.
              m.with_caplet_strike(0.03);
              return m;
            }(),
            "D100@2020-01-15 R100@2022-01-15 O2020-01-15>2021-01-15:100 O2021-01-15>2022-01-15:100",
            d(2021, 1, 15), d(2022, 1, 15)},
        LegRow{"ZeroIgnoresFirstCouponDate",
               [] {
                 auto m = base(PaymentStructure::Zero);
                 // A first coupon date equal to the start date fails for Bullet (row
                 // FirstCouponOnStart) but is ignored here because a Zero leg has no coupons.
                 m.with_first_coupon_date(d(2020, 1, 15));
                 return m;
               }(),
               "D100@2020-01-15 R100@2022-01-15", d(2020, 1, 15), d(2022, 1, 15)},
        LegRow{"ZeroSingleDate",
               [] {
                 auto m = base(PaymentStructure::Zero);
                 // Start equal to end still gives a disbursement and a redemption on that one
                 // date. A Bullet leg with the same dates fails with "Dates must have at least two
                 // elements".
                 m.with_end_date(d(2020, 1, 15));
                 return m;
               }(),
               "D100@2020-01-15 R100@2020-01-15", d(2020, 1, 15), d(2020, 1, 15)},
        LegRow{"Other",
               other({{d(2020, 1, 1), 100.0}}, {{d(2021, 1, 1), 60.0}, {d(2022, 1, 1), 40.0}}),
               "D100@2020-01-01 R60@2021-01-01 R40@2022-01-01", d(2020, 1, 1), d(2022, 1, 1)},
        LegRow{"OtherSumsCompareInAbsoluteValue",
               other({{d(2020, 1, 1), 100.0}}, {{d(2021, 1, 1), -100.0}}),
               "D100@2020-01-01 R-100@2021-01-01", d(2020, 1, 1), d(2021, 1, 1)},
        LegRow{"OtherEmpty", other({}, {}), "", d(1970, 1, 1), d(1970, 1, 1)}),
    [](const auto& info) { return info.param.name; });

// One expected failure: the error kind and the exact message of the first check that fails.
struct ErrorRow {
  std::string name;
  MakeLeg<double> maker;
  utils::ErrorKind kind;
  std::string text;
};

class Failures : public ::testing::TestWithParam<ErrorRow> {};

// Each row breaks the input under test and also clears one that is checked later. Getting this
// row's message, and not the later one's, shows the checks run in this order.
TEST_P(Failures, FirstFailureInOrder) {
  const ErrorRow& row = GetParam();
  const MakeLeg<double> before = row.maker;
  const auto leg = row.maker.build();
  EXPECT_ERR(leg, row.kind, row.text);
}

// Applies f to a base maker so a row can reset fields or set wrong values in one expression.
template <class F>
MakeLeg<double> with(PaymentStructure structure, F f, RateType type = RateType::Fixed) {
  auto maker = base(structure, type);
  f(maker);
  return maker;
}

// The single message returned for any tenor left unresolved, whether a date tenor or a redemption
// tenor.
const std::string kUnresolved =
    "MakeLeg has unresolved date tenors. Supply the corresponding absolute dates or call "
    "maker.build_using(&context)";

// Rows follow the build's check order: tenors, then empty dates, then the inputs from structure to
// rate type, then the compatibility checks, dates, schedule, notional, rate, spread, index and
// coupon values, then the Other exchanges. InfiniteNotional uses Zero, so the finiteness check
// applies even without coupons. SpreadBeforeIndex clears both fields and gets Spread.
INSTANTIATE_TEST_SUITE_P(
    Rows, Failures,
    ::testing::Values(
        ErrorRow{"TenorBeforeEverything",
                 with(PaymentStructure::Bullet, [](auto& m) { m.with_start_tenor({1, time::TimeUnit::Years}); m.payment_structure.reset(); }),
                 utils::ErrorKind::UnresolvedProductErr, kUnresolved},
        ErrorRow{"RedemptionTenors",
                 with(PaymentStructure::Other, [](auto& m) { m.with_redemption_tenors({{{1, time::TimeUnit::Years}, 1.0}}); }),
                 utils::ErrorKind::UnresolvedProductErr, kUnresolved},
        ErrorRow{"EmptyDateBeforeStructure",
                 with(PaymentStructure::Bullet, [](auto& m) { m.with_end_date(Date::empty()); m.payment_structure.reset(); }),
                 utils::ErrorKind::InvalidValueErr, "MakeLeg dates must not be empty"},
        ErrorRow{"Structure", with(PaymentStructure::Bullet, [](auto& m) { m.payment_structure.reset(); m.side.reset(); }),
                 utils::ErrorKind::ValueNotSetErr, "Structure"},
        ErrorRow{"PaymentFrequency", with(PaymentStructure::Bullet, [](auto& m) { m.payment_frequency.reset(); m.side.reset(); }),
                 utils::ErrorKind::ValueNotSetErr, "Payment frequency"},
        ErrorRow{"Side", with(PaymentStructure::Bullet, [](auto& m) { m.side.reset(); m.currency.reset(); }),
                 utils::ErrorKind::ValueNotSetErr, "Side"},
        ErrorRow{"Currency", with(PaymentStructure::Bullet, [](auto& m) { m.currency.reset(); m.rate_type.reset(); }),
                 utils::ErrorKind::ValueNotSetErr, "Currency"},
        ErrorRow{"RateType", with(PaymentStructure::Bullet, [](auto& m) { m.rate_type.reset(); m.start_date.reset(); }),
                 utils::ErrorKind::ValueNotSetErr, "Rate type"},
        ErrorRow{"FixedWithStrike", with(PaymentStructure::Bullet, [](auto& m) { m.with_floorlet_strike(0.0); }),
                 utils::ErrorKind::InvalidValueErr, "Caplet and floorlet strikes should not be set for fixed rate leg"},
        ErrorRow{"FloatingEqualPayments", with(PaymentStructure::EqualPayments, [](auto&) {}, RateType::Floating),
                 utils::ErrorKind::InvalidValueErr, "Equal payments structure is not compatible with floating rate leg"},
        ErrorRow{"StartDate", with(PaymentStructure::Bullet, [](auto& m) { m.start_date.reset(); m.end_date.reset(); }),
                 utils::ErrorKind::ValueNotSetErr, "Start date"},
        ErrorRow{"EndDate", with(PaymentStructure::Bullet, [](auto& m) { m.end_date.reset(); m.notional.reset(); }),
                 utils::ErrorKind::ValueNotSetErr, "End date"},
        ErrorRow{"FirstCouponOnStart", with(PaymentStructure::Bullet, [](auto& m) { m.with_first_coupon_date(d(2020, 1, 15)); }),
                 utils::ErrorKind::InvalidValueErr, "First coupon date must be after start date"},
        ErrorRow{"OtherFrequency",
                 with(PaymentStructure::Bullet, [](auto& m) { m.with_payment_frequency(time::Frequency::OtherFrequency); m.notional.reset(); }),
                 utils::ErrorKind::MakeScheduleErr, "Invalid frequency"},
        ErrorRow{"Notional", with(PaymentStructure::Bullet, [](auto& m) { m.notional.reset(); m.rate.reset(); }),
                 utils::ErrorKind::ValueNotSetErr, "Notional"},
        ErrorRow{"NaNNotional", with(PaymentStructure::Bullet, [](auto& m) { m.with_notional(kNaN); }),
                 utils::ErrorKind::InvalidValueErr, "Leg notional must be finite, got NaN"},
        ErrorRow{"InfiniteNotional", with(PaymentStructure::Zero, [](auto& m) { m.with_notional(-std::numeric_limits<double>::infinity()); }),
                 utils::ErrorKind::InvalidValueErr, "Leg notional must be finite, got -inf"},
        ErrorRow{"Rate", with(PaymentStructure::Bullet, [](auto& m) { m.rate.reset(); }), utils::ErrorKind::ValueNotSetErr, "Rate"},
        ErrorRow{"EqualPaymentsRate", with(PaymentStructure::EqualPayments, [](auto& m) { m.rate.reset(); }),
                 utils::ErrorKind::ValueNotSetErr, "Rate"},
        ErrorRow{"SpreadBeforeIndex",
                 with(PaymentStructure::Bullet, [](auto& m) { m.spread.reset(); m.forward_index.reset(); }, RateType::Floating),
                 utils::ErrorKind::ValueNotSetErr, "Spread"},
        ErrorRow{"ForwardIndex", with(PaymentStructure::Bullet, [](auto& m) { m.forward_index.reset(); }, RateType::Floating),
                 utils::ErrorKind::ValueNotSetErr, "Forward Market Index"},
        ErrorRow{"NaNRateInCoupons", with(PaymentStructure::Bullet, [](auto& m) { m.with_rate(interest_rate(kNaN)); }),
                 utils::ErrorKind::InvalidValueErr, "Coupon rates and spreads must be finite"},
        ErrorRow{"SingleDateSchedule", with(PaymentStructure::Bullet, [](auto& m) { m.with_end_date(d(2020, 1, 15)); }),
                 utils::ErrorKind::InvalidValueErr, "Dates must have at least two elements"},
        ErrorRow{"OtherDisbursements", with(PaymentStructure::Other, [](auto& m) { m.with_redemptions({}); }),
                 utils::ErrorKind::ValueNotSetErr, "Disbursements"},
        ErrorRow{"OtherRedemptions", with(PaymentStructure::Other, [](auto& m) { m.with_disbursements({}); }),
                 utils::ErrorKind::ValueNotSetErr, "Redemptions"},
        ErrorRow{"OtherUnequal", other({{d(2020, 1, 1), 100.0}}, {{d(2021, 1, 1), 60.0}, {d(2022, 1, 1), 39.9}}),
                 utils::ErrorKind::InvalidValueErr, "Notional and redemption must be equal"},
        // A NaN amount passes the comparison of the sums, so it is refused first.
        ErrorRow{"OtherNaN", other({{d(2020, 1, 1), 100.0}}, {{d(2021, 1, 1), 100.0}, {d(2022, 1, 1), kNaN}}),
                 utils::ErrorKind::InvalidValueErr, "Leg disbursements and redemptions must be finite"}),
    [](const auto& info) { return info.param.name; });

// Checks the fields a build copies from the maker onto the leg, for a floating leg and then a
// fixed one.
TEST(MakeLeg, FieldsOfTheBuiltLeg) {
  auto maker = base(PaymentStructure::Bullet, RateType::Floating);
  // The discount index differs from the forward index, so the two accessors below are told apart.
  maker.with_leg_id(1).with_discount_index(MarketIndex::ESTR);
  const Leg<double> leg = *maker.build();
  EXPECT_EQ(leg.leg_id, 1u);
  EXPECT_EQ(*leg.spread, 0.01);
  // A floating leg carries no rate even though base set one on the maker.
  EXPECT_FALSE(leg.rate);
  EXPECT_EQ(leg.market_index, MarketIndex(MarketIndex::EURIBOR6m));
  EXPECT_EQ(leg.discount_index(), MarketIndex(MarketIndex::ESTR));
  EXPECT_EQ(leg.side, core::Side::LongReceive);
  EXPECT_EQ(leg.asset_class(), core::AssetClass::FixedIncome);
  EXPECT_EQ(leg.currency(), currencies::Currency::EUR);
  // The maker is unchanged by a build and builds again.
  EXPECT_EQ(describe(*maker.build()), describe(leg));

  // A fixed leg keeps the rate and has neither spread nor market index.
  const Leg<double> fixed = *base(PaymentStructure::Bullet).build();
  EXPECT_EQ(fixed.rate->rate, 0.05);
  EXPECT_FALSE(fixed.spread);
  EXPECT_FALSE(fixed.market_index);
}

// Assumes the layout one disbursement, then m coupons, then m redemptions, so the size is 2m+1;
// for three periods m = (7-1)/2 = 3.
double level_payment(const Leg<double>& leg, std::size_t k) {
  // Coupon k (after the disbursement) plus redemption k (after the coupons).
  const std::size_t m = (leg.cashflows.size() - 1) / 2;
  // std::get throws std::bad_variant_access if the entry at that index is not the expected type,
  // so a changed layout fails loudly.
  return std::get<FixedRateCoupon<double>>(leg.cashflows[1 + k]).amount() +
         std::get<Redemption>(leg.cashflows[1 + m + k]).amount;
}

TEST(MakeLeg, EqualPaymentsClosedForm) {
  // 5 %, Thirty360, annual, 100 over three years: the annuity 100 / sum(1.05^-k).
  for (auto c : {rates::Compounding::Simple, rates::Compounding::Continuous,
                 rates::Compounding::Compounded}) {
    auto maker = base(PaymentStructure::EqualPayments);
    maker.with_rate(interest_rate(0.05, c)).with_end_date(d(2023, 1, 15));
    const Leg<double> leg = *maker.build();
    // 7 = one disbursement + 3 coupons + 3 redemptions.
    ASSERT_EQ(leg.cashflows.size(), 7u);
    // Worked example: the first payment is coupon 5 on 100 plus redemption 31.7208564631 =
    // 36.7208564631. The second is 0.05 × 68.2791435369 + 33.3068992863, the same total. The three
    // redemptions add up to 100.
    const double expected[] = {31.7208564631, 33.3068992863, 34.9722442506};
    for (std::size_t k = 0; k < 3; ++k) {
      // Redemptions occupy indices 4 to 6, after the disbursement and the three coupons.
      EXPECT_NEAR(std::get<Redemption>(leg.cashflows[4 + k]).amount, expected[k], 1e-10)
          << rates::name(c);
      EXPECT_NEAR(level_payment(leg, k), 36.7208564631, 1e-10) << rates::name(c);
    }
  }
  // Under Actual365 the periods are not exactly one year: the payment stays level all the same.
  auto maker = base(PaymentStructure::EqualPayments);
  // Four years from 2020-01-15 under Actual365, so the leap-year period has 366 days. No closed
  // form is asserted; only equality between the payments.
  maker.with_rate(interest_rate(0.05, rates::Compounding::Continuous, DayCounter::Actual365))
      .with_end_date(d(2024, 1, 15));
  const Leg<double> leg = *maker.build();
  // Every later payment is compared with the first one at a tight tolerance.
  for (std::size_t k = 1; k < 4; ++k)
    EXPECT_NEAR(level_payment(leg, k), level_payment(leg, 0), 1e-12);
}

TEST(LegSeries, NotionalsVector) {
  // EqualRedemptions gives the outstanding notional at the start of each period, 100 × (1 − k/4):
  // 100, 75, 50, 25.
  EXPECT_EQ(notionals_vector(4, 100.0, PaymentStructure::EqualRedemptions),
            (std::vector<double>{100, 75, 50, 25}));
  EXPECT_TRUE(notionals_vector(0, 100.0, PaymentStructure::EqualRedemptions).empty());
  EXPECT_EQ(notionals_vector(3, 5.0, PaymentStructure::Bullet), (std::vector<double>{5, 5, 5}));
  // Zero gives one entry whatever the period count.
  EXPECT_EQ(notionals_vector(7, 5.0, PaymentStructure::Zero), (std::vector<double>{5}));
  // EqualPayments and Other get no schedule from this function.
  EXPECT_TRUE(notionals_vector(3, 5.0, PaymentStructure::EqualPayments).empty());
  EXPECT_TRUE(notionals_vector(3, 5.0, PaymentStructure::Other).empty());
}

TEST(LegSeries, EqualPaymentRedemptions) {
  const std::vector<Date> dates{d(2020, 1, 15), d(2021, 1, 15), d(2022, 1, 15), d(2023, 1, 15)};
  // A single date has no period, so there are no redemptions.
  EXPECT_TRUE(calculate_equal_payment_redemptions({dates[0]}, interest_rate(0.05), 100.0).empty());
  // One period redeems the whole notional at once.
  EXPECT_EQ(calculate_equal_payment_redemptions({dates[0], dates[1]}, interest_rate(0.05), 100.0),
            (std::vector<double>{100.0}));
  // At a zero rate the level payment is pure redemption: 90 over three periods gives 30 each.
  for (double r : calculate_equal_payment_redemptions(dates, interest_rate(0.0), 90.0))
    EXPECT_DOUBLE_EQ(r, 30.0);
  // At a positive rate the redemptions grow over time while still adding up to the notional.
  const auto increasing = calculate_equal_payment_redemptions(dates, interest_rate(0.05), 100.0);
  EXPECT_LT(increasing[0], increasing[1]);
  EXPECT_NEAR(std::accumulate(increasing.begin(), increasing.end(), 0.0), 100.0, 1e-12);
}

TEST(LegSeries, CouponFunctions) {
  const std::vector<Date> dates{d(2020, 1, 15), d(2021, 1, 15), d(2022, 1, 15)};
  std::vector<CashflowType<double>> out;
  // Seeds the output with an entry to show that the builder appends rather than replacing.
  out.push_back(CashflowType<double>(Redemption{1.0, dates[0]}));
  ASSERT_OK(build_fixed_rate_coupons_from_notionals(out, dates, {100.0, 50.0}, interest_rate(0.05)));
  // 3 = the seeded entry + one coupon per notional.
  ASSERT_EQ(out.size(), 3u);
  // The second coupon accrues from dates[1] to dates[2], is paid on dates[2] and carries the
  // second notional, 50.
  const auto& second = std::get<FixedRateCoupon<double>>(out[2]);
  EXPECT_EQ(second.accrual_start_date, dates[1]);
  EXPECT_EQ(second.payment_date, dates[2]);
  EXPECT_EQ(second.notional, 50.0);

  // The builder expects one more date than notionals, so two empty vectors fail this first check.
  EXPECT_ERR(build_fixed_rate_coupons_from_notionals(out, {}, {}, interest_rate(0.05)),
             InvalidValueErr, "Dates and notionals must have the same length");
  // One date with no notionals passes the length check and fails the two-date minimum.
  EXPECT_ERR(build_fixed_rate_coupons_from_notionals(out, {dates[0]}, {}, interest_rate(0.05)),
             InvalidValueErr, "Dates must have at least two elements");
  // Arguments after the notionals are the spread, the floorlet strike, the caplet strike and the
  // index; with both strikes absent the build fails.
  EXPECT_ERR(build_embedded_option_coupons_from_notionals<double>(
                 out, dates, {1.0, 1.0}, 0.005, std::nullopt, std::nullopt, MarketIndex::EURIBOR3m),
             InvalidValueErr,
             "At least one of floorlet or caplet strike must be set for option-embedded coupons");
  std::vector<CashflowType<double>> options;
  // Spread 0.25 with only a caplet strike of 0.5, on a notional of 1.
  ASSERT_TRUE(build_embedded_option_coupons_from_notionals<double>(
      options, dates, {1.0, 1.0}, 0.25, std::nullopt, 0.5, MarketIndex::EURIBOR3m));
  // The caplet strike bounds the fixing itself; the spread is paid on top.
  auto coupon = std::get<OptionEmbeddedCoupon<double>>(options[0]);
  // The payoff caps the index fixing at the caplet strike.
  EXPECT_EQ(coupon.payoff.debug(), "Min(Index, Const(0.5))");
  // Worked example: a fixing of 0.75 is capped to 0.5, then the 0.25 spread is added, giving 0.75
  // per year of accrual.
  coupon.fixing = 0.75;
  EXPECT_DOUBLE_EQ(
      *coupon.amount() / coupon.resolved_day_counter()->year_fraction(dates[0], dates[1]), 0.75);

  std::vector<CashflowType<double>> exchanges;
  // With the flag false the entries are redemptions, one per amount.
  add_cashflows_to_vec(exchanges, dates, {1.0, 2.0}, false);
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(std::get<Redemption>(exchanges[1]).amount, 2.0);
}

TEST(MakeLeg, AdFormBuildsTheSameLegWithConstants) {
  // Forward recording is on during the build so that any value put on the tape would show up as a
  // node.
  ad::Tape::start_recording_fwd();
  MakeLeg<Dual> maker;
  maker.with_notional(100.0)
      .with_rate(rates::InterestRate<Dual>{Dual(0.05), interest_rate(0.05).rate_definition})
      .with_start_date(d(2020, 1, 15))
      .with_end_date(d(2022, 1, 15))
      .with_payment_frequency(time::Frequency::Annual)
      .with_side(core::Side::PayShort)
      .with_currency(currencies::Currency::EUR)
      .with_rate_type(RateType::Floating)
      .with_spread(0.01)
      .with_forward_index(MarketIndex::EURIBOR6m)
      .with_payment_structure(PaymentStructure::EqualRedemptions);
  // Notional and spread are given as plain numbers and the rate as a Dual; the resulting leg must
  // match the double form's layout.
  const Leg<Dual> leg = *maker.build();
  ad::Tape::stop_recording_fwd();
  EXPECT_EQ(describe(leg),
            "D100@2020-01-15 L2020-01-15>2021-01-15:100 L2021-01-15>2022-01-15:50 R50@2021-01-15 "
            "R50@2022-01-15");
  // Constants entered as plain numbers stay off the tape, both on the leg and inside each coupon.
  EXPECT_FALSE(leg.spread->has_node());
  EXPECT_FALSE(std::get<FloatingRateCoupon<Dual>>(leg.cashflows[1]).spread.has_node());
}

}  // namespace
}  // namespace kestrix::instruments
