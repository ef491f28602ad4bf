// The overnight-index swap maker and constructor: settled dates, payment lags, stubs, the
// overnight conventions on every coupon, and the refusals in their order.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "instrument_test_util.hpp"
#include "instruments/rates/makeovernightindexswap.hpp"
#include "support/result.hpp"

namespace kestrix::instruments {
namespace {

using indices::MarketIndex;
using testing::coupon_dates;
using testing::coupons;
using testing::d;
using testing::failure;
using time::Period;
using time::TimeUnit;

using testing::kNaN;

MakeOvernightIndexSwap sofr(Period tenor = {5, TimeUnit::Years}) {
  return MakeOvernightIndexSwap(MarketIndex::SOFR, d(2024, 1, 2), tenor, 0.04);
}

// Both legs carry the same dates: the accrual ends before the bar and the payments after it, two
// business days later. For example, Thursday 2029-01-04 is paid on Monday 2029-01-08. The legs'
// first and last dates are these first and last payment dates.
TEST(MakeOvernightIndexSwap, FiveYearSofrSettlesAndPaysWithItsLags) {
  const auto swap = sofr().build();
  ASSERT_OK(swap);
  EXPECT_EQ(swap->identifier(), "OIS");
  EXPECT_EQ(swap->market_index, MarketIndex::SOFR);
  EXPECT_EQ(swap->currency, currencies::Currency::USD);
  const std::string expected =
      "2025-01-06 2026-01-05 2027-01-04 2028-01-04 2029-01-04 | 2025-01-08 2026-01-07 2027-01-06 "
      "2028-01-06 2029-01-08";
  // Legs sit at positions 0 and 1, and each leg's leg_id must equal its position.
  for (std::size_t i = 0; i < 2; ++i) {
    const Leg<double>& leg = swap->legs[i];
    EXPECT_EQ(coupon_dates(leg), expected);
    EXPECT_EQ(leg.leg_id, i);
    EXPECT_EQ(leg.discount_index(), MarketIndex::SOFR);
    EXPECT_EQ(leg.first_date, d(2025, 1, 8));
    EXPECT_EQ(leg.last_date, d(2029, 1, 8));
    EXPECT_EQ(leg.asset_class(), core::AssetClass::InterestRate);
    EXPECT_EQ(leg.currency(), currencies::Currency::USD);
    EXPECT_EQ(leg.cashflows.size(), 5u);  // coupons only: no notional exchange
  }
  const auto fixed = coupons<FixedRateCoupon<double>>(swap->fixed_leg());
  // The accrual starts at spot, two business days after Tuesday 2024-01-02, which gives Thursday
  // 2024-01-04, not the reference date.
  EXPECT_EQ(fixed.front()->accrual_start_date, d(2024, 1, 4));
  EXPECT_EQ(fixed.front()->notional, 1.0);
  EXPECT_EQ(swap->fixed_leg().rate->rate, 0.04);
  // By default the fixed leg receives and the overnight leg pays; with_side(PayShort) in the
  // conventions test flips both legs at once.
  EXPECT_EQ(swap->fixed_leg().side, core::Side::LongReceive);
  EXPECT_EQ(swap->overnight_leg().side, core::Side::PayShort);
  EXPECT_EQ(swap->overnight_leg().market_index, MarketIndex::SOFR);
  EXPECT_EQ(swap->overnight_leg().spread, 0.0);
  // Only the overnight leg names an index; the constructor refuses an overnight leg whose index is
  // reset.
  EXPECT_FALSE(swap->fixed_leg().market_index);
}

// Eighteen months do not divide into annual periods, so the short six-month coupon comes first and
// the full year last, giving two coupons.
TEST(MakeOvernightIndexSwap, EighteenMonthsPutsTheStubInFront) {
  const auto swap = sofr({18, TimeUnit::Months}).build();
  ASSERT_OK(swap);
  const auto overnight = coupons<FloatingRateCoupon<double>>(swap->overnight_leg());
  ASSERT_EQ(overnight.size(), 2u);
  EXPECT_EQ(overnight[0]->accrual_start_date, d(2024, 1, 4));
  EXPECT_EQ(overnight[0]->accrual_end_date, d(2024, 7, 5));
}

TEST(MakeOvernightIndexSwap, EveryOvernightCouponCarriesTheConventions) {
  auto maker = sofr();
  // This is a positional aggregate, so each coupon must compare equal to the whole struct and not
  // just to a few of its fields.
  maker.conventions.overnight_conventions = {OvernightAveraging::Simple, 2, 1, true, true};
  maker.conventions.floating_day_counter = time::DayCounter::Actual365;
  maker.conventions.fixed_day_counter = time::DayCounter::Thirty360;
  // The with_ calls change the maker itself, because build below sees the spread, notional and
  // side.
  maker.with_spread(0.001).with_notional(5e6).with_side(core::Side::PayShort);
  const auto swap = maker.build();
  ASSERT_OK(swap);
  // The floating day counter, spread and notional reach every overnight coupon, not only the first
  // one.
  for (const auto* c : coupons<FloatingRateCoupon<double>>(swap->overnight_leg())) {
    EXPECT_EQ(c->overnight_conventions(), maker.conventions.overnight_conventions);
    EXPECT_EQ(c->day_counter, time::DayCounter::Actual365);
    EXPECT_EQ(c->spread, 0.001);
    EXPECT_EQ(c->notional, 5e6);
  }
  for (const auto* c : coupons<FixedRateCoupon<double>>(swap->fixed_leg())) {
    EXPECT_EQ(c->rate.rate_definition,
              rates::RateDefinition(time::DayCounter::Thirty360, rates::Compounding::Simple,
                                    time::Frequency::Annual));
  }
  EXPECT_EQ(swap->fixed_leg().side, core::Side::PayShort);
  EXPECT_EQ(swap->overnight_leg().side, core::Side::LongReceive);
}

// The fixed leg keeps the index's Business252 day counter but always compounds Simple and Annual.
TEST(MakeOvernightIndexSwap, FixedCouponsAreSimpleWhateverTheIndexDefinition) {
  // CDI quotes a compounded Business252 rate.
  const auto swap =
      MakeOvernightIndexSwap(MarketIndex::CDI, d(2024, 1, 2), {1, TimeUnit::Years}, 0.1).build();
  ASSERT_OK(swap);
  EXPECT_EQ(swap->fixed_leg().rate->rate_definition,
            rates::RateDefinition(time::DayCounter::Business252, rates::Compounding::Simple,
                                  time::Frequency::Annual));
}

// The anchor is handed to schedule_dates separately, and expected holds the effective date, the
// maturity and a flag that the rows set by case.
struct DatesRow {
  std::string name;
  // A factory gives each row a fresh maker, so one row's changes cannot leak into another.
  std::function<MakeOvernightIndexSwap()> maker;
  time::Date anchor;
  OisScheduleDates expected;
};

class ScheduleDates : public ::testing::TestWithParam<DatesRow> {};

TEST_P(ScheduleDates, EffectiveMaturityAndEndOfMonth) {
  const auto dates = GetParam().maker().schedule_dates(GetParam().anchor);
  ASSERT_OK(dates);
  EXPECT_EQ(*dates, GetParam().expected);
}

// SONIA settles with zero days, so the effective date is the adjusted reference date itself.
MakeOvernightIndexSwap sonia(time::Date reference, Period tenor = {1, TimeUnit::Years}) {
  return MakeOvernightIndexSwap(MarketIndex::SONIA, reference, tenor, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ScheduleDates,
    ::testing::Values(
        // Zero settlement days: the reference date itself, adjusted Following (a Saturday here).
        DatesRow{"SoniaStartsOnTheReferenceDate",
                 [] { return sonia(d(2024, 1, 6)); },
                 d(2024, 1, 6),
                 {d(2024, 1, 8), d(2025, 1, 8), false}},
        // 2026-02-27 is the last business day of February: the maturity is that of 2027,
        // 2027-02-26.
        DatesRow{"EndOfMonthRule",
                 [] { return sonia(d(2026, 2, 27)); },
                 d(2026, 2, 27),
                 {d(2026, 2, 27), d(2027, 2, 26), true}},
        DatesRow{"EndOfMonthSwitchedOff",
                 [] {
                   auto m = sonia(d(2026, 2, 27));
                   // With the rule off, the maturity is the plain one-year roll 2027-02-27 and not
                   // the last business day.
                   m.conventions.end_of_month = false;
                   return m;
                 },
                 d(2026, 2, 27),
                 {d(2026, 2, 27), d(2027, 2, 27), false}},
        DatesRow{"DayTenorIgnoresEndOfMonth",
                 [] {
                   // Ten calendar days from 2026-02-27 run to 2026-03-09, because February 2026
                   // has 28 days, and the end-of-month roll does not apply.
                   return sonia(d(2026, 2, 27), {10, TimeUnit::Days});
                 },
                 d(2026, 2, 27),
                 {d(2026, 2, 27), d(2026, 3, 9), true}},
        // Spot 2024-01-04; minus five days is a Saturday, moved back to Friday, the month's last
        // business day.
        DatesRow{"NegativeForwardStartAdjustsPreceding",
                 [] {
                   auto m = sofr();
                   m.conventions.forward_start = Period(-5, TimeUnit::Days);
                   return m;
                 },
                 d(2024, 1, 2),
                 {d(2023, 12, 29), d(2028, 12, 29), true}},
        DatesRow{"ForwardStartAdjustsFollowing",
                 [] {
                   auto m = sofr();
                   // One month from spot 2024-01-04 is Sunday 2024-02-04, which rolls Following to
                   // 02-05. The five-year maturity follows from that date.
                   m.conventions.forward_start = Period(1, TimeUnit::Months);
                   return m;
                 },
                 d(2024, 1, 2),
                 {d(2024, 2, 5), d(2029, 2, 5), false}},
        DatesRow{"ExplicitDatesUnadjusted",
                 [] {
                   auto m = sofr();
                   // Explicit dates come back as given: 2024-01-06 is a Saturday and is still not
                   // moved.
                   m.with_effective_date(d(2024, 1, 6)).with_maturity_date(d(2029, 1, 6));
                   return m;
                 },
                 d(2024, 1, 2),
                 {d(2024, 1, 6), d(2029, 1, 6), false}}),
    [](const auto& info) { return info.param.name; });

TEST(MakeOvernightIndexSwap, EffectiveDateWithoutReferenceDate) {
  auto maker = sofr();
  // Not settled from itself: the swap starts on the given date.
  maker.with_reference_date(std::nullopt).with_effective_date(d(2024, 1, 5));
  const auto swap = maker.build();
  ASSERT_OK(swap);
  EXPECT_EQ(coupons<FixedRateCoupon<double>>(swap->fixed_leg()).front()->accrual_start_date,
            d(2024, 1, 5));
}

// The spot date is still advanced from the reference date, and two business days past Date::max
// leave the range. That error wins even though an effective date is set.
TEST(MakeOvernightIndexSwap, TheSpotDateIsComputedBesideAGivenEffectiveDate) {
  auto maker = sofr();
  maker.with_reference_date(time::Date::max()).with_effective_date(d(2024, 1, 4));
  EXPECT_ERR(maker.build(), InvalidValueErr,
             "Date advancement is outside the supported date range");
}

// change is applied to a default five-year SOFR maker. expected is the text that failure() gives,
// which is the error type, a colon and the message, or "ok" when the result succeeds.
struct OisFailure {
  std::string name;
  std::function<void(MakeOvernightIndexSwap&)> change;
  std::string expected;
};

class MakeOvernightIndexSwapChecks : public ::testing::TestWithParam<OisFailure> {};

// Some rows set two faults at once, so that the expected message shows which check runs first.
TEST_P(MakeOvernightIndexSwapChecks, FirstFailureInOrder) {
  auto maker = sofr();
  GetParam().change(maker);
  EXPECT_EQ(failure(maker.build()), GetParam().expected);
}

const std::string kOisUnresolved =
    "UnresolvedProductErr: MakeOvernightIndexSwap has unresolved date inputs. Supply a reference "
    "or effective date "
    "and absolute coupon dates, or call maker.build_using(&context)";
// The same message covers the notional, fixed rate, spread, settlement days, payment lag and
// lookback, so these rows tell them apart only by their change.
const std::string kNumbers = "InvalidValueErr: Invalid OIS notional, rate, or lag";
// Both a term index such as EURIBOR3m and a daily index such as SHIBOR1d are refused with this
// message.
const std::string kDaily = "InvalidValueErr: OIS requires a daily overnight rate index";

INSTANTIATE_TEST_SUITE_P(
    Rows, MakeOvernightIndexSwapChecks,
    ::testing::Values(
        OisFailure{"DateTenor",
                   [](auto& m) {
                     // A first-date tenor leaves the dates unresolved, and that is reported before
                     // the zero notional set beside it.
                     m.with_first_date_tenor(Period(3, TimeUnit::Months));
                     m.notional = 0.0;
                   },
                   kOisUnresolved},
        OisFailure{"NoAnchor", [](auto& m) { m.with_reference_date(std::nullopt); },
                   kOisUnresolved},
        OisFailure{"EmptyReferenceDate",
                   [](auto& m) {
                     // An empty reference date counts as no anchor even when an effective date is
                     // given.
                     m.with_reference_date(time::Date::empty()).with_effective_date(d(2024, 1, 4));
                   },
                   kOisUnresolved},
        OisFailure{"EmptyMaturityDate",
                   [](auto& m) {
                     // An empty maturity is refused before the index is checked, so VIX is never
                     // reached.
                     m.with_maturity_date(time::Date::empty()).with_market_index(MarketIndex::VIX);
                   },
                   "InvalidValueErr: MakeOvernightIndexSwap dates must not be empty"},
        OisFailure{"NotARateIndex",
                   [](auto& m) { m.with_market_index(MarketIndex::VIX).with_notional(0.0); },
                   "InvalidValueErr: Index is not rate index"},
        OisFailure{"TermIndex",
                   [](auto& m) { m.with_market_index(MarketIndex::EURIBOR3m).with_notional(0.0); },
                   kDaily},
        OisFailure{"DailyButNotInArrears",
                   [](auto& m) { m.with_market_index(MarketIndex::SHIBOR1d); }, kDaily},
        OisFailure{"ZeroNotional", [](auto& m) { m.with_notional(0.0); }, kNumbers},
        OisFailure{"InfiniteNotional",
                   [](auto& m) { m.with_notional(std::numeric_limits<double>::infinity()); },
                   kNumbers},
        OisFailure{"NaNRate", [](auto& m) { m.with_fixed_rate(kNaN); }, kNumbers},
        OisFailure{"NaNSpread", [](auto& m) { m.with_spread(kNaN); }, kNumbers},
        OisFailure{"NegativeSettlement", [](auto& m) { m.conventions.settlement_days = -1; },
                   kNumbers},
        OisFailure{"NegativePaymentLag", [](auto& m) { m.conventions.payment_lag = -1; }, kNumbers},
        OisFailure{"NegativeLookback",
                   [](auto& m) { m.conventions.overnight_conventions.lookback_days = -1; },
                   kNumbers},
        OisFailure{"MaturityOnEffective", [](auto& m) { m.with_maturity_date(d(2024, 1, 4)); },
                   "InvalidValueErr: OIS maturity must follow its effective date"},
        OisFailure{"NoTenorNoMaturity", [](auto& m) { m.with_tenor(std::nullopt); },
                   "ValueNotSetErr: Maturity date"},
        OisFailure{"OtherFrequencyFixed",
                   [](auto& m) { m.conventions.fixed_frequency = time::Frequency::OtherFrequency; },
                   "MakeScheduleErr: Invalid frequency"},
        OisFailure{
            "OtherFrequencyFloating",
            [](auto& m) { m.conventions.floating_frequency = time::Frequency::OtherFrequency; },
            "MakeScheduleErr: Invalid frequency"},
        OisFailure{"LookbackAboveTheBound",
                   [](auto& m) { m.conventions.overnight_conventions.lookback_days = 1001; },
                   "InvalidValueErr: Invalid overnight coupon conventions or index"},
        // An unadjusted Saturday maturity paid Preceding: before its accrual end, refused by the
        // coupon.
        OisFailure{"PaymentBeforeAccrualEnd",
                   [](auto& m) {
                     // 2029-01-06 is a Saturday. Unadjusted, the accrual ends on it, while
                     // Preceding with no lag pays on Friday 01-05, one day earlier, and the coupon
                     // refuses that.
                     m.conventions.payment_lag = 0;
                     m.conventions.termination_date_convention =
                         time::BusinessDayConvention::Unadjusted;
                     m.conventions.payment_convention = time::BusinessDayConvention::Preceding;
                     m.with_maturity_date(d(2029, 1, 6));
                   },
                   "InvalidValueErr: Invalid coupon notional or accrual period"}),
    [](const auto& info) { return info.param.name; });

// ---- The constructor's own checks ---------------------------------------------------------------

class OvernightIndexSwapMake : public ::testing::Test {
 protected:
  // The build result is dereferenced without a check, so this one-year swap must build. Every
  // refusal below starts from copies of its legs.
  void SetUp() override { swap_ = *sofr({1, TimeUnit::Years}).build(); }
  // The wrapper fixes the identifier to "OIS" and defaults to SOFR in USD, so each case changes
  // only the argument under test.
  utils::Result<OvernightIndexSwap> make(
      const Leg<double>& fixed, const Leg<double>& overnight, MarketIndex index = MarketIndex::SOFR,
      currencies::Currency currency = currencies::Currency::USD) {
    return OvernightIndexSwap::make("OIS", fixed, overnight, index, currency);
  }
  std::optional<OvernightIndexSwap> swap_;
};

const std::string kLegs =
    "InvalidValueErr: OIS requires fixed and overnight coupon legs in its index currency";

TEST_F(OvernightIndexSwapMake, Refusals) {
  const Leg<double>& fixed = swap_->fixed_leg();
  const Leg<double>& overnight = swap_->overnight_leg();
  // The unchanged legs pass, which shows that each refusal below comes from its one change.
  EXPECT_EQ(failure(make(fixed, overnight)), "ok");
  // A non-rate index gets its own message before any leg check.
  EXPECT_ERR(make(fixed, overnight, MarketIndex::VIX), InvalidValueErr, "Index is not rate index");
  EXPECT_EQ(failure(make(fixed, overnight, MarketIndex::SHIBOR1d)), kDaily);
  EXPECT_EQ(failure(make(fixed, overnight, MarketIndex::TermSOFR3m)), kDaily);
  // The legs are in USD, so naming EUR as the swap's currency fails the leg check.
  EXPECT_EQ(failure(make(fixed, overnight, MarketIndex::SOFR, currencies::Currency::EUR)), kLegs);
  // SOFRCompounded passes the daily-index check but is still refused with the legs message.
  EXPECT_EQ(failure(make(fixed, overnight, MarketIndex::SOFRCompounded)), kLegs);

  Leg<double> eur = fixed;
  // One leg in another currency is enough to refuse the pair.
  eur.currency_ = currencies::Currency::EUR;
  EXPECT_EQ(failure(make(eur, overnight)), kLegs);

  Leg<double> empty = fixed;
  empty.cashflows.clear();
  // A leg with no cashflows is refused, not taken as a zero-length swap.
  EXPECT_EQ(failure(make(empty, overnight)), kLegs);

  Leg<double> redemption = fixed;
  // An appended redemption breaks the coupons-only rule, even though the coupons themselves are
  // untouched.
  redemption.cashflows.push_back(CashflowType<double>(Redemption{1.0, d(2025, 1, 8)}));
  EXPECT_EQ(failure(make(redemption, overnight)), kLegs);

  Leg<double> plain = overnight;
  const auto& first = std::get<FloatingRateCoupon<double>>(
      static_cast<const CashflowVariant<double>&>(plain.cashflows[0]));
  // The first coupon is rebuilt from its own index, amounts and dates but without overnight
  // conventions. That single plain floating coupon fails the whole leg.
  plain.cashflows[0] = CashflowType<double>(FloatingRateCoupon<double>(
      first.index, first.notional, first.spread, first.accrual_start_date, first.accrual_end_date,
      first.payment_date));
  EXPECT_EQ(failure(make(fixed, plain)), kLegs);

  Leg<double> unindexed = overnight;
  unindexed.market_index.reset();
  EXPECT_EQ(failure(make(fixed, unindexed)), kLegs);

  // The legs are checked by position, so passing the overnight leg as the fixed one is refused.
  EXPECT_EQ(failure(make(overnight, fixed)), kLegs);
}

}  // namespace
}  // namespace kestrix::instruments
