// Quote, FX and fixing stores and scenarios.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ad/dual.hpp"
#include "ad/tape.hpp"
#include "quotes/fixingstore.hpp"
#include "quotes/fxstore.hpp"
#include "quotes/quotestore.hpp"
#include "quotes/scenario.hpp"
#include "ad/scope.hpp"
#include "support/result.hpp"

namespace kestrix::quotes {
namespace {

using currencies::Currency;
using indices::MarketIndex;
using time::Date;

// parse(id).value() requires the identifier to be valid. Only mid is set, and bid and ask stay
// unset.
Quote make_quote(std::string_view id, std::optional<double> mid = 0.01) {
  return Quote{QuoteDetails::parse(id).value(), QuoteLevels{mid, std::nullopt, std::nullopt}};
}

const Date kDate = Date::from_ymd(2024, 1, 2);

TEST(QuoteStore, CaseInsensitiveLookupAndReplacement) {
  QuoteStore store(kDate);
  store.add_quote(make_quote("swap_EUR_EURIBOR6m_10Y", 0.01));
  ASSERT_NE(store.quote("SWAP_EUR_EURIBOR6M_10Y"), nullptr);
  ASSERT_NE(store.quote("swap_eur_euribor6m_10y"), nullptr);
  store.add_quote(make_quote("SWAP_EUR_EURIBOR6M_10Y", 0.02));
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.quote("swap_EUR_EURIBOR6m_10Y")->details.identifier, "SWAP_EUR_EURIBOR6M_10Y");
  EXPECT_EQ(store.quote("swap_EUR_EURIBOR6m_10Y")->levels.mid, 0.02);
  EXPECT_EQ(store.reference_date(), kDate);

  // select returns an empty result for an unknown identifier. It returns a copy for a known one,
  // so changing the copy's mid leaves the store at 0.02.
  EXPECT_FALSE(store.select("swap_EUR_EURIBOR6m_5Y"));
  auto copy = store.select("swap_EUR_EURIBOR6m_10Y");
  copy->levels.mid = 5.0;
  EXPECT_EQ(store.quote("swap_EUR_EURIBOR6m_10Y")->levels.mid, 0.02);

  // Copies are independent stores.
  QuoteStore copy_of = store;
  // The copy replaces its own entry while the source keeps 0.02. This shows the two stores do not
  // share quotes.
  copy_of.add_quote(make_quote("swap_EUR_EURIBOR6m_10y", 0.05));
  EXPECT_EQ(store.quote("swap_EUR_EURIBOR6m_10Y")->levels.mid, 0.02);
  EXPECT_EQ(copy_of.quote("swap_EUR_EURIBOR6m_10Y")->levels.mid, 0.05);
  QuoteStore assigned(kDate);
  assigned = copy_of;
  // Resetting copy_of after the assignment must not reach assigned, which keeps copy_of's replaced
  // spelling.
  copy_of = QuoteStore(kDate);
  EXPECT_EQ(assigned.quote("SWAP_EUR_EURIBOR6M_10Y")->details.identifier, "swap_EUR_EURIBOR6m_10y");
  EXPECT_EQ(copy_of.quote("SWAP_EUR_EURIBOR6M_10Y"), nullptr);

  // Only A to Z fold: a non-ASCII letter in another case is another quote.
  store.add_quote(make_quote("cds_é_USD_5Y"));
  store.add_quote(make_quote("cds_É_USD_5Y"));
  // Three entries: the swap plus the two cds quotes that stayed separate.
  EXPECT_EQ(store.size(), 3u);
}

TEST(QuoteStore, FromRecords) {
  // An empty list gives an empty store, not an error.
  auto empty = QuoteStore::try_from({kDate, {}});
  ASSERT_OK(empty);
  EXPECT_EQ(empty->size(), 0u);

  auto store = QuoteStore::try_from({kDate,
                                     {{"ois_USD_SOFR_5Y", std::nullopt, std::nullopt, std::nullopt},
                                      {"swap_EUR_EURIBOR6m_10Y", 0.03, 0.029, 0.031}}});
  ASSERT_OK(store);
  const Quote* bare = store->quote("OIS_USD_SOFR_5Y");
  ASSERT_NE(bare, nullptr);
  // A level missing from the record can be asked for, but the request returns NotFoundErr.
  EXPECT_ERR(bare->levels.value(Level::Bid), NotFoundErr, "No bid quote available");
  EXPECT_EQ(store->quote("swap_EUR_EURIBOR6m_10Y")->levels.value(Level::Ask).value(), 0.031);
  // Identifiers come back sorted and in their original spelling, not folded.
  EXPECT_EQ(store->sorted_identifiers(),
            (std::vector<std::string>{"ois_USD_SOFR_5Y", "swap_EUR_EURIBOR6m_10Y"}));

  // One bad identifier fails the whole list, wherever it stands.
  auto bad = QuoteStore::try_from(
      {kDate, {{"swap_EUR_EURIBOR6m_10Y", 0.03, {}, {}}, {"swap_EUR", 0.0, {}, {}}}});
  // The first entry is valid, yet the store is still refused because of the second.
  ASSERT_ERR(bad, InvalidValueErr, "Identifier has fewer than 3 parts: swap_EUR");

  auto dup = QuoteStore::try_from(
      {kDate,
       {{"swap_EUR_EURIBOR6m_10Y", 0.03, {}, {}}, {"SWAP_EUR_EURIBOR6M_10Y", 0.04, {}, {}}}});
  ASSERT_ERR(dup, InvalidValueErr,
             "duplicate quote identifier (case insensitive): swap_eur_euribor6m_10y");

  // A NaN in any level is refused, and the message names the level and the identifier.
  auto nan = QuoteStore::try_from(
      {kDate, {{"swap_EUR_EURIBOR6m_10Y", {}, std::numeric_limits<double>::quiet_NaN(), {}}}});
  ASSERT_ERR(nan, InvalidValueErr, "Non-finite bid level in quote swap_EUR_EURIBOR6m_10Y");
}

TEST(FxStore, DirectInverseAndChains) {
  FxStore store;
  ASSERT_OK(store.add_fx_rate(Currency::EUR, Currency::USD, 1.1));
  EXPECT_EQ(store.get_fx_rate(Currency::EUR, Currency::USD)->value(), 1.1);
  EXPECT_DOUBLE_EQ(store.get_fx_rate(Currency::USD, Currency::EUR)->value(), 1 / 1.1);
  // A currency against itself gives 1.0 even though no such pair is stored.
  EXPECT_EQ(store.get_fx_rate(Currency::JPY, Currency::JPY)->value(), 1.0);
  EXPECT_ERR(store.get_fx_rate(Currency::EUR, Currency::JPY), NotFoundErr,
             "No exchange rate path between EUR and JPY");

  ASSERT_OK(store.add_fx_rate(Currency::USD, Currency::JPY, 150.0));
  // A chain multiplies the rates along the path: EUR/USD 1.1 times USD/JPY 150 gives 165. The
  // reverse gives 1/165.
  EXPECT_DOUBLE_EQ(store.get_fx_rate(Currency::EUR, Currency::JPY)->value(), 165.0);
  EXPECT_DOUBLE_EQ(store.get_fx_rate(Currency::JPY, Currency::EUR)->value(), 1 / 165.0);
  // Storing USD/EUR directly makes USD to EUR 0.9 instead of 1/1.1. EUR to USD stays at its own
  // stored 1.1.
  ASSERT_OK(store.add_fx_rate(Currency::USD, Currency::EUR, 0.9));
  EXPECT_EQ(store.get_fx_rate(Currency::EUR, Currency::USD)->value(), 1.1);
  EXPECT_EQ(store.get_fx_rate(Currency::USD, Currency::EUR)->value(), 0.9);

  // An inverse of a stored pair wins over a chain.
  ASSERT_OK(store.add_fx_rate(Currency::JPY, Currency::EUR, 0.005));
  // The inverse of the stored JPY/EUR 0.005 is 1/0.005 = 200, which is taken over the chained 165.
  EXPECT_DOUBLE_EQ(store.get_fx_rate(Currency::EUR, Currency::JPY)->value(), 200.0);

  auto pillars = store.pillars();
  // There are four stored pairs, EUR/USD, USD/JPY, USD/EUR and JPY/EUR, and the test expects
  // EUR/USD first.
  ASSERT_EQ(pillars.size(), 4u);
  EXPECT_EQ(pillars[0].first->text(), "EUR/USD");
}

TEST(FxStore, RefusesRatesThatBreakCrossRates) {
  FxStore store;
  // Zero, negative, infinite and NaN rates are each refused with the same message prefix, and the
  // store stays empty.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    auto r = store.add_fx_rate(Currency::EUR, Currency::USD, bad);
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().to_string().starts_with("Invalid value error: Invalid FX rate for EUR/USD: "))
        << bad;
  }
  // One bad record makes the whole list fail. The message quotes the rate as "-2" and states the
  // rule.
  auto records = FxStore::from_records(
      {{Currency::EUR, Currency::USD, 1.1}, {Currency::GBP, Currency::USD, -2}});
  ASSERT_ERR(records, InvalidValueErr,
             "Invalid FX rate for GBP/USD: -2; a rate must be finite and positive");

  // A repeated EUR/USD overwrites the earlier one (1.1 becomes 1.2). USD/EUR is its own pair, so
  // two records remain and the first keeps 1.2.
  auto later = FxStore::from_records({{Currency::EUR, Currency::USD, 1.1},
                                      {Currency::EUR, Currency::USD, 1.2},
                                      {Currency::USD, Currency::EUR, 0.8}});
  ASSERT_OK(later);
  auto list = later->records();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].rate, 1.2);
}

TEST(FxStore, ChainedRateCarriesSensitivitiesToItsPath) {
  // Rewinding the tape and opening a recording scope make the store's pillars and the chained rate
  // into recorded nodes whose adjoints can be read.
  ad::Tape::rewind_to_init_fwd();
  const ad::RecordingScope recording;
  auto store = FxStore::from_records({{Currency::EUR, Currency::USD, 1.1},
                                      {Currency::USD, Currency::JPY, 150.0},
                                      {Currency::GBP, Currency::USD, 1.3}});
  ASSERT_OK(store);
  // EUR/JPY equals EUR/USD times USD/JPY. Its derivative with respect to EUR/USD is 150, and with
  // respect to USD/JPY it is 1.1.
  auto eurjpy = store->get_fx_rate(Currency::EUR, Currency::JPY);
  ASSERT_OK(eurjpy);
  ASSERT_OK(eurjpy->backward_to_mark());
  auto pillars = store->pillars();
  EXPECT_NEAR(pillars[0].second->adjoint()->val.val, 150.0, 1e-9);
  EXPECT_NEAR(pillars[1].second->adjoint()->val.val, 1.1, 1e-12);
  // GBP/USD is not on the EUR to JPY path, so its adjoint stays 0.
  EXPECT_EQ(pillars[2].second->adjoint()->val.val, 0.0);
}

TEST(FxStore, PillarsBecomeInputsOfTheCurrentRecording) {
  ad::Tape::rewind_to_init_fwd();
  auto store = FxStore::from_records({{Currency::EUR, Currency::USD, 1.1}}).value();
  // Pillars built outside a recording scope hold plain values with no tape node until
  // put_pillars_on_tape runs inside a scope.
  EXPECT_FALSE(store.pillars()[0].second->has_node());
  const ad::RecordingScope recording;
  store.put_pillars_on_tape();
  ASSERT_TRUE(store.pillars()[0].second->has_node());
  EXPECT_EQ(store.pillars()[0].second->value(), 1.1);
  auto inverse = store.get_fx_rate(Currency::USD, Currency::EUR).value();
  ASSERT_OK(inverse.backward_to_mark());
  // The inverse is 1/x, whose derivative is -1/x^2. At 1.1 that is -1/1.21, about -0.8264.
  EXPECT_NEAR(store.pillars()[0].second->adjoint()->val.val, -1 / (1.1 * 1.1), 1e-12);
}

TEST(FixingStore, SeriesAndCopyOnWrite) {
  FixingStore store;
  const MarketIndex sofr(MarketIndex::SOFR);
  EXPECT_ERR(store.fixing(sofr, kDate), NotFoundErr, "Index SOFR not found in fixings data.");
  ASSERT_OK(store.add_fixing(sofr, kDate, 0.05));
  // A second fixing on the same date overwrites the first, leaving 0.051.
  ASSERT_OK(store.add_fixing(sofr, kDate, 0.051));
  ASSERT_OK(store.add_fixing(sofr, Date::from_ymd(2024, 1, 3), 0.052));
  ASSERT_OK(store.add_fixing(sofr, Date::from_ymd(2024, 1, 1), 0.049));
  EXPECT_EQ(store.fixing(sofr, kDate).value(), 0.051);
  const auto* series = store.fixings(sofr).value();
  ASSERT_EQ(series->size(), 3u);
  // A series iterates in date order, so 2024-01-01 comes first although it was added last.
  EXPECT_EQ(series->begin()->first, Date::from_ymd(2024, 1, 1));
  EXPECT_ERR(store.fixing(sofr, Date::from_ymd(2024, 1, 4)), NotFoundErr,
             "Fixings of index SOFR for date 2024-01-04 not found in fixings data.");

  FixingStore copy = store;
  EXPECT_TRUE(copy.shares_with(store));
  ASSERT_OK(copy.add_fixing(sofr, kDate, 1.0));
  EXPECT_EQ(store.fixing(sofr, kDate).value(), 0.051);
  ASSERT_OK(store.add_fixing(sofr, kDate, 2.0));
  EXPECT_EQ(copy.fixing(sofr, kDate).value(), 1.0);

  // An index built with other("SOFR") is a distinct key from the built-in SOFR, even with the same
  // text, so both fixings coexist.
  ASSERT_OK(store.add_fixing(MarketIndex::other("SOFR"), kDate, 3.0));
  EXPECT_EQ(store.fixing(sofr, kDate).value(), 2.0);
  EXPECT_EQ(store.fixing(MarketIndex::other("SOFR"), kDate).value(), 3.0);
  // A non-finite fixing is refused, and the message prints the value as "inf".
  EXPECT_ERR(store.add_fixing(sofr, kDate, std::numeric_limits<double>::infinity()),
             InvalidValueErr, "Fixing of index SOFR for date 2024-01-02 must be finite, got inf");
}

// A target matches when each of its underscore-separated tokens equals some token of the
// identifier, ignoring case and order. "EURIBOR" does not match "EURIBOR12m". "a__b" holds an
// empty token, so it matches "b__a" but not "a_b".
TEST(Scenario, SelectionByTokens) {
  const Shock euribor12{"EURIBOR12m", 0.01, ScenarioType::Absolute};
  EXPECT_TRUE(euribor12.matches("deposit_EUR_EURIBOR12m"));
  EXPECT_TRUE(euribor12.matches("swap_EUR_EURIBOR12m_5Y"));
  EXPECT_FALSE(euribor12.matches("swap_EUR_EURIBOR6m_5Y"));
  EXPECT_TRUE((Shock{"euribor12m", 0.0, ScenarioType::Absolute}.matches("swap_EUR_EURIBOR12m_5Y")));
  EXPECT_TRUE((Shock{"SWAP_EUR", 0.0, ScenarioType::Absolute}.matches("eur_x_swap")));
  EXPECT_FALSE((Shock{"EURIBOR", 0.0, ScenarioType::Absolute}.matches("swap_EUR_EURIBOR12m_5Y")));
  EXPECT_TRUE((Shock{"SWAP_eur_euribor12M_5y", 0.0, ScenarioType::Absolute}.matches(
      "swap_EUR_EURIBOR12m_5Y")));
  EXPECT_FALSE((Shock{"a__b", 0.0, ScenarioType::Absolute}.matches("a_b")));
  EXPECT_TRUE((Shock{"a__b", 0.0, ScenarioType::Absolute}.matches("b__a")));
}

// Shocks apply one after another in list order. Absolute then relative gives (0.02+0.01)*1.1 =
// 0.033, and relative then absolute gives 0.02*1.1+0.01 = 0.032.
TEST(Scenario, ShocksCompoundInListOrder) {
  Quote q = make_quote("swap_EUR_EURIBOR6m_5Y", 0.02);
  const Shock abs{"swap", 0.01, ScenarioType::Absolute};
  const Shock rel{"swap", 0.10, ScenarioType::Relative};
  Quote a = Scenario{{abs, rel}}.shock_quote(q);
  EXPECT_DOUBLE_EQ(*a.levels.mid, (0.02 + 0.01) * 1.1);
  // Only the levels that are set are shocked. An unset bid stays unset.
  EXPECT_FALSE(a.levels.bid);
  Quote b = Scenario{{rel, abs}}.shock_quote(q);
  EXPECT_DOUBLE_EQ(*b.levels.mid, 0.02 * 1.1 + 0.01);
  const Scenario wipe{{{"swap", -1.0, ScenarioType::Relative}}};
  // A relative shock of -1 multiplies by zero. shock_quote returns a new quote, so q keeps 0.02.
  EXPECT_EQ(*wipe.shock_quote(q).levels.mid, 0.0);
  EXPECT_EQ(q.levels.mid, 0.02);
}

TEST(Scenario, Validation) {
  QuoteStore store(kDate);
  store.add_quote(make_quote("swap_EUR_EURIBOR6m_5Y"));
  // A scenario with no shocks passes validation.
  EXPECT_OK(Scenario{}.validate(store));
  const std::string malformed = "Scenario shocks require a nonempty target and a finite value";
  // An empty target, a NaN value and an infinite value all give the same message. One malformed
  // shock fails the scenario even when the others are well formed.
  EXPECT_ERR((Scenario{{{"", 0.01, ScenarioType::Absolute}}}.validate(store)), InvalidValueErr,
             malformed);
  EXPECT_ERR((Scenario{{{"swap", 0.01, ScenarioType::Absolute}, {"x", NAN, ScenarioType::Absolute}}}
                  .validate(store)),
             InvalidValueErr, malformed);
  EXPECT_ERR((Scenario{{{"5Y", INFINITY, ScenarioType::Relative}}}.validate(store)),
             InvalidValueErr, malformed);
  // Each target must match at least one quote in the given store. An empty store makes every
  // target fail.
  EXPECT_ERR((Scenario{{{"GBP", 0.01, ScenarioType::Absolute}}}.validate(store)), NotFoundErr,
             "Scenario target 'GBP' matched no quotes");
  EXPECT_ERR((Scenario{{{"swap", 0.01, ScenarioType::Absolute}}}.validate(QuoteStore(kDate))),
             NotFoundErr, "Scenario target 'swap' matched no quotes");
}

}  // namespace
}  // namespace kestrix::quotes
