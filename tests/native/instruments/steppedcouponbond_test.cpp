// Stepped-coupon callable bonds from their maker, the call-schedule entry's check and record form,
// and the stepped bond trade's answers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "instrument_test_util.hpp"
#include "instruments/fixedincome/makesteppedcouponbond.hpp"
#include "support/result.hpp"

namespace kestrix::instruments {
namespace {

using indices::MarketIndex;
using testing::cashflow_kinds;
using testing::d;
using testing::failure;
using testing::fixed_template;

// Builds a double-typed floating template on the given index and converts it to the Dual template
// type the maker takes.
CashflowType<ad::Dual> floating_template(MarketIndex index) {
  return CashflowType<ad::Dual>::from(
      CashflowType<double>::floating(index, 0.001, std::nullopt, std::nullopt));
}

// The worked bond: 100 issued 2024-01-15, semiannual to 2026-01-15, half repaid after one period.
MakeSteppedCouponBond stepped_maker() {
  // Semiannual from 2024-01-15 to 2026-01-15 gives four periods. The percentages {1.0, 0.5} keep
  // 100 outstanding in the first period and 50 after it, with the last entry repeated. A 5% coupon
  // on 30/360 pays 100 * 0.05 * 0.5 = 2.5, then 50 * 0.05 * 0.5 = 1.25.
  MakeSteppedCouponBond m;
  m.with_identifier("STEP")
      .with_start_date(d(2024, 1, 15))
      .with_maturity_date(d(2026, 1, 15))
      .with_notional(100.0)
      .with_currency(currencies::Currency::USD)
      .with_coupons({fixed_template(0.05)})
      .with_notional_percentages({1.0, 0.5})
      .with_coupon_day_counter(time::DayCounter::Thirty360);
  return m;
}

// The disbursement sits at the start date. The 50 step-down redemption follows the first coupon on
// 2024-07-15, and the other 50 is repaid at maturity, so cashflows[2] is the step redemption.
TEST(SteppedCouponBond, StepsDownTheNotionalAndItsCoupons) {
  auto bond = stepped_maker().build();
  ASSERT_OK(bond);
  EXPECT_EQ(cashflow_kinds(bond->leg),
            "Disbursement@2024-01-15 FixedRateCoupon Redemption@2024-07-15 FixedRateCoupon "
            "FixedRateCoupon "
            "FixedRateCoupon Redemption@2026-01-15");
  std::vector<double> amounts;
  for (const auto* c : testing::coupons<FixedRateCoupon<ad::Dual>>(bond->leg)) {
    amounts.push_back(ad::value(c->amount()));
    EXPECT_EQ(c->rate.rate_definition.day_counter(), time::DayCounter::Thirty360);
  }
  ASSERT_EQ(amounts.size(), 4U);
  EXPECT_NEAR(amounts[0], 2.5, 1e-12);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_NEAR(amounts[i], 1.25, 1e-12);
  // The leg's elements are cast to the variant so that std::get can pick the Redemption
  // alternative.
  const auto& redemption =
      std::get<Redemption>(static_cast<const CashflowVariant<ad::Dual>&>(bond->leg.cashflows[2]));
  EXPECT_DOUBLE_EQ(redemption.amount, 50.0);
  EXPECT_DOUBLE_EQ(std::get<Redemption>(
                       static_cast<const CashflowVariant<ad::Dual>&>(bond->leg.cashflows.back()))
                       .amount,
                   50.0);
  // first_date is the first payment date, not the issue date of the disbursement.
  EXPECT_EQ(bond->leg.first_date, d(2024, 7, 15));
  EXPECT_EQ(bond->leg.last_date, d(2026, 1, 15));
  EXPECT_EQ(bond->leg.side, core::Side::LongReceive);
  EXPECT_EQ(bond->leg.asset_class(), core::AssetClass::FixedIncome);
  // Fixed coupons carry no market index.
  EXPECT_EQ(bond->leg.market_index, std::nullopt);
  // The lists are kept as given, not repeated.
  EXPECT_EQ(bond->notional_percentages, (std::vector<double>{1.0, 0.5}));
  EXPECT_EQ(bond->coupons.size(), 1U);
  EXPECT_EQ(bond->units, 100.0);
}

// Five years semiannual gives ten floating coupons. With a single 1.0 percentage there is no step,
// so the only redemption is at maturity. A single template on one index sets the leg's market
// index.
TEST(SteppedCouponBond, OneTemplateAndFullNotionalRedeemsOnceAtMaturity) {
  auto bond = stepped_maker()
                  .with_maturity_date(d(2029, 1, 15))
                  .with_notional_percentages({1.0})
                  .with_coupons({floating_template(MarketIndex::TermSOFR6m)})
                  .build();
  ASSERT_OK(bond);
  const auto floating = testing::coupons<FloatingRateCoupon<ad::Dual>>(bond->leg);
  ASSERT_EQ(floating.size(), 10U);
  for (const auto* c : floating) EXPECT_EQ(c->notional, 100.0);
  EXPECT_EQ(testing::coupons<Redemption>(bond->leg).size(), 1U);
  EXPECT_EQ(bond->leg.market_index, MarketIndex::TermSOFR6m);

  // Two templates on different indices (the second repeated over the later periods) leave the leg
  // with no single market index.
  auto mixed = stepped_maker()
                   .with_coupons({floating_template(MarketIndex::TermSOFR6m),
                                  floating_template(MarketIndex::SOFR)})
                   .build();
  ASSERT_OK(mixed);
  EXPECT_EQ(mixed->leg.market_index, std::nullopt);
}

// Pads by repeating the final element up to the requested length, or cuts a longer list down to
// it.
TEST(SteppedCouponBond, RepeatLast) {
  EXPECT_EQ(repeat_last(std::vector<double>{1.0, 0.5}, 4),
            (std::vector<double>{1.0, 0.5, 0.5, 0.5}));
  EXPECT_EQ(repeat_last(std::vector<double>{1.0, 0.5, 0.25}, 2), (std::vector<double>{1.0, 0.5}));
}

// A change applied to the worked maker and the first failure expected, or "ok". Rows that break
// two things at once fix which check runs first.
struct BondRow {
  std::string name;
  std::function<void(MakeSteppedCouponBond&)> change;
  std::string expected;
};
class SteppedBondChecks : public ::testing::TestWithParam<BondRow> {};
TEST_P(SteppedBondChecks, FirstFailure) {
  MakeSteppedCouponBond m = stepped_maker();
  GetParam().change(m);
  // failure gives "ok" on success or the error kind and text joined by ": ".
  EXPECT_EQ(failure(m.build()), GetParam().expected);
}

const time::Period k6M{6, time::TimeUnit::Months};
// Helper for a call entry; the default strike is 100, and an empty end means a single call date.
CallScheduleEntry call(time::Date start, std::optional<time::Date> end, double strike = 100.0) {
  return {start, end, strike};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SteppedBondChecks,
    ::testing::Values(
        BondRow{"CallTenor",
                [](auto& m) {
                  // A tenor-based call entry cannot be turned into dates by build() alone.
                  m.with_call_schedule_tenors({{k6M, std::nullopt, 100.0}});
                },
                "UnresolvedProductErr: MakeSteppedCouponBond has unresolved date tenors. Supply "
                "the corresponding "
                "absolute dates or call maker.build_using(&context)"},
        BondRow{"EmptyStubBeforeLabels",
                [](auto& m) {
                  // The empty date is reported before the missing identifier.
                  m.with_next_to_last_coupon_date(time::Date::empty());
                  m.identifier.reset();
                },
                "InvalidValueErr: MakeSteppedCouponBond dates must not be empty"},
        BondRow{"StartFirst",
                [](auto& m) {
                  // Start date is checked before notional, notional before identifier, and
                  // identifier before currency, as the next rows show.
                  m.start_date.reset();
                  m.notional.reset();
                },
                "ValueNotSetErr: Start date"},
        BondRow{"NotionalBeforeIdentifier",
                [](auto& m) {
                  m.notional.reset();
                  m.identifier.reset();
                },
                "ValueNotSetErr: Notional"},
        BondRow{"IdentifierBeforeCurrency",
                [](auto& m) {
                  m.identifier.reset();
                  m.currency.reset();
                },
                "ValueNotSetErr: Identifier"},
        BondRow{"NotionalNaN", [](auto& m) { m.with_notional(std::nan("")); },
                "InvalidValueErr: Stepped-coupon bond notional must be finite and positive"},
        BondRow{"OtherFrequency",
                [](auto& m) { m.with_payment_frequency(time::Frequency::OtherFrequency); },
                "MakeScheduleErr: Invalid frequency"},
        BondRow{"NoCoupons",
                [](auto& m) {
                  m.with_coupons({});
                  m.with_notional_percentages({});
                },
                "InvalidValueErr: Stepped-coupon bond requires at least one coupon definition"},
        BondRow{"NoPercentages", [](auto& m) { m.with_notional_percentages({}); },
                "InvalidValueErr: Stepped-coupon bond requires at least one notional percentage"},
        BondRow{
            "TooManyCouponsFirst",
            [](auto& m) {
              // Five coupons against four periods fail on the count before the rising 1.2
              // percentage is looked at.
              m.with_coupons(std::vector<CashflowType<ad::Dual>>(5, fixed_template(0.05)));
              m.with_notional_percentages({1.0, 1.2, 1.0, 1.0, 1.0});
            },
            "InvalidValueErr: Coupon list has 5 entries but the bond has only 4 payment periods"},
        BondRow{"TooManyPercentages",
                [](auto& m) {
                  m.with_notional_percentages({1.0, 1.0, 1.0, 1.0, 1.0});
                },
                "InvalidValueErr: Notional-percentage list has 5 entries but the bond has only 4 "
                "payment periods"},
        BondRow{"FirstPercentageWithin1e12",
                [](auto& m) {
                  // 1 - 1e-13 is within the tolerance the row name gives, while 0.99999 (off by
                  // 1e-5) fails in the next row.
                  m.with_notional_percentages({0.9999999999999, 0.5});
                },
                "ok"},
        BondRow{"FirstPercentageOff",
                [](auto& m) {
                  m.with_notional_percentages({0.99999, 0.5});
                },
                "InvalidValueErr: The first outstanding-notional percentage must be 1.0"},
        BondRow{"RisingBeforeRange",
                [](auto& m) {
                  // Through the maker, 1.2 is reported as rising rather than out of range.
                  // validate_notional_percentages called directly reports the range, as
                  // ConstructorChecksPercentagesAndDisbursement shows.
                  m.with_notional_percentages({1.0, 1.2});
                },
                "InvalidValueErr: Outstanding-notional percentages must be non-increasing"},
        // A period on no principal fails as a coupon before the bond checks its percentages.
        BondRow{"ZeroPercentage",
                [](auto& m) {
                  m.with_notional_percentages({1.0, 0.0});
                },
                "InvalidValueErr: Invalid coupon notional or accrual period"},
        BondRow{"Units", [](auto& m) { m.with_units(0.0); },
                "InvalidValueErr: Stepped-coupon bond units must be finite and positive"},
        BondRow{"CallOnIssueDate",
                [](auto& m) { m.with_call_schedule({call(d(2024, 1, 15), std::nullopt)}); },
                "InvalidValueErr: Bond call window 2024-01-15 through 2024-01-15 must follow start "
                "2024-01-15 and "
                "precede final payment 2026-01-15"},
        BondRow{"CallEndsOnFinalPayment",
                [](auto& m) { m.with_call_schedule({call(d(2025, 1, 15), d(2026, 1, 15))}); },
                "InvalidValueErr: Bond call window 2025-01-15 through 2026-01-15 must follow start "
                "2024-01-15 and "
                "precede final payment 2026-01-15"},
        BondRow{"CallBadStrike",
                [](auto& m) { m.with_call_schedule({call(d(2025, 1, 15), std::nullopt, -5.0)}); },
                "InvalidValueErr: Bond call strike must be finite and positive, got -5"},
        BondRow{"CallsTouching",
                [](auto& m) {
                  // Windows are inclusive, so the second window ending on 2025-07-15 overlaps the
                  // single date there. The entries are given out of order, so overlap is found
                  // regardless of input order.
                  m.with_call_schedule(
                      {call(d(2025, 7, 15), std::nullopt), call(d(2025, 1, 15), d(2025, 7, 15))});
                },
                "InvalidValueErr: Bond call schedule contains overlapping inclusive windows"},
        BondRow{"CallSingleDateOnNextStart",
                [](auto& m) {
                  m.with_call_schedule(
                      {call(d(2025, 1, 15), std::nullopt), call(d(2025, 1, 15), d(2025, 2, 1))});
                },
                "InvalidValueErr: Bond call schedule contains overlapping inclusive windows"}),
    [](const auto& info) { return info.param.name; });

// Entries are stored by ascending start date: the 2025-07-15 entry given first ends up second,
// with its 101 strike.
TEST(SteppedCouponBond, CallWindowsStoredSorted) {
  auto bond = stepped_maker()
                  .with_call_schedule({call(d(2025, 7, 15), std::nullopt, 101.0),
                                       call(d(2024, 7, 15), d(2025, 1, 14))})
                  .build();
  ASSERT_OK(bond);
  ASSERT_EQ(bond->call_schedule.size(), 2U);
  EXPECT_EQ(bond->call_schedule[0].start_date, d(2024, 7, 15));
  EXPECT_EQ(bond->call_schedule[1].strike, 101.0);

  const SteppedCouponBondTrade trade(*bond, BondPricingAnchor::oas(0.01), 100.0, d(2024, 1, 10),
                                     std::nullopt, core::Side::LongReceive, std::nullopt);
  EXPECT_EQ(trade.identifier(), "STEP");
  // Yield-based measures are refused for this bond type even when a trade is built.
  EXPECT_EQ(failure(trade.yield_rate_definition()),
            "InvalidValueErr: Yield-to-maturity and modified duration are not defined for "
            "SteppedCouponBond; use "
            "price, OAS, and sensitivities");
}

// Removing the first cashflow takes away the disbursement, which make requires. A PayShort leg is
// accepted but stored as LongReceive.
TEST(SteppedCouponBond, ConstructorChecksPercentagesAndDisbursement) {
  auto bond = stepped_maker().build();
  ASSERT_OK(bond);
  Leg<ad::Dual> no_advance = bond->leg;
  no_advance.cashflows.erase(no_advance.cashflows.begin());
  EXPECT_ERR(SteppedCouponBond::make("X", no_advance, currencies::Currency::USD, bond->coupons,
                                     {1.0}, 100.0, {}),
             InvalidValueErr, "Stepped-coupon bond leg requires an initial disbursement");
  Leg<ad::Dual> short_leg = bond->leg;
  short_leg.side = core::Side::PayShort;
  auto held = SteppedCouponBond::make("X", short_leg, currencies::Currency::USD, bond->coupons,
                                      {1.0}, 100.0, {});
  ASSERT_OK(held);
  EXPECT_EQ(held->leg.side, core::Side::LongReceive);
  // 1.5 lies outside (0, 1]; {1.0, 0.4, 0.5} rises at 0.5.
  EXPECT_ERR(validate_notional_percentages({1.0, 1.5}), InvalidValueErr,
             "Outstanding-notional percentages must be in (0, 1], got 1.5");
  EXPECT_ERR(validate_notional_percentages({1.0, 0.4, 0.5}), InvalidValueErr,
             "Outstanding-notional percentages must be non-increasing");
}

// ---- Call-schedule entries ---------------------------------------------------------------------

struct CallRow {
  std::string name;
  CallScheduleEntry entry;
  std::string expected;
};
class CallEntryChecks : public ::testing::TestWithParam<CallRow> {};
// Checks an entry on its own, without any bond dates.
TEST_P(CallEntryChecks, Validate) {
  EXPECT_EQ(failure(GetParam().entry.validate()), GetParam().expected);
}

using testing::kInf;
// The strike is printed in shortest form: "0", "-0", "-5", "NaN" and "inf".
const std::string kStrike = "InvalidValueErr: Bond call strike must be finite and positive, got ";
// The smallest positive subnormal 5e-324 is accepted as positive, while -0.0 is refused. When the
// end precedes the start and the strike is also bad, the date-order error is reported.
INSTANTIATE_TEST_SUITE_P(
    Rows, CallEntryChecks,
    ::testing::Values(
        CallRow{"SingleDate", call(d(2030, 6, 1), std::nullopt), "ok"},
        CallRow{"WindowOfOneDay", call(d(2030, 6, 1), d(2030, 6, 1), 101.25), "ok"},
        CallRow{"TinyStrike", call(d(2030, 6, 1), std::nullopt, 5e-324), "ok"},
        CallRow{"EndBeforeStartWins", call(d(2030, 6, 1), d(2030, 5, 31), -1.0),
                "InvalidValueErr: Bond call window end date must not precede its start date"},
        CallRow{"Zero", call(d(2030, 6, 1), std::nullopt, 0.0), kStrike + "0"},
        CallRow{"NegativeZero", call(d(2030, 6, 1), std::nullopt, -0.0), kStrike + "-0"},
        CallRow{"Negative", call(d(2030, 6, 1), std::nullopt, -5.0), kStrike + "-5"},
        CallRow{"NaN", call(d(2030, 6, 1), std::nullopt, std::nan("")), kStrike + "NaN"},
        CallRow{"Infinite", call(d(2030, 6, 1), std::nullopt, kInf), kStrike + "inf"}),
    [](const auto& info) { return info.param.name; });

TEST(CallScheduleEntry, RecordForm) {
  namespace record = utils::record;
  // Gives start/end/strike, with "-" for no end, or the error's display text. std::to_string
  // prints six decimals.
  const auto read = [](std::string_view json) -> std::string {
    const auto entry =
        record::read<CallScheduleEntry>(*record::parse_json(json), record::Origin::Json);
    if (!entry) return entry.error().display();
    return entry->start_date.to_string() + "/" +
           (entry->end_date ? entry->end_date->to_string() : "-") + "/" +
           std::to_string(entry->strike);
  };
  EXPECT_EQ(read(R"({"start_date": "2030-06-01", "strike": 100})"), "2030-06-01/-/100.000000");
  // "date" is read as another name for start_date, and an explicit null end date is the same as an
  // absent one.
  EXPECT_EQ(read(R"({"date": "2030-06-01", "end_date": null, "strike": 100})"),
            "2030-06-01/-/100.000000");
  EXPECT_EQ(read(R"({"date": "2030-06-01", "end_date": "2030-07-01", "strike": 99.5})"),
            "2030-06-01/2030-07-01/99.500000");
  // Giving both "date" and "start_date" counts as a duplicate start_date.
  EXPECT_EQ(read(R"({"date": "2030-06-01", "start_date": "2030-06-01", "strike": 100})"),
            "duplicate field `start_date`");
  EXPECT_EQ(read(R"({"start_date": "2030-06-01"})"), "missing field `strike`");
  EXPECT_EQ(
      read(R"({"start_date": "2030-06-01", "strike": 100, "price": 1})"),
      "price: unknown field `price`, expected one of `date`, `start_date`, `end_date`, `strike`");
  const CallScheduleEntry entry = call(d(2030, 6, 1), std::nullopt, 100.0);
  // Writing always uses the start_date key, emits end_date as null when absent, and writes the
  // strike with a decimal point.
  EXPECT_EQ(record::to_json(record::write(entry)).dump(),
            R"({"start_date":"2030-06-01","end_date":null,"strike":100.0})");
  EXPECT_EQ(record::read<CallScheduleEntry>(record::write(entry), record::Origin::Json), entry);
}

}  // namespace
}  // namespace kestrix::instruments
