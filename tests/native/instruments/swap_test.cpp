// The swap and basis swap makers: check order, index defaults, dates and year fractions, sides,
// day counters, and the AD form that adds no tape node.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>

#include "ad/scalar.hpp"
#include "ad/tape.hpp"
#include "instrument_test_util.hpp"
#include "instruments/rates/makebasisswap.hpp"
#include "instruments/rates/makeswap.hpp"
#include "support/result.hpp"

namespace kestrix::instruments {
namespace {

using indices::MarketIndex;
using testing::coupons;
using testing::d;
using testing::failure;
using time::DayCounter;
using time::Frequency;

// Builds a maker with every field the presence checks ask for: notional 1e6, fixed rate 0.03, EUR,
// identifier "IRS", and the given index and dates, which default to ten years from 2024-01-15.
// Frequencies, day counters, calendar, conventions, spread and side stay unset, so the build falls
// back on the index's row. Num lets the AD test reuse the same setup with ad::Dual.
template <class Num = double>
MakeSwap<Num> swap_maker(MarketIndex index = MarketIndex::EURIBOR6m,
                         time::Date start = d(2024, 1, 15), time::Date maturity = d(2034, 1, 15)) {
  MakeSwap<Num> maker;
  maker.with_identifier("IRS")
      .with_notional(1e6)
      .with_fixed_rate(0.03)
      .with_start_date(start)
      .with_maturity_date(maturity)
      .with_currency(currencies::Currency::EUR)
      .with_market_index(index);
  return maker;
}

// Recomputes each fixed coupon's year fraction over its accrual start and end, using the day
// counter held in the coupon's own rate definition. The expectations therefore check the
// convention stored on the coupon, not one chosen by the test.
template <class Num>
std::vector<double> fixed_fractions(const Leg<Num>& leg) {
  std::vector<double> out;
  for (const auto* c : coupons<FixedRateCoupon<Num>>(leg)) {
    out.push_back(c->rate.rate_definition.day_counter().year_fraction(c->accrual_start_date,
                                                                      c->accrual_end_date));
  }
  return out;
}

// Flattens the fixed coupons to date strings: the first coupon's accrual start, then every accrual
// end. So n coupons give n + 1 dates, and a leg without fixed coupons gives an empty vector.
std::vector<std::string> schedule(const Leg<double>& leg) {
  std::vector<std::string> out;
  const auto fixed = coupons<FixedRateCoupon<double>>(leg);
  if (!fixed.empty()) out.push_back(fixed.front()->accrual_start_date.to_string());
  for (const auto* c : fixed) out.push_back(c->accrual_end_date.to_string());
  return out;
}

// One row of the failure table: name becomes the test instance's suffix, change breaks a valid
// maker, and expected is the exact text that failure() must return.
struct SwapFailure {
  std::string name;
  std::function<void(MakeSwap<double>&)> change;
  std::string expected;
};

class MakeSwapChecks : public ::testing::TestWithParam<SwapFailure> {};

// Each row breaks one or two fields of a valid maker. When two are broken, the expected text names
// the one the build checks first, so the rows together pin down the check order.
TEST_P(MakeSwapChecks, FirstFailureInOrder) {
  auto maker = swap_maker();
  GetParam().change(maker);
  EXPECT_EQ(failure(maker.build()), GetParam().expected);
}

// Shared by both tenor rows: a relative tenor left unresolved fails the plain build, whatever else
// is set.
const std::string kSwapUnresolved =
    "UnresolvedProductErr: MakeSwap has unresolved date tenors. Supply the corresponding absolute "
    "dates or call "
    "maker.build_using(&context)";

// The NaN row passes every presence check and fails only while the leg is built, with the leg's
// own message. The last lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Rows, MakeSwapChecks,
    ::testing::Values(
        SwapFailure{"TenorOnAnEmptyMaker",
                    [](auto& m) {
                      // Assigning an empty maker clears every field, so the tenor error is
                      // reported ahead of the missing notional, dates, rate and the rest.
                      m = {};
                      m.with_maturity_tenor({10, time::TimeUnit::Years});
                    },
                    kSwapUnresolved},
        SwapFailure{"TenorBesideTheDate",
                    [](auto& m) {
                      // A start tenor next to an absolute start date is still reported as
                      // unresolved rather than ignored.
                      m.with_start_tenor({2, time::TimeUnit::Days});
                    },
                    kSwapUnresolved},
        SwapFailure{"EmptyDateBeforeNotional",
                    [](auto& m) {
                      // An empty maturity date is rejected before the missing notional is noticed.
                      m.with_maturity_date(time::Date::empty());
                      m.notional.reset();
                    },
                    "InvalidValueErr: MakeSwap dates must not be empty"},
        SwapFailure{"Notional",
                    [](auto& m) {
                      // From here the rows chain: notional, start date, maturity date, fixed rate,
                      // currency, market index, identifier. Each row resets its own field together
                      // with one checked later, and expects its own message.
                      m.notional.reset();
                      m.start_date.reset();
                    },
                    "ValueNotSetErr: Notional"},
        SwapFailure{"StartDate",
                    [](auto& m) {
                      m.start_date.reset();
                      m.fixed_rate.reset();
                    },
                    "ValueNotSetErr: Start date"},
        SwapFailure{"MaturityDate",
                    [](auto& m) {
                      m.maturity_date.reset();
                      m.currency.reset();
                    },
                    "ValueNotSetErr: Maturity date"},
        SwapFailure{"FixedRate",
                    [](auto& m) {
                      m.fixed_rate.reset();
                      m.identifier.reset();
                    },
                    "ValueNotSetErr: Fixed rate"},
        SwapFailure{"Currency",
                    [](auto& m) {
                      m.currency.reset();
                      m.market_index.reset();
                    },
                    "ValueNotSetErr: Currency"},
        SwapFailure{"MarketIndex",
                    [](auto& m) {
                      m.market_index.reset();
                      m.identifier.reset();
                    },
                    "ValueNotSetErr: Market index"},
        SwapFailure{"Identifier", [](auto& m) { m.identifier.reset(); },
                    "ValueNotSetErr: Identifier"},
        SwapFailure{"VixAfterPresence", [](auto& m) { m.with_market_index(MarketIndex::VIX); },
                    "InvalidValueErr: Index is not rate index"},
        SwapFailure{"EquityIndex",
                    [](auto& m) { m.with_market_index(MarketIndex::equity("ACME")); },
                    "InvalidValueErr: Index is not rate index"},
        SwapFailure{"OtherFrequencyFixed",
                    [](auto& m) { m.with_fixed_leg_frequency(Frequency::OtherFrequency); },
                    "MakeScheduleErr: Invalid frequency"},
        SwapFailure{"OtherFrequencyFloating",
                    [](auto& m) { m.with_floating_leg_frequency(Frequency::OtherFrequency); },
                    "MakeScheduleErr: Invalid frequency"},
        SwapFailure{"NaNNotionalFromTheLeg",
                    [](auto& m) { m.with_notional(std::numeric_limits<double>::quiet_NaN()); },
                    "InvalidValueErr: Leg notional must be finite, got NaN"}),
    [](const auto& info) { return info.param.name; });

TEST(MakeSwap, TenYearEuriborFromIndexDefaults) {
  const auto swap = swap_maker().build();
  ASSERT_OK(swap);
  EXPECT_EQ(swap->identifier(), "IRS");
  EXPECT_EQ(swap->market_index, MarketIndex::EURIBOR6m);
  // Annual fixed dates rolled on the index calendar. 2028-01-15 and 2033-01-15 fall on Saturdays
  // and move to Monday the 17th. 2034-01-15 is a Sunday and moves to the 16th, so the maturity is
  // rolled too.
  EXPECT_EQ(schedule(swap->fixed_leg()),
            (std::vector<std::string>{"2024-01-15", "2025-01-15", "2026-01-15", "2027-01-15",
                                      "2028-01-17", "2029-01-15", "2030-01-15", "2031-01-15",
                                      "2032-01-15", "2033-01-17", "2034-01-16"}));
  // Thirty360 of the index's fixed-leg definition over the TARGET-adjusted dates.
  const std::vector<double> expected{1, 1, 1, 1.0055555555555555, 0.99444444444444446,
                                     1, 1, 1, 1.0055555555555555, 0.99722222222222223};
  // Worked numbers: 2027-01-15 to 2028-01-17 is 362 days on the 30/360 basis, 362/360 = 1.00556.
  // 2028-01-17 to 2029-01-15 is 358/360 = 0.99444. The last period ends on the 16th, giving
  // 359/360 = 0.99722.
  const auto fractions = fixed_fractions(swap->fixed_leg());
  ASSERT_EQ(fractions.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(fractions[i], expected[i], 1e-12) << i;

  const auto floating = coupons<FloatingRateCoupon<double>>(swap->floating_leg());
  // Twenty floating coupons: semiannual over ten years, the floating frequency taken from the
  // six-month index.
  ASSERT_EQ(floating.size(), 20u);
  // Act/360 fractions of abutting periods add up to the whole span over 360. The sum therefore
  // checks the first start and the last end without listing each floating date.
  double sum = 0.0;
  for (const auto* c : floating) {
    EXPECT_EQ(c->day_counter, DayCounter::Actual360);
    sum += c->day_counter.year_fraction(c->accrual_start_date, c->accrual_end_date);
  }
  EXPECT_NEAR(sum, 10.15, 1e-12);  // 3654 days from 2024-01-15 to 2034-01-16, over 360
}

TEST(MakeSwap, BulletLegsGenerateForwardWithTheStubLast) {
  // Forward generation from 2024-01-17 gives seven full annual periods to 2031-01-17, then a short
  // final stub to 2031-05-20: eight fixed coupons in all.
  const auto swap = swap_maker(MarketIndex::EURIBOR6m, d(2024, 1, 17), d(2031, 5, 20)).build();
  ASSERT_OK(swap);
  const auto fixed = coupons<FixedRateCoupon<double>>(swap->fixed_leg());
  ASSERT_EQ(fixed.size(), 8u);
  EXPECT_EQ(fixed.back()->accrual_start_date, d(2031, 1, 17));
  EXPECT_EQ(fixed.back()->accrual_end_date, d(2031, 5, 20));
}

TEST(MakeSwap, LegsInOrderWithTheirExchangesAndNoDiscountIndex) {
  const auto swap = swap_maker().build();
  ASSERT_OK(swap);
  // Both legs match in order and id, and both carry the two notional exchanges: the Disbursement
  // on the start date and the Redemption on the adjusted maturity, 2034-01-16.
  ASSERT_EQ(swap->legs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Leg<double>& leg = swap->legs[i];
    EXPECT_EQ(leg.leg_id, i);
    EXPECT_EQ(leg.asset_class(), core::AssetClass::InterestRate);
    EXPECT_EQ(leg.currency(), currencies::Currency::EUR);
    EXPECT_FALSE(leg.discount_index());
    EXPECT_EQ(leg.cashflows[0].name(), "Disbursement");
    EXPECT_EQ(leg.cashflows[0].payment_date(), d(2024, 1, 15));
    EXPECT_EQ(leg.cashflows[1].name(), "Redemption");
    EXPECT_EQ(leg.cashflows[1].payment_date(), d(2034, 1, 16));
  }
  // Compares addresses: first_leg() returns the fixed leg object itself, not a copy.
  EXPECT_EQ(&swap->first_leg(), &swap->fixed_leg());
  EXPECT_EQ(swap->fixed_leg().rate->rate, 0.03);
  // Only the floating leg carries the index; the fixed leg's rate comes from the maker.
  EXPECT_FALSE(swap->fixed_leg().market_index);
  EXPECT_EQ(swap->floating_leg().market_index, MarketIndex::EURIBOR6m);
  // Without with_spread, the leg spread and every floating coupon spread are zero.
  EXPECT_EQ(*swap->floating_leg().spread, 0.0);
  for (const auto* c : coupons<FloatingRateCoupon<double>>(swap->floating_leg()))
    EXPECT_EQ(c->spread, 0.0);

  auto spread = swap_maker();
  // A spread set on the maker reaches every floating coupon.
  spread.with_spread(0.0025);
  const auto spread_swap = spread.build();
  ASSERT_OK(spread_swap);
  const auto spread_coupons = coupons<FloatingRateCoupon<double>>(spread_swap->floating_leg());
  ASSERT_FALSE(spread_coupons.empty());
  for (const auto* c : spread_coupons) EXPECT_EQ(c->spread, 0.0025);
}

TEST(MakeSwap, SofrTakesEveryConventionFromItsRow) {
  auto maker = swap_maker(MarketIndex::SOFR, d(2024, 1, 4), d(2029, 1, 4));
  maker.with_currency(currencies::Currency::USD);
  const auto swap = maker.build();
  ASSERT_OK(swap);
  // SOFR's row sets Act/360, simple compounding and annual frequency. The fixed leg takes that row
  // because the test sets no rate definition of its own.
  EXPECT_EQ(
      swap->fixed_leg().rate->rate_definition,
      rates::RateDefinition(DayCounter::Actual360, rates::Compounding::Simple, Frequency::Annual));
  EXPECT_EQ(coupons<FixedRateCoupon<double>>(swap->fixed_leg()).size(), 5u);
  // Five annual coupons on each leg over the five years.
  EXPECT_EQ(coupons<FloatingRateCoupon<double>>(swap->floating_leg()).size(), 5u);
  // 2025-01-04 is a Saturday: ModifiedFollowing on the index calendar, the last date too.
  EXPECT_EQ(testing::coupon_dates(swap->fixed_leg()),
            "2025-01-06 2026-01-05 2027-01-04 2028-01-04 2029-01-04 | 2025-01-06 2026-01-05 "
            "2027-01-04 2028-01-04 2029-01-04");
  // With equal annual frequencies and the same calendar and conventions, both legs get identical
  // dates.
  EXPECT_EQ(testing::coupon_dates(swap->floating_leg()), testing::coupon_dates(swap->fixed_leg()));
}

TEST(MakeSwap, ConventionsAreAskedWithTheLengthInDays) {
  // BBSW pays its fixed leg quarterly below four years (1454 days) and semiannually from them on.
  const auto fixed_count = [](time::Date maturity) {
    auto maker = swap_maker(MarketIndex::BBSW3m, d(2024, 1, 15), maturity);
    return coupons<FixedRateCoupon<double>>(maker.build()->fixed_leg()).size();
  };
  EXPECT_EQ(fixed_count(d(2026, 1, 15)), 8u);  // 731 days
  // 2024-01-15 plus 1454 days is 2028-01-08, so 1453 days lands on 2028-01-07, one day below the
  // threshold. Quarterly gives fifteen full quarters to 2027-10-15 plus a stub: sixteen coupons.
  EXPECT_EQ(fixed_count(d(2024, 1, 15) + std::int64_t{1453}), 16u);
  // At exactly 1454 days the convention turns semiannual: seven full halves to 2027-07-15 plus a
  // stub, eight coupons. Both maturities lie in the same year, so only a length in days can tell
  // them apart.
  EXPECT_EQ(fixed_count(d(2024, 1, 15) + std::int64_t{1454}), 8u);
}

TEST(MakeSwap, TerminationConventionFollowsTheBusinessDayConvention) {
  // 2024-08-31 is a Saturday at a month's end.
  const auto last = [](const std::function<void(MakeSwap<double>&)>& change) {
    auto maker = swap_maker(MarketIndex::EURIBOR6m, d(2024, 2, 29), d(2024, 8, 31));
    change(maker);
    const auto swap = maker.build();
    return swap->fixed_leg().last_date;
  };
  // With nothing set, the index's convention moves Saturday 31 August back to Friday the 30th
  // rather than into September, and the termination date does the same.
  EXPECT_EQ(last([](auto&) {}), d(2024, 8, 30));
  // Following alone rolls the end into the next month, Monday 2 September. When no termination
  // convention is given, the termination date follows the business day convention.
  EXPECT_EQ(
      last([](auto& m) { m.with_business_day_convention(time::BusinessDayConvention::Following); }),
      d(2024, 9, 2));
  // A separately set termination convention overrides the business day convention for the last
  // date only.
  EXPECT_EQ(last([](auto& m) {
              m.with_business_day_convention(time::BusinessDayConvention::Following)
                  .with_termination_date_convention(time::BusinessDayConvention::Preceding);
            }),
            d(2024, 8, 30));
  // A default-constructed calendar leaves 2024-08-31 unmoved, so it treats Saturday as a business
  // day.
  EXPECT_EQ(last([](auto& m) { m.with_calendar(time::Calendar()); }), d(2024, 8, 31));
}

TEST(MakeSwap, InputsOverrideTheIndexDefaults) {
  auto maker = swap_maker();
  const auto definition = rates::RateDefinition(
      DayCounter::Actual365, rates::Compounding::Compounded, Frequency::Semiannual);
  // Every input set here wins over the index row: the full rate definition, both frequencies and
  // the floating day counter.
  maker.with_rate_definition(definition)
      .with_fixed_leg_frequency(Frequency::Semiannual)
      .with_floating_leg_frequency(Frequency::Quarterly)
      .with_floating_leg_day_counter(DayCounter::Actual365);
  const auto swap = maker.build();
  ASSERT_OK(swap);
  EXPECT_EQ(swap->fixed_leg().rate->rate_definition, definition);
  // Semiannual over ten years gives 20 fixed coupons; quarterly gives 40 floating ones.
  EXPECT_EQ(coupons<FixedRateCoupon<double>>(swap->fixed_leg()).size(), 20u);
  const auto floating = coupons<FloatingRateCoupon<double>>(swap->floating_leg());
  EXPECT_EQ(floating.size(), 40u);
  for (const auto* c : floating) EXPECT_EQ(c->day_counter, DayCounter::Actual365);
}

TEST(MakeSwap, SideOfTheFixedLeg) {
  // Each pair is the maker's side, then the expected fixed-leg side. An unset side defaults to
  // LongReceive on the fixed leg.
  for (const auto& [side, fixed] :
       {std::pair{std::optional<core::Side>{}, core::Side::LongReceive},
        std::pair{std::optional{core::Side::LongReceive}, core::Side::LongReceive},
        std::pair{std::optional{core::Side::PayShort}, core::Side::PayShort}}) {
    auto maker = swap_maker();
    maker.side = side;
    const auto swap = maker.build();
    EXPECT_EQ(swap->fixed_leg().side, fixed);
    // In every case the floating leg takes a side different from the fixed leg.
    EXPECT_NE(swap->floating_leg().side, fixed);
  }
}

TEST(MakeSwap, AdFormAddsNoTapeNodeAndMatchesThePlainForm) {
  // Forward recording is on only around the build. It is stopped before ASSERT_OK, so a failed
  // build does not leave it on when the assertion returns from the test.
  ad::Tape::start_recording_fwd();
  const std::size_t before = ad::Tape::len_fwd();
  const auto swap = swap_maker<ad::Dual>().build();
  const std::size_t after = ad::Tape::len_fwd();
  ad::Tape::stop_recording_fwd();
  ASSERT_OK(swap);
  // The tape length is unchanged across the Dual build, and the fixed rate carries no node.
  // Building with Dual therefore adds nothing to differentiate through.
  EXPECT_EQ(after, before);
  EXPECT_FALSE(swap->fixed_leg().rate->rate.has_node());
  EXPECT_EQ(ad::value(swap->fixed_leg().rate->rate), 0.03);
  const auto plain = swap_maker().build();
  // The dates do not depend on the number type: both legs match the double build.
  EXPECT_EQ(testing::coupon_dates(swap->fixed_leg()), testing::coupon_dates(plain->fixed_leg()));
  EXPECT_EQ(testing::coupon_dates(swap->floating_leg()),
            testing::coupon_dates(plain->floating_leg()));
}

// ---- Basis swaps -------------------------------------------------------------------------------

MakeBasisSwap<double> basis_maker() {
  // A valid basis maker: two years from 2024-01-15, EUR, EURIBOR3m on the pay leg and EURIBOR6m on
  // the receive leg. Frequencies, calendar, conventions, day counters, spreads and side stay
  // unset.
  MakeBasisSwap<double> maker;
  maker.with_identifier("BASIS")
      .with_notional(1e6)
      .with_start_date(d(2024, 1, 15))
      .with_maturity_date(d(2026, 1, 15))
      .with_currency(currencies::Currency::EUR)
      .with_pay_market_index(MarketIndex::EURIBOR3m)
      .with_receive_market_index(MarketIndex::EURIBOR6m);
  return maker;
}

struct BasisFailure {
  std::string name;
  std::function<void(MakeBasisSwap<double>&)> change;
  std::string expected;
};

class MakeBasisSwapChecks : public ::testing::TestWithParam<BasisFailure> {};

// Same table scheme as the swap checks. Here the chain runs notional, start date, maturity date,
// currency, pay index, receive index, identifier.
TEST_P(MakeBasisSwapChecks, FirstFailureInOrder) {
  auto maker = basis_maker();
  GetParam().change(maker);
  EXPECT_EQ(failure(maker.build()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MakeBasisSwapChecks,
    ::testing::Values(
        BasisFailure{"Tenor",
                     [](auto& m) {
                       // An emptied maker holding only a start tenor reports the unresolved tenor
                       // first.
                       m = {};
                       m.with_start_tenor({1, time::TimeUnit::Years});
                     },
                     "UnresolvedProductErr: MakeBasisSwap has unresolved date tenors. Supply the "
                     "corresponding absolute "
                     "dates or call maker.build_using(&context)"},
        BasisFailure{"EmptyDate",
                     [](auto& m) {
                       // An empty start date is rejected before the missing notional.
                       m.with_start_date(time::Date::empty());
                       m.notional.reset();
                     },
                     "InvalidValueErr: MakeBasisSwap dates must not be empty"},
        BasisFailure{"Notional",
                     [](auto& m) {
                       m.notional.reset();
                       m.start_date.reset();
                     },
                     "ValueNotSetErr: Notional"},
        BasisFailure{"StartDate",
                     [](auto& m) {
                       m.start_date.reset();
                       m.maturity_date.reset();
                     },
                     "ValueNotSetErr: Start date"},
        BasisFailure{"MaturityDate",
                     [](auto& m) {
                       m.maturity_date.reset();
                       m.currency.reset();
                     },
                     "ValueNotSetErr: Maturity date"},
        BasisFailure{"Currency",
                     [](auto& m) {
                       m.currency.reset();
                       m.pay_market_index.reset();
                     },
                     "ValueNotSetErr: Currency"},
        BasisFailure{"BothIndices",
                     [](auto& m) {
                       // With both indices missing, the pay index is named first.
                       m.pay_market_index.reset();
                       m.receive_market_index.reset();
                     },
                     "ValueNotSetErr: Pay market index"},
        BasisFailure{"ReceiveIndex",
                     [](auto& m) {
                       m.receive_market_index.reset();
                       m.identifier.reset();
                     },
                     "ValueNotSetErr: Receive market index"},
        BasisFailure{"Identifier", [](auto& m) { m.identifier.reset(); },
                     "ValueNotSetErr: Identifier"},
        BasisFailure{"OtherFrequencyPay",
                     [](auto& m) { m.with_pay_leg_frequency(Frequency::OtherFrequency); },
                     "MakeScheduleErr: Invalid frequency"},
        BasisFailure{"OtherFrequencyReceive",
                     [](auto& m) { m.with_receive_leg_frequency(Frequency::OtherFrequency); },
                     "MakeScheduleErr: Invalid frequency"}),
    [](const auto& info) { return info.param.name; });

TEST(MakeBasisSwap, DefaultsQuarterlyUnadjustedOnEveryDay) {
  const auto swap = basis_maker().build();
  ASSERT_OK(swap);
  EXPECT_EQ(swap->pay_market_index, MarketIndex::EURIBOR3m);
  EXPECT_EQ(swap->receive_market_index, MarketIndex::EURIBOR6m);
  // Both legs get the same eight dates over two years, even the receive leg on a six-month index,
  // and every coupon has zero spread.
  for (std::size_t i = 0; i < 2; ++i) {
    const Leg<double>& leg = swap->legs[i];
    EXPECT_EQ(leg.leg_id, i);
    EXPECT_EQ(leg.asset_class(), core::AssetClass::InterestRate);
    EXPECT_FALSE(leg.discount_index());
    // Quarterly whatever the index tenor.
    EXPECT_EQ(
        testing::coupon_dates(leg),
        "2024-04-15 2024-07-15 2024-10-15 2025-01-15 2025-04-15 2025-07-15 2025-10-15 2026-01-15 | "
        "2024-04-15 2024-07-15 2024-10-15 2025-01-15 2025-04-15 2025-07-15 2025-10-15 2026-01-15");
    for (const auto* c : coupons<FloatingRateCoupon<double>>(leg)) EXPECT_EQ(c->spread, 0.0);
  }
  EXPECT_EQ(swap->pay_leg().market_index, MarketIndex::EURIBOR3m);
  EXPECT_EQ(swap->receive_leg().market_index, MarketIndex::EURIBOR6m);

  auto weekend = basis_maker();
  // Saturday to Sunday: without a calendar every day is a business day.
  weekend.with_start_date(d(2024, 6, 15)).with_maturity_date(d(2024, 12, 15));
  EXPECT_EQ(weekend.build()->pay_leg().last_date, d(2024, 12, 15));
}

TEST(MakeBasisSwap, TheLastDateStaysUnadjusted) {
  // No termination convention: the leg builder's Unadjusted, whatever the business day convention.
  auto maker = basis_maker();
  // The start is a Monday, 2024-06-17, so the first quarterly end needs no roll. The maker
  // supplies a calendar and ModifiedFollowing but no termination convention.
  maker.with_calendar(time::Calendar::try_from("TARGET").value())
      .with_business_day_convention(time::BusinessDayConvention::ModifiedFollowing)
      .with_start_date(d(2024, 6, 17))
      .with_maturity_date(d(2024, 12, 15));  // a Sunday
  const auto swap = maker.build();
  ASSERT_OK(swap);
  // Adjusted under ModifiedFollowing, the end would be Monday 2024-12-16; both legs keep the 15th.
  EXPECT_EQ(swap->pay_leg().last_date, d(2024, 12, 15));
  EXPECT_EQ(swap->receive_leg().last_date, d(2024, 12, 15));
  // 2024-09-17 is a business day, 2024-12-15 the unadjusted end.
  EXPECT_EQ(coupons<FloatingRateCoupon<double>>(swap->pay_leg()).front()->accrual_end_date,
            d(2024, 9, 17));
}

TEST(MakeBasisSwap, DayCountersAndSpreadsPerLeg) {
  auto maker = basis_maker();
  // Only the pay day counter is set, so the receive leg keeps Act/360. The two spreads, one of
  // them negative, stay on their own legs.
  maker.with_pay_day_counter(DayCounter::Actual365)
      .with_pay_spread(0.001)
      .with_receive_spread(-0.002);
  const auto swap = maker.build();
  ASSERT_OK(swap);
  for (const auto* c : coupons<FloatingRateCoupon<double>>(swap->pay_leg())) {
    EXPECT_EQ(c->day_counter, DayCounter::Actual365);
    EXPECT_EQ(c->spread, 0.001);
  }
  for (const auto* c : coupons<FloatingRateCoupon<double>>(swap->receive_leg())) {
    EXPECT_EQ(c->day_counter, DayCounter::Actual360);
    EXPECT_EQ(c->spread, -0.002);
  }
}

TEST(MakeBasisSwap, TheTradeSideReversesBothLegs) {
  // Each pair is the trade side, then the expected pay-leg side. Unset and LongReceive both give a
  // PayShort pay leg; PayShort flips it to LongReceive.
  for (const auto& [side, pay] :
       {std::pair{std::optional<core::Side>{}, core::Side::PayShort},
        std::pair{std::optional{core::Side::LongReceive}, core::Side::PayShort},
        std::pair{std::optional{core::Side::PayShort}, core::Side::LongReceive}}) {
    auto maker = basis_maker();
    maker.side = side;
    const auto swap = maker.build();
    ASSERT_OK(swap);
    EXPECT_EQ(swap->pay_leg().side, pay);
    // In each case the receive leg takes the other side.
    EXPECT_NE(swap->receive_leg().side, pay);
    // Order and ids do not move with the side.
    EXPECT_EQ(swap->pay_leg().leg_id, 0u);
    EXPECT_EQ(swap->pay_leg().market_index, MarketIndex::EURIBOR3m);
  }
}

}  // namespace
}  // namespace kestrix::instruments
