// The element store: copies share the objects, and FX surfaces are found either way round.
#include "core/marketdatahandling/constructedelementstore.hpp"

#include <gtest/gtest.h>

#include "../marketfixtures.hpp"
#include "ad/tape.hpp"

namespace kestrix::core {
namespace {

using currencies::Currency;
using indices::MarketIndex;

const time::Date kToday = time::Date::from_ymd(2025, 1, 15);

// Wraps a flat surface at the given volatility, labelled by the index's text.
VolatilitySurfaceElement surface(const MarketIndex& index, double volatility) {
  return {index, SurfaceHandle(
                     std::make_unique<testing::FlatSurface>(index, volatility, index.to_string()))};
}

// Copying the store copies handles, not curves: putting pillars on the tape through the copy shows
// up in the original. A missing index gives nullptr.
TEST(ConstructedElementStore, CopiesShareTheObjects) {
  ConstructedElementStore store;
  store.discount_curves.emplace(MarketIndex::SOFR,
                                testing::flat_curve(MarketIndex::SOFR, kToday, 0.04, "SOFR_1Y"));
  const ConstructedElementStore copy = store;
  ASSERT_TRUE(copy.discount_curve(MarketIndex::SOFR)
                  ->handle.shares_with(store.discount_curve(MarketIndex::SOFR)->handle));
  // Pillars get tape nodes only while forward recording is on, so the write is bracketed by start
  // and stop.
  ad::Tape::start_recording_fwd();
  copy.discount_curve(MarketIndex::SOFR)->curve_mut()->put_pillars_on_tape();
  ad::Tape::stop_recording_fwd();
  EXPECT_TRUE(
      testing::as_flat(store.discount_curve(MarketIndex::SOFR)->curve()).input().has_node());
  EXPECT_EQ(copy.discount_curve(MarketIndex::ESTR), nullptr);
}

// With only USD/EUR stored, an EUR/USD lookup returns it flagged true, meaning inverted. Once
// EUR/USD itself is stored, it is preferred and the flag is false. An unrelated pair finds
// nothing.
TEST(ConstructedElementStore, FxSurfaceEitherWayRound) {
  const MarketIndex eurusd = MarketIndex::fx_pair({Currency::EUR, Currency::USD});
  const MarketIndex usdeur = MarketIndex::fx_pair({Currency::USD, Currency::EUR});
  ConstructedElementStore store;
  EXPECT_FALSE(store.fx_volatility_surface({Currency::EUR, Currency::USD}));
  store.volatility_surfaces.emplace(usdeur, surface(usdeur, 0.1));
  auto inverted = store.fx_volatility_surface({Currency::EUR, Currency::USD});
  ASSERT_TRUE(inverted);
  EXPECT_EQ(inverted->first->market_index, usdeur);
  EXPECT_TRUE(inverted->second);
  store.volatility_surfaces.emplace(eurusd, surface(eurusd, 0.2));
  auto direct = store.fx_volatility_surface({Currency::EUR, Currency::USD});
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->first->market_index, eurusd);
  EXPECT_FALSE(direct->second);
  EXPECT_FALSE(store.fx_volatility_surface({Currency::GBP, Currency::USD}));
}

// Conflicting accesses are internal errors, never an abort or a result.
TEST(ConstructedElementStore, BrokenBorrowIsAnInternalError) {
  const DiscountCurveElement element =
      testing::flat_curve(MarketIndex::SOFR, kToday, 0.04, "SOFR_1Y");
  // Holding this read guard is what makes the write access throw; a second read is still allowed.
  auto reading = element.curve();
  EXPECT_THROW((void)element.curve_mut(), utils::InternalError);
  EXPECT_NO_THROW((void)element.curve());
}

}  // namespace
}  // namespace kestrix::core
