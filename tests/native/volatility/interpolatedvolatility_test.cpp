// Interpolated surfaces and cubes: agreement with an independent grid interpolation, the node and
// period orders, extrapolation policies, tape behaviour, clones and the oriented FX view.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ad/tape.hpp"
#include "core/elements/volatilityelements.hpp"
#include "support/result.hpp"
#include "volatility/interpolatedvolatilitycube.hpp"
#include "volatility/interpolatedvolatilitysurface.hpp"
#include "volatility/orientedfxvolsurface.hpp"
#include "volatilitytestutil.hpp"

namespace kestrix::volatility {
namespace {

using testing::W;
using testing::M;
using testing::Y;
using indices::MarketIndex;
using math::ExtrapolationPolicy;
using time::Period;
using time::TimeUnit;


// The reference date from which expiries and query dates are measured.
const time::Date kSurfaceRef = time::Date::from_ymd(2024, 1, 15);

// A full grid: expiries 3M, 1Y, 2Y; keys 0.01, 0.02, 0.03.
constexpr std::array<double, 3> kExpiryYears{0.25, 1.0, 2.0};
// These periods correspond, in order, to the year values in `kExpiryYears` that the reference
// interpolation uses.
const std::array<Period, 3> kExpiries{M(3), Y(1), Y(2)};
constexpr std::array<double, 3> kKeys{0.01, 0.02, 0.03};
// Row i is expiry i and column j is key j.
constexpr double kVols[3][3] = {{0.30, 0.25, 0.28}, {0.22, 0.20, 0.21}, {0.18, 0.17, 0.19}};

// Bumps one node by `h`, selecting it by the flattened index 3 × expiry + key. The default −1
// bumps nothing. Nodes are made as AD leaves, so they take a tape node when recording is on.
InterpolatedVolatilitySurface grid_surface(ExtrapolationPolicy policy, int bumped = -1,
                                           double h = 0.0) {
  InterpolatedVolatilitySurface::Nodes nodes;
  std::vector<std::string> labels;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double v = kVols[i][j] + (3 * i + j == bumped ? h : 0.0);
      nodes[kExpiries[i]][F64Key(kKeys[j])] = ad::Dual::new_leaf(v);
    }
  }
  return InterpolatedVolatilitySurface(MarketIndex(MarketIndex::SOFR), std::move(nodes), kSurfaceRef,
                                       VolatilityType::Black, SmileType::Strike, policy);
}

// Regular-grid bilinear interpolation written independently: bracket, clamp when flat.
std::optional<double> bracket(std::span<const double> axis, double x, bool flat, int& lo,
                              double& w) {
  if (x < axis.front() || x > axis.back()) {
    if (!flat) return std::nullopt;
    lo = x < axis.front() ? 0 : static_cast<int>(axis.size()) - 1;
    w = 0.0;
    return 0.0;
  }
  lo = 0;
  while (lo + 1 < static_cast<int>(axis.size()) && axis[lo + 1] <= x) ++lo;
  // At the last node there is no next point, so the weight is 0.
  w = lo + 1 < static_cast<int>(axis.size()) ? (x - axis[lo]) / (axis[lo + 1] - axis[lo]) : 0.0;
  return 0.0;
}

// Interpolates along the keys first within each expiry row, then between rows. `min` keeps the
// upper index valid where the weight is 0.
std::optional<double> reference_bilinear(double x, double k, bool flat) {
  int i = 0, j = 0;
  double wx = 0, wk = 0;
  if (!bracket(kExpiryYears, x, flat, i, wx) || !bracket(kKeys, k, flat, j, wk))
    return std::nullopt;
  auto row = [&](int r) {
    const int j2 = std::min(j + 1, 2);
    return kVols[r][j] + (kVols[r][j2] - kVols[r][j]) * wk;
  };
  const int i2 = std::min(i + 1, 2);
  return row(i) + (row(i2) - row(i)) * wx;
}

struct GridRow {
  std::string name;
  Period expiry;
  double key;
  ExtrapolationPolicy policy;
};

class SurfaceGrid : public ::testing::TestWithParam<GridRow> {};

// Both reads must agree on success. On failure only the error kind is compared.
TEST_P(SurfaceGrid, AgreesWithIndependentBilinear) {
  const auto& row = GetParam();
  const auto surface = grid_surface(row.policy);
  const auto got = surface.volatility_from_period(row.expiry, row.key);
  // The reference uses the same `period_in_years` conversion, so weeks and months are compared on
  // equal terms.
  const auto want = reference_bilinear(period_in_years(row.expiry), row.key,
                                       row.policy == ExtrapolationPolicy::Flat);
  ASSERT_EQ(got.has_value(), want.has_value());
  if (want) {
    EXPECT_NEAR(got->value(), *want, 1e-15);
  } else {
    EXPECT_EQ(got.error().variant(), utils::ErrorKind::InterpolationErr);
  }
}

// M(18) falls halfway between 1Y and 2Y. KeyEdge sits on the last key, where the bracket weight is
// 0. Under Flat, ExpiryBelowFlatKeyAbove clamps both axes, giving the 3M node at key 0.03, 0.28.
INSTANTIATE_TEST_SUITE_P(
    Cases, SurfaceGrid,
    ::testing::Values(GridRow{"AtNode", Y(1), 0.02, ExtrapolationPolicy::Reject},
                    GridRow{"BetweenBoth", M(6), 0.015, ExtrapolationPolicy::Reject},
                    GridRow{"ExpiryOnly", M(18), 0.02, ExtrapolationPolicy::Reject},
                    GridRow{"KeyEdge", M(18), 0.03, ExtrapolationPolicy::Reject},
                    GridRow{"Weeks", W(26), 0.012, ExtrapolationPolicy::Reject},
                    GridRow{"KeyBelowReject", Y(1), 0.0, ExtrapolationPolicy::Reject},
                    GridRow{"KeyBelowFlat", Y(1), 0.0, ExtrapolationPolicy::Flat},
                    GridRow{"ExpiryAboveFlat", Y(5), 0.025, ExtrapolationPolicy::Flat},
                    GridRow{"ExpiryAboveReject", Y(5), 0.025, ExtrapolationPolicy::Reject},
                    GridRow{"ExpiryBelowFlatKeyAbove", M(1), 0.05, ExtrapolationPolicy::Flat},
                    GridRow{"ExpiryBelowReject", M(1), 0.02, ExtrapolationPolicy::Reject}),
    [](const auto& info) { return info.param.name; });

// Rewinding and starting the recording before each test, then stopping and rewinding after, keeps
// each test's tape entries from leaking into the next.
class TapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ad::Tape::rewind_to_init_fwd();
    ad::Tape::start_recording_fwd();
  }
  void TearDown() override {
    ad::Tape::stop_recording_fwd();
    ad::Tape::rewind_to_init_fwd();
  }
};

using SurfaceTape = TapeTest;

// The reverse sweep of a query gives the derivatives to every node, as bumped queries do.
TEST_F(SurfaceTape, SensitivitiesToNodesMatchBumps) {
  // The policy is Flat, but the query lies inside the grid, so no clamping is involved.
  auto surface = grid_surface(ExtrapolationPolicy::Flat);
  surface.put_pillars_on_tape();
  // Expiry 0.75 gives weights 1/3 on 3M and 2/3 on 1Y, and key 0.027 gives 0.3 on 0.02 and 0.7 on
  // 0.03. The four nonzero adjoints are therefore 0.1, 0.2333, 0.2 and 0.4667, and every other
  // node gets 0.
  const auto vol = surface.volatility_from_period(M(9), 0.027);
  ASSERT_OK(vol);
  ASSERT_OK(vol->backward_to_mark());
  const auto pillars = surface.pillar_labels();
  // Recording stops before the bumped surfaces are built, so their reads leave nothing on the
  // tape.
  ad::Tape::stop_recording_fwd();
  // Counts up in the same flattened order that `grid_surface` uses for `bumped`.
  int index = 0;
  double total = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j, ++index) {
      const ad::Dual& node = surface.nodes().at(kExpiries[i]).at(F64Key(kKeys[j]));
      // A central difference with step 1e-6 is exact up to rounding for a read that is linear in
      // the nodes.
      const double h = 1e-6;
      const double up = grid_surface(ExtrapolationPolicy::Flat, index, h)
                            .volatility_from_period(M(9), 0.027)
                            ->value();
      const double down = grid_surface(ExtrapolationPolicy::Flat, index, -h)
                              .volatility_from_period(M(9), 0.027)
                              ->value();
      const double adjoint = node.adjoint()->val.val;
      EXPECT_NEAR(adjoint, (up - down) / (2 * h), 1e-8) << i << "," << j;
      total += adjoint;
    }
  }
  // The bilinear weights sum to 1, so the adjoints do too.
  EXPECT_NEAR(total, 1.0, 1e-14);
}

// A read exactly on a node returns that node's own tape entry and records nothing new.
TEST_F(SurfaceTape, QueryAtNodeReturnsTheNodeItself) {
  auto surface = grid_surface(ExtrapolationPolicy::Reject);
  surface.put_pillars_on_tape();
  const std::size_t before = ad::Tape::len_fwd();
  const auto vol = surface.volatility_from_period(Y(2), 0.03);
  ASSERT_OK(vol);
  EXPECT_EQ(vol->node(), surface.nodes().at(Y(2)).at(F64Key(0.03)).node());
  EXPECT_EQ(ad::Tape::len_fwd(), before);
}

// The fixture is recording, so the original's nodes were made with tape nodes. The clone's nodes
// carry none, and neither do reads from it.
TEST_F(SurfaceTape, CloneIsAConstantCopyAndLeavesTheOriginal) {
  auto surface = grid_surface(ExtrapolationPolicy::Reject);
  const auto clone = surface.clone_surface();
  ASSERT_OK(clone);
  const auto read = clone->read();
  // `read()` gives the clone behind the volatility-surface interface; the cast reaches its nodes.
  const auto& copy = dynamic_cast<const InterpolatedVolatilitySurface&>(*read);
  for (const auto& [expiry, smile] : copy.nodes()) {
    for (const auto& [key, vol] : smile) {
      EXPECT_FALSE(vol.has_node());
      EXPECT_EQ(vol.value(), surface.nodes().at(expiry).at(key).value());
    }
  }
  EXPECT_TRUE(surface.nodes().at(Y(1)).at(F64Key(0.02)).has_node());
  EXPECT_FALSE(copy.volatility_from_period(Y(1), 0.02)->has_node());
}

// The leaves are made while recording, but `put_pillars_on_tape` runs with recording off. This
// test shows that call leaves every node without a tape node.
TEST(Surface, PutOnTapeWithoutRecordingLeavesNoNodes) {
  ad::Tape::start_recording_fwd();
  auto surface = grid_surface(ExtrapolationPolicy::Reject);
  ad::Tape::stop_recording_fwd();
  surface.put_pillars_on_tape();
  for (const auto& [expiry, smile] : surface.nodes()) {
    for (const auto& [key, vol] : smile) EXPECT_FALSE(vol.has_node());
  }
  EXPECT_FALSE(surface.volatility_from_period(M(3), 0.01)->has_node());
  // This test has no fixture, so it rewinds the tape itself.
  ad::Tape::rewind_to_init_fwd();
}

InterpolatedVolatilitySurface small_surface(InterpolatedVolatilitySurface::Nodes nodes,
                                            ExtrapolationPolicy policy) {
  return InterpolatedVolatilitySurface(MarketIndex(MarketIndex::SOFR), std::move(nodes), kSurfaceRef,
                                       VolatilityType::Black, SmileType::Strike, policy);
}

// 1Y has keys 0.01 and 0.03, 2Y only 0.02: at 18M and key 0.01 the 2Y slice has nothing below.
TEST(Surface, RejectAndFlatOnUnevenSlices) {
  InterpolatedVolatilitySurface::Nodes nodes;
  nodes[Y(1)][F64Key(0.01)] = 0.20;
  nodes[Y(1)][F64Key(0.03)] = 0.24;
  nodes[Y(2)][F64Key(0.02)] = 0.30;
  const auto reject =
      small_surface(nodes, ExtrapolationPolicy::Reject).volatility_from_period(M(18), 0.01);
  ASSERT_ERR(reject, InterpolationErr,
             "Could not bilinearly interpolate volatility for expiry 18M and key 0.01 on SOFR");
  const auto flat =
      small_surface(nodes, ExtrapolationPolicy::Flat).volatility_from_period(M(18), 0.01);
  ASSERT_OK(flat);
  EXPECT_NEAR(flat->value(), 0.25, 1e-15);
}

// The reference date is expiry 0, which lies below the first expiry of 0.25. Reject refuses it and
// Flat clamps to the 3M row.
TEST(Surface, MessagesForUnreachableQueries) {
  const auto reject = grid_surface(ExtrapolationPolicy::Reject);
  const auto flat = grid_surface(ExtrapolationPolicy::Flat);
  const auto at_reference = reject.volatility_from_date(kSurfaceRef, 0.02);
  ASSERT_ERR(at_reference, InterpolationErr,
             "Could not bilinearly interpolate volatility for expiry 0D and key 0.02 on SOFR");
  EXPECT_NEAR(flat.volatility_from_date(kSurfaceRef, 0.02)->value(), kVols[0][1], 1e-15);
  const double inf = std::numeric_limits<double>::infinity();
  // Under Flat as well, non-finite keys are refused and named in the message.
  const std::pair<double, const char*> refused[] = {
      {std::numeric_limits<double>::quiet_NaN(),
       "Could not bilinearly interpolate volatility for expiry 1Y and key NaN on SOFR"},
      {inf, "Could not bilinearly interpolate volatility for expiry 1Y and key inf on SOFR"},
      {-inf, "Could not bilinearly interpolate volatility for expiry 1Y and key -inf on SOFR"},
  };
  for (const auto& [key, message] : refused) {
    EXPECT_ERR(flat.volatility_from_period(Y(1), key), InterpolationErr, message);
  }
  // A date is read as whole days: 2024-07-15 is 182 days, 182/365 years.
  const auto by_date = reject.volatility_from_date(time::Date::from_ymd(2024, 7, 15), 0.02);
  EXPECT_NEAR(by_date->value(), *reference_bilinear(182.0 / 365.0, 0.02, false), 1e-15);
}

// The plain read answers the AD read's value to the bit, inside the grid, at its nodes, beyond
// it under either policy, and fails alike where the AD read fails.
TEST(Surface, PlainReadGivesTheValueOfTheAdRead) {
  // Covers both policies at dates before, on, between and beyond the nodes, and at keys on and off
  // the grid, including NaN.
  for (const ExtrapolationPolicy policy :
       {ExtrapolationPolicy::Reject, ExtrapolationPolicy::Flat}) {
    const auto surface = grid_surface(policy);
    for (const int days : {0, 30, 91, 182, 366, 500, 731, 2000}) {
      for (const double key :
           {0.0, 0.01, 0.013, 0.02, 0.0271, 0.03, 0.05, std::numeric_limits<double>::quiet_NaN()}) {
        // `kSurfaceRef + days` moves the date by whole days.
        const auto plain = surface.volatility_value_from_date(kSurfaceRef + days, key);
        const auto recorded = surface.volatility_from_date(kSurfaceRef + days, key);
        ASSERT_EQ(plain.has_value(), recorded.has_value()) << days << " " << key;
        if (plain) {
          EXPECT_EQ(*plain, recorded->value()) << days << " " << key;
        } else {
          EXPECT_EQ(plain.error().to_string(), recorded.error().to_string());
        }
      }
    }
  }
}

// The key −0.0 equals 0.0 and lands exactly on that node, returning 0.20.
TEST(Surface, MinusZeroKeyAndCollapsedExpiries) {
  InterpolatedVolatilitySurface::Nodes nodes;
  nodes[M(12)][F64Key(0.0)] = 0.20;
  nodes[Y(1)][F64Key(0.02)] = 0.30;
  const auto surface = small_surface(nodes, ExtrapolationPolicy::Reject);
  EXPECT_EQ(surface.volatility_from_period(Y(1), -0.0)->value(), 0.20);
  // 12M and 1Y are one slice at 1.0 years with two keys.
  EXPECT_NEAR(surface.volatility_from_period(M(12), 0.01)->value(), 0.25, 1e-15);
}

// The nodes are inserted out of order so that the map's own period order shows through.
TEST(Surface, LabelsAndPillarsFollowPeriodOrder) {
  InterpolatedVolatilitySurface::Nodes nodes;
  nodes[M(3)][F64Key(0.01)] = 0.1;
  nodes[Y(1)][F64Key(0.02)] = 0.2;
  nodes[Y(1)][F64Key(0.01)] = 0.3;
  nodes[M(6)][F64Key(0.01)] = 0.4;
  nodes[M(6)][F64Key(0.02)] = 0.5;
  auto surface = small_surface(nodes, ExtrapolationPolicy::Reject);
  // Without labels there are no pillars, and without identifiers nothing is attached.
  EXPECT_FALSE(surface.pillars());
  EXPECT_FALSE(surface.calibration_instrument_ids());
  // Three labels for five nodes give three pillars, taken from the front of the node order.
  surface = std::move(surface).with_labels({"a", "b", "c"});
  const auto pillars = surface.pillars();
  ASSERT_TRUE(pillars);
  ASSERT_EQ(pillars->size(), 3U);
  // 1Y (keys ascending), then 3M, then 6M.
  EXPECT_EQ(pillars->at(0).first->text(), "a");
  EXPECT_EQ(pillars->at(0).second->value(), 0.3);
  EXPECT_EQ(pillars->at(1).second->value(), 0.2);
  EXPECT_EQ(pillars->at(2).second->value(), 0.1);
  surface = std::move(surface).with_calibration_instrument_ids({"x"});
  EXPECT_EQ(surface.calibration_instrument_ids(), std::vector<std::string>{"x"});
}

// The stored EURUSD smile runs from 0.10 at 0.5 to 0.20 at 1.0, so 0.8 reads 0.10 + 0.6 × 0.10 =
// 0.16. The USDEUR view maps 1.25 to its reciprocal, 0.8, and reads the same 0.16.
TEST(OrientedFx, InvertedViewReadsTheReciprocalStrike) {
  InterpolatedVolatilitySurface::Nodes nodes;
  nodes[Y(1)][F64Key(0.5)] = 0.10;
  nodes[Y(1)][F64Key(1.0)] = 0.20;
  const indices::FxPair eurusd{currencies::Currency::EUR, currencies::Currency::USD};
  core::VolatilityElementMaps store;
  store.surfaces.emplace(
      MarketIndex::fx_pair(eurusd),
      core::VolatilitySurfaceElement(
          MarketIndex::fx_pair(eurusd),
          std::make_unique<InterpolatedVolatilitySurface>(
              MarketIndex::fx_pair(eurusd), nodes, kSurfaceRef, VolatilityType::Black,
              SmileType::Strike, ExtrapolationPolicy::Reject)));
  const time::Date one_year = time::Date::from_ymd(2025, 1, 14);  // 365 days
  const auto direct = store.fx_volatility_surface(eurusd);
  ASSERT_TRUE(direct);
  // The second member is false for the stored direction and true for the reverse one.
  EXPECT_FALSE(direct->second);
  EXPECT_NEAR(OrientedFxVolSurface(*direct->first, direct->second)
                  .volatility_from_date(one_year, 0.8)
                  ->value(),
              0.16, 1e-15);
  const auto reverse =
      store.fx_volatility_surface({currencies::Currency::USD, currencies::Currency::EUR});
  ASSERT_TRUE(reverse);
  EXPECT_TRUE(reverse->second);
  const OrientedFxVolSurface view(*reverse->first, reverse->second);
  EXPECT_NEAR(view.volatility_from_date(one_year, 1.25)->value(), 0.16, 1e-15);
  // Key 0 in the inverted view becomes an infinite strike, and the read fails.
  EXPECT_EQ(view.volatility_from_date(one_year, 0.0).error().variant(),
            utils::ErrorKind::InterpolationErr);
  // A pair stored in neither direction gives nothing.
  EXPECT_FALSE(store.fx_volatility_surface({currencies::Currency::USD, currencies::Currency::JPY}));
}

// Cube: expiries 1Y, 2Y; tenors 5Y, 10Y; one key.
InterpolatedVolatilityCube example_cube(ExtrapolationPolicy policy) {
  InterpolatedVolatilityCube::Nodes nodes;
  nodes[Y(1)][Y(5)][F64Key(0.0)] = 0.20;
  nodes[Y(1)][Y(10)][F64Key(0.0)] = 0.25;
  nodes[Y(2)][Y(5)][F64Key(0.0)] = 0.18;
  nodes[Y(2)][Y(10)][F64Key(0.0)] = 0.21;
  return InterpolatedVolatilityCube(MarketIndex(MarketIndex::SOFR), std::move(nodes), kSurfaceRef,
                                    VolatilityType::Black, SmileType::Strike, policy);
}

TEST(Cube, BlendsTenorsThenExpiries) {
  const auto cube = example_cube(ExtrapolationPolicy::Reject);
  // Tenor weight (7 - 5) / 5 = 0.4 on each expiry slice, expiry weight 0.5 between them.
  const double at_1y = 0.20 + 0.4 * (0.25 - 0.20);
  const double at_2y = 0.18 + 0.4 * (0.21 - 0.18);
  EXPECT_NEAR(cube.volatility_from_period(M(18), Y(7), 0.0)->value(), 0.5 * (at_1y + at_2y), 1e-15);
  // −0.0 equals the stored key 0.0, so the corner node comes back as it is.
  EXPECT_EQ(cube.volatility_from_period(Y(2), Y(10), -0.0)->value(), 0.21);
  // Tenor 0Y lies below the 5Y tenor.
  EXPECT_ERR(cube.volatility_from_period(M(18), Y(0), 0.0), InterpolationErr,
             "Could not trilinearly interpolate volatility for expiry 18M, maturity 0Y and key 0 "
             "on SOFR");
  const auto flat = example_cube(ExtrapolationPolicy::Flat);
  // Flat clamps the tenor to 5Y, so the result is halfway between 0.20 and 0.18, 0.19.
  EXPECT_NEAR(flat.volatility_from_period(M(18), Y(0), 0.0)->value(), 0.19, 1e-15);
  // The reference date clamps to the 1Y expiry, 30Y clamps to 10Y, and key 1.0 clamps to 0.0,
  // leaving the 1Y/10Y node, 0.25.
  EXPECT_NEAR(flat.volatility_from_date(kSurfaceRef, Y(30), 1.0)->value(), 0.25, 1e-15);
}

TEST(Cube, RejectNeedsEveryBracketingSliceToCoverTheTenor) {
  InterpolatedVolatilityCube::Nodes nodes;
  nodes[Y(1)][Y(5)][F64Key(0.0)] = 0.20;
  nodes[Y(1)][Y(10)][F64Key(0.0)] = 0.30;
  nodes[Y(2)][Y(2)][F64Key(0.0)] = 0.40;
  nodes[Y(2)][Y(8)][F64Key(0.0)] = 0.10;
  auto make = [&](ExtrapolationPolicy p) {
    return InterpolatedVolatilityCube(MarketIndex(MarketIndex::SOFR), nodes, kSurfaceRef,
                                      VolatilityType::Black, SmileType::Strike, p);
  };
  // Tenor 9Y lies inside the 1Y slice but above the 2Y slice's tenors.
  EXPECT_ERR(make(ExtrapolationPolicy::Reject).volatility_from_period(M(18), Y(9), 0.0),
             InterpolationErr,
             "Could not trilinearly interpolate volatility for expiry 18M, maturity 9Y and key 0 "
             "on SOFR");
  // Under Flat, the 1Y slice at 9Y gives 0.20 + 0.8 × 0.10 = 0.28 and the 2Y slice clamps to its
  // 8Y node (0.10). Halfway in expiry, that is 0.19.
  EXPECT_NEAR(make(ExtrapolationPolicy::Flat).volatility_from_period(M(18), Y(9), 0.0)->value(),
              0.5 * (0.28 + 0.10), 1e-15);
}

// 12M and 1Y tenors merge into one slice with keys 0.01 (0.2) and 0.03 (0.4), so key 0.02 reads
// 0.3.
TEST(Cube, TenorsOfEqualLengthInYearsFormOneSlice) {
  InterpolatedVolatilityCube::Nodes nodes;
  nodes[Y(1)][M(12)][F64Key(0.01)] = 0.2;
  nodes[Y(1)][Y(1)][F64Key(0.03)] = 0.4;
  nodes[Y(1)][M(6)][F64Key(0.01)] = 0.1;
  const InterpolatedVolatilityCube cube(MarketIndex(MarketIndex::SOFR), std::move(nodes), kSurfaceRef,
                                        VolatilityType::Black, SmileType::Strike,
                                        ExtrapolationPolicy::Reject);
  EXPECT_NEAR(cube.volatility_from_period(Y(1), Y(1), 0.02)->value(), 0.3, 1e-15);
  // 9M is halfway between the 6M tenor (0.1) and the merged 1Y slice (0.2 at key 0.01), which
  // gives 0.15.
  EXPECT_NEAR(cube.volatility_from_period(Y(1), M(9), 0.01)->value(), 0.15, 1e-15);
}

// A full 2 x 3 x 2 cube against trilinear interpolation written out by hand.
struct CubeRow {
  std::string name;
  Period expiry;
  Period tenor;
  double key;
  ExtrapolationPolicy policy;
};

// The indices are [expiry][tenor][key].
constexpr double kCubeVols[2][3][2] = {{{0.20, 0.22}, {0.25, 0.24}, {0.27, 0.30}},
                                       {{0.18, 0.19}, {0.21, 0.23}, {0.26, 0.22}}};

// Blends along the key first, then the tenor, then the expiry, each with the same
// bracket-and-clamp rule as the surface reference.
std::optional<double> reference_trilinear(double e, double t, double k, bool flat) {
  constexpr std::array<double, 2> expiries{1.0, 2.0};
  constexpr std::array<double, 3> tenors{2.0, 5.0, 10.0};
  constexpr std::array<double, 2> keys{-0.01, 0.01};
  int i = 0, j = 0, l = 0;
  double wi = 0, wj = 0, wl = 0;
  if (!bracket(expiries, e, flat, i, wi) || !bracket(tenors, t, flat, j, wj) ||
      !bracket(keys, k, flat, l, wl)) {
    return std::nullopt;
  }
  auto at = [&](int a, int b) {
    const int l2 = std::min(l + 1, 1);
    return kCubeVols[a][b][l] + (kCubeVols[a][b][l2] - kCubeVols[a][b][l]) * wl;
  };
  auto slice = [&](int a) {
    const int j2 = std::min(j + 1, 2);
    return at(a, j) + (at(a, j2) - at(a, j)) * wj;
  };
  const int i2 = std::min(i + 1, 1);
  return slice(i) + (slice(i2) - slice(i)) * wi;
}

class CubeGrid : public ::testing::TestWithParam<CubeRow> {};

TEST_P(CubeGrid, AgreesWithIndependentTrilinear) {
  const auto& row = GetParam();
  InterpolatedVolatilityCube::Nodes nodes;
  const std::array<Period, 2> expiries{Y(1), Y(2)};
  // The 5Y tenor is given as M(60) so that a tenor in months still lands on the 5.0 grid point.
  const std::array<Period, 3> tenors{Y(2), M(60), Y(10)};
  const std::array<double, 2> keys{-0.01, 0.01};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int l = 0; l < 2; ++l)
        nodes[expiries[i]][tenors[j]][F64Key(keys[l])] = kCubeVols[i][j][l];
    }
  }
  const InterpolatedVolatilityCube cube(MarketIndex(MarketIndex::SOFR), std::move(nodes), kSurfaceRef,
                                        VolatilityType::Black, SmileType::Strike, row.policy);
  const auto got = cube.volatility_from_period(row.expiry, row.tenor, row.key);
  const auto want = reference_trilinear(period_in_years(row.expiry), period_in_years(row.tenor),
                                        row.key, row.policy == ExtrapolationPolicy::Flat);
  ASSERT_EQ(got.has_value(), want.has_value());
  if (want) {
    EXPECT_NEAR(got->value(), *want, 1e-15);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CubeGrid,
    ::testing::Values(CubeRow{"Inside", M(15), M(40), 0.004, ExtrapolationPolicy::Reject},
                    CubeRow{"OnTenorNodeGivenInMonths", M(15), Y(5), -0.002,
                            ExtrapolationPolicy::Reject},
                    CubeRow{"AtCorner", Y(2), Y(10), 0.01, ExtrapolationPolicy::Reject},
                    CubeRow{"KeyOutsideReject", M(15), Y(7), 0.02, ExtrapolationPolicy::Reject},
                    CubeRow{"KeyOutsideFlat", M(15), Y(7), 0.02, ExtrapolationPolicy::Flat},
                    CubeRow{"AllOutsideFlat", M(6), Y(30), -0.05, ExtrapolationPolicy::Flat},
                    CubeRow{"WeeksAndDays", W(60), Period(1000, TimeUnit::Days), 0.0,
                            ExtrapolationPolicy::Reject}),
    [](const auto& info) { return info.param.name; });

using CubeTape = TapeTest;

TEST_F(CubeTape, SensitivitiesPillarsAndClone) {
  auto cube = example_cube(ExtrapolationPolicy::Reject);
  // The labels follow the node order: expiry first, then tenor.
  cube = std::move(cube).with_labels({"1y5y", "1y10y", "2y5y", "2y10y"});
  cube.put_pillars_on_tape();
  const auto vol = cube.volatility_from_period(M(18), Y(7), 0.0);
  ASSERT_OK(vol->backward_to_mark());
  const auto pillars = cube.pillars();
  ASSERT_EQ(pillars->size(), 4U);
  // At 18M and 7Y the expiry weight is 0.5 each, and the tenor weights are 0.6 on 5Y and 0.4 on
  // 10Y. Each pillar's adjoint is the product of the two.
  const std::array<double, 4> weights{0.5 * 0.6, 0.5 * 0.4, 0.5 * 0.6, 0.5 * 0.4};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_NEAR(pillars->at(i).second->adjoint()->val.val, weights[i], 1e-15);
  EXPECT_EQ(pillars->at(1).first->text(), "1y10y");
  // The clone keeps the pillar labels but drops tape nodes; the original still reads with tape
  // nodes.
  const auto clone = cube.clone_cube();
  const auto read = clone->read();
  EXPECT_FALSE(read->volatility_from_period(Y(1), Y(5), 0.0)->has_node());
  EXPECT_TRUE(cube.volatility_from_period(Y(1), Y(5), 0.0)->has_node());
  EXPECT_EQ(read->pillar_labels(), cube.pillar_labels());
}

}  // namespace
}  // namespace kestrix::volatility
