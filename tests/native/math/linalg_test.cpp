/*
 * Checks cholesky on matrices factored by hand, on the reconstruction L·Lᵀ, and on the exact texts
 * of its refusals. CompensatedSum is tested for recovering a term lost to rounding and for leaving
 * its state unchanged when an add fails. collect_values is checked to keep its input order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "math/collect.hpp"
#include "math/compensatedsum.hpp"
#include "math/linalg.hpp"
#include "support/result.hpp"

namespace kestrix::math {
namespace {

struct CholeskyCase {
  const char* name;
  Matrix a;
  Matrix expected;
};

std::ostream& operator<<(std::ostream& os, const CholeskyCase& c) { return os << c.name; }

class CholeskyTable : public ::testing::TestWithParam<CholeskyCase> {};

// Every entry is compared, the upper triangle included, so L must be exactly lower-triangular in
// shape and size.
TEST_P(CholeskyTable, Factors) {
  const auto l = cholesky(GetParam().a);
  ASSERT_OK(l);
  ASSERT_EQ(l->size(), GetParam().expected.size());
  for (std::size_t i = 0; i < l->size(); ++i) {
    for (std::size_t j = 0; j < l->size(); ++j)
      EXPECT_NEAR((*l)[i][j], GetParam().expected[i][j], 1e-15);
  }
}

// two_by_two: 4 = 2², 2 = 2·1, 3 = 1 + (√2)². A zero pivot leaves a zero column rather than an
// error. The 99 above the diagonal is never read. For three_factors, 0.8² + 0.6² = 1 and the dot
// product of rows 2 and 3 is 0.48.
const CholeskyCase kCholesky[] = {
    {"two_by_two", {{4, 2}, {2, 3}}, {{2, 0}, {1, std::sqrt(2.0)}}},
    {"perfect_correlation", {{1, 1}, {1, 1}}, {{1, 0}, {1, 0}}},
    {"zero_pivot_keeps_column", {{0, 0}, {0, 1}}, {{0, 0}, {0, 1}}},
    {"empty", {}, {}},
    {"upper_part_ignored", {{4, 99}, {2, 3}}, {{2, 0}, {1, std::sqrt(2.0)}}},
    // Correlations 0.6 and 0.8 to a common factor, in closed form.
    {"three_factors",
     {{1, 0.6, 0.8}, {0.6, 1, 0.48}, {0.8, 0.48, 1}},
     {{1, 0, 0}, {0.6, 0.8, 0}, {0.8, 0, 0.6}}},
};

INSTANTIATE_TEST_SUITE_P(Matrices, CholeskyTable, ::testing::ValuesIn(kCholesky),
                         [](const auto& info) { return std::string(info.param.name); });

// L·Lᵀ must rebuild a within 1e-15, and every entry above the diagonal must be exactly zero.
TEST(Cholesky, ReconstructsPositiveDefiniteMatrix) {
  const Matrix a{
      {2.0, 0.3, -0.4, 0.1}, {0.3, 1.5, 0.2, 0.0}, {-0.4, 0.2, 1.2, 0.25}, {0.1, 0.0, 0.25, 0.9}};
  const auto l = cholesky(a);
  ASSERT_OK(l);
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      double s = 0;
      for (std::size_t k = 0; k < 4; ++k) s += (*l)[i][k] * (*l)[j][k];
      EXPECT_NEAR(s, a[i][j], 1e-15);
      if (j > i) {
        EXPECT_EQ((*l)[i][j], 0.0);
      }
    }
  }
}

TEST(Cholesky, RefusesRaggedAndIndefiniteMatrices) {
  const double inf = std::numeric_limits<double>::infinity();
  // Each message names the row and the bad count or pivot. With an infinite first pivot, the
  // second row's pivot is still computed as −1 and reported.
  const std::pair<Matrix, const char*> refused[] = {
      {{{1, 0}, {0}}, "cholesky: matrix must be square, row 1 has 1 entries, expected 2"},
      {{{1, 0}}, "cholesky: matrix must be square, row 0 has 2 entries, expected 1"},
      {{{-1}}, "cholesky: matrix is not positive semi-definite (pivot -1 at row 0)"},
      {{{1, 2}, {2, 1}}, "cholesky: matrix is not positive semi-definite (pivot -3 at row 1)"},
      {{{1, 0}, {0, -inf}}, "cholesky: matrix is not positive semi-definite (pivot -inf at row 1)"},
      {{{inf, 0}, {0, -1}}, "cholesky: matrix is not positive semi-definite (pivot -1 at row 1)"},
  };
  for (const auto& [a, message] : refused) EXPECT_ERR(cholesky(a), InvalidValueErr, message);
  // A pivot pushed just below zero by rounding is clamped, not refused.
  const double r = 0.1;
  // In exact arithmetic the last pivot is r² times 2.2e-16, about 2.2e-18, which is smaller than
  // the rounding in the other terms.
  const auto l = cholesky({{1, r, r * r}, {r, 1, r}, {r * r, r, r * r * 1.0000000000000002}});
  EXPECT_OK(l);
}

// At 1e16 the gap between doubles is 2, so 1e16 + 1 drops the 1 from sum; compensation keeps it,
// and total() adds the two.
TEST(CompensatedSum, RecoversLostTerm) {
  CompensatedSum s;
  for (double t : {1e16, 1.0, -1e16}) ASSERT_OK(s.add(t));
  EXPECT_EQ(s.sum + s.compensation, 1.0);
  EXPECT_EQ(s.total(), 1.0);
}

// A refused add must leave the total as it was before, 2.5 here. Doubling 1.7e308 overflows to
// infinity and gets the same message.
TEST(CompensatedSum, RefusesNonFiniteAndKeepsTotal) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (double bad : {kInf, std::numeric_limits<double>::quiet_NaN()}) {
    CompensatedSum s;
    ASSERT_OK(s.add(2.5));
    const auto r = s.add(bad);
    ASSERT_ERR(r, InvalidValueErr, "Nonfinite aggregation result");
    EXPECT_EQ(s.total(), 2.5);
  }
  CompensatedSum big;
  ASSERT_OK(big.add(1.7e308));
  const auto r = big.add(1.7e308);
  ASSERT_ERR(r, InvalidValueErr, "Nonfinite aggregation result");
  EXPECT_EQ(big.total(), 1.7e308);
}

TEST(CompensatedSum, OverflowingTotal) {
  // Finite sum and compensation whose combination overflows.
  CompensatedSum s{std::numeric_limits<double>::max(), 1.5e292};
  const double before = s.sum;
  const auto r = s.add(1.0);
  // This message differs from the non-finite one above, and sum must stay unchanged.
  ASSERT_ERR(r, InvalidValueErr, "Aggregation overflow");
  EXPECT_EQ(s.sum, before);
}

// The input is not sorted; output order equals input order.
TEST(CollectValues, KeepsOrder) {
  const std::vector<double> xs{3, 1, 2};
  EXPECT_EQ(collect_values<double>(xs), xs);
}

}  // namespace
}  // namespace kestrix::math
