// The quote-identifier parser: every kind with its optional fields, and the exact refusals.
#include <gtest/gtest.h>

#include <string>

#include "quotes/quote.hpp"
#include "support/result.hpp"

namespace kestrix::quotes {
namespace {

using indices::MarketIndex;
using time::DayCounter;
using time::Frequency;
using time::Period;
using time::TimeUnit;
using volatility::Strike;

// Exercises QuoteDetails::parse, which splits an identifier on a separator, finds the instrument
// from the first part regardless of its case, and fills each kind's fields from fixed or shifting
// positions. A table-driven suite pins the exact error kind and display text of each refusal,
// including Context errors whose wrapped error is checked through source(). The remaining tests
// cover accepted layouts for each instrument family and deriving OIS conventions from a parsed
// quote. They also cover the shared strike and FX-pair readers and choosing a bid, mid or ask
// level. The helper `ok` records a failure together with the identifier and still returns a value,
// so one bad parse does not stop the rest of a test.
QuoteDetails ok(std::string_view id, std::string_view sep = "_") {
  // The default separator is the underscore. Callers pass another one, such as "|" or "€", to test
  // other separators.
  auto d = QuoteDetails::parse(id, sep);
  EXPECT_OK(d) << id;
  // On failure, a default-constructed QuoteDetails is returned. The field checks that follow then
  // fail on values instead of dereferencing an error.
  return d ? std::move(*d) : QuoteDetails{};
}

Period years(int n) { return Period(n, TimeUnit::Years); }
Period months(int n) { return Period(n, TimeUnit::Months); }

// ---- Refusals, one row per rule: identifier and the whole display text of the error --------

struct Refusal {
  const char* name;
  const char* identifier;
  // This is the kind of the outermost error. For Context rows it is Context itself, not the kind
  // of the error it wraps.
  utils::ErrorKind kind;
  const char* text;
  const char* wrapped = "";  // for a Context, the display text of the error it wraps
};

class ParserRefusal : public testing::TestWithParam<Refusal> {};

// ASSERT_ERR checks both the kind and the display text, and stops the case if the parse succeeded.
TEST_P(ParserRefusal, ReportsTheExactError) {
  const Refusal& row = GetParam();
  auto d = QuoteDetails::parse(row.identifier);
  ASSERT_ERR(d, row.kind, row.text);
  // An empty `wrapped` means the row has no inner error to compare.
  if (*row.wrapped) {
    EXPECT_EQ(d.error().source()->to_string(), row.wrapped);
  }
}

// The part count is checked before the keyword, so "nope_x" reports too few parts, while "__x"
// reaches the keyword check with an empty keyword. The currency is read before the tenor and
// reported upper-cased ("usdx" becomes USDX). Swap settlement days must be a nonnegative integer
// of at most 1000. Day counter errors are wrapped in Context, naming a one-based part position: in
// swap_EUR_EURIBOR6m_10Y_____bad, "bad" is part 9. The FX call tenor is read before the
// same-currency check. For an ATM strike, a non-number after it fails float parsing before the ATM
// rule applies.
const Refusal kRefusals[] = {
    {"TooFewParts", "swap_EUR", utils::ErrorKind::InvalidValueErr,
     "Identifier has fewer than 3 parts: swap_EUR"},
    {"Empty", "", utils::ErrorKind::InvalidValueErr, "Identifier has fewer than 3 parts: "},
    {"UnknownKeyword", "swaps_EUR_EURIBOR6m_10Y", utils::ErrorKind::InvalidValueErr,
     "Unknown instrument type in identifier: swaps"},
    {"KeywordLowered", "Bond_EUR_X", utils::ErrorKind::InvalidValueErr,
     "Unknown instrument type in identifier: bond"},
    {"EmptyKeyword", "__x", utils::ErrorKind::InvalidValueErr,
     "Unknown instrument type in identifier: "},
    {"TwoPartsUnknownKeyword", "nope_x", utils::ErrorKind::InvalidValueErr,
     "Identifier has fewer than 3 parts: nope_x"},
    {"DirectCurveThreeParts", "discountfactor_EUR_ESTR", utils::ErrorKind::InvalidValueErr,
     "Invalid direct curve quote identifier: discountfactor_EUR_ESTR"},
    {"DiscountFactorFiveParts", "discountfactor_EUR_ESTR_5Y_Continuous",
     utils::ErrorKind::InvalidValueErr,
     "Invalid direct curve quote identifier: discountfactor_EUR_ESTR_5Y_Continuous"},
    {"ZeroRateEightParts", "zerorate_EUR_ESTR_5Y_simple_annual_Actual365_x",
     utils::ErrorKind::InvalidValueErr,
     "Invalid direct curve quote identifier: zerorate_EUR_ESTR_5Y_simple_annual_Actual365_x"},
    {"ZeroRateBadCompounding", "zerorate_EUR_ESTR_5Y_weird", utils::ErrorKind::InvalidValueErr,
     "Invalid compounding: weird"},
    {"DepositSixParts", "fixedratedeposit_EUR_EURIBOR3m_3M_Actual360_x",
     utils::ErrorKind::InvalidValueErr,
     "FixedRateDeposit identifier requires four or five fields: "
     "fixedratedeposit_EUR_EURIBOR3m_3M_Actual360_x"},
    {"FutureThreeParts", "future_USD_SOFR", utils::ErrorKind::InvalidValueErr,
     "Future identifier requires four or five fields: future_USD_SOFR"},
    {"ConvexityTooShort", "convexityadjustment_USD_SOFR", utils::ErrorKind::InvalidValueErr,
     "ConvexityAdjustment identifier too short: convexityadjustment_USD_SOFR"},
    {"CurrencyBeforeTenor", "swap_XXX_EURIBOR6m_bad", utils::ErrorKind::InvalidValueErr,
     "Invalid currency: XXX"},
    {"SwapThreeParts", "swap_EUR_X", utils::ErrorKind::InvalidValueErr,
     "Swap identifier requires four to nine fields: swap_EUR_X"},
    {"SwapTenParts", "swap_EUR_X_1Y_____a_b_c", utils::ErrorKind::InvalidValueErr,
     "Swap identifier requires four to nine fields: swap_EUR_X_1Y_____a_b_c"},
    {"SwapNegativeSettlement", "swap_EUR_EURIBOR6m_10Y___-1", utils::ErrorKind::InvalidValueErr,
     "Swap settlement days must be nonnegative: swap_EUR_EURIBOR6m_10Y___-1"},
    {"SwapSettlementLetters", "swap_EUR_EURIBOR6m_10Y___2d", utils::ErrorKind::InvalidValueErr,
     "Invalid swap settlement days in swap_EUR_EURIBOR6m_10Y___2d: invalid digit found in string"},
    {"SwapSettlementTooLarge", "swap_EUR_EURIBOR6m_10Y___9999999999",
     utils::ErrorKind::InvalidValueErr,
     "Invalid swap settlement days in swap_EUR_EURIBOR6m_10Y___9999999999: number too large to "
     "fit in target type"},
    {"SwapSettlementAboveLagBound", "swap_EUR_EURIBOR6m_10Y___2147483647",
     utils::ErrorKind::InvalidValueErr,
     "Swap settlement days must not exceed 1000: swap_EUR_EURIBOR6m_10Y___2147483647"},
    {"SwapFixedDayCounter", "swap_EUR_EURIBOR6m_10Y____bad", utils::ErrorKind::Context,
     "reading fixed day counter in swap quote swap_EUR_EURIBOR6m_10Y____bad",
     "Invalid value error: Invalid day counter: bad"},
    {"SwapFloatingDayCounterPosition9", "swap_EUR_EURIBOR6m_10Y_____bad", utils::ErrorKind::Context,
     "reading day counter at position 9 in swap_EUR_EURIBOR6m_10Y_____bad",
     "Invalid value error: Invalid day counter: bad"},
    {"SwapBadFrequency", "swap_EUR_EURIBOR6m_10Y_yearly", utils::ErrorKind::InvalidValueErr,
     "Invalid frequency: yearly"},
    {"OisTooShort", "ois_USD_SOFR", utils::ErrorKind::InvalidValueErr,
     "OIS identifier too short: ois_USD_SOFR"},
    {"OisConventionsField", "ois_USD_SOFR_5Y______________maybe", utils::ErrorKind::InvalidValueErr,
     "Invalid OIS optional field 14: maybe"},
    {"OisLagAboveBound", "ois_USD_SOFR_5Y___5000", utils::ErrorKind::InvalidValueErr,
     "Invalid OIS optional field 3: 5000"},
    {"BasisTooShort", "basisswap_USD_SOFR_5Y", utils::ErrorKind::InvalidValueErr,
     "BasisSwap identifier too short: basisswap_USD_SOFR_5Y"},
    {"BasisTenParts", "basisswap_USD_A_B_5Y______", utils::ErrorKind::InvalidValueErr,
     "BasisSwap identifier has more than nine fields: basisswap_USD_A_B_5Y______"},
    {"FxForwardThree", "fxforward_EURUSD_1Y", utils::ErrorKind::InvalidValueErr,
     "FxForward identifier must contain a calibration strategy: fxforward_EURUSD_1Y"},
    {"FxForwardFive", "fxforward_EURUSD_1Y_AnchorOutrightPrice_", utils::ErrorKind::InvalidValueErr,
     "FxForward identifier must contain a calibration strategy: "
     "fxforward_EURUSD_1Y_AnchorOutrightPrice_"},
    {"FxForwardTrailingBlank", "fxforward_EURUSD_1Y_AnchorOutrightPrice ",
     utils::ErrorKind::InvalidValueErr,
     "Unknown FX forward calibration strategy: AnchorOutrightPrice "},
    {"FixFloatTooShort", "fixfloatcrosscurrencyswap_USD_SOFR_EUR",
     utils::ErrorKind::InvalidValueErr,
     "FixFloatCrossCurrencySwap identifier too short: fixfloatcrosscurrencyswap_USD_SOFR_EUR"},
    {"FixFloatTenParts", "fixfloatcrosscurrencyswap_USD_SOFR_EUR_5Y_____",
     utils::ErrorKind::InvalidValueErr,
     "FixFloatCrossCurrencySwap identifier has more than nine fields: "
     "fixfloatcrosscurrencyswap_USD_SOFR_EUR_5Y_____"},
    {"FixFloatBadFrequency", "fixfloatcrosscurrencyswap_USD_SOFR_EUR_5Y_often",
     utils::ErrorKind::InvalidValueErr, "Invalid frequency: often"},
    {"FixFloatDayCounterPosition8", "fixfloatcrosscurrencyswap_USD_SOFR_EUR_5Y___bad",
     utils::ErrorKind::Context,
     "reading day counter at position 8 in fixfloatcrosscurrencyswap_USD_SOFR_EUR_5Y___bad",
     "Invalid value error: Invalid day counter: bad"},
    {"FloatFloatElevenParts", "floatfloatcrosscurrencyswap_USD_SOFR_ESTR_EUR_5Y_____",
     utils::ErrorKind::InvalidValueErr,
     "FloatFloatCrossCurrencySwap identifier has more than ten fields: "
     "floatfloatcrosscurrencyswap_USD_SOFR_ESTR_EUR_5Y_____"},
    {"CapTooShort", "capfloor_USD_SOFR_5Y_ATM", utils::ErrorKind::InvalidValueErr,
     "CapFloor identifier too short: capfloor_USD_SOFR_5Y_ATM"},
    {"CapMissingVolType", "capfloor_USD_SOFR_5Y_Quarterly_ATM", utils::ErrorKind::InvalidValueErr,
     "Missing vol type in: capfloor_USD_SOFR_5Y_Quarterly_ATM"},
    {"CapUnexpected", "capfloor_USD_SOFR_5Y_ATM_Normal_Actual360_Actual360",
     utils::ErrorKind::InvalidValueErr,
     "Unexpected fields in quote: capfloor_USD_SOFR_5Y_ATM_Normal_Actual360_Actual360"},
    {"CapNonFiniteStrike", "capfloor_USD_SOFR_5Y_Absolute_inf_Normal",
     utils::ErrorKind::InvalidValueErr,
     "Bad strike in capfloor_USD_SOFR_5Y_Absolute_inf_Normal: strike value must be finite"},
    {"CapletSevenParts", "capletfloorlet_USD_SOFR_3M_1Y_ATM_Straddle",
     utils::ErrorKind::InvalidValueErr,
     "CapletFloorlet identifier too short: capletfloorlet_USD_SOFR_3M_1Y_ATM_Straddle"},
    {"CapletStrategyIsVolType", "capletfloorlet_USD_SOFR_3M_1Y_ATM_Normal_Black",
     utils::ErrorKind::InvalidValueErr, "Unknown option strategy: Normal"},
    {"SwaptionMissingStrike", "swaption_USD_SOFR_1Y_5Y_Annual_Quarterly",
     utils::ErrorKind::InvalidValueErr,
     "Missing strike in: swaption_USD_SOFR_1Y_5Y_Annual_Quarterly"},
    {"SwaptionUnexpected", "swaption_USD_SOFR_1Y_5Y_ATM_Normal_Actual360_Actual360_Actual360",
     utils::ErrorKind::InvalidValueErr,
     "Unexpected fields in quote: "
     "swaption_USD_SOFR_1Y_5Y_ATM_Normal_Actual360_Actual360_Actual360"},
    {"SwaptionBadStrikeKind", "swaption_USD_SOFR_1Y_5Y_Annual_Quarterly_strikes_Normal",
     utils::ErrorKind::InvalidValueErr, "Unknown strike type: strikes"},
    {"FxPutFourParts", "fxput_EURUSD_1Y_Absolute", utils::ErrorKind::InvalidValueErr,
     "FxPut identifier too short: fxput_EURUSD_1Y_Absolute"},
    {"FxCallSameCurrency", "fxcall_EUREUR_1Y_Absolute_1.1", utils::ErrorKind::InvalidValueErr,
     "FxPair: base and quote must differ, got EUR/EUR"},
    {"FxCallTenorBeforeCurrencyCheck", "fxcall_EUREUR_1Q_Absolute_1.1",
     utils::ErrorKind::PeriodOperationErr, "Invalid time unit (Q)"},
    {"FxCallAtmWithValue", "fxcall_EURUSD_1Y_ATM_1.1", utils::ErrorKind::InvalidValueErr,
     "ATM strike in fxcall_EURUSD_1Y_ATM_1.1 must not have a strike value"},
    {"FxCallAtmWithWord", "fxcall_EURUSD_1Y_ATM_x", utils::ErrorKind::InvalidValueErr,
     "Bad strike in fxcall_EURUSD_1Y_ATM_x: invalid float literal"},
    {"FxCallNanStrike", "fxcall_EURUSD_1Y_Absolute_NaN", utils::ErrorKind::InvalidValueErr,
     "Bad strike in fxcall_EURUSD_1Y_Absolute_NaN: strike value must be finite"},
    {"FxPairShort", "fxcall_EURUS_1Y_Absolute_1", utils::ErrorKind::InvalidValueErr,
     "Invalid FX currency pair: EURUS"},
    {"EquityPutFiveParts", "equityput_USD_ACME_1Y_Absolute", utils::ErrorKind::InvalidValueErr,
     "Put identifier too short: equityput_USD_ACME_1Y_Absolute"},
    {"EquityCallFiveParts", "equitycall_USD_ACME_1Y_Absolute", utils::ErrorKind::InvalidValueErr,
     "Call identifier too short: equitycall_USD_ACME_1Y_Absolute"},
    {"BondTooShort", "fixedratebond_EUR_X", utils::ErrorKind::InvalidValueErr,
     "FixedRateBond identifier too short: fixedratebond_EUR_X"},
    {"BondDayCounterInStrategySlot", "fixedratebond_EUR_X_10Y_Actual365",
     utils::ErrorKind::InvalidValueErr, "Unknown fixed-rate bond calibration strategy: Actual365"},
    {"BondUnexpected", "fixedratebond_EUR_X_10Y_Annual_0.04_AnchorPrice_a_b_c",
     utils::ErrorKind::InvalidValueErr,
     "Unexpected fields in fixed-rate bond identifier: "
     "fixedratebond_EUR_X_10Y_Annual_0.04_AnchorPrice_a_b_c"},
    {"BondInfiniteCoupon", "fixedratebond_EUR_X_10Y_Annual_infinity",
     utils::ErrorKind::InvalidValueErr,
     "Bad coupon rate in fixedratebond_EUR_X_10Y_Annual_infinity: coupon rate must be finite"},
    {"CdsThreeParts", "cds_ACME_USD", utils::ErrorKind::InvalidValueErr,
     "Cds identifier requires four or five fields: cds_ACME_USD"},
    {"CdsSixParts", "cds_ACME_USD_5Y_Actual360_x", utils::ErrorKind::InvalidValueErr,
     "Cds identifier requires four or five fields: cds_ACME_USD_5Y_Actual360_x"},
    {"CdsCurrencyBeforeTenor", "cds_ACME_usdx_5Q", utils::ErrorKind::InvalidValueErr,
     "Invalid currency: USDX"},
};

// Each row runs as its own case under the row's name, so a failure names the rule that broke.
INSTANTIATE_TEST_SUITE_P(Kinds, ParserRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The zero-rate day counter sits at part 7. Wrapping it in Context keeps the reader's
// InvalidValueErr, which innermost() still reaches.
TEST(ParserRefusal, DayCounterContextKeepsTheInnerKind) {
  auto d = QuoteDetails::parse("zerorate_EUR_ESTR_5Y___bad");
  ASSERT_ERR(d, Context, "reading day counter at position 7 in zerorate_EUR_ESTR_5Y___bad");
  EXPECT_EQ(d.error().source()->to_string(), "Invalid value error: Invalid day counter: bad");
  EXPECT_EQ(d.error().innermost().variant(), utils::ErrorKind::InvalidValueErr);
}

// ---- Accepted layouts ------------------------------------------------------------------------

TEST(Grammar, CaseAndSeparators) {
  // The keyword, currency, index and tenor are all read regardless of case. The stored identifier
  // is kept exactly as given.
  for (const char* id : {"SWAP_EUR_EURIBOR6m_10Y", "Swap_eur_euribor6m_10y"}) {
    auto d = ok(id);
    EXPECT_EQ(d.identifier, id);
    EXPECT_EQ(d.instrument, QuoteInstrument::Swap);
    EXPECT_EQ(d.currency, currencies::Currency::EUR);
    EXPECT_EQ(d.market_index, MarketIndex(MarketIndex::EURIBOR6m));
    EXPECT_EQ(d.tenor, years(10));
  }
  // Any separator string can be used. With "|", the underscore form becomes a single part and is
  // refused as too short.
  auto bar = ok("swap|EUR|EURIBOR6m|10Y", "|");
  EXPECT_EQ(bar.tenor, years(10));
  EXPECT_ERR(QuoteDetails::parse("swap_EUR_EURIBOR6m_10Y", "|"), InvalidValueErr,
             "Identifier has fewer than 3 parts: swap_EUR_EURIBOR6m_10Y");
  // A multi-byte separator splits correctly; the index part between the separators is read whole.
  auto multibyte = ok("swap€EUR€EURIBOR6m€10Y", "€");
  EXPECT_EQ(multibyte.market_index, MarketIndex(MarketIndex::EURIBOR6m));
  // The keyword "swaption" yields the EuropeanSwaption instrument.
  EXPECT_EQ(ok("swaption_USD_SOFR_1Y_5Y_ATM_Normal").instrument, QuoteInstrument::EuropeanSwaption);
}

TEST(DirectCurve, DatesTenorsAndDefaults) {
  // A date in the fourth part sets the maturity. A discount factor then leaves the tenor,
  // compounding and frequency unset.
  auto df = ok("discountfactor_EUR_ESTR_2030-06-28");
  EXPECT_EQ(df.instrument, QuoteInstrument::DiscountFactor);
  EXPECT_EQ(df.maturity, time::Date::from_ymd(2030, 6, 28));
  EXPECT_FALSE(df.tenor || df.compounding || df.frequency);

  // A zero rate given only a tenor defaults to Continuous compounding with an Annual frequency.
  // The tenor's unit letter may be lower case.
  auto zr = ok("zerorate_EUR_ESTR_5y");
  EXPECT_EQ(zr.tenor, years(5));
  EXPECT_EQ(zr.compounding, rates::Compounding::Continuous);
  EXPECT_EQ(zr.frequency, Frequency::Annual);
  EXPECT_FALSE(zr.day_counter);

  // A blank compounding slot keeps Continuous while the frequency after it is still read.
  auto kept = ok("zerorate_EUR_ESTR_5Y__Semiannual");
  EXPECT_EQ(kept.compounding, rates::Compounding::Continuous);
  EXPECT_EQ(kept.frequency, Frequency::Semiannual);

  // The compounding, frequency and day counter names are read regardless of case.
  auto full = ok("zerorate_EUR_ESTR_5Y_simple_annual_ACTUAL365");
  EXPECT_EQ(full.compounding, rates::Compounding::Simple);
  EXPECT_EQ(full.day_counter, DayCounter::Actual365);

  // Not a real date, so it is read as a tenor and the period reader refuses it.
  auto feb30 = QuoteDetails::parse("discountfactor_EUR_ESTR_2030-02-30");
  EXPECT_ERR(feb30, PeriodOperationErr, "Invalid time unit (-)");
}

TEST(SinglePoints, DepositsFuturesConvexity) {
  // A deposit's day counter is optional. A trailing blank part counts the same as leaving it out.
  auto dep = ok("fixedratedeposit_EUR_EURIBOR3m_3M");
  EXPECT_EQ(dep.tenor, months(3));
  EXPECT_FALSE(dep.day_counter);
  EXPECT_FALSE(ok("fixedratedeposit_EUR_EURIBOR3m_3M_").day_counter);

  // The contract code is stored upper-cased.
  EXPECT_EQ(ok("future_USD_SOFR_h6").contract_code, "H6");
  EXPECT_EQ(ok("future_USD_SOFR_H6_Actual360").day_counter, DayCounter::Actual360);
  // A five-part future with blank fourth and fifth parts is accepted with an empty contract code.
  EXPECT_EQ(ok("future_USD_SOFR__").contract_code, "");

  // Parts after the contract code in a convexity adjustment are ignored.
  auto ca = ok("convexityadjustment_USD_SOFR_H6_extra_tokens");
  EXPECT_EQ(ca.contract_code, "H6");
  EXPECT_EQ(ca.instrument, QuoteInstrument::ConvexityAdjustment);

  // An index name that is not recognized is kept as an `other` index with its text, instead of
  // being refused.
  auto other = ok("fixedratedeposit_EUR_XYZ_1M");
  EXPECT_EQ(other.market_index, MarketIndex::other("XYZ"));
}

TEST(Swaps, AllFieldsAndSkippedPositions) {
  // Swap parts 5 to 9 are, in order: pay-leg frequency, receive-leg frequency, settlement days,
  // fixed day counter and floating day counter. Each one may be left blank.
  auto bare = ok("swap_EUR_EURIBOR6m_10Y");
  EXPECT_FALSE(bare.pay_leg_frequency || bare.receive_leg_frequency || bare.settlement_days ||
               bare.fixed_day_counter || bare.floating_day_counter);

  auto full = ok("swap_EUR_EURIBOR6m_10Y_Annual_Semiannual_2_Thirty360_Actual360");
  EXPECT_EQ(full.pay_leg_frequency, Frequency::Annual);
  EXPECT_EQ(full.receive_leg_frequency, Frequency::Semiannual);
  EXPECT_EQ(full.settlement_days, 2);
  EXPECT_EQ(full.fixed_day_counter, DayCounter::Thirty360);
  EXPECT_EQ(full.floating_day_counter, DayCounter::Actual360);

  auto fixed_only = ok("swap_EUR_EURIBOR6m_10Y____ACTUAL360");
  EXPECT_EQ(fixed_only.fixed_day_counter, DayCounter::Actual360);
  EXPECT_FALSE(fixed_only.pay_leg_frequency || fixed_only.settlement_days);

  // A leading plus sign and a zero value are both accepted for settlement days.
  EXPECT_EQ(ok("swap_EUR_EURIBOR6m_10Y___+2").settlement_days, 2);
  EXPECT_EQ(ok("swap_EUR_EURIBOR6m_10Y___0").settlement_days, 0);
  auto second_only = ok("swap_EUR_EURIBOR6m_10Y__Semiannual");
  EXPECT_FALSE(second_only.pay_leg_frequency);
  EXPECT_EQ(second_only.receive_leg_frequency, Frequency::Semiannual);

  // A basis swap names two indices before the tenor. Its last two optional parts are the pay and
  // receive day counters.
  auto basis = ok("basisswap_USD_SOFR_TermSOFR3m_5Y");
  EXPECT_EQ(basis.market_index, MarketIndex(MarketIndex::SOFR));
  EXPECT_EQ(basis.secondary_market_index, MarketIndex(MarketIndex::TermSOFR3m));
  EXPECT_EQ(ok("basisswap_USD_SOFR_TermSOFR3m_5Y_Quarterly_Annual_Actual360_Actual365")
                .receive_day_counter,
            DayCounter::Actual365);
}

TEST(Ois, ConventionsFromIdentifier) {
  // With no optional parts, the conventions come from the SOFR defaults alone: 2 settlement days
  // and a lag of 2.
  auto plain = ok("ois_USD_SOFR_5Y");
  auto defaults = plain.ois_conventions();
  ASSERT_OK(defaults);
  EXPECT_EQ(defaults->settlement_days, 2);
  EXPECT_EQ(defaults->payment_lag, 2);

  // The pay-leg and receive-leg frequencies become the fixed and floating frequencies of the
  // conventions.
  auto annual = ok("ois_USD_SOFR_5Y_Annual_Quarterly");
  EXPECT_EQ(annual.pay_leg_frequency, Frequency::Annual);
  EXPECT_EQ(annual.receive_leg_frequency, Frequency::Quarterly);
  auto c = annual.ois_conventions();
  ASSERT_OK(c);
  EXPECT_EQ(c->fixed_frequency, Frequency::Annual);
  EXPECT_EQ(c->floating_frequency, Frequency::Quarterly);

  // The record's day counters win over the identifier's.
  auto with_dc = ok("ois_EUR_ESTR_5Y_____Actual365");
  // This field is set after parsing, which changes what ois_conventions() reports.
  with_dc.fixed_day_counter = DayCounter::Thirty360;
  EXPECT_EQ(with_dc.ois_conventions()->fixed_day_counter, DayCounter::Thirty360);

  // Only OIS quotes can produce conventions; any other instrument is refused.
  auto not_ois = ok("swap_EUR_EURIBOR6m_10Y").ois_conventions();
  ASSERT_ERR(not_ois, InvalidValueErr, "Not an OIS quote");
  // A hand-built quote marked OIS but lacking a market index gives ValueNotSetErr naming the
  // missing index.
  QuoteDetails no_index;
  no_index.identifier = "ois_USD_SOFR_5Y";
  no_index.instrument = QuoteInstrument::OIS;
  EXPECT_ERR(no_index.ois_conventions(), ValueNotSetErr, "OIS index");

  // The separator is the character after the keyword, several bytes included.
  QuoteDetails other_sep = ok("ois€USD€SOFR€5Y€Quarterly", "€");
  // With "€" as the separator, the optional field is still found, which shows the fields are
  // re-split on the same separator.
  EXPECT_EQ(other_sep.ois_conventions()->fixed_frequency, Frequency::Quarterly);
}

TEST(CrossCurrency, ForwardsAndSwaps) {
  // The six-letter pair splits into pay and receive currencies. The strategy is read regardless of
  // case, and an FX forward sets no market index.
  auto fwd = ok("fxforward_eurusd_5y_anchorForwardPoints");
  EXPECT_EQ(fwd.pay_currency, currencies::Currency::EUR);
  EXPECT_EQ(fwd.receive_currency, currencies::Currency::USD);
  EXPECT_EQ(fwd.tenor, years(5));
  EXPECT_EQ(fwd.fx_forward_calibration_strategy, FxForwardCalibrationStrategy::AnchorForwardPoints);
  EXPECT_FALSE(fwd.market_index);
  // Unlike an FX call, an FX forward accepts the same currency on both sides.
  auto same = ok("fxforward_EUREUR_1Y_ANCHOROUTRIGHTPRICE");
  EXPECT_EQ(same.pay_currency, same.receive_currency);

  // A fix-float swap takes the quote currency and pay currency from part 2, and the receive
  // currency from part 4. The blank pay frequency stays unset.
  auto ff = ok("fixfloatcrosscurrencyswap_USD_SOFR_EUR_5Y__Quarterly");
  EXPECT_EQ(ff.currency, currencies::Currency::USD);
  EXPECT_EQ(ff.pay_currency, currencies::Currency::USD);
  EXPECT_EQ(ff.receive_currency, currencies::Currency::EUR);
  EXPECT_FALSE(ff.pay_leg_frequency);
  EXPECT_EQ(ff.receive_leg_frequency, Frequency::Quarterly);

  // A float-float swap names two indices before the receive currency. The last part is the receive
  // day counter.
  auto fl =
      ok("floatfloatcrosscurrencyswap_USD_SOFR_ESTR_EUR_5Y_Quarterly_Annual_Actual360_Actual365");
  EXPECT_EQ(fl.market_index, MarketIndex(MarketIndex::SOFR));
  EXPECT_EQ(fl.secondary_market_index, MarketIndex(MarketIndex::ESTR));
  EXPECT_EQ(fl.currency, fl.pay_currency);
  EXPECT_EQ(fl.receive_day_counter, DayCounter::Actual365);
}

TEST(VolatilityQuotes, SlotsDecideTheLayout) {
  // In a cap, the part after the tenor is either a frequency or a strike kind. Here ATM takes that
  // slot, so no frequency is set.
  auto atm_cap = ok("capfloor_USD_SOFR_5Y_ATM_Normal");
  EXPECT_EQ(atm_cap.strike, Strike::atm());
  EXPECT_EQ(atm_cap.vol_type, volatility::VolatilityType::Normal);
  EXPECT_FALSE(atm_cap.pay_leg_frequency);

  // When a frequency comes first, the strike kind and value follow it, and then the volatility
  // type.
  auto cap = ok("capfloor_USD_SOFR_5Y_Quarterly_Absolute_0.02_Black");
  EXPECT_EQ(cap.pay_leg_frequency, Frequency::Quarterly);
  EXPECT_EQ(cap.strike, Strike::absolute(0.02));
  // A blank frequency slot still shifts the layout, and a trailing day counter is read.
  auto no_freq = ok("capfloor_USD_SOFR_5Y__Absolute_0.02_Black_Actual360");
  EXPECT_FALSE(no_freq.pay_leg_frequency);
  EXPECT_EQ(no_freq.day_counter, DayCounter::Actual360);
  // A Relative strike given without a value reads as a relative strike of 0.0.
  EXPECT_EQ(ok("capfloor_USD_SOFR_5Y_Relative_Normal").strike, Strike::relative(0.0));

  // A caplet reads the index tenor, then the option expiry, then the strategy. It sets no swap
  // tenor.
  auto caplet = ok("capletfloorlet_USD_SOFR_3M_1Y_ATM_Straddle_Normal");
  EXPECT_EQ(caplet.index_tenor, months(3));
  EXPECT_EQ(caplet.option_expiry, years(1));
  EXPECT_EQ(caplet.option_strategy, OptionStrategy::Straddle);
  EXPECT_FALSE(caplet.tenor);

  // A swaption reads the option expiry before the underlying tenor. Frequencies are optional and
  // stay unset when ATM follows directly.
  auto sw = ok("swaption_USD_SOFR_1Y_5Y_ATM_Normal");
  EXPECT_EQ(sw.option_expiry, years(1));
  EXPECT_EQ(sw.tenor, years(5));
  EXPECT_FALSE(sw.pay_leg_frequency || sw.receive_leg_frequency);
  // A blank first frequency with a second one sets only the receive-leg frequency. A negative
  // relative strike is accepted.
  auto second = ok("swaption_USD_SOFR_1Y_5Y__Quarterly_Relative_-0.01_Black");
  EXPECT_FALSE(second.pay_leg_frequency);
  EXPECT_EQ(second.receive_leg_frequency, Frequency::Quarterly);
  EXPECT_EQ(second.strike, Strike::relative(-0.01));
  auto first_only = ok("swaption_USD_SOFR_1Y_5Y_Annual_ATM_Normal");
  EXPECT_EQ(first_only.pay_leg_frequency, Frequency::Annual);
  EXPECT_EQ(ok("swaption_USD_SOFR_1Y_5Y_ATM_0.01_Normal").strike, Strike::atm());
  // Lower-case parts are accepted. The two trailing day counters are read as fixed first, then
  // floating.
  auto dcs = ok("swaption_usd_SOFR_1y_5y_atm_normal_Thirty360_Actual360");
  EXPECT_EQ(dcs.fixed_day_counter, DayCounter::Thirty360);
  EXPECT_EQ(dcs.floating_day_counter, DayCounter::Actual360);
}

TEST(Options, FxAndEquity) {
  // An FX call's market index is the currency pair, and the base currency becomes the pay
  // currency. The single tenor fills both the tenor and the option expiry.
  auto call = ok("fxcall_EURUSD_1Y_Absolute_1.1");
  EXPECT_EQ(call.market_index,
            MarketIndex::fx_pair({currencies::Currency::EUR, currencies::Currency::USD}));
  EXPECT_EQ(call.pay_currency, currencies::Currency::EUR);
  EXPECT_EQ(call.tenor, years(1));
  EXPECT_EQ(call.option_expiry, years(1));
  EXPECT_EQ(call.strike, Strike::absolute(1.1));
  // A trailing part after the strike value is ignored.
  EXPECT_EQ(ok("fxput_EURUSD_1Y_Absolute_1.1_ignored").instrument, QuoteInstrument::FxPut);

  // The equity name keeps its case as written. Only the quote currency is set, not the pay
  // currency.
  auto eq = ok("equitycall_usd_Acme_6M_Relative_0.1");
  EXPECT_EQ(eq.market_index, MarketIndex::equity("Acme"));
  EXPECT_EQ(eq.currency, currencies::Currency::USD);
  EXPECT_FALSE(eq.pay_currency);
}

TEST(Bonds, MovingSlots) {
  // A bond's optional parts are, in order, frequency, coupon, strategy and then day counters. Each
  // may be left out, and the following ones move forward into its slot.
  auto bare = ok("fixedratebond_EUR_X_10Y");
  EXPECT_FALSE(bare.pay_leg_frequency || bare.coupon_rate || bare.bond_calibration_strategy);
  auto full = ok("fixedratebond_EUR_X_10Y_Semiannual_0.045_AnchorPrice_Actual365_Actual365");
  EXPECT_EQ(full.pay_leg_frequency, Frequency::Semiannual);
  EXPECT_EQ(full.coupon_rate, 0.045);
  EXPECT_EQ(full.bond_calibration_strategy, BondCalibrationStrategy::AnchorPrice);
  EXPECT_EQ(full.day_counter, DayCounter::Actual365);
  EXPECT_EQ(full.yield_day_counter, DayCounter::Actual365);
  // A number right after the tenor is taken as the coupon rate, with no frequency given.
  EXPECT_EQ(ok("fixedratebond_EUR_X_10Y_0.045").coupon_rate, 0.045);
  // Blank slots before the day counter keep the other fields unset.
  EXPECT_EQ(ok("fixedratebond_EUR_X_10Y____Actual365").day_counter, DayCounter::Actual365);
  EXPECT_EQ(ok("fixedratebond_EUR_X_10Y_ANCHORYIELD").bond_calibration_strategy,
            BondCalibrationStrategy::AnchorYield);

  // A credit name may contain spaces, since only the separator splits parts.
  auto cds = ok("cds_Acme Corp_USD_5Y");
  EXPECT_EQ(cds.market_index, MarketIndex::credit("Acme Corp"));
  EXPECT_FALSE(cds.day_counter);
}

// ---- Shared token readers --------------------------------------------------------------------

TEST(TokenReaders, StrikeAndPair) {
  // parse_strike takes the identifier only for its messages, then the strike kind and the value
  // text. ATM must come with an empty value.
  EXPECT_ERR(parse_strike("id", "atm", "1"), InvalidValueErr,
             "ATM strike in id must not have a strike value");
  EXPECT_ERR(parse_strike("id", "absolute", ""), InvalidValueErr,
             "Bad strike in id: cannot parse float from empty string");
  EXPECT_EQ(parse_strike("id", "relative", "-0.005").value(), Strike::relative(-0.005));
  // Exponent notation and a leading plus before a bare fraction are accepted. Leading whitespace
  // is refused.
  EXPECT_EQ(parse_strike("id", "absolute", "1e2").value(), Strike::absolute(100.0));
  EXPECT_EQ(parse_strike("id", "absolute", "+.5").value(), Strike::absolute(0.5));
  EXPECT_ERR(parse_strike("id", "absolute", " 1"), InvalidValueErr,
             "Bad strike in id: invalid float literal");

  // Only the first six characters are read as two codes, so the trailing "X" is ignored. A
  // same-currency pair passes here, because the differ-check happens later in the option parsers.
  EXPECT_ERR(parse_fx_pair("EURUS"), InvalidValueErr, "Invalid FX currency pair: EURUS");
  EXPECT_EQ(parse_fx_pair("eurusdX").value(),
            std::pair(currencies::Currency(currencies::Currency::EUR),
                      currencies::Currency(currencies::Currency::USD)));
  EXPECT_EQ(parse_fx_pair("EUREUR").value(),
            std::pair(currencies::Currency(currencies::Currency::EUR),
                      currencies::Currency(currencies::Currency::EUR)));
  // A code boundary inside a multi-byte character is refused, not split.
  EXPECT_ERR(parse_fx_pair("EU\xC3\xA9UR"), InvalidValueErr,
             "Invalid FX currency pair: EU\xC3\xA9UR");
}

TEST(Levels, SelectingASide) {
  // A side that is missing gives NotFoundErr naming that side.
  QuoteLevels none;
  EXPECT_ERR(none.value(Level::Mid), NotFoundErr, "No mid quote available");
  EXPECT_ERR(none.value(Level::Bid), NotFoundErr, "No bid quote available");
  EXPECT_ERR(none.value(Level::Ask), NotFoundErr, "No ask quote available");
  // The first constructor value is the mid. Asking for Ask does not fall back to the mid.
  QuoteLevels mid_only{0.01, std::nullopt, std::nullopt};
  EXPECT_EQ(mid_only.value(Level::Mid).value(), 0.01);
  EXPECT_FALSE(mid_only.value(Level::Ask));
}

}  // namespace
}  // namespace kestrix::quotes
