// Surface and cube builders: node order, key collisions, the error table in check order, tape
// leaves and duplicate definitions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ad/tape.hpp"
#include "quotes/quotestore.hpp"
#include "support/result.hpp"
#include "volatility/volatilitycubebuilder.hpp"
#include "volatility/volatilitysurfacebuilder.hpp"
#include "volatilitytestutil.hpp"

namespace kestrix::volatility {
namespace {

using testing::W;
using testing::M;
using testing::Y;
using indices::MarketIndex;
using quotes::Level;
using time::Period;
using time::TimeUnit;

// Checks VolatilitySurfaceBuilder and VolatilityCubeBuilder. Each takes a list of configurations
// naming quote ids, and its build reads those quotes from a QuoteStore at one Level, giving a
// result looked up by market index. The helpers store_of, surface_def and cube_def turn compact Q
// rows and id lists into that store and those configurations. The tests cover node ordering,
// collisions between periods of equal length or keys of equal value, the first failing check as
// seen inside the building context, repeated definitions for one index, and the tape leaves
// created only while recording. The tape test starts and stops recording on the static Tape and
// rewinds it at both ends.
Period D(int n) { return {n, TimeUnit::Days}; }

// Every store built here is dated this day, and the surface test checks that the built surface
// reports it as its reference date.
const time::Date kBuilderRef = time::Date::from_ymd(2024, 1, 15);
using testing::kSofr;

// A compact quote row. The index defaults to SOFR, every other detail stays absent unless given,
// and only the mid level can be set, so any read at Bid finds nothing.
struct Q {
  std::string id;
  std::optional<MarketIndex> index = MarketIndex(MarketIndex::SOFR);
  std::optional<Period> expiry;
  std::optional<Period> tenor;
  std::optional<Strike> strike;
  std::optional<double> mid;
};

// Copies each row into a Quote that carries only the identifier, the index, the expiry, the tenor,
// the strike and the mid, adding them to the store in row order.
quotes::QuoteStore store_of(const std::vector<Q>& qs) {
  quotes::QuoteStore store(kBuilderRef);
  for (const auto& q : qs) {
    quotes::Quote quote;
    quote.details.identifier = q.id;
    quote.details.market_index = q.index;
    quote.details.option_expiry = q.expiry;
    quote.details.tenor = q.tenor;
    quote.details.strike = q.strike;
    quote.levels.mid = q.mid;
    store.add_quote(std::move(quote));
  }
  return store;
}

// Surface configuration for SOFR using Black volatility and Strike smile. The Reject policy is the
// default, and the ids keep the order given.
VolatilitySurfaceConfiguration surface_def(
    std::vector<std::string> ids,
    math::ExtrapolationPolicy policy = math::ExtrapolationPolicy::Reject) {
  return {kSofr, VolatilityType::Black, SmileType::Strike, std::move(ids), policy};
}

// The cube configuration deliberately differs from the surface one, using Normal, Delta and Flat,
// so the cube test can see that type and smile pass through unchanged.
VolatilityCubeConfiguration cube_def(std::vector<std::string> ids) {
  return {kSofr, VolatilityType::Normal, SmileType::Delta, std::move(ids),
          math::ExtrapolationPolicy::Flat};
}

const auto kAbs = [](double x) { return Strike::absolute(x); };

TEST(SurfaceBuilder, NodesInPeriodOrderWithDefinitionLabels) {
  const auto store = store_of({{"v3m", kSofr, M(3), {}, kAbs(0.02), 0.30},
                               {"V1Y_HI", kSofr, Y(1), {}, kAbs(0.03), 0.21},
                               {"v1y_lo", kSofr, Y(1), {}, kAbs(0.01), 0.23},
                               {"v12m_atm", kSofr, M(12), {}, Strike::atm(), 0.22}});
  // The definition spells one identifier differently from the store; the label keeps its spelling.
  const auto built =
      VolatilitySurfaceBuilder({surface_def({"v3m", "v1y_hi", "v1y_lo", "v12m_atm"})})
          .build(store, Level::Mid);
  // All four definition ids are found, so exactly one surface comes back, keyed by SOFR.
  ASSERT_OK(built);
  ASSERT_EQ(built->size(), 1U);
  const auto& element = built->at(kSofr);
  EXPECT_EQ(element.market_index, kSofr);
  const auto surface = element.surface();
  // Period order, by length first: 1Y (keys ascending), 3M, 12M.
  const std::vector<std::string> order{"v1y_lo", "v1y_hi", "v3m", "v12m_atm"};
  // Pillar labels and calibration instrument ids follow the same node order.
  EXPECT_EQ(surface->pillar_labels(), order);
  EXPECT_EQ(surface->calibration_instrument_ids(), order);
  EXPECT_EQ(surface->reference_date(), kBuilderRef);
  EXPECT_EQ(surface->volatility_type(), VolatilityType::Black);
  // 12M key 0 and 1Y keys 0.01/0.03 form one slice at 1.0 years.
  EXPECT_NEAR(surface->volatility_from_period(Y(1), 0.005)->value(), 0.225, 1e-15);
  // 1M comes before the shortest expiry, 3M, and under the Reject policy from surface_def no value
  // comes back.
  EXPECT_FALSE(surface->volatility_from_period(M(1), 0.02));
}

TEST(SurfaceBuilder, EmptyListReadsNothing) {
  // With no configurations, build succeeds and returns an empty result even from an empty store,
  // for both the surface and the cube builder.
  const auto built = VolatilitySurfaceBuilder({}).build(quotes::QuoteStore(kBuilderRef), Level::Mid);
  ASSERT_OK(built);
  EXPECT_TRUE(built->empty());
  EXPECT_TRUE(VolatilityCubeBuilder({}).build(quotes::QuoteStore(kBuilderRef), Level::Mid)->empty());
}

// One surface failure case: the quotes placed in the store, the definition ids, the level read,
// and the expected text of the inner error.
struct ErrorRow {
  std::string name;
  std::vector<Q> quotes;
  std::vector<std::string> ids;
  Level level;
  std::string message;
};

class SurfaceBuilderErrors : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(SurfaceBuilderErrors, FirstFailingCheckInsideTheBuildingContext) {
  const auto& row = GetParam();
  const auto built =
      VolatilitySurfaceBuilder({surface_def(row.ids)}).build(store_of(row.quotes), row.level);
  // Every failure is wrapped in a Context naming the index, and the row's message is compared
  // against the wrapped source error.
  ASSERT_ERR(built, Context, "building volatility surface SOFR");
  EXPECT_EQ(built.error().source()->to_string(), row.message);
}

// A valid 1Y node at absolute 0.02 with mid 0.2. Collision rows pair it with another quote whose
// period has the same length.
const Q kGood{"good", MarketIndex(MarketIndex::SOFR), Y(1), {}, Strike::absolute(0.02), 0.2};

// Several rows carry more than one defect, which fixes the check order: index before expiry,
// expiry before strike, and both before the node test on positive periods, finite key and
// non-negative volatility. Even -1e-300 counts as negative. Collisions report the second quote:
// 12M and 52W against 1Y, 26W against 6M with ATM versus absolute -0.0, and ATM against relative
// 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SurfaceBuilderErrors,
    ::testing::Values(
        ErrorRow{"NoQuotes",
                 {},
                 {},
                 Level::Mid,
                 "Invalid value error: Volatility surface for SOFR requires at least one quote"},
        ErrorRow{"NotFound",
                 {kGood},
                 {"good", "absent"},
                 Level::Mid,
                 "Not found error: Quote not found: absent"},
        ErrorRow{"SideAbsent",
                 {kGood},
                 {"good"},
                 Level::Bid,
                 "reading Bid volatility quote 'good': Not found error: No bid quote available"},
        ErrorRow{"OtherIndex",
                 {{"q", MarketIndex(MarketIndex::ESTR), {}, {}, {}, -1.0}},
                 {"q"},
                 Level::Mid,
                 "Invalid value error: Quote q belongs to Some(ESTR), expected surface index SOFR"},
        ErrorRow{"NoIndex",
                 {{"q", std::nullopt, {}, {}, {}, -1.0}},
                 {"q"},
                 Level::Mid,
                 "Invalid value error: Quote q belongs to None, expected surface index SOFR"},
        ErrorRow{"NoExpiry",
                 {{"q", MarketIndex(MarketIndex::SOFR), {}, {}, {}, -1.0}},
                 {"q"},
                 Level::Mid,
                 "Invalid value error: Quote q missing option_expiry"},
        ErrorRow{"NoStrike",
                 {{"q", MarketIndex(MarketIndex::SOFR), D(0), {}, {}, -1.0}},
                 {"q"},
                 Level::Mid,
                 "Invalid value error: Quote q missing strike"},
        ErrorRow{"NegativeVol",
                 {{"q", MarketIndex(MarketIndex::SOFR), Y(1), {}, Strike::atm(), -1e-300}},
                 {"q"},
                 Level::Mid,
                 "Invalid value error: Invalid volatility surface node q: require positive "
                 "periods, a finite key, and "
                 "finite non-negative volatility"},
        ErrorRow{"ZeroExpiry",
                 {{"q", MarketIndex(MarketIndex::SOFR), D(0), {}, Strike::atm(), 0.2}},
                 {"q"},
                 Level::Mid,
                 "Invalid value error: Invalid volatility surface node q: require positive "
                 "periods, a finite key, and "
                 "finite non-negative volatility"},
        ErrorRow{"InfiniteKey",
                 {{"q",
                   MarketIndex(MarketIndex::SOFR),
                   Y(1),
                   {},
                   Strike::relative(std::numeric_limits<double>::infinity()),
                   0.2}},
                 {"q"},
                 Level::Mid,
                 "Invalid value error: Invalid volatility surface node q: require positive "
                 "periods, a finite key, and "
                 "finite non-negative volatility"},
        ErrorRow{"TwelveMonthsIsOneYear",
                 {kGood,
                  {"m12", MarketIndex(MarketIndex::SOFR), M(12), {}, Strike::absolute(0.02), 0.3}},
                 {"good", "m12"},
                 Level::Mid,
                 "Invalid value error: Duplicate volatility surface coordinates for quote m12"},
        ErrorRow{"FiftyTwoWeeksIsOneYear",
                 {kGood,
                  {"w52", MarketIndex(MarketIndex::SOFR), W(52), {}, Strike::absolute(0.02), 0.3}},
                 {"good", "w52"},
                 Level::Mid,
                 "Invalid value error: Duplicate volatility surface coordinates for quote w52"},
        ErrorRow{"AtmIsAbsoluteZero",
                 {{"atm", MarketIndex(MarketIndex::SOFR), M(6), {}, Strike::atm(), 0.2},
                  {"abs0", MarketIndex(MarketIndex::SOFR), W(26), {}, Strike::absolute(-0.0), 0.3}},
                 {"atm", "abs0"},
                 Level::Mid,
                 "Invalid value error: Duplicate volatility surface coordinates for quote abs0"},
        ErrorRow{"RelativeZeroIsAtm",
                 {{"atm", MarketIndex(MarketIndex::SOFR), M(6), {}, Strike::atm(), 0.2},
                  {"rel0", MarketIndex(MarketIndex::SOFR), M(6), {}, Strike::relative(0.0), 0.3}},
                 {"atm", "rel0"},
                 Level::Mid,
                 "Invalid value error: Duplicate volatility surface coordinates for quote rel0"}),
    [](const auto& info) { return info.param.name; });

// Zero volatility and -0.0 both pass the non-negative check. Between keys 0.01 and 0.02,
// interpolating 0.0 and -0.0 gives 0.0.
TEST(SurfaceBuilder, ZeroVolatilityAndMinusZeroAreNodes) {
  const auto store = store_of(
      {{"z", kSofr, Y(1), {}, kAbs(0.01), 0.0}, {"mz", kSofr, Y(1), {}, kAbs(0.02), -0.0}});
  const auto built = VolatilitySurfaceBuilder({surface_def({"z", "mz"})}).build(store, Level::Mid);
  ASSERT_OK(built);
  EXPECT_EQ(built->at(kSofr).surface()->volatility_from_period(Y(1), 0.015)->value(), 0.0);
}

// A second valid definition for SOFR is refused as a bare InvalidValueErr, with no building
// context around it.
TEST(SurfaceBuilder, SecondDefinitionForAnIndexFailsUnwrapped) {
  const auto store = store_of({kGood});
  const auto built = VolatilitySurfaceBuilder({surface_def({"good"}), surface_def({"good"})})
                         .build(store, Level::Mid);
  ASSERT_ERR(built, InvalidValueErr, "Duplicate volatility surface configuration for index SOFR");
  // A failing repeated definition reports its own failure instead.
  const auto failing =
      VolatilitySurfaceBuilder({surface_def({"good"}), surface_def({})}).build(store, Level::Mid);
  // There is exactly one context layer, the second definition's own building context. So that
  // definition is built, and fails, before any duplicate-index refusal is produced.
  EXPECT_EQ(failing.error().contexts().size(), 1U);
}

TEST(SurfaceBuilder, OneLeafPerNodeInQuoteOrderOnlyWhileRecording) {
  const auto store =
      store_of({{"b", kSofr, Y(2), {}, kAbs(0.01), 0.2}, {"a", kSofr, Y(1), {}, kAbs(0.01), 0.3}});
  const VolatilitySurfaceBuilder builder({surface_def({"b", "a"})});
  // Rewinding first makes the node count start from a known tape, and recording must be on for
  // leaves to be created.
  ad::Tape::rewind_to_init_fwd();
  ad::Tape::start_recording_fwd();
  const std::size_t before = ad::Tape::len_fwd();
  const auto recorded = builder.build(store, Level::Mid);
  // Two quotes give two new tape entries, one leaf per value read.
  EXPECT_EQ(ad::Tape::len_fwd(), before + 2);
  const auto pillars = recorded->at(kSofr).surface()->pillars();
  // Node order puts "a" (1Y) first, but "b" was read first and holds the earlier leaf.
  ASSERT_EQ(pillars->size(), 2U);
  EXPECT_EQ(pillars->at(0).first, "a");
  // Node numbers grow in recording order. The pillar for "a" comes first but holds the larger
  // node, because "b" was read before it.
  EXPECT_GT(pillars->at(0).second->node(), pillars->at(1).second->node());
  ad::Tape::stop_recording_fwd();
  // After recording stops, the same builder produces volatilities with no tape node at all.
  const auto plain = builder.build(store, Level::Mid);
  const auto plain_pillars = plain->at(kSofr).surface()->pillars();
  for (const auto& [label, vol] : *plain_pillars) EXPECT_FALSE(vol->has_node());
  // Rewinds again so no recorded nodes are left behind for later tests.
  ad::Tape::rewind_to_init_fwd();
}

TEST(CubeBuilder, NodesOrderedByExpiryTenorKey) {
  const auto store = store_of({{"c", kSofr, Y(2), Y(5), kAbs(0.0), 0.18},
                               {"b", kSofr, Y(1), Y(10), Strike::atm(), 0.25},
                               {"a", kSofr, Y(1), Y(5), kAbs(0.01), 0.20},
                               {"a0", kSofr, Y(1), Y(5), kAbs(-0.01), 0.22}});
  const auto built =
      VolatilityCubeBuilder({cube_def({"c", "b", "a", "a0"})}).build(store, Level::Mid);
  ASSERT_OK(built);
  const auto cube = built->at(kSofr).cube();
  // Nodes sort by expiry, then tenor, then key. At 1Y×5Y, a0 (-0.01) precedes a (0.01), b follows
  // at 1Y×10Y, and c comes last at 2Y×5Y.
  EXPECT_EQ(cube->pillar_labels(), (std::vector<std::string>{"a0", "a", "b", "c"}));
  EXPECT_EQ(cube->volatility_type(), VolatilityType::Normal);
  EXPECT_EQ(cube->smile_type(), SmileType::Delta);
  // Key 0 lies midway between -0.01 (0.22) and 0.01 (0.20) at 1Y×5Y, which gives 0.21.
  EXPECT_NEAR(cube->volatility_from_period(Y(1), Y(5), 0.0)->value(), 0.21, 1e-15);
}

// One cube failure case. The definition ids are taken from the quotes themselves, and the level is
// always Mid.
struct CubeErrorRow {
  std::string name;
  std::vector<Q> quotes;
  std::string message;
};

class CubeBuilderErrors : public ::testing::TestWithParam<CubeErrorRow> {};

TEST_P(CubeBuilderErrors, FirstFailingCheckInsideTheBuildingContext) {
  const auto& row = GetParam();
  std::vector<std::string> ids;
  for (const auto& q : row.quotes) ids.push_back(q.id);
  const auto built = VolatilityCubeBuilder({cube_def(ids)}).build(store_of(row.quotes), Level::Mid);
  ASSERT_ERR(built, Context, "building volatility cube SOFR");
  EXPECT_EQ(built.error().source()->to_string(), row.message);
}

// The cube checks expiry before tenor and tenor before strike, so a row missing all three reports
// the expiry. A zero tenor fails the node test, and a row with 12M×120M at absolute 0 collides
// with 1Y×10Y at ATM.
INSTANTIATE_TEST_SUITE_P(
    Table, CubeBuilderErrors,
    ::testing::Values(
        CubeErrorRow{"NoQuotes",
                     {},
                     "Invalid value error: Volatility cube for SOFR requires at least one quote"},
        CubeErrorRow{
            "OtherIndex",
            {{"q", MarketIndex(MarketIndex::ESTR), Y(1), Y(5), Strike::atm(), 0.2}},
            "Invalid value error: Quote q belongs to Some(ESTR), expected cube index SOFR"},
        CubeErrorRow{"ExpiryBeforeTenor",
                     {{"q", MarketIndex(MarketIndex::SOFR), {}, {}, {}, 0.2}},
                     "Invalid value error: Quote q missing option_expiry"},
        CubeErrorRow{"NoTenor",
                     {{"q", MarketIndex(MarketIndex::SOFR), Y(1), {}, Strike::atm(), 0.2}},
                     "Invalid value error: Quote q missing tenor"},
        CubeErrorRow{"NoStrike",
                     {{"q", MarketIndex(MarketIndex::SOFR), Y(1), Y(5), {}, 0.2}},
                     "Invalid value error: Quote q missing strike"},
        CubeErrorRow{"ZeroTenor",
                     {{"q", MarketIndex(MarketIndex::SOFR), Y(1), M(0), Strike::atm(), 0.2}},
                     "Invalid value error: Invalid volatility cube node q: require positive "
                     "periods, a finite key, "
                     "and finite non-negative volatility"},
        CubeErrorRow{
            "CollidingPeriodsAndKeys",
            {{"a", MarketIndex(MarketIndex::SOFR), Y(1), Y(10), Strike::atm(), 0.2},
             {"b", MarketIndex(MarketIndex::SOFR), M(12), M(120), Strike::absolute(0.0), 0.3}},
            "Invalid value error: Duplicate volatility cube coordinates for quote b"}),
    [](const auto& info) { return info.param.name; });

TEST(CubeBuilder, SecondDefinitionForAnIndexFailsUnwrapped) {
  const auto store = store_of({{"q", kSofr, Y(1), Y(5), Strike::atm(), 0.2}});
  const auto built =
      VolatilityCubeBuilder({cube_def({"q"}), cube_def({"q"})}).build(store, Level::Mid);
  // As with surfaces, a second cube definition for the same index fails directly, outside any
  // building context.
  ASSERT_ERR(built, InvalidValueErr, "Duplicate volatility cube configuration for index SOFR");
}

}  // namespace
}  // namespace kestrix::volatility
