// Resolving curve definitions against quotes, the curves they depend on, the order in which
// curves are built, and the checks of directly quoted curves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quotes/quotestore.hpp"
#include "rates/bootstrapping/bootstrapdiscountpolicy.hpp"
#include "rates/bootstrapping/bootstraputils.hpp"
#include "rates/bootstrapping/curveconfiguration.hpp"
#include "support/result.hpp"

namespace kestrix::rates {
namespace {

using indices::MarketIndex;
using quotes::Level;
// The reference date of every store built here. Resolved curves take it as their reference date,
// and date-named pillars are measured from it.
const time::Date kRef = time::Date::from_ymd(2025, 1, 15);

// Builds a store from identifier and mid pairs only, leaving the two optional fields empty, so a
// Bid read fails. The result of try_from is dereferenced, so the input must be accepted.
quotes::QuoteStore store(const std::vector<std::pair<std::string, double>>& quotes) {
  quotes::QuoteStoreRecords records{kRef, {}};
  for (const auto& [id, mid] : quotes)
    records.quotes.push_back({id, mid, std::nullopt, std::nullopt});
  return *quotes::QuoteStore::try_from(std::move(records));
}

// A calibrated definition on the given index with the given quote identifiers, and defaults
// elsewhere.
CurveConfiguration def(MarketIndex index, std::vector<std::string> quotes) {
  CurveConfiguration c;
  c.market_index = index;
  c.quotes = std::move(quotes);
  return c;
}

// The discount policy used for every dependency query. With it, USD swaps depend on SOFR.
const BootstrapDiscountPolicy kPolicy(MarketIndex::SOFR, currencies::Currency::USD);

TEST(CurveResolution, SelectsSortsAndLabelsInstruments) {
  // The stored spellings differ in case: the 2Y swap is stored as "SWAP_..." and the 1Y swap as
  // "swap_...".
  const auto quotes = store({{"SWAP_USD_TermSOFR3m_2Y", 0.04},
                             {"fixedratedeposit_USD_TermSOFR3m_3M", 0.04},
                             {"swap_USD_TermSOFR3m_1Y", 0.04}});
  // Lower case in the definition finds the stored upper-case identifier.
  CurveConfiguration c = def(
      MarketIndex::TermSOFR3m,
      {"swap_usd_termsofr3m_2y", "swap_USD_TermSOFR3m_1Y", "fixedratedeposit_USD_TermSOFR3m_3M"});
  // There are no labels until resolve builds the instruments.
  EXPECT_TRUE(c.pillar_labels().empty());
  // No FX store is given, since none of these instruments needs an exchange rate.
  ASSERT_OK(c.resolve(quotes, Level::Mid, nullptr));
  // Labels come out sorted by maturity (3M, 1Y, 2Y) whatever the definition's order, and in the
  // stored spelling rather than the definition's.
  EXPECT_EQ(c.pillar_labels(),
            (std::vector<std::string>{"fixedratedeposit_USD_TermSOFR3m_3M",
                                      "swap_USD_TermSOFR3m_1Y", "SWAP_USD_TermSOFR3m_2Y"}));
  // The resolved curve takes its reference date from the store.
  EXPECT_EQ(c.reference_date, kRef);
  // Swaps discount on the base index: the curve needs SOFR and itself.
  EXPECT_EQ(*c.dependencies(kPolicy),
            (std::vector<MarketIndex>{MarketIndex::TermSOFR3m, MarketIndex::SOFR}));

  // A missing side is reported with the side, the stored identifier and the curve.
  auto bid = c.resolve(quotes, Level::Bid, nullptr);
  // The outer error context names the side, the stored identifier and the curve; its source holds
  // the store's not-found error.
  ASSERT_ERR(bid, Context, "reading Bid quote 'SWAP_USD_TermSOFR3m_2Y' for curve TermSOFR3m");
  EXPECT_EQ(bid.error().source()->to_string(), "Not found error: No bid quote available");
  // The failed Bid resolve leaves no instruments, even though the earlier Mid resolve had built
  // them, so dependencies then reports them as not constructed.
  EXPECT_FALSE(c.calibration_instruments.has_value());
  EXPECT_ERR(c.dependencies(kPolicy), ValueNotSetErr,
             "Calibration instruments of curve TermSOFR3m not constructed.");
}

// Cross-currency notionals come from the quote's own currency pair in the FX store.
TEST(CurveResolution, CrossCurrencyQuotesNeedTheirSpot) {
  // One cross-currency basis swap on the EUR/USD collateral index; the first resolve has no FX
  // store at all.
  const auto quotes = store({{"floatfloatcrosscurrencyswap_USD_SOFR_ESTR_EUR_5Y", -0.001}});
  const MarketIndex coll =
      MarketIndex::collateral(currencies::Currency::EUR, currencies::Currency::USD);
  CurveConfiguration c = def(coll, {"floatfloatcrosscurrencyswap_USD_SOFR_ESTR_EUR_5Y"});
  // Without an exchange rate the instrument build fails, inside a context that names the quote and
  // the curve.
  auto missing = c.resolve(quotes, Level::Mid, nullptr);
  ASSERT_ERR(missing, Context,
             "building calibration instrument 'floatfloatcrosscurrencyswap_USD_SOFR_ESTR_EUR_5Y' "
             "for curve COLL:EUR/USD");
  EXPECT_EQ(missing.error().source()->to_string(),
            "Not found error: No exchange rate path between EUR and USD");
  // Adding EUR/USD at 1.25 gives the store a path for the pair, so the second resolve succeeds.
  quotes::FxStore fx;
  ASSERT_OK(fx.add_fx_rate(currencies::Currency::EUR, currencies::Currency::USD, ad::Dual(1.25)));
  ASSERT_OK(c.resolve(quotes, Level::Mid, &fx));
  const auto& swap = std::get<instruments::FloatFloatCrossCurrencySwap<double>>(
      c.calibration_instruments->front().instrument);
  // Keeps the notional of the last floating coupon on the first leg; it must equal the 1.25 spot.
  double notional = 0.0;
  for (const auto& cf : swap.legs[0].cashflows) {
    if (const auto* c = std::get_if<instruments::FloatingRateCoupon<double>>(&cf))
      notional = c->notional;
  }
  EXPECT_DOUBLE_EQ(notional, 1.25);
  // Both legs' discount curves and both projection curves.
  EXPECT_EQ(*c.dependencies(kPolicy),
            (std::vector<MarketIndex>{coll, MarketIndex::SOFR, MarketIndex::ESTR}));
}

// Covers three cases: a composite with no quotes, a directly quoted discount-factor curve, and a
// definition with no quotes at all.
TEST(CurveResolution, CompositesQuotedCurvesAndEmptyDefinitions) {
  const auto quotes = store({{"discountfactor_USD_SOFR_1Y", 0.96}});
  CurveConfiguration composite = CurveConfiguration::composite(
      MarketIndex::TermSOFR6m, MarketIndex::SOFR, MarketIndex::TermSOFR1m);
  // A composite resolves without taking any quote from the store.
  ASSERT_OK(composite.resolve(quotes, Level::Mid, nullptr));
  // A composite depends on itself first, then its base, then its spread.
  EXPECT_EQ(*composite.dependencies(kPolicy),
            (std::vector<MarketIndex>{MarketIndex::TermSOFR6m, MarketIndex::SOFR,
                                      MarketIndex::TermSOFR1m}));

  CurveConfiguration quoted = def(MarketIndex::SOFR, {"discountfactor_USD_SOFR_1Y"});
  ASSERT_OK(quoted.resolve(quotes, Level::Mid, nullptr));
  // The discount-factor quote is read as a direct curve. It builds no calibration instruments and
  // so no pillar labels, and its only dependency is itself.
  EXPECT_TRUE(quoted.quoted_curve.has_value());
  EXPECT_TRUE(quoted.pillar_labels().empty());
  EXPECT_EQ(*quoted.dependencies(kPolicy), std::vector<MarketIndex>{MarketIndex::SOFR});

  CurveConfiguration empty = def(MarketIndex::SOFR, {});
  ASSERT_OK(empty.resolve(quotes, Level::Mid, nullptr));
  // An empty definition resolves, but dependencies then reports NotFoundErr for the missing
  // instruments rather than ValueNotSetErr.
  EXPECT_ERR(empty.dependencies(kPolicy), NotFoundErr,
             "Curve for index SOFR has no calibration instruments.");
}

TEST(DependencyOrder, PlacesEveryCurveAfterTheCurvesItNeeds) {
  // The composite is listed first and SOFR last, so the order must come from the dependencies, not
  // from the input order.
  const auto quotes = store({{"swap_USD_TermSOFR3m_1Y", 0.04}, {"ois_USD_SOFR_1Y", 0.04}});
  std::vector<CurveConfiguration> defs{
      CurveConfiguration::composite(MarketIndex::TermSOFR6m, MarketIndex::TermSOFR3m,
                                    MarketIndex::SOFR),
      def(MarketIndex::TermSOFR3m, {"swap_USD_TermSOFR3m_1Y"}),
      def(MarketIndex::SOFR, {"ois_USD_SOFR_1Y"})};
  for (auto& d : defs) ASSERT_OK(d.resolve(quotes, Level::Mid, nullptr));
  // SOFR needs nothing else, the TermSOFR3m swaps need SOFR, and the composite needs both.
  EXPECT_EQ(*dependency_order(defs, kPolicy),
            (std::vector<MarketIndex>{MarketIndex::SOFR, MarketIndex::TermSOFR3m,
                                      MarketIndex::TermSOFR6m}));
  // No definitions give an empty order.
  EXPECT_TRUE(dependency_order({}, kPolicy)->empty());

  // Two composites on each other form a cycle, whatever else is configured.
  std::vector<CurveConfiguration> cycle{
      CurveConfiguration::composite(MarketIndex::TermSOFR6m, MarketIndex::TermSOFR1m,
                                    MarketIndex::SOFR),
      CurveConfiguration::composite(MarketIndex::TermSOFR1m, MarketIndex::TermSOFR6m,
                                    MarketIndex::SOFR),
      defs[2]};
  // Composites resolve without quotes, so the cycle is only found when the order is computed.
  for (auto& d : cycle) ASSERT_OK(d.resolve(quotes, Level::Mid, nullptr));
  // A cycle is refused as InvalidValueErr with a message that names no curve.
  EXPECT_ERR(dependency_order(cycle, kPolicy), InvalidValueErr,
             "Circular dependency detected among curve specifications");

  // An unresolved calibrated curve fails with its dependencies' error.
  EXPECT_ERR(dependency_order(std::vector{def(MarketIndex::SOFR, {"ois_USD_SOFR_1Y"})}, kPolicy),
             ValueNotSetErr, "Calibration instruments of curve SOFR not constructed.");
}

// A directly quoted curve that must be refused: its quotes, used both for the store and the
// definition, its day counter and the expected message.
struct QuotedRow {
  const char* name;
  std::vector<std::pair<std::string, double>> quotes;
  time::DayCounter day_counter;
  const char* message;
};

class QuotedCurveChecks : public ::testing::TestWithParam<QuotedRow> {};

// All of a row's identifiers go into one SOFR definition with the row's day counter, and resolving
// must fail with InvalidValueErr.
TEST_P(QuotedCurveChecks, RefuseInconsistentFamilies) {
  const QuotedRow& row = GetParam();
  std::vector<std::string> ids;
  for (const auto& q : row.quotes) ids.push_back(q.first);
  CurveConfiguration c = def(MarketIndex::SOFR, ids);
  c.day_counter = row.day_counter;
  auto resolved = c.resolve(store(row.quotes), Level::Mid, nullptr);
  EXPECT_ERR(resolved, InvalidValueErr, row.message);
}

// A swap mixed in breaks the single direct family, and zero rates with and without the Compounded
// suffix count as two conventions. A direct ESTR quote does not fit a SOFR curve, and a
// reference-date factor of 0.999999 is too far from 1. 1Y from 2025-01-15 falls on 2026-01-15, the
// same date as the second pillar. A reference-date pillar alone gives no future pillar, and a zero
// factor fails the positivity rule.
INSTANTIATE_TEST_SUITE_P(
    QuotedCurves, QuotedCurveChecks,
    ::testing::Values(
        QuotedRow{"SwapFirstThenDiscountFactor",
                  {{"swap_USD_TermSOFR3m_1Y", 0.04}, {"discountfactor_USD_SOFR_2Y", 0.9}},
                  time::DayCounter::Actual360,
                  "Curve SOFR requires one direct quote family with matching "
                  "currency and rate "
                  "conventions"},
        QuotedRow{"MixedZeroConventions",
                  {{"zerorate_USD_SOFR_1Y", 0.04}, {"zerorate_USD_SOFR_2Y_Compounded", 0.04}},
                  time::DayCounter::Actual360,
                  "Curve SOFR requires one direct quote family with matching "
                  "currency and rate "
                  "conventions"},
        QuotedRow{"OtherIndex",
                  {{"discountfactor_USD_ESTR_1Y", 0.96}},
                  time::DayCounter::Actual360,
                  "Direct quote 'discountfactor_USD_ESTR_1Y' does not match "
                  "curve index SOFR"},
        QuotedRow{"ReferenceFactorNotOne",
                  {{"discountfactor_USD_SOFR_2025-01-15", 0.999999},
                   {"discountfactor_USD_SOFR_1Y", 0.96}},
                  time::DayCounter::Actual360,
                  "Reference-date discount factor "
                  "'discountfactor_USD_SOFR_2025-01-15' must "
                  "equal 1"},
        QuotedRow{
            "SameDate",
            {{"discountfactor_USD_SOFR_1Y", 0.96}, {"discountfactor_USD_SOFR_2026-01-15", 0.95}},
            time::DayCounter::Actual360,
            "Direct curve pillars must be distinct dates on or after the "
            "reference date"},
        // From the 15th, the 31st of March and the 1st of April are one time under 30/360.
        QuotedRow{"SameTime",
                  {{"discountfactor_USD_SOFR_2025-03-31", 0.99},
                   {"discountfactor_USD_SOFR_2025-04-01", 0.98}},
                  time::DayCounter::Thirty360,
                  "Direct curve pillar times must increase and discount "
                  "curves need a future "
                  "pillar"},
        QuotedRow{"OnlyTheReferenceDate",
                  {{"discountfactor_USD_SOFR_2025-01-15", 1.0}},
                  time::DayCounter::Actual360,
                  "Direct curve pillar times must increase and discount "
                  "curves need a future "
                  "pillar"},
        QuotedRow{"NonPositiveFactor",
                  {{"discountfactor_USD_SOFR_1Y", 0.0}},
                  time::DayCounter::Actual360,
                  "Direct quote 'discountfactor_USD_SOFR_1Y' must be finite; "
                  "discount factors "
                  "must be positive"}),
    [](const ::testing::TestParamInfo<QuotedRow>& info) { return std::string(info.param.name); });

// Pillars given as 2Y, reference date, 1Y come out sorted by date. A reference factor of
// 0.9999999999995 is accepted and stored as given, not replaced by 1.
TEST(QuotedCurves, SortsPillarsAndAcceptsTheReferenceFactor) {
  const std::vector<std::pair<std::string, double>> q{
      {"discountfactor_USD_SOFR_2Y", 0.92},
      {"discountfactor_USD_SOFR_2025-01-15", 0.9999999999995},
      {"discountfactor_USD_SOFR_1Y", 0.96}};
  CurveConfiguration c = def(MarketIndex::SOFR, {q[0].first, q[1].first, q[2].first});
  ASSERT_OK(c.resolve(store(q), Level::Mid, nullptr));
  EXPECT_EQ(c.quoted_curve->values, (std::vector<double>{0.9999999999995, 0.96, 0.92}));
  EXPECT_EQ(c.quoted_curve->labels[0], "discountfactor_USD_SOFR_2025-01-15");
  // A zero-rate family with only the reference-date pillar passes.
  CurveConfiguration z = def(MarketIndex::SOFR, {"zerorate_USD_SOFR_2025-01-15"});
  EXPECT_OK(z.resolve(store({{"zerorate_USD_SOFR_2025-01-15", 0.03}}), Level::Mid, nullptr));
  // A zero-rate identifier with no convention suffix is read with continuous compounding.
  EXPECT_EQ(z.quoted_curve->rate_definition->compounding(), Compounding::Continuous);
}

}  // namespace
}  // namespace kestrix::rates
