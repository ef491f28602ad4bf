// Curves built on demand and eagerly: a SOFR OIS curve, a TermSOFR3m swap curve on it, a TermSOFR6m
// basis curve over TermSOFR3m and an unrelated TermSOFR1m basis curve over SOFR. Builds are
// counted by the view.
#include <gtest/gtest.h>

#include <iomanip>
#include <map>
#include <string>
#include <vector>

#include "core/marketdatahandling/marketview.hpp"
#include "core/pricingcontext.hpp"
#include "support/result.hpp"

namespace kestrix::core {
namespace {

using indices::MarketIndex;
using time::Date;
using R = ConstructedElementRequest;
using QuoteMap = std::map<std::string, double>;

// Valuation date of the quote store; every sampled discount factor is measured from it.
const Date kToday = Date::from_ymd(2025, 1, 15);

// Only the index and the quote ids are set; every other configuration field keeps its default.
rates::CurveConfiguration definition(MarketIndex index, const std::vector<std::string>& ids) {
  rates::CurveConfiguration c;
  c.market_index = std::move(index);
  c.quotes = ids;
  return c;
}

const MarketIndex kAcme = MarketIndex::credit("ACME");

// A mutable market description, so single tests can drop or replace curves and quotes before
// building a context.
struct Market {
  QuoteMap quotes;
  std::vector<rates::CurveConfiguration> curves;
  std::vector<rates::CreditCurveConfiguration> credit;
  // Adds five quotes, named prefix + year + "Y" for years 1 to 5, with mid level + slope * year;
  // for SOFR, 1Y is 0.039 + 0.0002 = 0.0392 and 5Y is 0.040. Configurations are appended in call
  // order, so pop_back removes the curve added last.
  void add(MarketIndex index, const std::string& prefix, double level, double slope) {
    std::vector<std::string> ids;
    for (int y = 1; y <= 5; ++y) {
      ids.push_back(prefix + std::to_string(y) + "Y");
      quotes[ids.back()] = level + slope * y;
    }
    curves.push_back(definition(std::move(index), ids));
  }
};

Market market() {
  Market m;
  // As the build counts below show, TermSOFR6m needs TermSOFR3m, which needs SOFR, while
  // TermSOFR1m needs only SOFR; the quote prefixes name each basis pair.
  m.add(MarketIndex::SOFR, "ois_USD_SOFR_", 0.039, 0.0002);
  m.add(MarketIndex::TermSOFR3m, "swap_USD_TermSOFR3m_", 0.040, 0.0002);
  m.add(MarketIndex::TermSOFR6m, "basisswap_USD_TermSOFR6m_TermSOFR3m_", 0.0008, 0.00001);
  m.add(MarketIndex::TermSOFR1m, "basisswap_USD_TermSOFR1m_SOFR_", -0.0005, -0.00001);
  // The ACME credit curve is discounted on SOFR, with recovery 0.35 and three CDS quotes all at
  // 0.01.
  rates::CreditCurveConfiguration acme;
  acme.market_index = kAcme;
  acme.discount_index = MarketIndex::SOFR;
  acme.recovery = 0.35;
  for (const char* tenor : {"1Y", "3Y", "5Y"}) {
    acme.quotes.push_back(std::string("cds_ACME_USD_") + tenor);
    m.quotes[acme.quotes.back()] = 0.01;
  }
  m.credit.push_back(acme);
  return m;
}

PricingContext context(const Market& m) {
  quotes::QuoteStoreRecords records{kToday, {}};
  // Each quote carries only its mid; the two optional fields stay empty.
  for (const auto& [id, mid] : m.quotes)
    records.quotes.push_back({id, mid, std::nullopt, std::nullopt});
  return PricingContext()
      .with_quote_store(*quotes::QuoteStore::try_from(std::move(records)))
      .with_curve_configurations(m.curves)
      .with_credit_curve_configurations(m.credit);
}

const std::vector<MarketIndex> kAll{MarketIndex::SOFR, MarketIndex::TermSOFR3m,
                                    MarketIndex::TermSOFR6m, MarketIndex::TermSOFR1m};

MarketDataRequest all_curves() {
  std::vector<R> list;
  for (const MarketIndex& index : kAll) list.push_back(R::discount_curve(index));
  return MarketDataRequest{}.with_constructed_elements_request(std::move(list));
}

// Samples nine discount factors, at days 30, 240, …, 1710 (30 + 210k, stopping before 1800); at
// throws when the curve is absent from the market.
std::vector<double> factors(const CachedMarket& market, const MarketIndex& index) {
  std::vector<double> out;
  auto curve = market.elements.discount_curves.at(index).curve();
  for (int d = 30; d <= 1800; d += 210)
    out.push_back(curve->discount_factor(kToday.add_days(d))->value());
  return out;
}

// Asking for TermSOFR6m alone builds its whole chain (SOFR, TermSOFR3m, TermSOFR6m), so three
// builds, yet only the requested curve is returned; the other two still go into the context's
// cache, unshocked.
TEST(CurveConstruction, LazyBaseViewBuildsEachCurveOnceWithItsDependencies) {
  const PricingContext c = context(market());
  const MarketView view = MarketView::base(c);
  auto got = view.handle_request(MarketDataRequest{}.with_constructed_elements_request(
      {R::discount_curve(MarketIndex::TermSOFR6m)}));
  ASSERT_OK(got);
  EXPECT_EQ(view.curve_builds(), 3);
  EXPECT_EQ(got->elements.discount_curves.size(), 1U);
  {
    auto cached = c.cache().read();
    EXPECT_EQ(cached->curve_shocked.size(), 3U);
    EXPECT_EQ(cached->bootstrapped_curves.size(), 3U);
    for (const auto& [index, flag] : cached->curve_shocked) EXPECT_FALSE(flag) << index.to_string();
  }
  // A second base view on the same context reuses the three cached curves and builds only the
  // fourth.
  const MarketView again = MarketView::base(c);
  ASSERT_OK(again.handle_request(all_curves()));
  EXPECT_EQ(again.curve_builds(), 1);  // only TermSOFR1m was missing
}

// Eager initialisation builds all four curves up front, so a later base view needs no builds at
// all.
TEST(CurveConstruction, InitialisedContextSeedsEveryCurve) {
  PricingContext c = context(market());
  ASSERT_OK(c.initialize());
  EXPECT_EQ(c.constructed_elements().discount_curves.size(), 4U);
  const MarketView view = MarketView::base(c);
  ASSERT_OK(view.handle_request(all_curves()));
  EXPECT_EQ(view.curve_builds(), 0);
  auto cached = c.cache().read();
  EXPECT_EQ(cached->bootstrapped_curves.size(), 4U);
  EXPECT_EQ(cached->curve_shocked.size(), 4U);
}

// Factors are compared exactly, not within a tolerance: the lazy and eager roads must produce the
// very same numbers.
TEST(CurveConstruction, LazyAndEagerCurvesAgree) {
  PricingContext eager = context(market());
  ASSERT_OK(eager.initialize());
  const PricingContext lazy = context(market());
  ASSERT_OK(MarketView::base(lazy).handle_request(all_curves()));
  auto a = eager.cache().read();
  auto b = lazy.cache().read();
  for (const MarketIndex& index : kAll)
    EXPECT_EQ(factors(*a, index), factors(*b, index)) << index.to_string();
}

// A shift of zero counts as no shock: nothing is rebuilt and every curve is marked unshocked. The
// view still holds its own copies, with handles distinct from the context's, while the
// bootstrapped curves compare equal.
TEST(CurveConstruction, ZeroShocksRebuildNothingAndCopyBitIdentically) {
  PricingContext c = context(market());
  ASSERT_OK(c.initialize());
  const MarketView view(
      c, quotes::Scenario{{{"swap_USD_TermSOFR3m_2Y", 0.0, quotes::ScenarioType::Absolute}}});
  ASSERT_OK(view.handle_request(all_curves()));
  EXPECT_EQ(view.curve_builds(), 0);
  auto mine = view.cache().read();
  auto theirs = c.cache().read();
  for (const MarketIndex& index : kAll) {
    EXPECT_FALSE(mine->curve_shocked.at(index));
    EXPECT_EQ(factors(*mine, index), factors(*theirs, index)) << index.to_string();
    EXPECT_FALSE(mine->elements.discount_curves.at(index).handle.shares_with(
        theirs->elements.discount_curves.at(index).handle));
    // Bootstrapped curves are shared with the context's cache.
    EXPECT_EQ(mine->bootstrapped_curves.at(index), theirs->bootstrapped_curves.at(index));
  }
}

TEST(CurveConstruction, OneShockedQuoteRebuildsItsCurveAndDependants) {
  PricingContext c = context(market());
  ASSERT_OK(c.initialize());
  // The id is written in upper case, yet it still moves the stored quote swap_USD_TermSOFR3m_2Y,
  // so the scenario's ids match quotes regardless of case.
  const MarketView view(
      c, quotes::Scenario{{{"SWAP_USD_TERMSOFR3M_2Y", 0.0001, quotes::ScenarioType::Absolute}}});
  ASSERT_OK(view.handle_request(all_curves()));
  // Two builds: the shocked TermSOFR3m and TermSOFR6m, which depends on it; SOFR and TermSOFR1m
  // are taken over from the context unchanged.
  EXPECT_EQ(view.curve_builds(), 2);
  auto mine = view.cache().read();
  auto theirs = c.cache().read();
  EXPECT_FALSE(mine->curve_shocked.at(MarketIndex::SOFR));
  EXPECT_TRUE(mine->curve_shocked.at(MarketIndex::TermSOFR3m));
  EXPECT_TRUE(mine->curve_shocked.at(MarketIndex::TermSOFR6m));
  EXPECT_FALSE(mine->curve_shocked.at(MarketIndex::TermSOFR1m));
  EXPECT_EQ(factors(*mine, MarketIndex::SOFR), factors(*theirs, MarketIndex::SOFR));
  EXPECT_EQ(factors(*mine, MarketIndex::TermSOFR1m), factors(*theirs, MarketIndex::TermSOFR1m));
  EXPECT_NE(factors(*mine, MarketIndex::TermSOFR3m), factors(*theirs, MarketIndex::TermSOFR3m));
  EXPECT_NE(factors(*mine, MarketIndex::TermSOFR6m), factors(*theirs, MarketIndex::TermSOFR6m));
  // The context's market is untouched.
  EXPECT_FALSE(theirs->curve_shocked.at(MarketIndex::TermSOFR3m));
}

TEST(CurveConstruction, CyclesAreRefused) {
  Market m = market();
  // Drops the two curves added last, TermSOFR1m and TermSOFR6m, then adds them back with quotes
  // that name each other, so 6m needs 1m and 1m needs 6m.
  m.curves.pop_back();
  m.curves.pop_back();
  m.add(MarketIndex::TermSOFR6m, "basisswap_USD_TermSOFR6m_TermSOFR1m_", 0.0008, 0.00001);
  m.add(MarketIndex::TermSOFR1m, "basisswap_USD_TermSOFR1m_TermSOFR6m_", -0.0005, -0.00001);
  const PricingContext c = context(m);
  const MarketView view(c, quotes::Scenario{});
  auto got = view.handle_request(MarketDataRequest{}.with_constructed_elements_request(
      {R::discount_curve(MarketIndex::SOFR), R::discount_curve(MarketIndex::TermSOFR6m)}));
  // The error names TermSOFR6m, the requested curve at which the loop was found.
  ASSERT_ERR(got, InvalidValueErr, "Circular curve dependency at TermSOFR6m");
  // SOFR came first and stays; nothing of the cycle is cached.
  auto cached = view.cache().read();
  EXPECT_TRUE(cached->curve_shocked.contains(MarketIndex::SOFR));
  EXPECT_FALSE(cached->curve_shocked.contains(MarketIndex::TermSOFR6m));
  EXPECT_FALSE(cached->curve_shocked.contains(MarketIndex::TermSOFR1m));
}

// Removing one TermSOFR3m quote makes eager initialisation fail. The failure is wrapped in exactly
// one context, and nothing is kept, not even the curves that could have been built.
TEST(CurveConstruction, FailedBootstrapIsWrappedAndLeavesTheCacheEmpty) {
  Market m = market();
  m.quotes.erase("swap_USD_TermSOFR3m_3Y");
  PricingContext c = context(m);
  auto got = c.initialize();
  ASSERT_ERR(got, Context, "bootstrapping discount curves");
  ASSERT_EQ(got.error().contexts().size(), 1U);
  EXPECT_EQ(c.cache().read()->elements.size(), 0U);
  EXPECT_EQ(c.constructed_elements().size(), 0U);
  // The lazy road still builds what it can.
  const MarketView view = MarketView::base(c);
  // TermSOFR1m needs only SOFR, so it still builds; asking for every curve then fails with the
  // missing-quote error itself.
  EXPECT_TRUE(view.handle_request(MarketDataRequest{}.with_constructed_elements_request(
      {R::discount_curve(MarketIndex::TermSOFR1m)})));
  EXPECT_ERR(view.handle_request(all_curves()), NotFoundErr,
             "Quote swap_USD_TermSOFR3m_3Y not found in quotes.");
}

MarketDataRequest credit_request() {
  return MarketDataRequest{}.with_constructed_elements_request({R::credit_curve(kAcme)});
}

// The credit curve's discount factor at 1000 days is read as a survival probability.
double survival(const MarketData& data) {
  return data.elements.credit_curves.at(kAcme)
      .curve()
      ->discount_factor(kToday.add_days(1000))
      ->value();
}

// An initialised context hands over its credit curve, recovery included, without building; a lazy
// context builds two curves, and the results agree exactly.
TEST(CreditCurveConstruction, EagerLazyAndScenario) {
  PricingContext eager = context(market());
  ASSERT_OK(eager.initialize());
  EXPECT_EQ(eager.constructed_elements().credit_curves.at(kAcme).recovery, 0.35);
  const MarketView base = MarketView::base(eager);
  auto seeded = base.handle_request(credit_request());
  ASSERT_OK(seeded);
  EXPECT_EQ(base.curve_builds(), 0);

  const PricingContext lazy = context(market());
  const MarketView lazy_view = MarketView::base(lazy);
  auto built = lazy_view.handle_request(credit_request());
  ASSERT_OK(built);
  EXPECT_EQ(lazy_view.curve_builds(), 2);  // SOFR, then the credit curve on it
  EXPECT_EQ(survival(*built), survival(*seeded));

  // Copied from the context with its recovery when nothing it uses is shocked.
  const MarketView untouched(
      eager, quotes::Scenario{{{"TermSOFR3m", 0.0001, quotes::ScenarioType::Absolute}}});
  auto copied = untouched.handle_request(credit_request());
  ASSERT_OK(copied);
  EXPECT_EQ(untouched.curve_builds(), 0);
  EXPECT_EQ(copied->elements.credit_curves.at(kAcme).recovery, 0.35);
  EXPECT_EQ(survival(*copied), survival(*seeded));

  // A rebuilt discount curve rebootstraps the credit curve though none of its quotes moved.
  const MarketView discount_shocked(
      eager, quotes::Scenario{{{"ois_USD_SOFR", 0.02, quotes::ScenarioType::Absolute}}});
  auto rebuilt = discount_shocked.handle_request(credit_request());
  ASSERT_OK(rebuilt);
  EXPECT_EQ(discount_shocked.curve_builds(), 2);
  // Seventeen significant digits are enough to tell apart any two doubles in the failure message.
  EXPECT_NE(survival(*rebuilt), survival(*seeded)) << std::setprecision(17) << survival(*rebuilt);
}

TEST(CreditCurveConstruction, MissingCreditCurve) {
  const PricingContext c = context(market());
  auto got =
      MarketView::base(c).handle_request(MarketDataRequest{}.with_constructed_elements_request(
          {R::credit_curve(MarketIndex::credit("NONE"))}));
  ASSERT_ERR(got, NotFoundErr, "No credit curve configuration for CREDIT:NONE");
  // resolve_request only looks up elements that already exist. The context was never initialised,
  // so the lookup fails instead of building the curve.
  auto resolved = c.resolve_request(
      MarketDataRequest{}.with_constructed_elements_request({R::credit_curve(kAcme)}),
      c.constructed_elements(), c.quote_store());
  EXPECT_ERR(resolved, NotFoundErr, "Credit curve not found for index CREDIT:ACME");
}

}  // namespace
}  // namespace kestrix::core
