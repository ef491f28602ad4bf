// The market view: shocked quotes, the shock test, and what each request builds, copies or finds
// in the cache; counted by the copies the market objects make of themselves.
#include "core/marketdatahandling/marketview.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/pricingcontext.hpp"
#include "marketfixtures.hpp"
#include "support/result.hpp"

namespace kestrix::core {
namespace {

using currencies::Currency;
using indices::MarketIndex;
using time::Date;
using R = ConstructedElementRequest;

// kToday dates the quote store and every supplied element, so a view's reference and evaluation
// dates both come out as it.
const Date kToday = Date::from_ymd(2025, 1, 15);
const MarketIndex kAcme = MarketIndex::equity("ACME");
const MarketIndex kEurUsd = MarketIndex::fx_pair({Currency::EUR, Currency::USD});

// Builds two OIS quotes holding only a mid level, dated kToday. The scenarios below shock them by
// label.
quotes::QuoteStore quotes_of_today() {
  auto store = quotes::QuoteStore::try_from(
      quotes::QuoteStoreRecords{kToday,
                                {{"OIS_USD_SOFR_1Y", 0.04, std::nullopt, std::nullopt},
                                 {"OIS_EUR_ESTR_1Y", 0.02, std::nullopt, std::nullopt}}});
  // EXPECT_OK rather than ASSERT_OK, because gtest's ASSERT macros only compile in functions
  // returning void.
  EXPECT_OK(store);
  return std::move(*store);
}

// The ready-made elements: two flat discount curves, one dividend curve and one FX volatility
// surface. Each is a marketfixtures flat object whose copies raise testing::clones().
ConstructedElementStore supplied() {
  ConstructedElementStore store;
  store.discount_curves.emplace(MarketIndex::SOFR,
                                testing::flat_curve(MarketIndex::SOFR, kToday, 0.04, "SOFR_1Y"));
  store.discount_curves.emplace(MarketIndex::ESTR,
                                testing::flat_curve(MarketIndex::ESTR, kToday, 0.02, "ESTR_1Y"));
  store.dividend_curves.emplace(
      kAcme,
      DividendCurveElement(kAcme, std::make_unique<testing::FlatCurve>(kToday, 0.01, "ACME_DIV")));
  store.volatility_surfaces.emplace(
      kEurUsd,
      VolatilitySurfaceElement(kEurUsd, SurfaceHandle(std::make_unique<testing::FlatSurface>(
                                            kEurUsd, 0.1, "EURUSD_ATM_1Y"))));
  return store;
}

// A fresh context per test, so no test sees another's cache.
PricingContext context() {
  return PricingContext().with_quote_store(quotes_of_today()).with_constructed_elements(supplied());
}

// Wraps element requests, duplicates included, into a request with no other part.
MarketDataRequest curves(std::vector<R> list) {
  return MarketDataRequest{}.with_constructed_elements_request(std::move(list));
}

quotes::Scenario scenario(std::vector<quotes::Shock> shocks) { return {std::move(shocks)}; }

// Both shocks apply to OIS_USD_SOFR_1Y, the absolute one first. The test expects (0.04 + 0.001) *
// 1.5 = 0.0615. Selecting by the lower-case label still finds the upper-case quote.
TEST(MarketView, SelectAppliesTheScenarioAndTheShockTestSkipsZeros) {
  const PricingContext c = context();
  const MarketView view(c, scenario({{"SOFR", 0.001, quotes::ScenarioType::Absolute},
                                     {"ois_usd_sofr_1y", 0.5, quotes::ScenarioType::Relative}}));
  auto quote = view.select("ois_usd_sofr_1y");
  ASSERT_TRUE(quote);
  EXPECT_DOUBLE_EQ(*quote->levels.mid, (0.04 + 0.001) * 1.5);
  // A label absent from the store gives an empty result, not an error.
  EXPECT_FALSE(view.select("OIS_GBP_SONIA_1Y"));
  // The base view applies no scenario, so the unshocked 0.04 comes back.
  EXPECT_EQ(MarketView::base(c).select("OIS_USD_SOFR_1Y")->levels.mid, 0.04);
  EXPECT_EQ(view.reference_date(), kToday);
  EXPECT_EQ(view.evaluation_date(), kToday);

  // A zero absolute shift counts as no change, so touched is false.
  const MarketView zero(c, scenario({{"SOFR", 0.0, quotes::ScenarioType::Absolute}}));
  EXPECT_FALSE(zero.touched({"OIS_USD_SOFR_1Y"}));
  // A NaN shift is not treated as zero. touched is true once the list holds the SOFR quote and
  // false for the ESTR quote alone, so the shock reaches only labels it matches.
  const MarketView nan(c, scenario({{"SOFR", std::numeric_limits<double>::quiet_NaN(),
                                     quotes::ScenarioType::Absolute}}));
  EXPECT_TRUE(nan.touched({"OIS_EUR_ESTR_1Y", "OIS_USD_SOFR_1Y"}));
  EXPECT_FALSE(nan.touched({"OIS_EUR_ESTR_1Y"}));
}

TEST(MarketView, BaseViewCopiesOnceIntoTheContextsCache) {
  const PricingContext c = context();
  // Reset after building the context, so only copies made by the requests below are counted.
  testing::clones() = 0;
  const MarketView view = MarketView::base(c);
  // The same curve asked twice in one request is copied once; the second entry is found in the
  // cache.
  auto first = view.handle_request(
      curves({R::discount_curve(MarketIndex::SOFR), R::discount_curve(MarketIndex::SOFR)}));
  ASSERT_OK(first);
  EXPECT_EQ(testing::clones(), 1);
  {
    auto market = c.cache().read();
    // A base view has no scenario, so the curve is flagged unshocked.
    EXPECT_EQ(market->curve_shocked.at(MarketIndex::SOFR), false);
    // The cached curve is its own copy, not a share of the supplied one.
    EXPECT_FALSE(market->elements.discount_curves.at(MarketIndex::SOFR)
                     .handle.shares_with(
                         c.constructed_elements().discount_curves.at(MarketIndex::SOFR).handle));
  }
  // A second view over the same context finds it.
  auto second = MarketView::base(c).handle_request(curves({R::discount_curve(MarketIndex::SOFR)}));
  ASSERT_OK(second);
  // The second base view reads the same context cache: no new copy, and the handle it gets shares
  // with the first result.
  EXPECT_EQ(testing::clones(), 1);
  EXPECT_TRUE(
      second->elements.discount_curves.at(MarketIndex::SOFR)
          .handle.shares_with(first->elements.discount_curves.at(MarketIndex::SOFR).handle));
}

TEST(MarketView, InitialisedContextBuildsNothing) {
  PricingContext c = context();
  // After initialize, the context holds prepared elements, which a base view hands out shared
  // without copying.
  ASSERT_OK(c.initialize());
  testing::clones() = 0;
  auto got = MarketView::base(c).handle_request(
      curves({R::discount_curve(MarketIndex::SOFR), R::discount_curve(MarketIndex::ESTR),
              R::volatility_surface(kEurUsd)}));
  ASSERT_OK(got);
  // Zero copies for two curves and a surface.
  EXPECT_EQ(testing::clones(), 0);
  EXPECT_TRUE(
      got->elements.discount_curves.at(MarketIndex::ESTR)
          .handle.shares_with(c.supplied_elements().discount_curves.at(MarketIndex::ESTR).handle));
}

TEST(MarketView, ZeroShocksCopyEverythingUnflaggedAndBitIdentical) {
  PricingContext c = context();
  ASSERT_OK(c.initialize());
  testing::clones() = 0;
  // Even with only zero shocks, a scenario view gets a cache of its own and copies each element it
  // serves. Two elements give two clones.
  const MarketView view(c, scenario({{"SOFR", 0.0, quotes::ScenarioType::Absolute}}));
  auto got = view.handle_request(
      curves({R::discount_curve(MarketIndex::SOFR), R::volatility_surface(kEurUsd)}));
  ASSERT_OK(got);
  EXPECT_EQ(testing::clones(), 2);
  auto market = view.cache().read();
  EXPECT_FALSE(view.cache().shares_with(c.cache()));
  EXPECT_EQ(market->curve_shocked.at(MarketIndex::SOFR), false);
  EXPECT_EQ(market->surface_shocked.at(kEurUsd), false);
  const auto& mine = market->elements.discount_curves.at(MarketIndex::SOFR);
  const auto& theirs = c.constructed_elements().discount_curves.at(MarketIndex::SOFR);
  EXPECT_FALSE(mine.handle.shares_with(theirs.handle));
  const Date in_two_years = Date::from_ymd(2027, 1, 15);
  // The copy values exactly like the original, compared with ==, not a tolerance.
  EXPECT_EQ(mine.curve()->discount_factor(in_two_years)->value(),
            theirs.curve()->discount_factor(in_two_years)->value());
  // The copy is independent: a new input through it leaves the context's curve alone.
  ad::Tape::start_recording_fwd();
  mine.curve_mut()->put_pillars_on_tape();
  ad::Tape::stop_recording_fwd();
  EXPECT_TRUE(testing::as_flat(mine.curve()).input().has_node());
  EXPECT_FALSE(testing::as_flat(theirs.curve()).input().has_node());
}

TEST(MarketView, FailedRequestKeepsWhatCameBefore) {
  const PricingContext c = context();
  // An empty scenario; the requests below fill this view's own cache.
  const MarketView view(c, quotes::Scenario{});
  testing::clones() = 0;
  const auto request =
      curves({R::discount_curve(MarketIndex::SOFR), R::discount_curve(MarketIndex::SONIA),
              R::discount_curve(MarketIndex::ESTR)});
  // Elements are handled in list order. SOFR is built and kept, SONIA fails, and ESTR after it is
  // never reached.
  auto got = view.handle_request(request);
  // SONIA has neither a supplied curve nor a construction configuration.
  ASSERT_ERR(got, NotFoundErr, "No discount curve or construction configuration for SONIA");
  {
    auto market = view.cache().read();
    EXPECT_TRUE(market->elements.discount_curves.contains(MarketIndex::SOFR));
    EXPECT_FALSE(market->elements.discount_curves.contains(MarketIndex::ESTR));
  }
  // A retry finds SOFR in the cache (the clone count stays 1) and fails at SONIA again.
  EXPECT_ERR(view.handle_request(request), NotFoundErr,
             "No discount curve or construction configuration for SONIA");
  EXPECT_EQ(testing::clones(), 1);
  // The view stays usable.
  EXPECT_OK(view.handle_request(curves({R::discount_curve(MarketIndex::ESTR)})));
}

// One element request with its expected result, run alone through a fresh view.
struct StepRow {
  const char* name;
  R request;
  // The failure's kind and text; no text: success.
  utils::ErrorKind kind{};
  std::string text{};
};

class ViewStep : public ::testing::TestWithParam<StepRow> {};

TEST_P(ViewStep, Outcome) {
  const PricingContext c = context();
  const MarketView view(c, quotes::Scenario{});
  auto got = view.handle_request(curves({GetParam().request}));
  if (GetParam().text.empty()) {
    EXPECT_OK(got);
  } else {
    EXPECT_ERR(got, GetParam().kind, GetParam().text);
  }
}

// A missing optional dividend curve succeeds, while a required one fails. Surfaces, cubes and
// simulations without configuration fail with NotFoundErr; SOFR has a curve but no surface.
const StepRow kSteps[] = {
    {"OptionalDividendMissing", R::optional_dividend_curve(MarketIndex::equity("NONE"))},
    {"RequiredDividendMissing", R::dividend_curve(MarketIndex::equity("NONE")),
     utils::ErrorKind::NotFoundErr, "No dividend curve for EQ:NONE"},
    {"Dividend", R::dividend_curve(kAcme)},
    {"Surface", R::volatility_surface(kEurUsd)},
    {"SurfaceMissing", R::volatility_surface(MarketIndex::SOFR), utils::ErrorKind::NotFoundErr,
     "No volatility surface configuration for SOFR"},
    {"CubeMissing", R::volatility_cube(MarketIndex::SOFR), utils::ErrorKind::NotFoundErr,
     "No volatility cube configuration for SOFR"},
    {"SimulationMissing", R::simulation(MarketIndex::SOFR), utils::ErrorKind::NotFoundErr,
     "No simulation configuration for SOFR"},
};

// Row names become test names, which gtest restricts to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ViewStep, ::testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MarketView, WithCacheFillsTheGivenCache) {
  const PricingContext c = context();
  // own is const yet gets filled, so a cache's contents change through a const reference.
  const MarketCache own;
  const MarketView view = MarketView::base(c).with_cache(own);
  ASSERT_OK(view.handle_request(curves({R::dividend_curve(kAcme)})));
  EXPECT_EQ(own.read()->elements.dividend_curves.size(), 1U);
  EXPECT_EQ(c.cache().read()->elements.size(), 0U);
}

TEST(MarketView, RequestWithoutObjectsGoesStraightToResolution) {
  const PricingContext c = context();
  const MarketView view = MarketView::base(c);
  // An empty element list yields an empty result and writes nothing to the cache.
  auto got = view.handle_request(MarketDataRequest{}.with_constructed_elements_request({}));
  ASSERT_OK(got);
  EXPECT_EQ(got->elements.size(), 0U);
  EXPECT_EQ(c.cache().read()->elements.size(), 0U);
}

// A trade is resolved once per owner and cache: the owner's later evaluations get the same object,
// another owner, another type or another cache builds anew, and a failed build keeps nothing.
TEST(MarketView, ResolvedTradesAreKeptPerOwnerAndCache) {
  const PricingContext c = context();
  const MarketView view = MarketView::base(c);
  int builds = 0;
  // build(value) returns a builder that counts each call. builds then shows how often
  // resolve_trade really ran one.
  auto build = [&builds](int value) {
    return [&builds, value]() -> utils::Result<int> {
      ++builds;
      return value;
    };
  };
  const auto owner = std::make_shared<int>(0);
  const auto first = view.resolve_trade<int>(owner, build(1));
  ASSERT_OK(first);
  // A new base view over the same context finds the entry, so build(2) never runs.
  const auto again = MarketView::base(c).resolve_trade<int>(owner, build(2));
  ASSERT_OK(again);
  EXPECT_EQ(again->get(), first->get());
  EXPECT_EQ(builds, 1);

  const auto other = std::make_shared<int>(0);
  EXPECT_EQ(**view.resolve_trade<int>(other, build(3)), 3);
  // A double for the same owner builds its own result.
  EXPECT_EQ(**view.resolve_trade<double>(owner, [] { return utils::Result<double>(4.0); }), 4.0);
  // 5, not 1: once the double was resolved for owner, the int must be built again.
  EXPECT_EQ(**view.resolve_trade<int>(owner, build(5)), 5);
  // An empty-scenario view has a different cache, so it builds too.
  const MarketView scenario_view(c, scenario({}));
  EXPECT_EQ(**scenario_view.resolve_trade<int>(owner, build(6)), 6);
  // Four counted builds: 1, 3, 5 and 6. The double's builder is not counted.
  EXPECT_EQ(builds, 4);

  const auto failing = std::make_shared<int>(0);
  // A builder's error is returned and nothing is kept, so build(7) runs next.
  auto refused = view.resolve_trade<int>(failing, [] {
    return utils::Result<int>(std::unexpected(utils::KXError::invalid_value("bad trade")));
  });
  ASSERT_ERR(refused, InvalidValueErr, "bad trade");
  EXPECT_EQ(**view.resolve_trade<int>(failing, build(7)), 7);

  // Emptying the context's cache drops them.
  c.cache().clear();
  // After the context's cache is cleared, owner builds again and gets 8.
  EXPECT_EQ(**view.resolve_trade<int>(owner, build(8)), 8);
}

// Entries whose owners are gone are swept out, so a long-lived context follows its live trades;
// an entry is never handed to a later owner.
TEST(MarketView, ResolvedTradesOfGoneOwnersAreSweptOut) {
  const PricingContext c = context();
  const MarketView view = MarketView::base(c);
  // Keeps every tenth owner alive, 100 of 1000. The rest die at the end of each iteration.
  std::vector<std::shared_ptr<const void>> kept;
  for (int i = 0; i < 1000; ++i) {
    auto owner = std::make_shared<int>(i);
    auto got = view.resolve_trade<int>(owner, [i] { return utils::Result<int>(i); });
    ASSERT_OK(got);
    // A new owner may reuse a freed owner's address, yet each gets its own i back.
    ASSERT_EQ(**got, i);
    if (i % 10 == 0) kept.push_back(std::move(owner));
  }
  // Between 100 and 2 * 100 + 64 = 264 entries: live owners all stay, and dead ones are swept as
  // new entries arrive, though not necessarily all at once.
  const std::size_t held = c.cache().read()->resolved_trades.size();
  EXPECT_GE(held, kept.size());
  EXPECT_LE(held, 2 * kept.size() + 64);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    // Each kept owner k still gets 10 * k; the builder returning -1 is never run.
    EXPECT_EQ(**view.resolve_trade<int>(kept[k], [] { return utils::Result<int>(-1); }),
              static_cast<int>(10 * k));
  }
}

}  // namespace
}  // namespace kestrix::core
