// The discount-factor curve: construction checks, interpolation in both number types, forward
// rates, and the pillar machinery that ties discount factors to exposed quotes on the tape.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ad/scalar.hpp"
#include "rates/yieldtermstructure/discounttermstructure.hpp"
#include "support/gradient.hpp"
#include "support/result.hpp"

namespace kestrix::rates {
namespace {

using ad::Dual;
using math::Interpolator;
using time::Date;
using time::DayCounter;

const Date kDiscountRef = Date::from_ymd(2025, 1, 1);

template <class Num>
std::vector<Num> nums(const std::vector<double>& xs) {
  return std::vector<Num>(xs.begin(), xs.end());
}

std::vector<Date> days_after(const Date& ref, const std::vector<int>& offsets) {
  std::vector<Date> out;
  for (int d : offsets) out.push_back(ref + d);
  return out;
}

// Records on the calling thread's tape for the fixture's lifetime.
class DiscountRecording {
 public:
  DiscountRecording() { ad::Tape::start_recording_fwd(); }
  ~DiscountRecording() { ad::Tape::stop_recording_fwd(); }
  DiscountRecording(const DiscountRecording&) = delete;
  DiscountRecording& operator=(const DiscountRecording&) = delete;
};

// ---- Construction -------------------------------------------------------------------------

struct BuildRow {
  std::string name;
  Date ref;
  std::vector<int> offsets;  // days after ref
  std::vector<double> dfs;
  DayCounter day_counter;
  std::string error;  // empty: accepted
};

class BuildTest : public ::testing::TestWithParam<BuildRow> {};

template <class Num>
void check_build(const BuildRow& row) {
  auto curve =
      DiscountTermStructure<Num>::make(days_after(row.ref, row.offsets), nums<Num>(row.dfs),
                                       row.day_counter, Interpolator::LogLinear, true);
  if (row.error.empty()) {
    ASSERT_OK(curve);
  } else {
    EXPECT_ERR(curve, InvalidValueErr, row.error);
  }
}

TEST_P(BuildTest, BothNumberTypes) {
  check_build<double>(GetParam());
  check_build<Dual>(GetParam());
}

const double kNaN = std::nan("");
const double kInf = INFINITY;
const Date kThirtieth = Date::from_ymd(2025, 1, 30);

INSTANTIATE_TEST_SUITE_P(
    DiscountCurve, BuildTest,
    ::testing::Values(
        BuildRow{
            "unsorted_accepted", kDiscountRef, {730, 0, 365}, {0.95, 1.0, 0.98}, DayCounter::Actual365, ""},
        BuildRow{"single_pillar", kDiscountRef, {0}, {1.0}, DayCounter::Actual365, ""},
        BuildRow{"first_within_tolerance",
                 kDiscountRef,
                 {0, 365},
                 {1.0 + 5e-13, 0.95},
                 DayCounter::Actual365,
                 ""},
        BuildRow{"first_beyond_tolerance",
                 kDiscountRef,
                 {0, 365},
                 {1.0 + 2e-12, 0.95},
                 DayCounter::Actual365,
                 "First discount factor needs to be 1.0"},
        // The check reads the earliest date, not the first element given.
        BuildRow{"earliest_not_one",
                 kDiscountRef,
                 {0, 365},
                 {0.999, 1.0},
                 DayCounter::Actual365,
                 "First discount factor needs to be 1.0"},
        BuildRow{"lengths_differ_first",
                 kDiscountRef,
                 {0, 365, 730},
                 {0.9, 0.95},
                 DayCounter::Actual365,
                 "Dates and discount_factors need to have the same size"},
        BuildRow{"empty",
                 kDiscountRef,
                 {},
                 {},
                 DayCounter::Actual365,
                 "Discount curve needs at least one pillar"},
        BuildRow{"repeated_date",
                 kDiscountRef,
                 {0, 365, 365},
                 {1.0, 0.97, 0.96},
                 DayCounter::Actual365,
                 "Discount curve pillar dates must be distinct and increasing in time"},
        // 30th and 31st of March are one day count apart from the 30th of January: none.
        BuildRow{"same_year_fraction",
                 kThirtieth,
                 {0, 59, 60},
                 {1.0, 0.99, 0.98},
                 DayCounter::Thirty360,
                 "Discount curve pillar dates must be distinct and increasing in time"},
        BuildRow{"nan_factor",
                 kDiscountRef,
                 {0, 365},
                 {1.0, kNaN},
                 DayCounter::Actual365,
                 "Discount factors must be finite and positive"},
        BuildRow{"infinite_factor",
                 kDiscountRef,
                 {0, 365},
                 {1.0, kInf},
                 DayCounter::Actual365,
                 "Discount factors must be finite and positive"},
        BuildRow{"zero_factor",
                 kDiscountRef,
                 {0, 365},
                 {1.0, 0.0},
                 DayCounter::Actual365,
                 "Discount factors must be finite and positive"},
        BuildRow{"negative_factor",
                 kDiscountRef,
                 {0, 365},
                 {1.0, -0.5},
                 DayCounter::Actual365,
                 "Discount factors must be finite and positive"},
        // A NaN first factor passes the tolerance test (the comparison is false) and is caught
        // by the finiteness check.
        BuildRow{"nan_first_factor",
                 kDiscountRef,
                 {0, 365},
                 {kNaN, 0.95},
                 DayCounter::Actual365,
                 "Discount factors must be finite and positive"}),
    [](const auto& info) { return info.param.name; });

TEST(DiscountCurve, SortsPillarsStablyByDate) {
  auto curve =
      DiscountTermStructure<double>::make(days_after(kDiscountRef, {730, 0, 365}), {0.95, 1.0, 0.98},
                                          DayCounter::Actual365, Interpolator::LogLinear, true);
  ASSERT_OK(curve);
  EXPECT_EQ(curve->dates(), days_after(kDiscountRef, {0, 365, 730}));
  EXPECT_EQ(curve->discount_factors(), (std::vector<double>{1.0, 0.98, 0.95}));
  EXPECT_EQ(curve->reference_date(), kDiscountRef);
  EXPECT_EQ(curve->times(), (std::vector<double>{0.0, 1.0, 2.0}));
}

// ---- Queries ------------------------------------------------------------------------------

template <class Num>
DiscountTermStructure<Num> two_pillar_curve(Interpolator interpolator, bool extrapolate) {
  return *DiscountTermStructure<Num>::make(days_after(kDiscountRef, {0, 365}), nums<Num>({1.0, 0.95}),
                                           DayCounter::Actual365, interpolator, extrapolate);
}

template <class Num>
DiscountTermStructure<Num> three_pillar_curve(Interpolator interpolator, bool extrapolate) {
  return *DiscountTermStructure<Num>::make(days_after(kDiscountRef, {0, 365, 1095}),
                                           nums<Num>({1.0, 0.96, 0.88}), DayCounter::Actual365,
                                           interpolator, extrapolate);
}

struct QueryRow {
  std::string name;
  Interpolator interpolator;
  bool three_pillars;
  bool extrapolate;
  double t;
  std::optional<double> expected;  // none: the extrapolation failure
  double tolerance;
};

class QueryTest : public ::testing::TestWithParam<QueryRow> {};

template <class Num>
void check_query(const QueryRow& row) {
  const auto curve = row.three_pillars ? three_pillar_curve<Num>(row.interpolator, row.extrapolate)
                                       : two_pillar_curve<Num>(row.interpolator, row.extrapolate);
  auto df = curve.discount_factor_from_time(row.t);
  if (!row.expected) {
    EXPECT_ERR(df, InterpolationErr,
               "Extrapolation is not enabled, and the provided value is outside the range.");
    return;
  }
  ASSERT_OK(df);
  EXPECT_NEAR(ad::value(*df), *row.expected, row.tolerance);
}

TEST_P(QueryTest, BothNumberTypes) {
  check_query<double>(GetParam());
  check_query<Dual>(GetParam());
}

// The cubic spline through (0, 1), (1, 0.96), (3, 0.88) is the straight line 1 - 0.04 t, whose
// second derivative vanishes everywhere, so natural end conditions reproduce it exactly.
INSTANTIATE_TEST_SUITE_P(
    DiscountCurve, QueryTest,
    ::testing::Values(
        // sqrt(0.95) and 0.95^2: log-linear between and beyond the pillars.
        QueryRow{"loglinear_between", Interpolator::LogLinear, false, true, 0.5, 0.9746794344808963,
                 1e-15},
        QueryRow{"loglinear_beyond", Interpolator::LogLinear, false, true, 2.0, 0.9025, 1e-15},
        QueryRow{"loglinear_at_pillar", Interpolator::LogLinear, false, true, 1.0, 0.95, 1e-15},
        QueryRow{"loglinear_beyond_refused", Interpolator::LogLinear, false, false, 2.0,
                 std::nullopt, 0},
        QueryRow{"loglinear_last_pillar_off", Interpolator::LogLinear, false, false, 1.0, 0.95,
                 1e-15},
        QueryRow{"linear_between", Interpolator::Linear, false, true, 0.5, 0.975, 1e-15},
        QueryRow{"linear_beyond", Interpolator::Linear, false, true, 2.0, 0.90, 1e-15},
        QueryRow{"linear_at_pillar", Interpolator::Linear, true, true, 1.0, 0.96, 1e-15},
        QueryRow{"linear_beyond_refused", Interpolator::Linear, true, false, 3.5, std::nullopt, 0},
        QueryRow{"spline_at_pillar", Interpolator::CubicSpline, true, true, 1.0, 0.96, 1e-14},
        QueryRow{"spline_between", Interpolator::CubicSpline, true, true, 2.0, 0.92, 1e-14},
        QueryRow{"spline_beyond", Interpolator::CubicSpline, true, true, 4.0, 0.84, 1e-14},
        QueryRow{"spline_two_points_line", Interpolator::CubicSpline, false, true, 0.5, 0.975,
                 1e-15},
        QueryRow{"spline_beyond_refused", Interpolator::CubicSpline, true, false, 3.5, std::nullopt,
                 0}),
    [](const auto& info) { return info.param.name; });

TEST(DiscountCurve, SplineBetweenCurvedPillars) {
  // Natural spline through (0, 1), (1, 0.97), (2, 0.93): with end moments 0, the middle moment
  // solves 4 M1 = 6 (0.93 - 2 * 0.97 + 1), and the first cubic piece has a closed form.
  const auto curve =
      *DiscountTermStructure<double>::make(days_after(kDiscountRef, {0, 365, 730}), {1.0, 0.97, 0.93},
                                           DayCounter::Actual365, Interpolator::CubicSpline, true);
  const double m1 = 6.0 * (0.93 - 2 * 0.97 + 1.0) / 4.0;
  // S(t) on [0, 1] with M0 = 0: a + b t + M1 t^3 / 6, b = (y1 - y0) - M1 / 6.
  const double t = 0.5;
  const double expected = 1.0 + ((0.97 - 1.0) - m1 / 6.0) * t + m1 * t * t * t / 6.0;
  EXPECT_NEAR(*curve.discount_factor_from_time(t), expected, 1e-15);
  EXPECT_NEAR(*curve.discount_factor(kDiscountRef + 365), 0.97, 1e-15);
}

template <class Num>
void check_reference_point_is_exact_constant() {
  DiscountRecording recording;
  const auto curve = three_pillar_curve<Num>(Interpolator::LogLinear, true);
  std::vector<utils::Result<Num>> ones;
  ones.push_back(curve.discount_factor(kDiscountRef));
  ones.push_back(curve.discount_factor_from_time(0.0));
  ones.push_back(curve.discount_factor_from_time(-0.0));
  for (const auto& df : ones) {
    ASSERT_OK(df);
    EXPECT_EQ(ad::value(*df), 1.0);
    if constexpr (ad::is_dual_v<Num>) {
      EXPECT_FALSE(df->has_node());
    }
  }
  auto before = curve.discount_factor(kDiscountRef - 1);
  ASSERT_ERR(before, InvalidValueErr, "Date needs to be greater than reference date");
  auto negative = curve.discount_factor_from_time(-1e-9);
  EXPECT_ERR(negative, InvalidValueErr, "Time must be non-negative");
  auto forward_before =
      curve.forward_rate(kDiscountRef - 1, kDiscountRef + 10, Compounding::Simple, time::Frequency::Annual);
  EXPECT_ERR(forward_before, InvalidValueErr, "Date needs to be greater than reference date");
}

TEST(DiscountCurve, ReferencePointIsExactlyOneAndEarlierFails) {
  check_reference_point_is_exact_constant<double>();
  check_reference_point_is_exact_constant<Dual>();
}

TEST(DiscountCurve, SinglePillarAnswersOnlyAtTimeZeroWithoutExtrapolation) {
  const auto off = *DiscountTermStructure<double>::make({kDiscountRef}, {1.0}, DayCounter::Actual365,
                                                        Interpolator::LogLinear, false);
  EXPECT_EQ(*off.discount_factor_from_time(0.0), 1.0);
  EXPECT_ERR(off.discount_factor_from_time(0.5), InterpolationErr,
             "Extrapolation is not enabled, and the provided value is outside the range.");
  const auto on = *DiscountTermStructure<double>::make({kDiscountRef}, {1.0}, DayCounter::Actual365,
                                                       Interpolator::LogLinear, true);
  EXPECT_EQ(*on.discount_factor_from_time(3.0), 1.0);
  const auto spline = *DiscountTermStructure<double>::make({kDiscountRef}, {1.0}, DayCounter::Actual365,
                                                           Interpolator::CubicSpline, true);
  EXPECT_ERR(spline.discount_factor_from_time(1.0), InterpolationErr,
             "Cubic spline requires at least 2 data points.");
}

template <class Num>
void check_forward_rates() {
  const auto curve = three_pillar_curve<Num>(Interpolator::LogLinear, true);
  const auto p = [&](double t) { return ad::value(*curve.discount_factor_from_time(t)); };
  // A vanishing span is widened to 1e-6 past t.
  const double same = ad::value(*curve.forward_rate_from_time(0.7, 0.7));
  EXPECT_DOUBLE_EQ(same, (p(0.7) / p(0.7 + 1e-6) - 1.0) / 1e-6);
  // Spans below 1e-10 are widened alike; a span of 2e-10 is kept.
  EXPECT_EQ(ad::value(*curve.forward_rate_from_time(0.7, 0.7 + 5e-11)), same);
  EXPECT_NE(ad::value(*curve.forward_rate_from_time(0.7, 0.7 + 2e-10)), same);
  // Reversed times are not refused: the formula's value with a negative span.
  EXPECT_NEAR(ad::value(*curve.forward_rate_from_time(1.0, 0.5)), (p(1.0) / p(0.5) - 1.0) / -0.5,
              1e-14);
  EXPECT_ERR(curve.forward_rate_from_time(-0.1, 0.5), InvalidValueErr, "Time must be non-negative");
  for (Compounding c : {Compounding::Simple, Compounding::Compounded, Compounding::Continuous,
                        Compounding::SimpleThenCompounded, Compounding::CompoundedThenSimple}) {
    auto same = curve.forward_rate(kDiscountRef + 100, kDiscountRef + 100, c, time::Frequency::Quarterly);
    ASSERT_OK(same);
    EXPECT_EQ(ad::value(*same), 0.0);
  }
  // Continuous forward between the first two pillars: ln(1 / 0.96) over one year.
  auto continuous =
      curve.forward_rate(kDiscountRef, kDiscountRef + 365, Compounding::Continuous, time::Frequency::Annual);
  EXPECT_NEAR(ad::value(*continuous), std::log(1.0 / 0.96), 1e-14);
  // Simple forward over the second segment: (0.96 / 0.88 - 1) / 2.
  auto simple = curve.forward_rate(kDiscountRef + 365, kDiscountRef + 1095, Compounding::Simple,
                                   time::Frequency::Annual);
  EXPECT_NEAR(ad::value(*simple), (0.96 / 0.88 - 1.0) / 2.0, 1e-14);
  // A frequency without periods per year is refused by the implied-rate rules.
  EXPECT_ERR(curve.forward_rate(kDiscountRef, kDiscountRef + 365, Compounding::Compounded,
                                time::Frequency::Once),
             InvalidValueErr,
             "Compounded compounding needs a frequency with periods per year, got Once");
}

TEST(DiscountCurve, ForwardRates) {
  check_forward_rates<double>();
  check_forward_rates<Dual>();
}

TEST(DiscountCurve, NodesAndDayCounter) {
  const auto curve = three_pillar_curve<double>(Interpolator::Linear, true);
  const auto nodes = curve.nodes();
  ASSERT_TRUE(nodes);
  ASSERT_EQ(nodes->size(), 3u);
  EXPECT_EQ((*nodes)[2].first, kDiscountRef + 1095);
  EXPECT_EQ((*nodes)[2].second, 0.88);
  EXPECT_EQ(curve.day_counter(), DayCounter::Actual365);
}

TEST(DiscountCurve, QueriesDifferentiateThroughDiscountFactors) {
  // d/dP1 of P0 (P1/P0)^(t/t1) at t = 0.5 with P0 = 1: 0.5 P1^-0.5.
  DiscountRecording recording;
  std::vector<Dual> dfs{Dual(1.0), Dual::new_leaf(0.95)};
  const auto curve = *DiscountTermStructure<Dual>::make(
      days_after(kDiscountRef, {0, 365}), dfs, DayCounter::Actual365, Interpolator::LogLinear, true);
  const Dual df = *curve.discount_factor_from_time(0.5);
  ASSERT_OK(df.backward_to_mark());
  EXPECT_NEAR(curve.discount_factors()[1].adjoint()->val.val, 0.5 / std::sqrt(0.95), 1e-14);
}

// Beyond the last pillar v = P1^2 / P0 (t = 2 on pillars at 0 and 1); between them at t = 0.5,
// v = P0^0.5 P1^0.5. Reverse sweeps (no directions) and forward directions (the four-component
// formula) give the same partials.
TEST(DiscountCurve, LogLinearPartialsReverseAndForward) {
  struct Row {
    double t, d_p0, d_p1;
  };
  const double p1 = 0.95;
  for (const Row& row :
       {Row{2.0, -p1 * p1, 2.0 * p1}, Row{0.5, 0.5 * std::sqrt(p1), 0.5 / std::sqrt(p1)}}) {
    {
      DiscountRecording recording;
      const auto curve = *DiscountTermStructure<Dual>::make(
          days_after(kDiscountRef, {0, 365}), {Dual::new_leaf(1.0), Dual::new_leaf(p1)},
          DayCounter::Actual365, Interpolator::LogLinear, true);
      const Dual df = *curve.discount_factor_from_time(row.t);
      ASSERT_OK(df.backward_to_mark());
      EXPECT_NEAR(curve.discount_factors()[0].adjoint()->val.val, row.d_p0, 1e-14) << row.t;
      EXPECT_NEAR(curve.discount_factors()[1].adjoint()->val.val, row.d_p1, 1e-14) << row.t;
    }
    for (int seeded = 0; seeded < 2; ++seeded) {
      std::vector<Dual> dfs{Dual(1.0), Dual(p1)};
      dfs[seeded].set_fwd(ad::make_fwd(dfs[seeded].value(), 1.0));
      const auto curve = *DiscountTermStructure<Dual>::make(
          days_after(kDiscountRef, {0, 365}), dfs, DayCounter::Actual365, Interpolator::LogLinear, true);
      const Dual df = *curve.discount_factor_from_time(row.t);
      EXPECT_NEAR(df.fwd().val.der, seeded == 0 ? row.d_p0 : row.d_p1, 1e-14) << row.t;
      EXPECT_NEAR(
          df.value(),
          *two_pillar_curve<double>(Interpolator::LogLinear, true).discount_factor_from_time(row.t),
          1e-15);
    }
  }
}

// A log-linear read as one node over its segment's two factors, on both recording paths, in the
// first segment (whose left factor is the constant 1), between and on later pillars and beyond
// the last; seeded factors take the interpolator's formula, whose value it keeps to the bit.
TEST(DiscountCurve, LogLinearNodeGradientMatchesFiniteDifferences) {
  for (double t : {0.3, 1.5, 2.0, 4.0}) {
    SCOPED_TRACE(t);
    const auto read = [t](const auto& factors) {
      using Num = std::decay_t<decltype(factors[0])>;
      std::vector<Num> dfs{Num(1.0)};
      dfs.insert(dfs.end(), factors.begin(), factors.end());
      auto curve = DiscountTermStructure<Num>::make(days_after(kDiscountRef, {0, 365, 730, 1095}),
                                                    dfs, DayCounter::Actual365,
                                                    Interpolator::LogLinear, true);
      EXPECT_OK(curve);
      auto df = curve->discount_factor_from_time(t);
      EXPECT_OK(df);
      return df ? *df : Num(0.0);
    };
    test_support::expect_gradient(read, {0.97, 0.93, 0.9}, {.hand_partials = true, .max_nodes = 1});
  }
}

// The log-linear reads find their segment from a table of time buckets. On pillars crowded at
// the short end and spread thinly beyond, with forward rates jumping between segments (so that a
// wrong segment shows), they answer what the interpolator's own segment search gives: at every
// pillar time and its neighbouring doubles, across a fine grid, beyond the last pillar and under
// a rule-based day count whose times are not whole days over a basis.
TEST(DiscountCurve, LogLinearSegmentsAsTheInterpolatorFindsThem) {
  struct Row {
    std::vector<int> offsets;
    DayCounter day_counter;
  };
  std::vector<int> crowded{0};
  for (int d = 1; d <= 40; ++d) crowded.push_back(d);
  crowded.insert(crowded.end(), {91, 3650, 10950});
  for (const Row& row : {Row{{0, 1, 2, 7, 30, 31, 91, 182, 365, 366, 730, 3650, 10950},
                              DayCounter::Actual365},
                          Row{{0, 1, 2, 7, 29, 31, 91, 182, 365, 366, 730, 3650, 10950},
                              DayCounter::Thirty360},
                          Row{crowded, DayCounter::Actual360}}) {
    std::vector<double> dfs{1.0};
    for (std::size_t i = 1; i < row.offsets.size(); ++i)
      dfs.push_back(dfs.back() * std::exp(-(i % 2 == 0 ? 0.2 : 0.001) *
                                          (row.offsets[i] - row.offsets[i - 1]) / 365.0));
    const auto made = DiscountTermStructure<double>::make(days_after(kDiscountRef, row.offsets),
                                                          dfs, row.day_counter,
                                                          Interpolator::LogLinear, true);
    ASSERT_OK(made);
    const std::vector<double>& times = made->times();
    std::vector<double> ts;
    for (double t : times) {
      ts.insert(ts.end(), {t, std::nextafter(t, 0.0), std::nextafter(t, 1e9)});
    }
    for (int i = 1; i <= 20000; ++i) ts.push_back(times.back() * 1.1 * i / 20000.0);
    for (double t : ts) {
      if (t <= 0.0) continue;
      const double expected = *math::interpolate<double>(Interpolator::LogLinear, times, dfs, t, true);
      EXPECT_NEAR(*made->discount_factor_from_time(t), expected, 1e-14 * expected)
          << row.day_counter.name() << " " << t;
    }
  }
}

// The plain reads answer what the AD reads' values are, to the bit, on every interpolator and
// compounding (powers as the AD number takes them, no snap near a factor of 1), with forward
// directions on a factor, and with the same failures; so do forward reads from factors held.
TEST(DiscountCurve, PlainReadsGiveTheValuesOfTheAdReads) {
  const std::vector<int> dates{0, 1, 30, 200, 365, 400, 1000, 1095, 1096, 4000};
  const std::vector<std::pair<int, int>> spans{{0, 1},     {0, 365},     {30, 31}, {200, 1000},
                                               {365, 365}, {1095, 4000}, {400, 30}};
  for (const Interpolator interpolator :
       {Interpolator::LogLinear, Interpolator::Linear, Interpolator::CubicSpline}) {
    for (const bool seeded : {false, true}) {
      std::vector<Dual> dfs = nums<Dual>({1.0, 0.96, 0.93, 0.88});
      if (seeded) dfs[2].set_fwd(ad::make_fwd(dfs[2].value(), 1.0));
      const auto curve = *DiscountTermStructure<Dual>::make(
          days_after(kDiscountRef, {0, 365, 730, 1095}), dfs, DayCounter::Actual365, interpolator, true);
      const auto where = [&](int d) {
        return ::testing::Message() << interpolator << " " << seeded << " " << d;
      };
      for (const int d : dates) {
        EXPECT_EQ(*curve.discount_factor_value(kDiscountRef + d), curve.discount_factor(kDiscountRef + d)->value())
            << where(d);
      }
      for (const auto& [from, to] : spans) {
        for (const Compounding compounding :
             {Compounding::Simple, Compounding::Compounded, Compounding::Continuous,
              Compounding::SimpleThenCompounded, Compounding::CompoundedThenSimple}) {
          const auto plain = curve.forward_rate_value(kDiscountRef + from, kDiscountRef + to, compounding,
                                                      time::Frequency::Quarterly);
          const auto recorded =
              curve.forward_rate(kDiscountRef + from, kDiscountRef + to, compounding, time::Frequency::Quarterly);
          ASSERT_EQ(plain.has_value(), recorded.has_value()) << where(from) << " " << to;
          if (plain) {
            EXPECT_EQ(*plain, recorded->value()) << where(from) << " " << to;
          }
          // The same from discount factors the caller holds.
          const Date start = kDiscountRef + from, end = kDiscountRef + to;
          const auto held = curve.forward_rate_from_discount_factors(
              start, end, *curve.discount_factor(start), *curve.discount_factor(end), compounding,
              time::Frequency::Quarterly);
          const auto held_plain = curve.forward_rate_value_from_discount_factors(
              start, end, *curve.discount_factor_value(start), *curve.discount_factor_value(end),
              compounding, time::Frequency::Quarterly);
          ASSERT_EQ(held.has_value(), recorded.has_value()) << where(from) << " " << to;
          ASSERT_EQ(held_plain.has_value(), recorded.has_value()) << where(from) << " " << to;
          if (held) {
            EXPECT_EQ(held->value(), recorded->value()) << where(from) << " " << to;
            EXPECT_EQ(*held_plain, *plain) << where(from) << " " << to;
          }
        }
      }
      EXPECT_ERR(curve.discount_factor_value(kDiscountRef - 1), InvalidValueErr,
                 curve.discount_factor(kDiscountRef - 1).error().text());
      EXPECT_ERR(
          curve.forward_rate_value(kDiscountRef, kDiscountRef + 365, Compounding::Compounded, time::Frequency::Once),
          InvalidValueErr,
          curve.forward_rate(kDiscountRef, kDiscountRef + 365, Compounding::Compounded, time::Frequency::Once)
              .error()
              .text());
    }
  }
  // Without extrapolation a date past the last pillar fails on both roads alike.
  const auto bounded =
      *DiscountTermStructure<Dual>::make(days_after(kDiscountRef, {0, 365}), nums<Dual>({1.0, 0.95}),
                                         DayCounter::Actual365, Interpolator::LogLinear, false);
  EXPECT_ERR(bounded.discount_factor_value(kDiscountRef + 400), InterpolationErr,
             bounded.discount_factor(kDiscountRef + 400).error().text());
}

// ---- Pillar machinery ---------------------------------------------------------------------

DiscountTermStructure<Dual> ad_curve(std::vector<double> dfs) {
  std::vector<int> offsets;
  for (std::size_t i = 0; i < dfs.size(); ++i) offsets.push_back(static_cast<int>(365 * i));
  return *DiscountTermStructure<Dual>::make(days_after(kDiscountRef, offsets), nums<Dual>(dfs),
                                            DayCounter::Actual365, Interpolator::LogLinear, true);
}

TEST(DiscountCurvePillars, BuilderChecks) {
  // Two labels for three exposed discount factors fail; after two pillar values they fit.
  auto short_labels = ad_curve({1.0, 0.98, 0.95}).with_pillar_labels({"a", "b"});
  EXPECT_ERR(short_labels, InvalidValueErr,
             "Pillar labels need to have the same size as the exposed pillar values");
  auto labelled = ad_curve({1.0, 0.98, 0.95}).with_pillar_values({Dual(0.01), Dual(0.02)});
  ASSERT_OK(labelled);
  auto fitted = std::move(*labelled).with_pillar_labels({"a", "b"});
  ASSERT_OK(fitted);

  auto empty = ad_curve({1.0, 0.98}).with_pillar_values({});
  EXPECT_ERR(empty, InvalidValueErr, "Pillar values cannot be empty");
  // With labels set, a different count fails with the size message before the emptiness one.
  auto relabelled = std::move(*fitted).with_pillar_values({});
  EXPECT_ERR(relabelled, InvalidValueErr,
             "Pillar values need to have the same size as pillar labels");
}

TEST(DiscountCurvePillars, MatrixShapeIsCheckedWhenSet) {
  const std::string message = "IFT sensitivities do not match the curve's pillars";
  // One row per pillar after the first.
  auto too_many_rows = ad_curve({1.0, 0.98}).with_ift_sensitivities({{1.0, 0.0}, {0.0, 1.0}});
  EXPECT_ERR(too_many_rows, InvalidValueErr, message);
  // Without pillar values the exposed values are the two discount factors: a row of one is short.
  auto short_row = ad_curve({1.0, 0.98}).with_ift_sensitivities({{1.0}});
  EXPECT_ERR(short_row, InvalidValueErr, message);
  // Longer rows are accepted (extra entries are ignored); later values must still fit the rows.
  auto curve = ad_curve({1.0, 0.98}).with_pillar_values({Dual(0.01)});
  auto with_matrix = std::move(*curve).with_ift_sensitivities({{-0.5, 9.0}});
  ASSERT_OK(with_matrix);
  auto too_many_values =
      std::move(*with_matrix).with_pillar_values({Dual(0.01), Dual(0.02), Dual(0.03)});
  EXPECT_ERR(too_many_values, InvalidValueErr, message);
}

TEST(DiscountCurvePillars, NothingSetMeansNone) {
  const auto curve = ad_curve({1.0, 0.98});
  EXPECT_FALSE(curve.pillars());
  EXPECT_FALSE(curve.pillar_labels());
  EXPECT_EQ(curve.ift_sensitivities(), nullptr);
}

TEST(DiscountCurvePillars, WithoutValuesEveryFactorBecomesALeaf) {
  DiscountRecording recording;
  auto curve = *ad_curve({1.0, 0.98, 0.95}).with_pillar_labels({"p0", "p1", "p2"});
  curve.put_pillars_on_tape();
  const auto pillars = curve.pillars();
  ASSERT_TRUE(pillars);
  ASSERT_EQ(pillars->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*pillars)[i].second, &curve.discount_factors()[i]);
    ASSERT_TRUE(curve.discount_factors()[i].has_node());
    EXPECT_EQ(curve.discount_factors()[i].node()->count, 0u);  // a leaf
  }
  EXPECT_EQ((*pillars)[1].first->text(), "p1");
  // The sensitivities then refer to the discount factors themselves.
  const Dual df = *curve.discount_factor_from_time(1.5);
  ASSERT_OK(df.backward_to_mark());
  EXPECT_GT(curve.discount_factors()[1].adjoint()->val.val, 0.0);
  EXPECT_GT(curve.discount_factors()[2].adjoint()->val.val, 0.0);
}

TEST(DiscountCurvePillars, NotRecordingClearsNodes) {
  auto curve = ad_curve({1.0, 0.98});
  {
    DiscountRecording recording;
    curve.put_pillars_on_tape();
    EXPECT_TRUE(curve.discount_factors()[1].has_node());
  }
  curve.put_pillars_on_tape();
  EXPECT_FALSE(curve.discount_factors()[1].has_node());
  EXPECT_EQ(curve.discount_factors()[1].value(), 0.98);
}

// Three pillars, two exposed quotes and a matrix with one negligible entry.
struct TiedCurve {
  std::vector<double> dfs{1.0, 0.97, 0.91};
  std::vector<double> quotes{0.03, 0.035};
  core::IftSensitivities matrix{{-0.97, 1e-17}, {-0.6, -1.2}};

  DiscountTermStructure<Dual> build() const {
    auto curve = ad_curve(dfs).with_pillar_values(nums<Dual>(quotes));
    auto labelled = std::move(*curve).with_pillar_labels({"q0", "q1"});
    return *std::move(*labelled).with_ift_sensitivities(matrix);
  }
  // The curve with quote 1's forward direction seeded, so that it carries through the factors.
  DiscountTermStructure<Dual> build_seeded() const {
    std::vector<Dual> seeded = nums<Dual>(quotes);
    seeded[1].set_fwd(ad::make_fwd(quotes[1], 1.0));
    return *build().with_pillar_values(seeded);
  }
};

TEST(DiscountCurvePillars, MatrixTiesFactorsToQuotesForward) {
  TiedCurve fixture;
  auto curve = fixture.build_seeded();
  DiscountRecording recording;
  const std::size_t before = ad::Tape::len_fwd();
  curve.put_pillars_on_tape();
  const auto& dfs = curve.discount_factors();
  for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(dfs[j].value(), fixture.dfs[j]);
  EXPECT_FALSE(dfs[0].has_node());
  EXPECT_EQ(dfs[1].fwd().val.der, 0.0);  // the 1e-17 entry adds nothing
  EXPECT_EQ(dfs[2].fwd().val.der, fixture.matrix[1][1]);
  // Two leaves, then one node per factor with a significant entry: the 1e-17 is not recorded.
  EXPECT_EQ(ad::Tape::len_fwd() - before, 4u);
  EXPECT_EQ(dfs[1].node()->count, 1u);
  EXPECT_EQ(dfs[2].node()->count, 2u);
}

// The matrix's links follow the exposed values: values set again after the matrix, now three
// instead of two, tie the factor to all three.
TEST(DiscountCurvePillars, ValuesSetAfterTheMatrixAreAllLinked) {
  auto two = ad_curve({1.0, 0.98}).with_pillar_values({Dual(0.01), Dual(0.02)});
  auto with_matrix = std::move(*two).with_ift_sensitivities({{-0.5, 0.25, 2.0}});
  auto three = std::move(*with_matrix).with_pillar_values({Dual(0.01), Dual(0.02), Dual(0.03)});
  ASSERT_OK(three);
  DiscountRecording recording;
  three->put_pillars_on_tape();
  const Dual& df = three->discount_factors()[1];
  ASSERT_TRUE(df.has_node());
  ASSERT_EQ(df.node()->count, 3u);
  EXPECT_EQ(df.node()->partial(2).val.val, 2.0);
}

TEST(DiscountCurvePillars, MatrixTiesFactorsToQuotesReverse) {
  TiedCurve fixture;
  auto curve = fixture.build();
  for (std::size_t j = 1; j < 3; ++j) {
    DiscountRecording recording;  // a fresh tape per sweep
    curve.put_pillars_on_tape();
    const auto pillars = *curve.pillars();
    ASSERT_OK(curve.discount_factors()[j].backward_to_mark());
    for (std::size_t i = 0; i < 2; ++i) {
      const double expected =
          std::fabs(fixture.matrix[j - 1][i]) > 1e-16 ? fixture.matrix[j - 1][i] : 0.0;
      EXPECT_EQ(pillars[i].second->adjoint()->val.val, expected)
          << "factor " << j << " quote " << i;
    }
  }
}

// A price from the curve: cashflows at times between and beyond the pillars.
template <class Num>
Num price(const DiscountTermStructure<Num>& curve) {
  Num total = 0.0;
  const double amounts[] = {0.05, 0.05, 1.05};
  const double times[] = {0.5, 1.7, 2.4};
  for (int k = 0; k < 3; ++k) total += Num(amounts[k] * *curve.discount_factor_from_time(times[k]));
  return total;
}

TEST(DiscountCurvePillars, SweepFromAPriceChainsThroughTheMatrix) {
  TiedCurve fixture;
  auto curve = fixture.build();
  DiscountRecording recording;
  curve.put_pillars_on_tape();
  const Dual value = price(curve);
  ASSERT_OK(value.backward_to_mark());

  // dV/dDF_j by central differences of the plain curve, then chained through the matrix.
  const double h = 1e-6;
  std::vector<double> dv_ddf(3, 0.0);
  for (std::size_t j = 1; j < 3; ++j) {
    auto bumped = [&](double shift) {
      std::vector<double> dfs = fixture.dfs;
      dfs[j] += shift;
      return price(*DiscountTermStructure<double>::make(days_after(kDiscountRef, {0, 365, 730}), dfs,
                                                        DayCounter::Actual365,
                                                        Interpolator::LogLinear, true));
    };
    dv_ddf[j] = (bumped(h) - bumped(-h)) / (2 * h);
  }
  const auto pillars = *curve.pillars();
  for (std::size_t i = 0; i < 2; ++i) {
    double expected = 0.0;
    for (std::size_t j = 1; j < 3; ++j) {
      if (std::fabs(fixture.matrix[j - 1][i]) > 1e-16)
        expected += dv_ddf[j] * fixture.matrix[j - 1][i];
    }
    EXPECT_NEAR(pillars[i].second->adjoint()->val.val, expected, 1e-8) << pillars[i].first->text();
  }
  // The plain value is unchanged by the tie.
  EXPECT_NEAR(value.value(),
              price(*DiscountTermStructure<double>::make(days_after(kDiscountRef, {0, 365, 730}),
                                                         fixture.dfs, DayCounter::Actual365,
                                                         Interpolator::LogLinear, true)),
              1e-15);
}

TEST(DiscountCurvePillars, CloneSharesMatrixAndKeepsItsOwnNodes) {
  TiedCurve fixture;
  auto curve = fixture.build();
  DiscountRecording recording;
  curve.put_pillars_on_tape();
  auto copy = curve.clone_curve();
  ASSERT_OK(copy);
  EXPECT_EQ((*copy)->ift_sensitivities(), curve.ift_sensitivities());  // one matrix, shared
  const ad::TapeNode* original_q0 = (*curve.pillars())[0].second->node();
  const ad::TapeNode* original_df1 = curve.discount_factors()[1].node();
  (*copy)->put_pillars_on_tape();
  EXPECT_EQ((*curve.pillars())[0].second->node(), original_q0);
  EXPECT_EQ(curve.discount_factors()[1].node(), original_df1);
  EXPECT_NE((*(*copy)->pillars())[0].second->node(), original_q0);
  EXPECT_EQ(*(*copy)->pillar_labels(), (std::vector<std::string>{"q0", "q1"}));
  EXPECT_NEAR((*copy)->discount_factor_from_time(1.0)->value(), 0.97, 1e-15);
}

// Putting the pillars on the tape makes a first factor within 1e-12 of 1 exactly 1: every read
// that leans on it (between the first pillars, and beyond the last on two pillars) then answers
// to the bit what a curve made with exactly 1 gives, before and after a second put.
TEST(DiscountCurvePillars, FirstFactorNearOneReadsAsOneOnTheTape) {
  for (const std::vector<double>& dfs : {std::vector<double>{1.0, 0.97},
                                         std::vector<double>{1.0, 0.97, 0.91}}) {
    const std::size_t exposed = dfs.size() - 1;
    const auto tied = [&](double first) {
      std::vector<double> near = dfs;
      near[0] = first;
      core::IftSensitivities matrix(exposed, std::vector<double>(exposed, -0.5));
      auto curve = ad_curve(near).with_pillar_values(nums<Dual>(std::vector<double>(exposed, 0.03)));
      return *std::move(*curve).with_ift_sensitivities(matrix);
    };
    auto near_one = tied(1.0 + 5e-13);
    auto exactly_one = tied(1.0);
    DiscountRecording recording;
    for (int put = 0; put < 2; ++put) {
      near_one.put_pillars_on_tape();
      exactly_one.put_pillars_on_tape();
      for (const double t : {0.25, 0.5, 1.0, 1.5, 2.5, 4.0}) {
        const Dual got = *near_one.discount_factor_from_time(t);
        const Dual want = *exactly_one.discount_factor_from_time(t);
        EXPECT_EQ(got.value(), want.value()) << dfs.size() << " pillars, t " << t;
        EXPECT_EQ(*near_one.discount_factor_value(near_one.reference_date() + 365),
                  *exactly_one.discount_factor_value(exactly_one.reference_date() + 365));
      }
    }
  }
}

// A seeded quote carries its direction through the tied factors into every read, and an unseeded
// one put afterwards leaves the reads without directions.
TEST(DiscountCurvePillars, ReadsCarryTheDirectionsOfTiedQuotes) {
  TiedCurve fixture;
  auto curve = fixture.build_seeded();
  curve.put_pillars_on_tape();
  // At t = 1.5, v = P1^0.5 P2^0.5 and only P2 moves with quote 1, by matrix[1][1].
  const Dual df = *curve.discount_factor_from_time(1.5);
  EXPECT_NEAR(df.fwd().val.der, 0.5 * df.value() / fixture.dfs[2] * fixture.matrix[1][1], 1e-15);
  curve = *std::move(curve).with_pillar_values(nums<Dual>(fixture.quotes));
  curve.put_pillars_on_tape();
  EXPECT_EQ(curve.discount_factor_from_time(1.5)->fwd().val.der, 0.0);
  EXPECT_NEAR(curve.discount_factor_from_time(1.5)->value(), df.value(), 1e-15);
}

TEST(DiscountCurvePillars, RepeatedPutRebuildsFromUnchangedValues) {
  TiedCurve fixture;
  auto curve = fixture.build();
  DiscountRecording recording;
  curve.put_pillars_on_tape();
  curve.put_pillars_on_tape();
  EXPECT_EQ(curve.discount_factors()[2].value(), 0.91);
  const Dual df = curve.discount_factors()[2];
  ASSERT_OK(df.backward_to_mark());
  EXPECT_EQ((*curve.pillars())[1].second->adjoint()->val.val, -1.2);
}

}  // namespace
}  // namespace kestrix::rates
