// Calibration baskets resolved to the identifiers of their source, and the Black term-volatility
// bootstrap on top of them.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/elements/volatilityelements.hpp"
#include "quotes/quotestore.hpp"
#include "support/result.hpp"
#include "volatility/interpolatedvolatilitycube.hpp"
#include "volatility/interpolatedvolatilitysurface.hpp"
#include "volatility/volatilitycubebuilder.hpp"
#include "volatility/volatilitysource.hpp"
#include "volatility/volatilitysurfacebuilder.hpp"
#include "volatilitytestutil.hpp"

namespace kestrix::volatility {
namespace {

using testing::M;
using testing::Y;
using indices::MarketIndex;
using time::Period;
using time::TimeUnit;


// One year and two years from here are 365 and 730 days: Actual365 gives times 1 and 2.
const time::Date kRef = time::Date::from_ymd(2021, 1, 1);
using testing::kSofr;

// A one-node store entry whose calibration identifiers are given as they are, parsed or not.
core::VolatilityElementMaps source_with_ids(std::optional<std::vector<std::string>> ids,
                                            bool cube) {
  // Only one of the two maps is filled, so a configuration that names the other kind of source
  // finds nothing there; the MissingSurface and MissingCube rows rely on this.
  core::VolatilityElementMaps store;
  if (cube) {
    // A single node at expiry 1Y, tenor 5Y, key 0.0. Resolution looks only at the attached
    // identifiers, never at the node values.
    InterpolatedVolatilityCube::Nodes nodes;
    nodes[Y(1)][Y(5)][F64Key(0.0)] = 0.2;
    InterpolatedVolatilityCube made(kSofr, nodes, kRef, VolatilityType::Black, SmileType::Strike,
                                    math::ExtrapolationPolicy::Flat);
    // With `ids` empty, nothing is attached: that is the NoIdentifiers row. An engaged but empty
    // vector still attaches a list, and the EmptyIdentifiers row shows it fails differently, with
    // NotFound rather than InvalidValue.
    if (ids) made = std::move(made).with_calibration_instrument_ids(*ids);
    // The element takes ownership of a heap copy of `made` and is keyed by the same index the
    // configuration names.
    store.cubes.emplace(kSofr, core::VolatilityCubeElement(
                                   kSofr, std::make_unique<InterpolatedVolatilityCube>(made)));
  } else {
    InterpolatedVolatilitySurface::Nodes nodes;
    nodes[Y(1)][F64Key(0.0)] = 0.2;
    InterpolatedVolatilitySurface made(kSofr, nodes, kRef, VolatilityType::Black, SmileType::Strike,
                                       math::ExtrapolationPolicy::Flat);
    if (ids) made = std::move(made).with_calibration_instrument_ids(*ids);
    store.surfaces.emplace(kSofr,
                           core::VolatilitySurfaceElement(
                               kSofr, std::make_unique<InterpolatedVolatilitySurface>(made)));
  }
  return store;
}

// Builds a configuration whose source kind follows `cube`, with filters given as (expiries,
// tenors, strike). A plain `{}` argument value-initialises the optional to nullopt, meaning no
// filter. `std::vector<Period>{}` instead gives an engaged empty filter, which matches nothing.
ModelCalibrationConfiguration config(bool cube,
                                     std::optional<std::vector<Period>> expiries = std::nullopt,
                                     std::optional<std::vector<Period>> tenors = std::nullopt,
                                     std::optional<Strike> strike = std::nullopt) {
  return {cube ? CalibrationSource::cube(kSofr) : CalibrationSource::surface(kSofr),
          {std::move(expiries), std::move(tenors), strike}};
}

// Underscore-separated identifiers as the quote parser reads them. For swaptions the fields after
// the index are expiry then tenor.
const std::string kSw1y5y = "swaption_USD_SOFR_1Y_5Y_ATM_Black";
const std::string kSw2y10y = "swaption_USD_SOFR_2Y_10Y_ATM_Black";
// For caplets the period after the index is the index tenor (3M, 6M), and the tenor filter matches
// on it. SurfaceTenorIsIndexTenor shows this.
const std::string kCap3m1y = "capletfloorlet_USD_SOFR_3M_1Y_ATM_Straddle_Black";
const std::string kCap6m12m = "capletfloorlet_USD_SOFR_6M_12M_ATM_Straddle_Black";

struct ResolveRow {
  std::string name;
  bool cube;
  std::optional<std::vector<std::string>> ids;
  ModelCalibrationConfiguration configuration;
  // Kept in source order, duplicates included.
  std::vector<std::string> expected;  // empty when `message` is set
  // The failure's kind and text; no text: success.
  utils::ErrorKind kind{};
  std::string message{};
};

class Resolve : public ::testing::TestWithParam<ResolveRow> {};

// Builds a store with the row's identifiers, resolves them against the row's configuration, and
// checks either the kept list or the exact error kind and text.
TEST_P(Resolve, KeepsOrFailsAsStated) {
  const auto& row = GetParam();
  const auto store = source_with_ids(row.ids, row.cube);
  const auto got = row.configuration.resolve_instrument_ids(store);
  // An empty `message` is the marker for a success row.
  if (row.message.empty()) {
    ASSERT_OK(got);
    EXPECT_EQ(*got, row.expected);
  } else {
    EXPECT_ERR(got, row.kind, row.message);
  }
}

// The 1Y5Y identifier appears twice, so the rows show whether resolution drops duplicates;
// NoFiltersKeepsAllWithDuplicates shows it keeps them.
const std::vector<std::string> kCubeIds{kSw1y5y, kSw2y10y, kSw1y5y};

// Filters compare periods by unit as well as length: M(12) does not find 1Y. Each requested expiry
// and tenor must survive the other filter, or its own message names it: 2Y only has 10Y, so a 5Y
// tenor filter loses it. The index check runs before filtering, since the EUR identifier fails
// although the 1Y expiry filter would drop it. A strike never removes an identifier.
INSTANTIATE_TEST_SUITE_P(
    Table, Resolve,
    ::testing::Values(
        ResolveRow{"NoFiltersKeepsAllWithDuplicates", true, kCubeIds, config(true), kCubeIds},
        ResolveRow{"StrikeNeverFilters", true, kCubeIds,
                   config(true, {}, {}, Strike::absolute(0.5)), kCubeIds},
        ResolveRow{"ExpiryFilter", true, kCubeIds, config(true, std::vector{Y(2)}), {kSw2y10y}},
        ResolveRow{"ExpiryAndTenor", true, kCubeIds,
                   config(true, std::vector{Y(1), Y(2)}, std::vector{Y(5), Y(10)}), kCubeIds},
        ResolveRow{"PeriodsMatchByUnit",
                   true,
                   kCubeIds,
                   config(true, std::vector{M(12)}),
                   {},
                   utils::ErrorKind::NotFoundErr,
                   "Calibration basket requests expiry 12M, but the source volatility market "
                   "contains no instrument at that expiry"},
        ResolveRow{"TenorUnavailable",
                   true,
                   kCubeIds,
                   config(true, std::nullopt, std::vector{Y(7)}),
                   {},
                   utils::ErrorKind::NotFoundErr,
                   "Calibration basket requests tenor 7Y, but the source volatility market "
                   "contains no instrument with that tenor"},
        ResolveRow{"EmptyExpiryList",
                   true,
                   kCubeIds,
                   config(true, std::vector<Period>{}),
                   {},
                   utils::ErrorKind::NotFoundErr,
                   "Calibration basket has no instruments matching the requested expiry and "
                   "tenor filters"},
        ResolveRow{"ExpiryLostToTenorFilter",
                   true,
                   kCubeIds,
                   config(true, std::vector{Y(1), Y(2)}, std::vector{Y(5)}),
                   {},
                   utils::ErrorKind::NotFoundErr,
                   "Calibration expiry 2Y has no instrument matching the requested tenor filter"},
        ResolveRow{"TenorLostToExpiryFilter",
                   true,
                   kCubeIds,
                   config(true, std::vector{Y(1)}, std::vector{Y(5), Y(10)}),
                   {},
                   utils::ErrorKind::NotFoundErr,
                   "Calibration tenor 10Y has no instrument matching the requested expiry filter"},
        ResolveRow{"SurfaceTenorIsIndexTenor",
                   false,
                   std::vector{kCap3m1y, kCap6m12m},
                   config(false, std::nullopt, std::vector{M(6)}),
                   {kCap6m12m}},
        ResolveRow{"SurfaceTenorUnavailable",
                   false,
                   std::vector{kCap3m1y},
                   config(false, std::nullopt, std::vector{Y(5)}),
                   {},
                   utils::ErrorKind::NotFoundErr,
                   "Calibration basket requests tenor 5Y, but the source volatility market "
                   "contains no instrument with that tenor"},
        ResolveRow{"OtherIndexEvenIfFiltered",
                   true,
                   std::vector<std::string>{kSw1y5y, "swaption_EUR_ESTR_2Y_5Y_ATM_Black"},
                   config(true, std::vector{Y(1)}),
                   {},
                   utils::ErrorKind::InvalidValueErr,
                   "Calibration instrument swaption_EUR_ESTR_2Y_5Y_ATM_Black belongs to "
                   "Some(ESTR), expected SOFR"},
        ResolveRow{"NoIdentifiers",
                   false,
                   std::nullopt,
                   config(false),
                   {},
                   utils::ErrorKind::InvalidValueErr,
                   "Calibration source has no instrument identifiers. Construct it with a "
                   "volatility builder or attach calibration instrument identifiers"},
        ResolveRow{"EmptyIdentifiers",
                   false,
                   std::vector<std::string>{},
                   config(false),
                   {},
                   utils::ErrorKind::NotFoundErr,
                   "Calibration basket has no instruments matching the requested expiry and "
                   "tenor filters"},
        ResolveRow{"MissingSurface",
                   true,
                   kCubeIds,
                   config(false),
                   {},
                   utils::ErrorKind::NotFoundErr,
                   "Volatility surface not found for index SOFR"},
        ResolveRow{"MissingCube",
                   false,
                   std::vector{kCap3m1y},
                   config(true),
                   {},
                   utils::ErrorKind::NotFoundErr,
                   "Volatility cube not found for index SOFR"}),
    [](const auto& info) { return info.param.name; });

// A parse failure reaches the caller as the parser's own error, compared by text.
TEST(Resolve, UnparsableIdentifierFailsWithTheParserError) {
  const auto store = source_with_ids(std::vector<std::string>{"junk"}, false);
  const auto got = config(false).resolve_instrument_ids(store);
  ASSERT_FALSE(got);
  // The expected text is taken from the parser itself, so the test does not depend on its wording.
  EXPECT_EQ(got.error().to_string(), quotes::QuoteDetails::parse("junk", "_").error().to_string());
}

// Surfaces and cubes built from parsed quotes, as a context would hold them.
struct Market {
  // Quotes are held relative to the same reference date the bootstrap uses.
  quotes::QuoteStore quotes{kRef};
  core::VolatilityElementMaps store;

  // Parses the identifier with `value()`, which assumes it is valid. The volatility is the first
  // field of the quote and the other two are left empty.
  void add(const std::string& id, double vol) {
    quotes.add_quote(
        {quotes::QuoteDetails::parse(id, "_").value(), {vol, std::nullopt, std::nullopt}});
  }
  // Each build replaces the whole surface map, so a later call discards the surfaces of an earlier
  // one. RefusesMoneynessAndNormalVolatilities depends on this when it rebuilds the same quote as
  // a Normal surface.
  void build_surface(const std::vector<std::string>& ids,
                     VolatilityType type = VolatilityType::Black,
                     MarketIndex index = MarketIndex(MarketIndex::SOFR)) {
    // The builder reads the mid level of the quotes named in `ids`, with flat extrapolation.
    auto built = VolatilitySurfaceBuilder(
                     {{index, type, SmileType::Strike, ids, math::ExtrapolationPolicy::Flat}})
                     .build(quotes, quotes::Level::Mid);
    ASSERT_OK(built);
    store.surfaces = std::move(*built);
  }
  // The cube counterpart; it replaces the cube map and is always keyed by SOFR.
  void build_cube(const std::vector<std::string>& ids) {
    auto built = VolatilityCubeBuilder({{kSofr, VolatilityType::Black, SmileType::Strike, ids,
                                         math::ExtrapolationPolicy::Flat}})
                     .build(quotes, quotes::Level::Mid);
    ASSERT_OK(built);
    store.cubes = std::move(*built);
  }
  // Year fractions come from Actual365 and `kRef`, so the 1Y and 2Y quotes sit at times 1 and 2.
  [[nodiscard]] utils::Result<PiecewiseConstantVolatility> bootstrap(
      const ModelCalibrationConfiguration& c) const {
    return bootstrap_black_term_volatility(c, store, kRef, time::DayCounter::Actual365);
  }
};

// Absolute strike 0.02 on both, so they form one smile column at two expiries.
const std::string kCap1y = "capletfloorlet_USD_SOFR_3M_1Y_Absolute_0.02_Straddle_Black";
const std::string kCap2y = "capletfloorlet_USD_SOFR_3M_2Y_Absolute_0.02_Straddle_Black";

// The quotes are added in reverse order, yet the schedule comes out sorted by time. Total variance
// is 0.2² × 1 = 0.04 to t = 1 and 0.25² × 2 = 0.125 to t = 2. The forward on (1, 2] is therefore
// sqrt(0.125 − 0.04) = sqrt(0.085) ≈ 0.29155.
TEST(TermBootstrap, ForwardVolatilitiesFromTwoExpiries) {
  Market m;
  m.add(kCap2y, 0.25);
  m.add(kCap1y, 0.20);
  m.build_surface({kCap2y, kCap1y});
  const auto vol = m.bootstrap(config(false));
  ASSERT_OK(vol);
  ASSERT_EQ(vol->schedule().size(), 2U);
  // Each schedule entry is (start time, volatility); the first piece starts at 0.
  EXPECT_EQ(vol->schedule()[0], std::pair(0.0, 0.2));
  EXPECT_EQ(vol->schedule()[1].first, 1.0);
  EXPECT_NEAR(vol->schedule()[1].second, std::sqrt(0.25 * 0.25 * 2 - 0.04), 1e-15);
  EXPECT_NEAR(vol->schedule()[1].second, 0.29155, 1e-5);
}

// Total variance falls from 0.3² = 0.09 to 0.2² × 2 = 0.08, leaving a forward variance of −0.01 on
// (1, 2]. Only the prefix and the interval are checked, so the printed digits of the number do not
// matter.
TEST(TermBootstrap, DecreasingTotalVarianceFails) {
  Market m;
  m.add(kCap1y, 0.30);
  m.add(kCap2y, 0.20);
  m.build_surface({kCap1y, kCap2y});
  const auto vol = m.bootstrap(config(false));
  ASSERT_FALSE(vol);
  const std::string text = vol.error().to_string();
  EXPECT_TRUE(text.starts_with("Invalid value error: Negative forward variance -0.0")) << text;
  EXPECT_TRUE(text.ends_with(" on (1, 2]")) << text;
}

// Two strikes at the same expiry make two quotes at t = 1. Without a basket strike the bootstrap
// refuses the duplicate.
TEST(TermBootstrap, SameExpiryNeedsABasketStrike) {
  Market m;
  const std::string other_strike = "capletfloorlet_USD_SOFR_3M_1Y_Absolute_0.03_Straddle_Black";
  m.add(kCap1y, 0.20);
  m.add(other_strike, 0.22);
  m.build_surface({kCap1y, other_strike});
  EXPECT_ERR(m.bootstrap(config(false)), InvalidValueErr, "Duplicate calibration expiry at t = 1");
  // One strike for the basket: the second quote of the pillar is skipped, the surface read there.
  const auto vol = m.bootstrap(config(false, {}, {}, Strike::absolute(0.025)));
  ASSERT_OK(vol);
  ASSERT_EQ(vol->schedule().size(), 1U);
  // Strike 0.025 is halfway between the 0.02 node (0.20) and the 0.03 node (0.22), so the surface
  // reads 0.21.
  EXPECT_NEAR(vol->schedule()[0].second, 0.21, 1e-15);
}

// Two tenors at the same 1Y expiry both map to t = 1, so even a shared strike leaves a duplicate.
TEST(TermBootstrap, CubeTenorsAreSeparatePillarsButShareTheExpiry) {
  Market m;
  const std::string a = "swaption_USD_SOFR_1Y_5Y_Absolute_0.02_Black";
  const std::string b = "swaption_USD_SOFR_1Y_10Y_Absolute_0.02_Black";
  m.add(a, 0.2);
  m.add(b, 0.3);
  m.build_cube({a, b});
  EXPECT_ERR(m.bootstrap(config(true, {}, {}, Strike::absolute(0.02))), InvalidValueErr,
             "Duplicate calibration expiry at t = 1");
  // Filtering to the 10Y tenor leaves only `b`, whose own absolute strike is enough without a
  // basket strike.
  const auto one = m.bootstrap(config(true, {}, std::vector{Y(10)}));
  ASSERT_OK(one);
  EXPECT_EQ(one->schedule()[0].second, 0.3);
}

// An ATM quote has no absolute strike to read. A basket strike makes it usable, because the
// surface is then read at that strike.
TEST(TermBootstrap, RefusesMoneynessAndNormalVolatilities) {
  Market m;
  const std::string atm = "capletfloorlet_USD_SOFR_3M_1Y_ATM_Straddle_Black";
  m.add(atm, 0.2);
  m.build_surface({atm});
  EXPECT_ERR(m.bootstrap(config(false)), InvalidValueErr,
             "Black term-vol bootstrap requires absolute strikes (no forward curve available to "
             "resolve moneyness), got Some(Atm) for " +
                 atm);
  // The single-node surface is flat-extrapolated, so strike 0.02 reads the ATM node's 0.2.
  EXPECT_NEAR(m.bootstrap(config(false, {}, {}, Strike::absolute(0.02)))->schedule()[0].second, 0.2,
              1e-15);

  // The same quote is rebuilt as a Normal surface; this time the surface type, not the quote, is
  // refused.
  m.build_surface({atm}, VolatilityType::Normal);
  EXPECT_ERR(m.bootstrap(config(false, {}, {}, Strike::absolute(0.02))), InvalidValueErr,
             "Black term-vol bootstrap requires a Black (lognormal) surface, but the surface for "
             "SOFR is Normal");

  // A separate market holds a Normal quote inside a surface built as Black, so here the quote's
  // own type is what gets refused.
  Market n;
  const std::string normal = "capletfloorlet_USD_SOFR_3M_1Y_Absolute_0.02_Straddle_Normal";
  n.add(normal, 0.01);
  n.build_surface({normal});
  EXPECT_ERR(n.bootstrap(config(false)), InvalidValueErr,
             "Black term-vol bootstrap requires Black (lognormal) vols, got a Normal quote: " +
                 normal);
}

// 999999 years parses as a period, but its expiry date is out of range, and the error names the
// quote.
TEST(TermBootstrap, ExpiryBeyondTheDateRangeNamesTheQuote) {
  Market m;
  const std::string far = "capletfloorlet_USD_SOFR_3M_999999Y_Absolute_0.02_Straddle_Black";
  m.add(kCap1y, 0.2);
  m.add(far, 0.2);
  m.build_surface({kCap1y, far});
  EXPECT_ERR(m.bootstrap(config(false)), InvalidValueErr,
             "Calibration quote " + far + " has an option expiry outside the supported date range");
}

// An equity call without a volatility-type suffix, and with a lower-case currency, is still
// accepted as Black.
TEST(TermBootstrap, UntypedQuoteIsAccepted) {
  Market m;
  const std::string call = "equitycall_usd_Acme_1Y_Absolute_100";
  const MarketIndex acme = MarketIndex::equity("Acme");
  m.add(call, 0.3);
  m.build_surface({call}, VolatilityType::Black, acme);
  // The configuration is braced directly: the source plus an empty filter set, so no expiry, tenor
  // or strike filter applies.
  const auto vol = bootstrap_black_term_volatility({CalibrationSource::surface(acme), {}}, m.store,
                                                   kRef, time::DayCounter::Actual365);
  ASSERT_OK(vol);
  EXPECT_EQ(vol->schedule()[0].second, 0.3);
}

}  // namespace
}  // namespace kestrix::volatility
