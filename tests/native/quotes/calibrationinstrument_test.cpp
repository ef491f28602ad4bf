// Calibration instruments from quotes: the builders' fields, checks and refusals, the pillar
// rules (the OIS pillar rule included) and the kinds' names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>

#include "quotes/buildinstrument.hpp"
#include "quotes/calibrationinstrument.hpp"
#include "support/result.hpp"

namespace kestrix::quotes {
namespace {

// The reference date every builder in this file is given.
const time::Date kRef = time::Date::from_ymd(2025, 1, 15);

// Only the mid level is set, so building at Bid fails with NotFoundErr. The mid defaults to 0.04.
Quote quote(const std::string& id, std::optional<double> mid = 0.04) {
  auto details = QuoteDetails::parse(id);
  EXPECT_OK(details) << id;
  return Quote{*details, QuoteLevels{mid, std::nullopt, std::nullopt}};
}

// EUR/USD at 1.1, for the cross-currency builder's notionals.
FxStore eurusd() {
  FxStore fx;
  EXPECT_TRUE(fx.add_fx_rate(currencies::Currency::EUR, currencies::Currency::USD, ad::Dual(1.1))
                  .has_value());
  return fx;
}

// `name` becomes the test's suffix. `kind` and `text` are the error expected from building
// `identifier` at `side`.
struct BuildFailure {
  const char* name;
  std::string identifier;
  Level side;
  utils::ErrorKind kind;
  const char* text;
};

class BuildFailures : public ::testing::TestWithParam<BuildFailure> {};

TEST_P(BuildFailures, ReportTheFirstProblem) {
  const BuildFailure& row = GetParam();
  // No FX store is passed, so the cross-currency row fails for want of a rate path.
  auto built = build_instrument(quote(row.identifier), kRef, row.side, nullptr);
  EXPECT_ERR(built, row.kind, row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Builders, BuildFailures,
    ::testing::Values(
        // The side is read before the kind is looked at.
        BuildFailure{"MissingSideBeforeRefusal", "discountfactor_USD_SOFR_1Y", Level::Bid,
                     utils::ErrorKind::NotFoundErr, "No bid quote available"},
        BuildFailure{"DirectQuote", "discountfactor_USD_SOFR_1Y", Level::Mid,
                     utils::ErrorKind::InvalidValueErr,
                     "Direct curve quotes are consumed by CurveConfiguration, "
                     "not instrument "
                     "builders"},
        BuildFailure{"ConvexityAdjustment", "convexityadjustment_USD_SOFR_H5", Level::Mid,
                     utils::ErrorKind::NotImplementedErr,
                     "Cannot build instrument for ConvexityAdjustment \u2014 it is a vol / "
                     "auxiliary quote type"},
        BuildFailure{"SwapCurrencyAgainstIndex", "swap_USD_EURIBOR6m_5Y", Level::Mid,
                     utils::ErrorKind::InvalidValueErr, "Swap currency does not match its index"},
        BuildFailure{"OisCurrencyAgainstIndex", "ois_EUR_SOFR_5Y", Level::Mid,
                     utils::ErrorKind::InvalidValueErr, "OIS currency does not match its index"},
        BuildFailure{"NotAnImmCode", "future_USD_TermSOFR3m_A5", Level::Mid,
                     utils::ErrorKind::InvalidValueErr, "Invalid IMM contract code: A5"},
        BuildFailure{"CrossCurrencyWithoutSpot", "fixfloatcrosscurrencyswap_USD_ESTR_EUR_5Y",
                     Level::Mid, utils::ErrorKind::NotFoundErr,
                     "No exchange rate path between EUR and USD"}),
    [](const ::testing::TestParamInfo<BuildFailure>& info) {
      // Each `name` must be unique and usable as a test name.
      return std::string(info.param.name);
    });

// Each step sets one more bad field while keeping the earlier ones valid, so the error shows which
// check comes first.
TEST(Builders, SwapSettlementRules) {
  Quote q = quote("swap_USD_TermSOFR3m_5Y");
  q.details.settlement_days = -1;
  EXPECT_ERR(build_swap(q, kRef, 0.04), InvalidValueErr,
             "Swap settlement days must be nonnegative");
  q.details.settlement_days = 2;
  // Settlement is two days after kRef, and the maturity is kRef itself, so maturity falls before
  // settlement.
  q.details.maturity = kRef;
  EXPECT_ERR(build_swap(q, kRef, 0.04), InvalidValueErr,
             "Swap maturity must follow its settlement date");
  // Maturity is still kRef, yet the currency error is reported, so the currency check comes before
  // the maturity check.
  q.details.currency.reset();
  EXPECT_ERR(build_swap(q, kRef, 0.04), ValueNotSetErr, "Currency on swap quote");
}

TEST(Builders, InstrumentsCarryTheQuoteTerms) {
  // A deposit starts on the reference date whatever the index's lag, and discounts on its index.
  auto deposit =
      build_instrument(quote("fixedratedeposit_USD_TermSOFR3m_3M"), kRef, Level::Mid, nullptr);
  ASSERT_OK(deposit);
  // std::get throws if the builder made another kind of instrument.
  const auto& d = std::get<instruments::FixedRateDeposit<double>>(*deposit);
  EXPECT_EQ(d.start_date, kRef);
  // Three months from 2025-01-15 gives 2025-04-15.
  EXPECT_EQ(d.maturity_date, time::Date::from_ymd(2025, 4, 15));
  EXPECT_EQ(d.discount_index_, indices::MarketIndex(indices::MarketIndex::TermSOFR3m));

  // A bond without strategy reads its quote as a yield, with ActualActual coupons paid and
  // compounded at its frequency token's frequency, semiannually without one.
  const struct {
    const char* identifier;
    time::Frequency frequency;
    int coupons;
  } bonds[] = {{"fixedratebond_USD_TermSOFR12m_5Y_0.04", time::Frequency::Semiannual, 10},
               {"fixedratebond_USD_TermSOFR12m_5Y_Annual_0.04", time::Frequency::Annual, 5},
               {"fixedratebond_USD_TermSOFR12m_5Y_Quarterly_0.04", time::Frequency::Quarterly, 20}};
  for (const auto& row : bonds) {
    SCOPED_TRACE(row.identifier);
    auto bond = build_instrument(quote(row.identifier), kRef, Level::Mid, nullptr);
    ASSERT_OK(bond);
    const auto& b = std::get<BondCalibration>(*bond);
    EXPECT_EQ(b.strategy, BondCalibrationStrategy::AnchorYield);
    EXPECT_EQ(b.bond.leg.rate->rate_definition.day_counter(), time::DayCounter::ActualActual);
    EXPECT_EQ(b.bond.leg.rate->rate_definition.frequency(), row.frequency);
    // Only fixed coupons are counted, so any other cashflow on the leg does not change the count.
    EXPECT_EQ(std::ranges::count_if(b.bond.leg.cashflows,
                                    [](const auto& cf) {
                                      return std::holds_alternative<
                                          instruments::FixedRateCoupon<double>>(cf);
                                    }),
              row.coupons);
  }

  // Cross-currency notionals: 1.1 USD against 1 EUR.
  const FxStore fx = eurusd();
  auto xccy =
      build_instrument(quote("fixfloatcrosscurrencyswap_USD_ESTR_EUR_5Y"), kRef, Level::Mid, &fx);
  ASSERT_OK(xccy);
  const auto& x = std::get<instruments::FixFloatCrossCurrencySwap<double>>(*xccy);
  // Returns the notional of the first fixed or floating coupon on the leg, or 0.0 if it has none.
  const auto notional = [](const instruments::Leg<double>& leg) {
    for (const auto& cf : leg.cashflows) {
      if (const auto* c = std::get_if<instruments::FixedRateCoupon<double>>(&cf))
        return c->notional;
      if (const auto* c = std::get_if<instruments::FloatingRateCoupon<double>>(&cf))
        return c->notional;
    }
    return 0.0;
  };
  // With EUR/USD at 1.1, the USD leg carries 1.1 for each 1.0 on the EUR leg.
  EXPECT_DOUBLE_EQ(notional(x.legs[0]), 1.1);
  EXPECT_DOUBLE_EQ(notional(x.legs[1]), 1.0);

  // A future runs from its IMM date to the next quarterly one.
  auto future =
      build_instrument(quote("future_USD_TermSOFR3m_H5", 95.5), kRef, Level::Mid, nullptr);
  ASSERT_OK(future);
  const auto& f = std::get<instruments::RateFutures>(*future);
  EXPECT_EQ(f.start_date, time::Date::from_ymd(2025, 3, 19));
  EXPECT_EQ(f.end_date, time::Date::from_ymd(2025, 6, 18));
  // A future's pillar is its end date.
  EXPECT_EQ(*future->pillar_date(), f.end_date);
  EXPECT_EQ(future->debug(), "CalibrationInstrumentType::RateFutures");
}

// The OIS pillar rule: the 23rd optional field of the identifier.
std::string ois_with_pillar(const std::string& rule) {
  // The 23 underscores after "1Y" leave 22 empty fields, so `rule` becomes the 23rd field.
  return "ois_USD_SOFR_1Y" + std::string(23, '_') + rule;
}

TEST(PillarDates, OisRuleChoosesAmongEffectiveMaturityAndLastRelevantDates) {
  // Without a rule, the instrument's own pillar is the later of the two legs' last dates.
  const Quote plain = quote("ois_USD_SOFR_1Y");
  auto ois = build_instrument(plain, kRef, Level::Mid, nullptr);
  ASSERT_OK(ois);
  const auto& swap = std::get<instruments::OvernightIndexSwap>(*ois);
  const time::Date leg_end = std::max(swap.legs[0].last_date, swap.legs[1].last_date);
  EXPECT_EQ(*ois->pillar_date(), leg_end);

  // Over all floating coupons: the latest accrual end is the maturity, the latest payment is the
  // last payment, and the earliest accrual start is the effective date.
  time::Date maturity = time::Date::min();
  time::Date last_payment = time::Date::min();
  time::Date effective = time::Date::max();
  for (const auto& leg : swap.legs) {
    for (const auto& cf : leg.cashflows) {
      if (const auto* c = std::get_if<instruments::FloatingRateCoupon<double>>(&cf)) {
        maturity = std::max(maturity, c->accrual_end_date);
        last_payment = std::max(last_payment, c->payment_date);
        effective = std::min(effective, c->accrual_start_date);
      }
    }
  }
  // Last relevant date: SOFR pays two days after the accrual end.
  EXPECT_EQ(*calibration_pillar_date(plain, *ois), std::max(leg_end, last_payment));
  // "maturitydate" picks the latest accrual end.
  EXPECT_EQ(*calibration_pillar_date(quote(ois_with_pillar("maturitydate")), *ois), maturity);
  const time::Date custom = time::Date::from_ymd(2025, 9, 1);
  // A custom date inside the bounds is returned unchanged.
  EXPECT_EQ(*calibration_pillar_date(quote(ois_with_pillar("customdate(2025-09-01)")), *ois),
            custom);
  // Both bounds are inclusive; one day outside fails.
  EXPECT_EQ(*calibration_pillar_date(
                quote(ois_with_pillar("customdate(" + effective.to_string() + ")")), *ois),
            effective);
  // The day before the effective date is rejected.
  auto outside = calibration_pillar_date(
      quote(ois_with_pillar("customdate(" + (effective + -1).to_string() + ")")), *ois);
  ASSERT_ERR(outside, InvalidValueErr,
             "Custom OIS pillar must lie between effective and last relevant dates");
  // An OIS instrument under a quote of another kind keeps its own pillar.
  EXPECT_EQ(*calibration_pillar_date(quote("swap_USD_TermSOFR3m_1Y"), *ois), leg_end);
}

// Builds the cap with quote value 0.031 and returns its first caplet's strike. std::get and
// value() throw if either is missing.
double cap_strike(const Quote& q) {
  return std::get<instruments::CapFloor>(*build_cap_floor(q, kRef, 0.031))
      .caplets[0]
      .strike.value();
}

TEST(Builders, OptionKindsCarryStrikesExpiriesAndPillars) {
  // Cap strikes: at the money 0, relative the offset itself, none the quote value.
  EXPECT_EQ(cap_strike(quote("capfloor_USD_TermSOFR3m_5Y_ATM_Normal")), 0.0);
  EXPECT_EQ(cap_strike(quote("capfloor_USD_TermSOFR3m_5Y_Relative_0.0025_Normal")), 0.0025);
  Quote no_strike = quote("capfloor_USD_TermSOFR3m_5Y_ATM_Normal");
  // With no strike in the details, the quote value 0.031 becomes the strike.
  no_strike.details.strike.reset();
  EXPECT_EQ(cap_strike(no_strike), 0.031);
  auto cap = build_instrument(no_strike, kRef, Level::Mid, nullptr);
  const auto& caplets = std::get<instruments::CapFloor>(*cap).caplets;
  // A cap's pillar is its last caplet's fixing date.
  EXPECT_EQ(*cap->pillar_date(), caplets.back().fixing_date);
  EXPECT_EQ(cap->debug(), "CalibrationInstrumentType::CapFloor");

  // A caplet without strike is at the money, accruing from the expiry over the index tenor.
  Quote caplet_quote = quote("capletfloorlet_USD_TermSOFR3m_3M_1Y_ATM_Straddle_Normal");
  caplet_quote.details.strike.reset();
  auto caplet = build_instrument(caplet_quote, kRef, Level::Mid, nullptr);
  ASSERT_OK(caplet);
  const auto& c = std::get<instruments::CapletFloorlet>(*caplet);
  EXPECT_EQ(c.strike, volatility::Strike::atm());
  EXPECT_EQ(c.start_accrual_date, time::Date::from_ymd(2026, 1, 15));
  EXPECT_EQ(c.end_accrual_date, time::Date::from_ymd(2026, 4, 15));
  EXPECT_EQ(*caplet->pillar_date(), c.fixing_date);

  // 1Y expiry into a 5Y swap. The underlying's identifier is the quote's plus "_underlying", and
  // the pillar is the expiry, 2026-01-15.
  auto swaption = build_instrument(quote("swaption_USD_TermSOFR3m_1Y_5Y_ATM_Normal", 0.01), kRef,
                                   Level::Mid, nullptr);
  ASSERT_OK(swaption);
  const auto& sw = std::get<instruments::EuropeanSwaption<double>>(*swaption);
  EXPECT_EQ(sw.swap.identifier(), "swaption_USD_TermSOFR3m_1Y_5Y_ATM_Normal_underlying");
  EXPECT_EQ(*swaption->pillar_date(), time::Date::from_ymd(2026, 1, 15));

  auto put =
      build_instrument(quote("equityput_USD_ACME_6M_Absolute_100"), kRef, Level::Mid, nullptr);
  ASSERT_OK(put);
  EXPECT_EQ(put->debug(), "CalibrationInstrumentType::EquityPut");
  // A 6M expiry from kRef gives 2025-07-15 as the pillar.
  EXPECT_EQ(*put->pillar_date(), time::Date::from_ymd(2025, 7, 15));

  Quote same = quote("fxcall_EURUSD_1Y_Absolute_1.1");
  EXPECT_EQ(build_instrument(same, kRef, Level::Mid, nullptr)->debug(),
            "CalibrationInstrumentType::FxCall");
  // A receive currency equal to the base makes the pair EUR/EUR, which the FX option builder
  // refuses.
  same.details.receive_currency = currencies::Currency::EUR;
  EXPECT_ERR(build_instrument(same, kRef, Level::Mid, nullptr), InvalidValueErr,
             "FxPair: base and quote must differ, got EUR/EUR");
}

}  // namespace
}  // namespace kestrix::quotes
