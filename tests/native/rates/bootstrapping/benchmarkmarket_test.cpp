// The benchmark market (SOFR OIS 20 quotes, TermSOFR3m deposit and 19 swaps on SOFR discounting,
// reference 2025-01-15) against an independent implementation of the same conventions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quotes/quotestore.hpp"
#include "rates/bootstrapping/multicurvebootstrapper.hpp"
#include "support/result.hpp"

namespace kestrix::rates {
namespace {

using indices::MarketIndex;

// This is a synthetic rate curve. It starts at base+0.004 at t=0 and tends to base-0.002 at the
// long end. For base 0.039 at t=10: 0.039 + 0.004*0.0357 - 0.002*0.632 gives about 0.03788.
double level(double t, double base) {
  return base + 0.004 * std::exp(-t / 3.0) - 0.002 * (1.0 - std::exp(-t / 10.0));
}

// Each entry gives the curve, the pillar date as %Y-%m-%d text and the expected discount factor at
// that date.
struct Pillar {
  MarketIndex curve;
  const char* date;
  double discount_factor;
};

// QuantLib 1.44 (pip wheel), PiecewiseLogLinearDiscount on Actual360 from 2025-01-15:
// OISRateHelper(2, tenor, rate, Sofr(), paymentLag=2) for SOFR; for TermSOFR3m a
// DepositRateHelper(3M, 0 days, UnitedStates(SOFR), ModifiedFollowing, Actual360) and
// SwapRateHelper(tenor, UnitedStates(SOFR), Semiannual, ModifiedFollowing, Actual360, a 3M
// IborIndex with 2 fixing days, discounting on the SOFR curve); the curves' discount at each
// pillar date.
const std::vector<Pillar> kPeer{{MarketIndex::SOFR, "2025-02-20", 0.9957299097453158},
                                {MarketIndex::SOFR, "2025-03-19", 0.9925728005134252},
                                {MarketIndex::SOFR, "2025-04-22", 0.9886424781017146},
                                {MarketIndex::SOFR, "2025-07-21", 0.9784996534705777},
                                {MarketIndex::SOFR, "2025-10-21", 0.9684905710521409},
                                {MarketIndex::SOFR, "2026-01-22", 0.9587013656378197},
                                {MarketIndex::SOFR, "2026-07-21", 0.9398675961426678},
                                {MarketIndex::SOFR, "2027-01-21", 0.9217491931324862},
                                {MarketIndex::SOFR, "2028-01-20", 0.8873173892790688},
                                {MarketIndex::SOFR, "2029-01-19", 0.8547485297587882},
                                {MarketIndex::SOFR, "2030-01-22", 0.8235219090976229},
                                {MarketIndex::SOFR, "2031-01-22", 0.7939100484797658},
                                {MarketIndex::SOFR, "2032-01-22", 0.7654875793122369},
                                {MarketIndex::SOFR, "2033-01-20", 0.7382383497603289},
                                {MarketIndex::SOFR, "2034-01-19", 0.7119977877697947},
                                {MarketIndex::SOFR, "2035-01-19", 0.6866401726308918},
                                {MarketIndex::SOFR, "2037-01-22", 0.6383683965758933},
                                {MarketIndex::SOFR, "2040-01-19", 0.5727768597786738},
                                {MarketIndex::SOFR, "2045-01-19", 0.47772133069614675},
                                {MarketIndex::SOFR, "2055-01-21", 0.33209507062290233},
                                {MarketIndex::TermSOFR3m, "2025-04-15", 0.9893153937475266},
                                {MarketIndex::TermSOFR3m, "2026-01-20", 0.9575276902171067},
                                {MarketIndex::TermSOFR3m, "2027-01-19", 0.9193413393431038},
                                {MarketIndex::TermSOFR3m, "2028-01-18", 0.8837945314944792},
                                {MarketIndex::TermSOFR3m, "2029-01-17", 0.8502027312037627},
                                {MarketIndex::TermSOFR3m, "2030-01-17", 0.8182899417827165},
                                {MarketIndex::TermSOFR3m, "2031-01-17", 0.7878095574386078},
                                {MarketIndex::TermSOFR3m, "2032-01-20", 0.7583543757355334},
                                {MarketIndex::TermSOFR3m, "2033-01-18", 0.7303892411132561},
                                {MarketIndex::TermSOFR3m, "2034-01-17", 0.7034943802134097},
                                {MarketIndex::TermSOFR3m, "2035-01-17", 0.6775380275568149},
                                {MarketIndex::TermSOFR3m, "2037-01-20", 0.6282217906484476},
                                {MarketIndex::TermSOFR3m, "2040-01-17", 0.5614369037643749},
                                {MarketIndex::TermSOFR3m, "2045-01-17", 0.46515569190382183},
                                {MarketIndex::TermSOFR3m, "2050-01-18", 0.3853102590189228},
                                {MarketIndex::TermSOFR3m, "2055-01-19", 0.3190692119536366},
                                {MarketIndex::TermSOFR3m, "2060-01-20", 0.2641157666302095},
                                {MarketIndex::TermSOFR3m, "2065-01-20", 0.21854382208572773},
                                {MarketIndex::TermSOFR3m, "2070-01-17", 0.1808478752029668},
                                {MarketIndex::TermSOFR3m, "2075-01-17", 0.14956373837511383}};

TEST(BenchmarkMarket, MatchesAnIndependentBootstrapAtThePillars) {
  // Each tenor label is paired with its year fraction, which feeds level() to set that quote's
  // rate.
  const std::vector<std::pair<std::string, double>> sofr_tenors{
      {"1M", 1.0 / 12}, {"2M", 2.0 / 12}, {"3M", 0.25}, {"6M", 0.5}, {"9M", 0.75},
      {"1Y", 1},        {"18M", 1.5},     {"2Y", 2},    {"3Y", 3},   {"4Y", 4},
      {"5Y", 5},        {"6Y", 6},        {"7Y", 7},    {"8Y", 8},   {"9Y", 9},
      {"10Y", 10},      {"12Y", 12},      {"15Y", 15},  {"20Y", 20}, {"30Y", 30}};
  quotes::QuoteStoreRecords records{time::Date::from_ymd(2025, 1, 15), {}};
  CurveConfiguration sofr;
  sofr.market_index = MarketIndex::SOFR;
  CurveConfiguration term;
  term.market_index = MarketIndex::TermSOFR3m;
  // The lambda adds every quote both to the store records and to the curve's own quote list. This
  // keeps the two in step, so every configured identifier exists in the store.
  const auto add = [&](CurveConfiguration& c, std::string id, double rate) {
    records.quotes.push_back({id, rate, std::nullopt, std::nullopt});
    c.quotes.push_back(std::move(id));
  };
  // There are 20 SOFR OIS quotes on base 0.039.
  for (const auto& [tenor, t] : sofr_tenors) add(sofr, "ois_USD_SOFR_" + tenor, level(t, 0.039));
  // The TermSOFR3m curve gets one 3M deposit at 0.0432 and then 19 swaps from 1Y to 50Y on base
  // 0.040.
  add(term, "fixedratedeposit_USD_TermSOFR3m_3M", 0.0432);
  for (const int y : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 20, 25, 30, 35, 40, 45, 50}) {
    add(term, "swap_USD_TermSOFR3m_" + std::to_string(y) + "Y", level(y, 0.040));
  }
  // The result is dereferenced without a check, so any bad identifier built above would end the
  // test here.
  const quotes::QuoteStore store = *quotes::QuoteStore::try_from(std::move(records));
  // Both curves are solved together from mid levels, with SOFR as the discount curve for USD.
  auto result =
      MultiCurveBootstrapper({sofr, term},
                             BootstrapDiscountPolicy(MarketIndex::SOFR, currencies::Currency::USD))
          .bootstrap_with_snapshots(store, quotes::Level::Mid);
  ASSERT_OK(result);
  for (const Pillar& p : kPeer) {
    // Each pillar's curve must exist in the solved set, and the date text must parse.
    const BootstrappedCurve& curve = *result->solved.find(p.curve);
    const time::Date date = *time::Date::from_str(p.date, "%Y-%m-%d");
    // A tolerance of 1e-10 on discount factors requires the same dates, day counts and
    // interpolation as the peer values, not just similar rates.
    EXPECT_NEAR(*curve.discount_factor(date), p.discount_factor, 1e-10) << p.curve << " " << p.date;
  }
  // Each pillar of the peer is a pillar here: 20 per curve.
  EXPECT_EQ(result->solved.find(MarketIndex::SOFR)->times.size(), 21u);
  EXPECT_EQ(result->solved.find(MarketIndex::TermSOFR3m)->times.size(), 21u);
}

}  // namespace
}  // namespace kestrix::rates
