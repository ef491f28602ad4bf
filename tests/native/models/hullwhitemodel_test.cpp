// Hull-White closed forms against reference values, the a -> 0 limits, and short-rate paths:
// the drift that reprices the curve and the step volatility read from the left.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "math/chacha.hpp"
#include "math/random.hpp"
#include "models/hullwhite/hullwhitemodel.hpp"
#include "support/result.hpp"

namespace kestrix::models {
namespace {

// A flat continuously compounded curve on plain numbers; a time beyond `fail_after` fails.
class FlatCurve final : public rates::InterestRatesTermStructure<double> {
 public:
  explicit FlatCurve(double rate, double fail_after = 1e9) : rate_(rate), fail_after_(fail_after) {}
  time::Date reference_date() const override { return time::Date::from_ymd(2024, 1, 2); }
  utils::Result<double> discount_factor(time::Date) const override { return 1.0; }
  utils::Result<double> forward_rate(time::Date, time::Date, rates::Compounding,
                                     time::Frequency) const override {
    return rate_;
  }
  std::optional<rates::CurveNodes<double>> nodes() const override { return std::nullopt; }
  std::optional<time::DayCounter> day_counter() const override { return std::nullopt; }
  utils::Result<double> discount_factor_from_time(double t) const override {
    if (t > fail_after_) return std::unexpected(utils::KXError::invalid_value("beyond the curve"));
    return std::exp(-rate_ * t);
  }
  utils::Result<double> forward_rate_from_time(double t1, double t2) const override {
    return (std::exp(rate_ * (t2 - t1)) - 1) / (t2 - t1);
  }

 private:
  double rate_;
  double fail_after_;
};

const FlatCurve kFlat(0.03);

std::vector<std::pair<double, double>> annual(double first, double last) {
  std::vector<std::pair<double, double>> schedule;
  for (double t = first; t <= last; t += 1.0) schedule.emplace_back(t, 1.0);
  return schedule;
}

TEST(HullWhite, ClosedFormsMatchReferenceValues) {
  const HullWhite model(kFlat, 0.03);
  EXPECT_NEAR(*model.bond_put_price(kFlat, 1.0, 5.0, std::exp(-0.12), 0.01), 0.0127503457636852,
              1e-14);
  const auto schedule = annual(2.0, 6.0);
  EXPECT_NEAR(*model.swaption_price(schedule, kFlat, 0.03, 1.0, 0.01), 0.0177456860251496, 1e-14);
  EXPECT_EQ(*model.swaption_price({}, FlatCurve(0.03, -1.0), 0.03, 1.0, 0.01), 0.0);
}

// The swaption as first stated: S re-reads the curve on every evaluation and the bisection runs
// all 200 steps. The model's cached reads and early stop must give the same bits.
double full_swaption(const HullWhite& model, const std::vector<std::pair<double, double>>& schedule,
                     double strike, double t, double sigma) {
  const double a = model.alpha;
  const double day = 1.0 / 365.0;
  auto p = [](double x) { return *kFlat.discount_factor_from_time(x); };
  auto b_of = [&](double big_t) { return (1.0 - std::exp(-a * (big_t - t))) / a; };
  auto a_of = [&](double big_t) {
    const double f = std::log(p(t + day) / p(t)) / -day;
    const double b = b_of(big_t);
    return p(big_t) / p(t) *
           std::exp(b * f -
                    sigma * sigma * 0.5 * ((1.0 - std::exp(-2.0 * a * t)) / (2.0 * a)) * b * b);
  };
  auto amount = [&](std::size_t i) {
    return schedule[i].second * strike + (i + 1 == schedule.size() ? 1.0 : 0.0);
  };
  auto s_of = [&](double r) {
    double s = 0.0;
    for (std::size_t i = 0; i < schedule.size(); ++i)
      s += amount(i) * a_of(schedule[i].first) * std::exp(-b_of(schedule[i].first) * r);
    return s;
  };
  double lo = -0.5, hi = 0.5;
  for (int i = 0; i < 60 && !(s_of(lo) >= 1.0); ++i) lo *= 2;
  for (int i = 0; i < 60 && !(s_of(hi) <= 1.0); ++i) hi *= 2;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    if (s_of(mid) > 1.0)
      lo = mid;
    else
      hi = mid;
  }
  const double r_star = (lo + hi) / 2;
  double price = 0.0;
  for (std::size_t i = 0; i < schedule.size(); ++i) {
    const double big_t = schedule[i].first;
    const double x = a_of(big_t) * std::exp(-b_of(big_t) * r_star);
    price += amount(i) * *model.bond_put_price(kFlat, t, big_t, x, sigma);
  }
  return price;
}

TEST(HullWhite, CachedSearchGivesTheFullSearchBitForBit) {
  for (double a : {0.03, 0.2}) {
    const HullWhite model(kFlat, a);
    for (double strike : {-0.01, 0.0, 0.01, 0.03, 0.08}) {
      for (double sigma : {0.005, 0.02}) {
        for (const auto& schedule : {annual(2.0, 6.0), annual(1.5, 11.5)}) {
          EXPECT_EQ(*model.swaption_price(schedule, kFlat, strike, 1.0, sigma),
                    full_swaption(model, schedule, strike, 1.0, sigma))
              << a << " " << strike << " " << sigma;
        }
      }
    }
  }
}

TEST(HullWhite, ZeroVolatilityPutIsIntrinsic) {
  const HullWhite model(kFlat, 0.03);
  for (double strike : {0.80, 0.95}) {
    const double intrinsic = std::max(strike * std::exp(-0.03) - std::exp(-0.15), 0.0);
    EXPECT_NEAR(*model.bond_put_price(kFlat, 1.0, 5.0, strike, 0.0), intrinsic, 1e-15) << strike;
  }
}

// One payment: a single zero-bond put on 1 + tau K at the strike the critical rate gives.
TEST(HullWhite, OnePaymentSwaptionIsOneBondPut) {
  const HullWhite model(kFlat, 0.05);
  const std::vector<std::pair<double, double>> one{{3.0, 2.0}};
  const double amount = 1.0 + 2.0 * 0.04;
  const double put = *model.bond_put_price(kFlat, 1.0, 3.0, 1.0 / amount, 0.012);
  EXPECT_NEAR(*model.swaption_price(one, kFlat, 0.04, 1.0, 0.012), amount * put, 1e-13);
}

TEST(HullWhite, CurveFailureSurfaces) {
  const FlatCurve short_curve(0.03, 4.0);
  const HullWhite model(short_curve, 0.03);
  EXPECT_ERR(model.swaption_price(annual(2.0, 6.0), short_curve, 0.03, 1.0, 0.01), InvalidValueErr,
             "beyond the curve");
}

// Without mean reversion the limits replace every division by a: finite and continuous in a.
TEST(HullWhite, ZeroMeanReversionUsesTheLimits) {
  const HullWhite zero(kFlat, 0.0);
  const HullWhite tiny(kFlat, 1e-9);
  const double put = *zero.bond_put_price(kFlat, 1.0, 5.0, std::exp(-0.12), 0.01);
  EXPECT_TRUE(std::isfinite(put));
  // The a = 1e-9 values differ from the limits by O(a) relative.
  EXPECT_NEAR(put, *tiny.bond_put_price(kFlat, 1.0, 5.0, std::exp(-0.12), 0.01), 1e-8);
  const double swaption = *zero.swaption_price(annual(2.0, 6.0), kFlat, 0.03, 1.0, 0.01);
  EXPECT_TRUE(std::isfinite(swaption));
  EXPECT_NEAR(swaption, *tiny.swaption_price(annual(2.0, 6.0), kFlat, 0.03, 1.0, 0.01), 1e-8);
}

TEST(HullWhite, VolatilityNodesApplyFromTheirStart) {
  const HullWhiteTimeDependentVolatility vol({{0.0, 0.01}, {1.0, 0.02}, {2.0, 0.015}});
  EXPECT_EQ(vol.sigma_at(0.5), 0.01);
  EXPECT_EQ(vol.sigma_at(1.0), 0.02);
  EXPECT_EQ(vol.sigma_at(5.0), 0.015);
  EXPECT_EQ(vol.sigma_from_left(1.0), 0.01);
  EXPECT_EQ(vol.sigma_from_left(1.5), 0.02);
  EXPECT_EQ(*vol.vol_from_left(2.0), 0.02);
  EXPECT_EQ(HullWhiteTimeDependentVolatility({{1.0, 0.03}, {2.0, 0.04}}).sigma_at(0.5), 0.03);
  const auto constant = HullWhite(kFlat, 0.03).with_constant_volatility(0.01);
  EXPECT_EQ(constant.vol_func->schedule, (std::vector<std::pair<double, double>>{{0.0, 0.01}}));
  EXPECT_EQ(constant.vol_func->sigma_at(-3.0), 0.01);
}

TEST(HullWhitePaths, NeedAVolatilityEvenForNoTimes) {
  std::vector<double> none;
  EXPECT_ERR(HullWhite(kFlat, 0.03).generate(none, none, none), InvalidValueErr,
             "HullWhite: vol_func not set (calibrate first)");
  EXPECT_OK(HullWhite(kFlat, 0.03).with_constant_volatility(0.01).generate(none, none, none));
}

// With zero draws the rate is f(0, t) + phi(t), phi = sigma^2 (1 - e^{-at})^2 / (2 a^2) for a
// constant sigma (and sigma^2 t^2 / 2 without mean reversion).
TEST(HullWhitePaths, DriftIsPhiNotHalfTheVariance) {
  const std::vector<double> times{0.5, 1.0, 2.5, 10.0};
  const std::vector<double> zeros(times.size(), 0.0);
  std::vector<double> rates(times.size());
  const double f = std::log(std::exp(-0.03 / 365.0)) / (-1.0 / 365.0);
  for (double a : {0.03, 0.0}) {
    const auto model = HullWhite(kFlat, a).with_constant_volatility(0.01);
    ASSERT_OK(model.generate(times, zeros, rates));
    for (std::size_t i = 0; i < times.size(); ++i) {
      const double t = times[i];
      const double phi =
          a == 0.0 ? 1e-4 * t * t / 2 : 1e-4 * std::pow(1 - std::exp(-a * t), 2) / (2 * a * a);
      EXPECT_NEAR(rates[i], f + phi, 1e-13) << a << " " << t;
    }
  }
}

// On an annual grid the step ending at a node's start diffuses with the node that ends there.
TEST(HullWhitePaths, StepVolatilityIsReadFromTheLeft) {
  auto model = HullWhite(kFlat, 0.0);
  model.vol_func = HullWhiteTimeDependentVolatility({{0.0, 0.01}, {1.0, 0.02}});
  const std::vector<double> times{1.0, 2.0};
  const std::vector<double> draws{1.0, 0.0};
  std::vector<double> rates(2);
  ASSERT_OK(model.generate(times, draws, rates));
  const double f = std::log(std::exp(-0.03 / 365.0)) / (-1.0 / 365.0);
  // x after the first step is sigma sqrt(1) z with the first node's 1%.
  EXPECT_NEAR(rates[0] - f - 1e-4 / 2, 0.01, 1e-13);
}

// The mean simulated discount factor reprices the curve within three standard errors.
TEST(HullWhitePaths, SimulatedDiscountFactorMatchesTheCurve) {
  const auto model = HullWhite(kFlat, 0.03).with_constant_volatility(0.01);
  const int steps = 480;
  std::vector<double> times(steps);
  for (int i = 0; i < steps; ++i) times[i] = (i + 1) * 10.0 / steps;
  std::vector<double> draws(steps), rates(steps);
  math::ChaChaRng generator(20240601);
  const int paths = 20000;
  double sum = 0.0, sum_sq = 0.0;
  const double r0 = 0.03;
  for (int p = 0; p < paths; ++p) {
    math::fill_std_normal(generator, std::span<double>(draws));
    ASSERT_OK(model.generate(times, draws, rates));
    // Trapezoidal integral of the short rate, starting from r(0) = f(0, 0).
    double integral = 0.0, previous = r0, t_prev = 0.0;
    for (int i = 0; i < steps; ++i) {
      integral += (previous + rates[i]) / 2 * (times[i] - t_prev);
      previous = rates[i];
      t_prev = times[i];
    }
    const double df = std::exp(-integral);
    sum += df;
    sum_sq += df * df;
  }
  const double mean = sum / paths;
  const double se = std::sqrt((sum_sq / paths - mean * mean) / paths);
  EXPECT_NEAR(mean, std::exp(-0.3), 3 * se) << "se " << se;
}

}  // namespace
}  // namespace kestrix::models
