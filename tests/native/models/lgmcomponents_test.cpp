// LGM rate, FX and equity components: the model functions against their closed forms, the
// schedule and generation errors, the one-day instantaneous forward, and sensitivities.
#include "models/lgm/lgmcomponents.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/marketdatahandling/constructedelementstore.hpp"
#include "lgmfixtures.hpp"
#include "math/chacha.hpp"
#include "math/random.hpp"
#include "support/gradient.hpp"
#include "support/result.hpp"
#include "utils/format.hpp"

namespace kestrix::models {
namespace {

using testing::FlatContinuousCurve;
using utils::ErrorKind;

// A flat 5% continuous curve shared by most tests; the error checks below rely on it failing at
// 101 years.
const FlatContinuousCurve<double> kFlat5(0.05);

// Records a non-fatal failure when new_piecewise refuses the schedule, then dereferences the
// result, so it is called only with schedules that are accepted.
LgmRateModel<double> make(double lambda, std::vector<std::pair<double, double>> schedule,
                          const LgmRateModel<double>::Curve& curve = kFlat5) {
  auto model = LgmRateModel<double>::new_piecewise(lambda, std::move(schedule), curve);
  EXPECT_OK(model);
  return std::move(*model);
}

TEST(LgmRateModel, ModelFunctionsMatchTheirClosedForms) {
  const auto model = make(0.03, {{0.0, 0.01}});
  // zeta(2) = sigma^2 (e^(2 lambda t) - 1)/(2 lambda).
  EXPECT_NEAR(model.zeta(2.0), 0.0002124947526322929, 1e-18);
  // Worked: 2 lambda t = 0.12 and expm1(0.12) ≈ 0.127497, so 1e-4 × 0.127497 / 0.06 ≈ 2.1249e-4,
  // the reference value above.
  EXPECT_NEAR(model.zeta(2.0), 0.0001 * std::expm1(0.12) / 0.06, 1e-18);
  EXPECT_EQ(model.zeta(0.0), 0.0);
  // zeta stays zero at and before time zero.
  EXPECT_EQ(model.zeta(-1.0), 0.0);
  // H(2) = (1 - e^{-0.06})/0.03 ≈ 1.9412, and H' is its derivative e^{-lambda t}.
  EXPECT_NEAR(model.H(2.0), -std::expm1(-0.06) / 0.03, 1e-15);
  EXPECT_NEAR(model.H_prime(2.0), std::exp(-0.06), 1e-15);
  EXPECT_NEAR(model.alpha(2.0), 0.01 * std::exp(0.06), 1e-16);

  const auto steps = make(0.03, {{0.0, 0.01}, {1.0, 0.02}});
  // alpha at 0.5 uses the first node and at 1.0 the second, so a node applies from its own time
  // on.
  EXPECT_NEAR(steps.alpha(0.5), 0.01 * std::exp(0.015), 1e-16);
  EXPECT_NEAR(steps.alpha(1.0), 0.02 * std::exp(0.03), 1e-16);
  // zeta adds one piece per node: 0.01² over [0, 1] and 0.02² over [1, 2], each weighted by e^{2
  // lambda s} integrated over its interval.
  EXPECT_NEAR(steps.zeta(2.0),
              0.0001 * std::expm1(0.06) / 0.06 + 0.0004 * (std::exp(0.12) - std::exp(0.06)) / 0.06,
              1e-18);
  // A single node applies also before its own time.
  EXPECT_EQ(make(0.03, {{5.0, 0.01}}).sigma(1.0), 0.01);
  // A lone node at 5 covers [0, 2] as a node at 0 would, so zeta(2) is the same.
  EXPECT_NEAR(make(0.03, {{5.0, 0.01}}).zeta(2.0), model.zeta(2.0), 1e-18);
}

TEST(LgmRateModel, ZeroLambdaUsesTheLimits) {
  // Exact equality at lambda 5e-15 requires the limit branch to be taken for that lambda too, and
  // not only at zero.
  for (const double lambda : {0.0, 5e-15}) {
    const auto model = make(lambda, {{0.0, 0.01}, {1.0, 0.02}});
    EXPECT_EQ(model.H(2.5), 2.5);
    EXPECT_EQ(model.H_prime(2.5), 1.0);
    EXPECT_EQ(model.alpha(2.5), 0.02);
    // With H(t) = t, zeta is the integral of sigma²: 1e-4 over the first year plus 4e-4 over the
    // second.
    EXPECT_NEAR(model.zeta(2.0), 0.0001 + 0.0004, 1e-18);
    const double x = 0.01;
    // The expected bond is P(0,3)/P(0,2) exp(-(H(3) - H(2)) x - ½ (H(3)² - H(2)²) zeta(2)), with
    // H(t) = t in this limit.
    const double expected = std::exp(-0.05 * 3.0) / std::exp(-0.05 * 2.0) *
                            std::exp(-(3.0 - 2.0) * x - 0.5 * (9.0 - 4.0) * model.zeta(2.0));
    EXPECT_NEAR(*model.P_discount(x, 2.0, 3.0), expected, 1e-15);
  }
}

TEST(LgmRateModel, BondsNumeraireAndForwards) {
  const auto model = make(0.03, {{0.0, 0.01}});
  // A bond maturing at the current time is 1 for every factor value.
  for (const double x : {-0.05, 0.0, 0.3}) EXPECT_NEAR(*model.P_discount(x, 1.7, 1.7), 1.0, 1e-15);
  EXPECT_EQ(*model.numeraire(0.0, 0.0), 1.0);
  // At t = 0 with x = 0, zeta vanishes and the bond is the curve's exp(-0.05 × 10).
  EXPECT_NEAR(*model.P_discount(0.0, 0.0, 10.0), std::exp(-0.5), 1e-15);
  // The one-day forward of a flat 5% continuous curve is 5% at every maturity (the simple rate over
  // [0, 10Y] would be 6.49%).
  EXPECT_NEAR(*model.instantaneous_forward_rate(0.0, 0.0, 10.0), 0.05, 1e-12);
  EXPECT_NEAR(*model.instantaneous_forward_rate(0.02, 1.0, 10.0),
              0.05 + model.H_prime(10.0) * (0.02 + model.H(10.0) * model.zeta(1.0)), 1e-12);
  // The argument order follows the expected value: factor, drift, time, dt and the increment that
  // is scaled by alpha at the time.
  EXPECT_NEAR(model.evolve_factor_euler(0.1, 0.2, 1.0, 0.5, 0.3),
              0.1 + 0.2 * 0.5 + model.alpha(1.0) * 0.3, 1e-15);
  // Curve errors pass through.
  EXPECT_ERR(model.P_discount(0.0, 1.0, 101.0), InvalidValueErr, "beyond the curve");
  EXPECT_ERR(model.numeraire(0.0, 101.0), InvalidValueErr, "beyond the curve");
}

TEST(LgmRateModel, GammaUnderTheDomesticMeasure) {
  const auto domestic = make(0.02, {{0.0, 0.012}});
  const auto foreign = make(0.04, {{0.0, 0.008}});
  const double t = 3.0;
  const double expected = 0.3 * foreign.alpha(t) * domestic.alpha(t) * domestic.H(t) -
                          foreign.alpha(t) * foreign.alpha(t) * foreign.H(t) -
                          (-0.2) * 0.15 * foreign.alpha(t);
  // The expected value has three terms: a cross term scaled by the last argument, the foreign
  // variance term, and a term from the product of the third and fourth arguments.
  EXPECT_NEAR(foreign.gamma_under_domestic_measure(domestic, t, 0.15, -0.2, 0.3), expected, 1e-16);
}

struct ScheduleRow {
  const char* name;
  std::vector<std::pair<double, double>> schedule;
  const char* message;
};

class LgmSchedule : public ::testing::TestWithParam<ScheduleRow> {};

TEST_P(LgmSchedule, IsRefused) {
  const auto got = LgmRateModel<double>::new_piecewise(0.03, GetParam().schedule, kFlat5);
  EXPECT_ERR(got, InvalidValueErr, GetParam().message);
}

// A NaN time fails the strictly-increasing check because every comparison with NaN is false.
const ScheduleRow kBadSchedules[] = {
    {"Empty", {}, "LgmRateModel: sigma schedule cannot be empty"},
    {"Repeated",
     {{1.0, 0.01}, {1.0, 0.02}},
     "LgmRateModel: sigma schedule times must be strictly increasing"},
    {"Decreasing",
     {{2.0, 0.01}, {1.0, 0.02}},
     "LgmRateModel: sigma schedule times must be strictly increasing"},
    {"NaN",
     {{0.0, 0.01}, {std::nan(""), 0.02}},
     "LgmRateModel: sigma schedule times must be strictly increasing"},
};

// Each generated test is named after its row's name field.
INSTANTIATE_TEST_SUITE_P(Rows, LgmSchedule, ::testing::ValuesIn(kBadSchedules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LgmRateModel, GenerateWritesShortRates) {
  const auto model = make(0.03, {{0.0, 0.01}});
  const std::vector<double> times{0.25, 0.5, 1.0, 2.0};
  const std::vector<double> zeros(4, 0.0);
  std::vector<double> scenario(4);
  // With zero draws, each rate is the drifted forward f(0, t) + H'(t) H(t) zeta(t), with f = 5% on
  // this curve.
  ASSERT_OK(model.generate(times, zeros, scenario));
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double t = times[i];
    EXPECT_NEAR(scenario[i], 0.05 + model.H_prime(t) * model.H(t) * model.zeta(t), 1e-12);
  }
  std::vector<double> short_scenario(3);
  // A scenario of 3 against 4 times and draws is refused before anything is written.
  EXPECT_ERR(model.generate(times, zeros, short_scenario), InvalidValueErr,
             "LgmRateModel::generate: times, draws and scenario must have equal length");
  const std::vector<double> from_zero{0.0, 1.0};
  std::vector<double> two(2);
  // A first time of zero is refused, because times must be strictly positive.
  EXPECT_ERR(model.generate(from_zero, std::vector<double>(2, 0.0), two), InvalidValueErr,
             "LgmRateModel::generate: times must be positive and strictly increasing");
  // Empty inputs are accepted and give an empty scenario.
  EXPECT_OK(model.generate({}, {}, {}));
}

// E[r(t)] = f(0, t) + H'(t) H(t) zeta(t) (the factor has mean zero), within three standard errors.
TEST(LgmRateModel, MeanShortRateMatchesTheDriftedForward) {
  const auto model = make(0.03, {{0.0, 0.01}, {2.0, 0.015}});
  std::vector<double> times;
  for (int i = 1; i <= 60; ++i) times.push_back(i / 12.0);
  math::ChaChaRng rng(2024);
  std::vector<double> draws(times.size());
  std::vector<double> scenario(times.size());
  std::vector<double> sum(times.size(), 0.0);
  std::vector<double> sum_sq(times.size(), 0.0);
  constexpr int kPaths = 20000;
  for (int p = 0; p < kPaths; ++p) {
    math::fill_std_normal(rng, std::span<double>(draws));
    ASSERT_OK(model.generate(times, draws, scenario));
    for (std::size_t i = 0; i < times.size(); ++i) {
      sum[i] += scenario[i];
      sum_sq[i] += scenario[i] * scenario[i];
    }
  }
  // Indices 11, 35 and 59 are the monthly times at 1, 3 and 5 years, on both sides of the sigma
  // node at 2.
  for (const std::size_t i : {11u, 35u, 59u}) {
    const double t = times[i];
    const double mean = sum[i] / kPaths;
    // The standard error of the mean comes from the sample variance over the paths.
    const double se = std::sqrt((sum_sq[i] / kPaths - mean * mean) / kPaths);
    EXPECT_NEAR(mean, 0.05 + model.H_prime(t) * model.H(t) * model.zeta(t), 3.0 * se)
        << "t = " << t;
  }
}

TEST(LgmRateModel, FromConfiguration) {
  const core::ConstructedElementStore none;
  const auto selector = [] {
    // The selector finds no quote for any identifier, so a fixed parameter source succeeds without
    // market quotes.
    struct NoQuotes final : quotes::QuoteSelector {
      std::optional<quotes::Quote> select(std::string_view) const override { return std::nullopt; }
      time::Date reference_date() const override { return time::Date::from_ymd(2024, 1, 15); }
    };
    return NoQuotes{};
  }();
  auto lgm = [](double sigma) {
    return ModelConfiguration{LgmConfiguration{0.03, GaussianParameterSource::fixed({sigma})}};
  };
  auto built = LgmRateModel<double>::from_configuration(lgm(0.01), kFlat5, none, selector,
                                                        quotes::Level::Mid);
  ASSERT_OK(built);
  EXPECT_EQ(built->sigma_schedule(), (std::vector<std::pair<double, double>>{{0.0, 0.01}}));
  // A sigma of -0.0 passes and is stored with a positive sign, while any value below zero, even
  // -1e-300, is refused.
  auto negative_zero = LgmRateModel<double>::from_configuration(lgm(-0.0), kFlat5, none, selector,
                                                                quotes::Level::Mid);
  ASSERT_OK(negative_zero);
  EXPECT_FALSE(std::signbit(negative_zero->sigma(0.0)));
  EXPECT_ERR(
      LgmRateModel<double>::from_configuration(lgm(-1e-300), kFlat5, none, selector,
                                               quotes::Level::Mid),
      InvalidValueErr,
      "Gaussian short-rate sigma must be finite and non-negative, got " + utils::display(-1e-300));
  // A Hull-White configuration is refused by name, even though its parameters are valid.
  const ModelConfiguration hull_white{
      HullWhiteConfiguration{0.03, GaussianParameterSource::fixed({0.01})}};
  EXPECT_ERR(LgmRateModel<double>::from_configuration(hull_white, kFlat5, none, selector,
                                                      quotes::Level::Mid),
             InvalidValueErr,
             "LgmRateModel::from_configuration expects an Lgm model, got " + hull_white.debug());
}

// Bonds, numeraires and forwards on AD numbers: derivatives in lambda, sigma and the curve's rate
// by forward and reverse sweeps against finite differences.
TEST(LgmRateModel, SensitivitiesAgreeWithFiniteDifferences) {
  // The lambda is generic so that expect_gradient can run it on plain and AD numbers; the inputs
  // are the curve's rate, lambda, the two sigma nodes and the factor.
  auto function = [](const auto& in) {
    using Num = std::decay_t<decltype(in[0])>;
    const FlatContinuousCurve<Num> curve(in[0]);
    auto model = *LgmRateModel<Num>::new_piecewise(in[1], {{0.0, in[2]}, {1.0, in[3]}}, curve);
    const Num x = in[4];
    const Num bond = *model.P_discount(x, 1.5, 7.0);
    const Num numeraire = *model.numeraire(x, 1.5);
    const Num forward = *model.instantaneous_forward_rate(x, 1.5, 4.0);
    // The model serves as both domestic and foreign, so gamma also takes in every input's
    // sensitivity.
    return Num(bond * numeraire + forward +
               model.gamma_under_domestic_measure(model, 2.0, 0.1, 0.2, 0.5));
  };
  test_support::expect_gradient(function, {0.04, 0.03, 0.01, 0.015, 0.02});
}

TEST(LgmFxModel, StepsAndLimits) {
  const FlatContinuousCurve<ad::Dual> domestic_curve(ad::Dual(0.05));
  const FlatContinuousCurve<ad::Dual> foreign_curve(ad::Dual(0.02));
  const auto domestic =
      *LgmRateModel<ad::Dual>::new_piecewise(0.03, {{0.0, ad::Dual(0.01)}}, domestic_curve);
  const auto foreign =
      *LgmRateModel<ad::Dual>::new_piecewise(0.01, {{0.0, ad::Dual(0.008)}}, foreign_curve);
  // The fields, in order, are the domestic model, the foreign model, the FX sigma, the spot and a
  // factor that scales the quanto term.
  LgmFxModel fx{&domestic, &foreign, ad::Dual(0.1), ad::Dual(1.1), ad::Dual(0.4)};
  const ad::Dual s(1.2);
  const ad::Dual x_d(0.01);
  const ad::Dual x_f(-0.02);
  // With a zero step and a zero increment, the spot comes back unchanged.
  EXPECT_EQ(fx.evolve_fx_spot_log_euler(s, x_d, x_f, 1.0, 0.0, 0.0)->value(), 1.2);
  const double r_d = domestic.instantaneous_forward_rate(x_d, 1.0, 1.0)->value();
  const double r_f = foreign.instantaneous_forward_rate(x_f, 1.0, 1.0)->value();
  const double quanto = 0.4 * domestic.alpha(1.0).value() * domestic.H(1.0).value() * 0.1;
  // The exponent is (quanto + r_d - r_f - ½ sigma²) dt + sigma dW; with sigma 0.1, ½ sigma² =
  // 0.005.
  EXPECT_NEAR(fx.evolve_fx_spot_log_euler(s, x_d, x_f, 1.0, 0.25, 0.1)->value(),
              1.2 * std::exp((quanto + r_d - r_f - 0.005) * 0.25 + 0.1 * 0.1), 1e-14);
  // A zero sigma removes the quanto term, the variance and the diffusion, so only r_d - r_f
  // remains.
  fx.sigma = 0.0;
  EXPECT_NEAR(fx.evolve_fx_spot_log_euler(s, x_d, x_f, 1.0, 0.25, 0.3)->value(),
              1.2 * std::exp((r_d - r_f) * 0.25), 1e-14);
  // Swapping the curves flips r_d - r_f only.
  LgmFxModel swapped{&foreign, &domestic, ad::Dual(0.0), ad::Dual(1.1), ad::Dual(0.4)};
  EXPECT_NEAR(swapped.evolve_fx_spot_log_euler(s, x_f, x_d, 1.0, 0.25, 0.3)->value(),
              1.2 * std::exp((r_f - r_d) * 0.25), 1e-14);

  LgmEquityModel equity{&domestic, ad::Dual(0.2), ad::Dual(100.0), ad::Dual(0.01), ad::Dual(-0.3)};
  EXPECT_EQ(equity.evolve_spot_log_euler(ad::Dual(100.0), x_d, 1.0, 0.0, 0.0)->value(), 100.0);
  const double quanto_eq = -0.3 * domestic.alpha(1.0).value() * domestic.H(1.0).value() * 0.2;
  // With sigma 0.2, ½ sigma² = 0.02, the 0.01 field enters the drift like a dividend yield, and
  // the diffusion is 0.2 × -0.1 = -0.02.
  EXPECT_NEAR(equity.evolve_spot_log_euler(ad::Dual(100.0), x_d, 1.0, 0.5, -0.1)->value(),
              100.0 * std::exp((quanto_eq + r_d - 0.01 - 0.02) * 0.5 - 0.02), 1e-12);
  // alpha and H are positive here, so the negative fifth field makes the quanto term negative.
  EXPECT_LT(quanto_eq, 0.0);
}

}  // namespace
}  // namespace kestrix::models
