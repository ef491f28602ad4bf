// The cross-currency swap makers: check order, default frequencies, sides, the exchange of each
// notional in its own currency, per-leg day counters. Then the floating coupons that every swap
// and note maker turns into overnight coupons.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ad/tape.hpp"
#include "instrument_test_util.hpp"
#include "instruments/rates/makefixfloatcrosscurrencyswap.hpp"
#include "instruments/rates/makefloatfloatcrosscurrencyswap.hpp"
#include "core/makeinstrument.hpp"
#include "instruments/fixedincome/makefixedratebond.hpp"
#include "instruments/fixedincome/makefixedratedeposit.hpp"
#include "instruments/fixedincome/makefloatingratenote.hpp"
#include "instruments/rates/makebasisswap.hpp"
#include "instruments/rates/makeovernightindexswap.hpp"
#include "instruments/rates/makeswap.hpp"
#include "support/result.hpp"

namespace kestrix::instruments {
namespace {

using currencies::Currency;
using indices::MarketIndex;
using testing::cashflow_kinds;
using testing::coupons;
using testing::d;
using testing::failure;
using time::Frequency;

// Builds a complete fix-float maker: USD domestic fixed leg at 4% on Thirty360, EUR foreign leg on
// EURIBOR3m. Notionals are 1e6 and 9e5 over 2024-01-15 to 2025-01-15, and leg frequencies are left
// at their defaults. Num chooses the plain or Dual form.
template <class Num = double>
MakeFixFloatCrossCurrencySwap<Num> fix_float() {
  MakeFixFloatCrossCurrencySwap<Num> maker;
  maker.with_identifier("XCCY")
      .with_start_date(d(2024, 1, 15))
      .with_maturity_date(d(2025, 1, 15))
      .with_domestic_notional(1e6)
      .with_foreign_notional(9e5)
      .with_fixed_rate(0.04)
      .with_rate_definition(rates::RateDefinition(time::DayCounter::Thirty360,
                                                  rates::Compounding::Simple, Frequency::Annual))
      .with_domestic_currency(Currency::USD)
      .with_foreign_currency(Currency::EUR)
      .with_foreign_market_index(MarketIndex::EURIBOR3m);
  return maker;
}

// Builds a complete float-float maker: USD on TermSOFR3m and EUR on EURIBOR3m, with the same dates
// and notionals as fix_float. It sets no fixed rate and no rate definition.
MakeFloatFloatCrossCurrencySwap<double> float_float() {
  MakeFloatFloatCrossCurrencySwap<double> maker;
  maker.with_identifier("XCCY")
      .with_start_date(d(2024, 1, 15))
      .with_maturity_date(d(2025, 1, 15))
      .with_domestic_notional(1e6)
      .with_foreign_notional(9e5)
      .with_domestic_currency(Currency::USD)
      .with_foreign_currency(Currency::EUR)
      .with_domestic_market_index(MarketIndex::TermSOFR3m)
      .with_foreign_market_index(MarketIndex::EURIBOR3m);
  return maker;
}

// Every maker here is a builder of the common interface, in both number forms where it has them.
static_assert(core::MakeInstrument<MakeSwap<double>> && core::MakeInstrument<MakeSwap<ad::Dual>>);
static_assert(core::MakeInstrument<MakeBasisSwap<double>> &&
              core::MakeInstrument<MakeBasisSwap<ad::Dual>>);
// The overnight swap maker is not a template, so only its one form is checked.
static_assert(core::MakeInstrument<MakeOvernightIndexSwap>);
static_assert(core::MakeInstrument<MakeFixFloatCrossCurrencySwap<ad::Dual>>);
static_assert(core::MakeInstrument<MakeFloatFloatCrossCurrencySwap<ad::Dual>>);
static_assert(core::MakeInstrument<MakeFixedRateBond<ad::Dual>> &&
              core::MakeInstrument<MakeFixedRateDeposit<ad::Dual>>);
static_assert(core::MakeInstrument<MakeFloatingRateNote<ad::Dual>>);

using FixFloat = MakeFixFloatCrossCurrencySwap<double>;
using FloatFloat = MakeFloatFloatCrossCurrencySwap<double>;

using testing::fails;

// One failure row: `build` returns the text of the maker's error and `expected` is its exact form.
// Most rows clear two fields, so the message shows which check comes first.
struct XccyFailure {
  std::string name;
  std::function<std::string()> build;
  std::string expected;
};

class CrossCurrencyChecks : public ::testing::TestWithParam<XccyFailure> {};

TEST_P(CrossCurrencyChecks, FirstFailureInOrder) {
  EXPECT_EQ(GetParam().build(), GetParam().expected);
}

using testing::unresolved;

// Fix-float order of checks: unresolved tenor, empty dates, then start date, maturity, domestic
// notional, foreign notional, fixed rate, rate definition, domestic currency, foreign currency,
// foreign index and identifier. Invalid frequency is reported last, as a schedule error.
INSTANTIATE_TEST_SUITE_P(
    Rows, CrossCurrencyChecks,
    ::testing::Values(
        XccyFailure{"FixFloatTenor",
                    fails<FixFloat>(fix_float,
                                    [](auto& m) {
                                      // Clearing the whole maker and setting only a start tenor
                                      // still reports the unresolved tenor. So tenor resolution
                                      // runs before every not-set check.
                                      m = {};
                                      m.with_start_tenor({2, time::TimeUnit::Days});
                                    }),
                    unresolved("MakeFixFloatCrossCurrencySwap")},
        XccyFailure{"FixFloatEmptyDate",
                    fails<FixFloat>(fix_float,
                                    [](auto& m) {
                                      // An empty maturity together with a missing start gives the
                                      // empty-date error, so that check comes before the start
                                      // date check.
                                      m.with_maturity_date(time::Date::empty());
                                      m.start_date.reset();
                                    }),
                    "InvalidValueErr: MakeFixFloatCrossCurrencySwap dates must not be empty"},
        XccyFailure{"FixFloatDatesBeforeNotionals",
                    fails<FixFloat>(fix_float,
                                    [](auto& m) {
                                      // Start date, domestic notional and fixed rate are all
                                      // missing, and only the start date is reported.
                                      m.start_date.reset();
                                      m.domestic_notional.reset();
                                      m.fixed_rate.reset();
                                    }),
                    "ValueNotSetErr: Start date"},
        XccyFailure{"FixFloatMaturity",
                    fails<FixFloat>(fix_float,
                                    [](auto& m) {
                                      m.maturity_date.reset();
                                      m.domestic_notional.reset();
                                    }),
                    "ValueNotSetErr: Maturity date"},
        XccyFailure{"FixFloatDomesticNotional",
                    fails<FixFloat>(fix_float,
                                    [](auto& m) {
                                      m.domestic_notional.reset();
                                      m.foreign_notional.reset();
                                    }),
                    "ValueNotSetErr: Domestic notional"},
        XccyFailure{"FixFloatForeignNotional",
                    fails<FixFloat>(fix_float,
                                    [](auto& m) {
                                      m.foreign_notional.reset();
                                      m.fixed_rate.reset();
                                    }),
                    "ValueNotSetErr: Foreign notional"},
        XccyFailure{"FixFloatFixedRate",
                    fails<FixFloat>(fix_float,
                                    [](auto& m) {
                                      m.fixed_rate.reset();
                                      // With the fixed rate also missing, that rate is reported
                                      // before its definition.
                                      m.rate_definition.reset();
                                    }),
                    "ValueNotSetErr: Fixed rate"},
        XccyFailure{"FixFloatRateDefinitionHasNoDefault",
                    fails<FixFloat>(fix_float, [](auto& m) { m.rate_definition.reset(); }),
                    "ValueNotSetErr: Rate definition"},
        XccyFailure{"FixFloatDomesticCurrency",
                    fails<FixFloat>(fix_float,
                                    [](auto& m) {
                                      m.domestic_currency.reset();
                                      m.foreign_currency.reset();
                                    }),
                    "ValueNotSetErr: Domestic currency"},
        XccyFailure{"FixFloatForeignCurrency",
                    fails<FixFloat>(fix_float,
                                    [](auto& m) {
                                      m.foreign_currency.reset();
                                      m.foreign_market_index.reset();
                                    }),
                    "ValueNotSetErr: Foreign currency"},
        XccyFailure{"FixFloatForeignIndex",
                    fails<FixFloat>(fix_float,
                                    [](auto& m) {
                                      m.foreign_market_index.reset();
                                      m.identifier.reset();
                                    }),
                    "ValueNotSetErr: Foreign market index"},
        XccyFailure{"FixFloatIdentifier",
                    fails<FixFloat>(fix_float, [](auto& m) { m.identifier.reset(); }),
                    "ValueNotSetErr: Identifier"},
        XccyFailure{"FixFloatOtherFrequency",
                    fails<FixFloat>(fix_float,
                                    [](auto& m) {
                                      // Every other field is valid, so the invalid frequency is
                                      // only found when the schedule is made.
                                      m.with_domestic_leg_frequency(Frequency::OtherFrequency);
                                    }),
                    "MakeScheduleErr: Invalid frequency"},
        XccyFailure{"FloatFloatTenor",
                    fails<FloatFloat>(float_float,
                                      [](auto& m) {
                                        // A maturity tenor on the full float-float maker is
                                        // unresolved even though both dates are set.
                                        m.with_maturity_tenor({1, time::TimeUnit::Years});
                                      }),
                    unresolved("MakeFloatFloatCrossCurrencySwap")},
        XccyFailure{"FloatFloatEmptyDate",
                    fails<FloatFloat>(float_float,
                                      [](auto& m) {
                                        // An empty start with no identifier gives the empty-date
                                        // error first.
                                        m.with_start_date(time::Date::empty());
                                        m.identifier.reset();
                                      }),
                    "InvalidValueErr: MakeFloatFloatCrossCurrencySwap dates must not be empty"},
        XccyFailure{"FloatFloatStart",
                    fails<FloatFloat>(float_float,
                                      [](auto& m) {
                                        m.start_date.reset();
                                        m.domestic_notional.reset();
                                      }),
                    "ValueNotSetErr: Start date"},
        XccyFailure{"FloatFloatMaturity",
                    fails<FloatFloat>(float_float, [](auto& m) { m.maturity_date.reset(); }),
                    "ValueNotSetErr: Maturity date"},
        XccyFailure{"FloatFloatDomesticNotional",
                    fails<FloatFloat>(float_float, [](auto& m) { m.domestic_notional.reset(); }),
                    "ValueNotSetErr: Domestic notional"},
        XccyFailure{"FloatFloatForeignNotional",
                    fails<FloatFloat>(float_float,
                                      [](auto& m) {
                                        // Foreign notional is reported before domestic currency,
                                        // so notionals are checked before currencies here too.
                                        m.foreign_notional.reset();
                                        m.domestic_currency.reset();
                                      }),
                    "ValueNotSetErr: Foreign notional"},
        XccyFailure{"FloatFloatDomesticCurrency",
                    fails<FloatFloat>(float_float,
                                      [](auto& m) {
                                        m.domestic_currency.reset();
                                        m.domestic_market_index.reset();
                                      }),
                    "ValueNotSetErr: Domestic currency"},
        XccyFailure{"FloatFloatForeignCurrency",
                    fails<FloatFloat>(float_float, [](auto& m) { m.foreign_currency.reset(); }),
                    "ValueNotSetErr: Foreign currency"},
        XccyFailure{"FloatFloatDomesticIndex",
                    fails<FloatFloat>(float_float,
                                      [](auto& m) {
                                        // Domestic index is checked before the foreign one.
                                        m.domestic_market_index.reset();
                                        m.foreign_market_index.reset();
                                      }),
                    "ValueNotSetErr: Domestic market index"},
        XccyFailure{"FloatFloatForeignIndex",
                    fails<FloatFloat>(float_float,
                                      [](auto& m) {
                                        m.foreign_market_index.reset();
                                        m.identifier.reset();
                                      }),
                    "ValueNotSetErr: Foreign market index"},
        XccyFailure{"FloatFloatIdentifier",
                    fails<FloatFloat>(float_float, [](auto& m) { m.identifier.reset(); }),
                    "ValueNotSetErr: Identifier"},
        XccyFailure{"FloatFloatOtherFrequency",
                    fails<FloatFloat>(float_float,
                                      [](auto& m) {
                                        m.with_foreign_leg_frequency(Frequency::OtherFrequency);
                                      }),
                    "MakeScheduleErr: Invalid frequency"}),
    [](const auto& info) { return info.param.name; });

// Both legs: asset class Fx, their own currency, their own notional exchanged at the first and
// last schedule dates.
template <class Swap>
void expect_exchanges(const Swap& swap, Currency domestic, Currency foreign) {
  // Every swap has exactly two legs, domestic first. The notionals 1e6 and 9e5 match both makers
  // above, so this helper only suits swaps built from them.
  ASSERT_EQ(swap.legs.size(), 2u);
  const Currency currencies[] = {domestic, foreign};
  const double notionals[] = {1e6, 9e5};
  for (std::size_t i = 0; i < 2; ++i) {
    const Leg<double>& leg = swap.legs[i];
    // leg_id equals the leg's position in `legs`.
    EXPECT_EQ(leg.leg_id, i);
    EXPECT_EQ(leg.asset_class(), core::AssetClass::Fx);
    EXPECT_EQ(leg.currency(), currencies[i]);
    // Cross-currency legs carry no discount index.
    EXPECT_FALSE(leg.discount_index());
    // The cast to the variant base lets std::get pick the alternative. Cashflow 0 pays out the
    // notional at the start and cashflow 1 repays it at maturity, each in the leg's own currency.
    EXPECT_EQ(std::get<Disbursement>(static_cast<const CashflowVariant<double>&>(leg.cashflows[0])),
              (Disbursement{notionals[i], d(2024, 1, 15)}));
    EXPECT_EQ(std::get<Redemption>(static_cast<const CashflowVariant<double>&>(leg.cashflows[1])),
              (Redemption{notionals[i], d(2025, 1, 15)}));
  }
}

TEST(MakeFixFloatCrossCurrencySwap, DefaultsExchangesAndSides) {
  const auto swap = fix_float().build();
  ASSERT_OK(swap);
  expect_exchanges(*swap, Currency::USD, Currency::EUR);
  EXPECT_EQ(swap->identifier(), "XCCY");
  EXPECT_EQ(swap->foreign_market_index, MarketIndex::EURIBOR3m);
  EXPECT_EQ(swap->domestic_currency, Currency::USD);
  EXPECT_EQ(swap->foreign_currency, Currency::EUR);
  // Over one year the default frequencies give 2 fixed coupons (semiannual) and 4 floating coupons
  // (quarterly).
  EXPECT_EQ(coupons<FixedRateCoupon<double>>(swap->domestic_leg()).size(), 2u);    // semiannual
  EXPECT_EQ(coupons<FloatingRateCoupon<double>>(swap->foreign_leg()).size(), 4u);  // quarterly
  // The default side receives the domestic fixed leg and pays the foreign floating leg.
  EXPECT_EQ(swap->domestic_leg().side, core::Side::LongReceive);
  EXPECT_EQ(swap->foreign_leg().side, core::Side::PayShort);
  for (const auto* c : coupons<FloatingRateCoupon<double>>(swap->foreign_leg())) {
    EXPECT_EQ(c->spread, 0.0);
    // The floating day counter defaults to EURIBOR3m's Actual360, and the spread defaults to zero.
    EXPECT_EQ(c->day_counter, time::DayCounter::Actual360);
  }

  auto payer = fix_float();
  // The side flips both legs. The floating day counter and the spread reach only the foreign
  // coupons.
  payer.with_side(core::Side::PayShort)
      .with_floating_leg_day_counter(time::DayCounter::Actual365)
      .with_spread(0.001);
  const auto other = payer.build();
  EXPECT_EQ(other->domestic_leg().side, core::Side::PayShort);
  EXPECT_EQ(other->foreign_leg().side, core::Side::LongReceive);
  for (const auto* c : coupons<FloatingRateCoupon<double>>(other->foreign_leg())) {
    EXPECT_EQ(c->day_counter, time::DayCounter::Actual365);
    EXPECT_EQ(c->spread, 0.001);
  }
  // The fixed leg keeps the Thirty360 rate definition and is untouched by the floating day
  // counter.
  EXPECT_EQ(coupons<FixedRateCoupon<double>>(other->domestic_leg())
                .front()
                ->rate.rate_definition.day_counter(),
            time::DayCounter::Thirty360);
}

TEST(MakeFixFloatCrossCurrencySwap, AdFormAddsNoTapeNode) {
  ad::Tape::start_recording_fwd();
  // The tape length is taken while recording, so any node made during build would show as growth.
  const std::size_t before = ad::Tape::len_fwd();
  const auto swap = fix_float<ad::Dual>().build();
  const std::size_t after = ad::Tape::len_fwd();
  ad::Tape::stop_recording_fwd();
  ASSERT_OK(swap);
  EXPECT_EQ(after, before);
  // The domestic leg carries the fixed rate as its optional `rate`, and its value is still 0.04.
  EXPECT_EQ(ad::value(swap->domestic_leg().rate->rate), 0.04);
}

TEST(MakeFloatFloatCrossCurrencySwap, DefaultsExchangesSidesAndDayCounters) {
  auto maker = float_float();
  // The domestic day counter and the foreign spread are each meant to reach only one leg.
  maker.with_domestic_day_counter(time::DayCounter::Actual365).with_foreign_spread(0.002);
  const auto swap = maker.build();
  ASSERT_OK(swap);
  expect_exchanges(*swap, Currency::USD, Currency::EUR);
  EXPECT_EQ(swap->domestic_market_index, MarketIndex::TermSOFR3m);
  EXPECT_EQ(swap->foreign_market_index, MarketIndex::EURIBOR3m);
  EXPECT_EQ(swap->domestic_leg().side, core::Side::LongReceive);
  EXPECT_EQ(swap->foreign_leg().side, core::Side::PayShort);
  const auto domestic = coupons<FloatingRateCoupon<double>>(swap->domestic_leg());
  const auto foreign = coupons<FloatingRateCoupon<double>>(swap->foreign_leg());
  ASSERT_EQ(domestic.size(), 4u);
  ASSERT_EQ(foreign.size(), 4u);
  for (const auto* c : domestic) {
    EXPECT_EQ(c->day_counter, time::DayCounter::Actual365);
    EXPECT_EQ(c->spread, 0.0);
  }
  for (const auto* c : foreign) {
    // Without an override, the foreign coupons keep EURIBOR3m's Actual360.
    EXPECT_EQ(c->day_counter, time::DayCounter::Actual360);
    EXPECT_EQ(c->spread, 0.002);
  }

  // One currency on both sides is accepted: two notionals exchanged in it.
  auto same = float_float();
  // Using USD on both sides is allowed, and PayShort turns the legs around as in the fix-float
  // maker.
  same.with_foreign_currency(Currency::USD).with_side(core::Side::PayShort);
  const auto single = same.build();
  ASSERT_OK(single);
  expect_exchanges(*single, Currency::USD, Currency::USD);
  EXPECT_EQ(single->domestic_leg().side, core::Side::PayShort);
  EXPECT_EQ(single->foreign_leg().side, core::Side::LongReceive);
}

// Each floating leg of a maker, as legs of the plain form.
struct OvernightCase {
  const char* name;
  std::function<utils::Result<std::vector<Leg<double>>>()> legs;
  // Gives the expectation for each leg, in the order the instrument lists its legs.
  std::vector<bool> overnight;  // per leg: does it pay compounded daily fixings
};

// KX_TRY either unwraps the built instrument or passes its error on. The instrument's legs are
// then returned as they are.
template <class Instrument>
utils::Result<std::vector<Leg<double>>> legs_of(utils::Result<Instrument> built) {
  KX_TRY(instrument, std::move(built));
  return instrument.legs;
}

TEST(SwapAndNoteMakers, CouponsOnAnOvernightIndexCompoundItsDailyFixings) {
  const std::vector<OvernightCase> cases{
      {"Swap",
       [] {
         MakeSwap<double> maker;
         maker.with_identifier("IRS").with_notional(1e6).with_fixed_rate(0.03);
         maker.with_start_date(d(2024, 1, 4)).with_maturity_date(d(2026, 1, 4));
         maker.with_currency(Currency::USD).with_market_index(MarketIndex::SOFR);
         return legs_of(maker.build());
       },
       {false, true}},
      {"BasisSwap",
       [] {
         MakeBasisSwap<double> maker;
         maker.with_identifier("BASIS").with_notional(1e6);
         maker.with_start_date(d(2024, 1, 4)).with_maturity_date(d(2026, 1, 4));
         maker.with_currency(Currency::USD).with_pay_market_index(MarketIndex::TermSOFR3m);
         maker.with_receive_market_index(MarketIndex::SOFR);
         return legs_of(maker.build());
       },
       {false, true}},
      {"FloatingRateNote",
       []() -> utils::Result<std::vector<Leg<double>>> {
         MakeFloatingRateNote<double> maker;
         maker.with_identifier("FRN").with_notional(100.0).with_forward_index(MarketIndex::ESTR);
         maker.with_start_date(d(2024, 3, 15)).with_maturity_date(d(2025, 3, 15));
         maker.with_currency(Currency::EUR);
         KX_TRY(note, maker.build());
         return std::vector<Leg<double>>{note.leg};
       },
       {true}},
      {"FixFloatCrossCurrencySwap",
       [] { return legs_of(fix_float().with_foreign_market_index(MarketIndex::ESTR).build()); },
       {false, true}},
      {"FloatFloatCrossCurrencySwap",
       [] { return legs_of(float_float().with_domestic_market_index(MarketIndex::SOFR).build()); },
       {true, false}},
  };
  for (const OvernightCase& c : cases) {
    const auto legs = c.legs();
    ASSERT_OK(legs) << c.name;
    ASSERT_EQ(legs->size(), c.overnight.size()) << c.name;
    for (std::size_t i = 0; i < legs->size(); ++i) {
      const auto floating = coupons<FloatingRateCoupon<double>>((*legs)[i]);
      // An overnight leg must have floating coupons, so the per-coupon check below cannot pass on
      // an empty leg.
      if (c.overnight[i]) {
        ASSERT_FALSE(floating.empty()) << c.name << " leg " << i;
      }
      for (const auto* coupon : floating) {
        // Overnight coupons carry default conventions and all other coupons carry none. Fixed legs
        // yield no floating coupons, so for them the loop does nothing.
        EXPECT_EQ(coupon->overnight_conventions(),
                  c.overnight[i] ? std::optional(OvernightCouponConventions{}) : std::nullopt)
            << c.name << " leg " << i;
      }
    }
  }
}

}  // namespace
}  // namespace kestrix::instruments
