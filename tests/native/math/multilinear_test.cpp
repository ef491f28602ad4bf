/*
 * Checks multilinear::interpolate in two dimensions using a table of GridCase rows, and requires
 * that SortedNodes::prepare followed by query gives the identical optional. Further tests check
 * that node order does not change the result, that trilinear interpolation reproduces a product of
 * affine factors, and that the bilinear wrapper and lerp give the plain two-dimensional answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "math/interpolation/bilinear.hpp"
#include "math/interpolation/multilinear.hpp"
#include "math/interpolation/trilinear.hpp"

namespace kestrix::math::multilinear {
namespace {

using Node2 = Node<2, double>;

// The values follow f = 1 + 2x + y. The centre gives 2.5 and (1, 0.25) gives 3.25. Flat
// extrapolation clamps (2, 0.5) to (1, 0.5), giving 3.5, and clamps (−1, 7) to (0, 1), giving 2.
const std::vector<Node2> kSquare{{{0, 0}, 1}, {{0, 1}, 2}, {{1, 0}, 3}, {{1, 1}, 4}};

struct GridCase {
  const char* name;
  std::vector<Node2> nodes;
  std::array<double, 2> point;
  bool extrapolate;
  // nullopt means no value may be returned.
  std::optional<double> expected;
};

std::ostream& operator<<(std::ostream& os, const GridCase& c) { return os << c.name; }

class GridTable : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridTable, Interpolates) {
  const GridCase& c = GetParam();
  const std::optional<double> got = interpolate<2, double>(c.point, c.nodes, c.extrapolate);
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (got) {
    EXPECT_DOUBLE_EQ(*got, *c.expected);
  }
  // The prepared form answers the same.
  const auto sorted = SortedNodes<2, double>::prepare(c.nodes);
  const std::optional<double> cached =
      sorted ? sorted->query(c.point, c.extrapolate) : std::nullopt;
  ASSERT_EQ(cached.has_value(), c.expected.has_value());
  if (cached) {
    // The prepared query must match the direct call exactly, not just within rounding.
    EXPECT_EQ(*cached, *got);
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Duplicate nodes give nothing even with extrapolation, and 0.0 and −0.0 count as the same
// coordinate. In incomplete_grid, the x = 0 group gives 1.5 at y = 0.5 and the lone x = 1 node
// gives 5, so the midpoint is 3.25; at y = 0.75 the x = 1 group has no value. A NaN value on an
// unused node, an infinite coordinate, a NaN query or no nodes all yield nothing.
const GridCase kCases[] = {
    {"centre", kSquare, {0.5, 0.5}, false, 2.5},
    {"exact_node", kSquare, {0, 1}, false, 2.0},
    {"edge", kSquare, {1, 0.25}, false, 3.25},
    {"flat_beyond_first_axis", kSquare, {2, 0.5}, true, 3.5},
    {"flat_beyond_both_axes", kSquare, {-1, 7}, true, 2.0},
    {"rejected_beyond", kSquare, {2, 0.5}, false, std::nullopt},
    {"single_node_hit", {{{1, 2}, 5}}, {1, 2}, false, 5.0},
    {"single_node_flat", {{{1, 2}, 5}}, {3, -1}, true, 5.0},
    {"single_node_rejected", {{{1, 2}, 5}}, {3, 2}, false, std::nullopt},
    {"duplicate", {{{0, 1}, 1}, {{0, 1}, 2}}, {0, 1}, true, std::nullopt},
    {"duplicate_signed_zero", {{{0, 0.0}, 1}, {{0, -0.0}, 2}}, {0, 0}, true, std::nullopt},
    {"incomplete_grid", {{{0, 0}, 1}, {{0, 1}, 2}, {{1, 0.5}, 5}}, {0.5, 0.5}, false, 3.25},
    {"group_misses_query",
     {{{0, 0}, 1}, {{0, 1}, 2}, {{1, 0.5}, 5}},
     {0.5, 0.75},
     false,
     std::nullopt},
    {"nan_value_far_away",
     {{{0, 0}, 1}, {{0, 1}, 2}, {{1, 0}, 3}, {{1, 1}, 4}, {{9, 9}, kNaN}},
     {0.5, 0.5},
     true,
     std::nullopt},
    {"infinite_coordinate", {{{0, 0}, 1}, {{kInf, 1}, 2}}, {0, 0}, true, std::nullopt},
    {"nan_query", kSquare, {kNaN, 0.5}, true, std::nullopt},
    {"no_nodes", {}, {0, 0}, true, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Bilinear, GridTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Multilinear, OrderOfNodesDoesNotMatter) {
  std::vector<Node2> nodes{{{0, 0}, 1}, {{0, 1}, 2}, {{1, 0.5}, 5}, {{2, 0}, 7}, {{2, 2}, 11}};
  // Sorting first puts the nodes in their lowest order, so next_permutation steps through all 5! =
  // 120 orderings.
  std::sort(nodes.begin(), nodes.end(),
            [](const Node2& a, const Node2& b) { return a.first < b.first; });
  const auto reference = interpolate<2, double>({1.3, 0.7}, nodes, true);
  ASSERT_TRUE(reference.has_value());
  int permutations = 0;
  while (std::next_permutation(nodes.begin(), nodes.end(),
                               [](const Node2& a, const Node2& b) { return a.first < b.first; })) {
    const auto got = interpolate<2, double>({1.3, 0.7}, nodes, true);
    EXPECT_EQ(got, reference);
    ++permutations;
  }
  // The first ordering is the reference, leaving 119 compared ones.
  EXPECT_EQ(permutations, 119);
}

// On a full grid of an affine function in each variable separately, trilinear interpolation is
// exact: f = (1 + x)(2 + y)(3 + z).
TEST(Multilinear, TrilinearReproducesMultiaffineFunction) {
  // A 3 × 2 × 3 grid has 18 points; y covers only 1 to 3.
  std::vector<TrilinearPoint<double>> points;
  auto f = [](double x, double y, double z) { return (1 + x) * (2 + y) * (3 + z); };
  for (double x : {0.0, 0.5, 2.0})
    for (double y : {1.0, 3.0})
      for (double z : {-1.0, 0.0, 4.0}) points.push_back({{x, y, z}, f(x, y, z)});
  for (auto [x, y, z] :
       {std::array<double, 3>{0.25, 2.0, 1.0}, {1.5, 1.2, -0.5}, {2.0, 3.0, 4.0}}) {
    const auto got =
        TrilinearInterpolator::interpolate_with_extrapolation<double>(points, x, y, z, false);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(*got, f(x, y, z), 1e-12);
  }
  // The query (0, 0, 0) has y = 0, below every y pillar, so without extrapolation nothing is
  // returned.
  EXPECT_FALSE(
      TrilinearInterpolator::interpolate_with_extrapolation<double>(points, 0, 0, 0, false));
  // Flat in y below 1: y is held at 1.
  EXPECT_NEAR(
      *TrilinearInterpolator::interpolate_with_extrapolation<double>(points, 0.5, 0, 0, true),
      f(0.5, 1, 0), 1e-12);
}

TEST(Multilinear, BilinearPointsFormTheTwoDimensionalCase) {
  const std::vector<BilinearPoint<double>> points{
      {{0, 0}, 1}, {{0, 1}, 2}, {{1, 0}, 3}, {{1, 1}, 4}};
  const auto got =
      BilinearInterpolator::interpolate_with_extrapolation<double>(points, 0.5, 0.5, false);
  EXPECT_EQ(got, 2.5);
  // lerp(1, 3, 0.25) = 1 + 0.25·(3 − 1) = 1.5.
  EXPECT_EQ(lerp(1.0, 3.0, 0.25), 1.5);
}

}  // namespace
}  // namespace kestrix::math::multilinear
